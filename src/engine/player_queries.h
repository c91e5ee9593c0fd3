// PlayerQueries: the pipeline that reads one player's history for the user. The engine's
// look-ups, the forced history reloads of a browsed player and the home player all end in
// History. It answers a fresh cached player without a read, shares identical reads through
// the request scheduler's single flight (as user requests), turns a failed read into a player
// that keeps its old records, optionally refreshes the profile, and hands the result to the
// engine to commit.
//
// The pipeline never touches the engine's fields: everything goes through QueryState, which
// the engine implements and whose operations take and release the engine's lock themselves.
//
// Thread-safety: History runs on the caller's task, never under the engine's lock.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "core/session.h"
#include "engine/scheduler.h"
#include "source/source.h"

namespace mq::engine {

inline constexpr std::chrono::seconds kQueryProfileTimeout{2};
// The error text prefix of a player whose identity was confirmed but whose history failed.
inline constexpr std::string_view kIdentityConfirmed = "已确认玩家身份；";

// The player cache's entry for a PUUID, and whether the connection asked about is current.
struct QueryCacheRead {
  core::Participant player;
  bool found = false;
  bool current = false;
};

// Run by the commit under the engine's write lock; false refuses the commit.
using ValidLocked = std::function<bool()>;

class QueryState {
 public:
  virtual ~QueryState() = default;
  virtual Result<core::Participant> commitManualQuery(uint64_t generation, uint64_t version,
                                                      core::Participant player,
                                                      const ValidLocked& validLocked) = 0;
  virtual core::Participant enrichCachedProfile(const Context& ctx, core::Participant player) = 0;
  virtual void markProfileAttempt(uint64_t version, const std::string& key) = 0;
  virtual QueryCacheRead queryCachedPlayer(const std::string& key, uint64_t version) = 0;
  virtual bool queryCurrent(uint64_t version) = 0;
  virtual core::Participant resolvePlayerName(const Context& ctx,
                                              const std::shared_ptr<source::Source>& client,
                                              uint64_t version, core::Participant player,
                                              bool manual) = 0;
  virtual WallTime queryNow() const = 0;
};

bool UsableHistory(const core::Participant& p);
// The history was fetched less than 5 minutes before now.
bool FreshHistory(const core::Participant& p, WallTime now);

class PlayerQueries {
 public:
  PlayerQueries(RequestScheduler& scheduler, QueryState& state)
      : scheduler_(scheduler), state_(state) {}

  // The whole pipeline. `force` skips the fresh cached answer; `enrich` also refreshes the
  // profile; `validLocked` (may be empty) is run under the engine's lock before committing.
  Result<core::Participant> History(const Context& ctx,
                                    const std::shared_ptr<source::Source>& client,
                                    uint64_t generation, uint64_t version, core::Participant player,
                                    bool force, bool enrich, const ValidLocked& validLocked);

  // The outcome of the history read as the player to commit, or the error to return.
  Result<core::Participant> manualHistoryResult(core::Participant player,
                                                const QueryCacheRead& cache, bool hadHistory,
                                                const Result<core::HistoryResult>& history);
  // The optional profile refresh; the flag reports that the connection changed meanwhile.
  std::pair<core::Participant, bool> profile(const Context& ctx,
                                             const std::shared_ptr<source::Source>& client,
                                             uint64_t version, core::Participant player,
                                             const QueryCacheRead& cache, bool enrich);

 private:
  RequestScheduler& scheduler_;
  QueryState& state_;
};

std::string HistoryKey(uint64_t version, const std::string& puuid);

}  // namespace mq::engine
