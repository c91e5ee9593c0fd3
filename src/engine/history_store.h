// The history cache as the engine uses it: stored pages of players' histories, kept across
// restarts in history-cache.json (format: history_cache_file.h). The engine holds none when
// opening failed, and then every read finds nothing and every write does nothing.
//
// Only the file is sanitised: a page stored in this run keeps the roster names it was read
// with for as long as the store holds it, while a page read back from the file has none.
//
// A put wakes the store's writer, which writes the whole file 500 ms later through an atomic
// replace; puts during that wait or write cause exactly one more write. Close writes a last
// time and waits for it, so the newest state reaches the disk before the process exits.
//
// Thread-safety: a store protects itself; its lock comes after the engine's and is held only
// for memory work (encoding and the file write run without it).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/error.h"
#include "base/files.h"
#include "core/match.h"

namespace mq::diagnostics {
class Collector;
}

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

struct HistoryStoreOptions {
  std::shared_ptr<Clock> clock;               // the process clock when empty
  diagnostics::Collector* metrics = nullptr;  // the process-wide collector when null
  RenameFunc rename;                          // the platform rename when empty
  Duration retryPause = std::chrono::milliseconds(25);
  Duration debounce = std::chrono::milliseconds(500);
  size_t maxBytes = size_t{8} << 20;
};

OpenedHistoryStore OpenHistoryStore(const std::filesystem::path& path,
                                    HistoryStoreOptions options = {});

// What tests of the writer need beyond the interface.
class FileHistoryStore : public HistoryStore {
 public:
  // Completed writes (successful or not) so far.
  virtual uint64_t Writes() const = 0;
  // Blocks in real time (up to `limit`) until at least `n` writes have completed.
  virtual bool WaitForWrites(uint64_t n,
                             std::chrono::milliseconds limit = std::chrono::seconds(10)) const = 0;
  // Writes the file now, on the calling thread.
  virtual void WriteNow() = 0;
  virtual size_t EntryCount() const = 0;
};

}  // namespace mq::engine
