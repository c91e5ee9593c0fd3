// The history cache as the engine uses it: stored first pages of players' histories, kept
// across restarts. The engine holds none when opening failed, and then every read finds
// nothing and every write does nothing.
//
// The file-backed cache is not built yet: OpenHistoryStore answers no store (and no error),
// so the engine runs without one, as it does when the file cannot be opened.
//
// Thread-safety: a store protects itself; its lock comes after the engine's.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/error.h"
#include "core/match.h"

namespace mq::engine {

class HistoryStore {
 public:
  virtual ~HistoryStore() = default;
  // The stored page at that offset, when its age is within maxAge (0: any age).
  virtual std::optional<core::HistoryPage> Get(const std::string& puuid, int offset,
                                               Duration maxAge) = 0;
  virtual void Put(const std::string& puuid, const core::HistoryPage& page) = 0;
  // A last write, waited for; a second call does nothing.
  virtual void Close() = 0;
};

struct OpenedHistoryStore {
  std::unique_ptr<HistoryStore> store;  // null when none could be opened
  Error err;                            // a warning for the caller to log
};

OpenedHistoryStore OpenHistoryStore(const std::filesystem::path& path);

}  // namespace mq::engine
