// Engine: the one long-lived object that follows the game client's session (lobby, champ
// select, game, post-game). It holds the current data source, the live snapshot and every
// piece of session state, runs one loop (Run) on a task of its own from start-up to shutdown,
// and hands a copy of the snapshot to the change callback on every change, on its own
// delivery task.
//
// Building the engine checks the embedded game-mode and champion-class tables (a broken table
// is a start-up error) and opens the history cache (an unusable cache is only a warning).
// Destroying it joins every task it started; Run must have returned by then.
//
// Thread-safety: every public call except Run is safe from any task at any time (none may be
// made with the engine's internal lock held, which callers outside the engine never see); Run
// is called once, on the task that owns the loop.
#pragma once

#include <filesystem>
#include <memory>

#include "base/channels.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "core/session.h"
#include "diagnostics/readiness_metrics.h"
#include "engine/controllers.h"
#include "engine/poll.h"
#include "engine/publisher.h"

namespace mq::engine {

struct EngineCore;

struct EngineOptions {
  std::shared_ptr<Clock> clock;  // the process clock when empty
  Controllers controllers;       // the real ready-check and post-game ones, the Off brief
};

class Engine {
 public:
  // A missing callback gives an engine that publishes nothing.
  Engine(Discoverer discover, SnapshotCallback onChange, EngineOptions options = {});
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  struct Built {
    std::unique_ptr<Engine> engine;
    Error warning;  // the history cache's opening error; the engine runs on without a store
  };
  // The engine with its history cache at path. Fails only when an embedded table is broken.
  static Result<Built> NewWithHistoryCache(Discoverer discover, SnapshotCallback onChange,
                                           const std::filesystem::path& path,
                                           EngineOptions options = {});

  // The publication copy of the live snapshot.
  core::Snapshot Snapshot() const;
  // The run loop; returns when ctx is cancelled, after the shutdown steps.
  void Run(const Context& ctx);
  // The user's manual roster refresh; the current snapshot comes with every error.
  std::pair<core::Snapshot, Error> RefreshRoster(const Context& ctx);
  // Returns once no user query runs (at the latest after 12 s).
  Status WaitForQueryIdle(const Context& ctx);
  // The player the pre-game preparation reads first among rows of equal attempts, kept until
  // another one is named.
  void PrioritizePlayer(const std::string& key);
  engine::PublicationMetrics PublicationMetrics() const;
  // The wait before the next poll.
  Duration PollInterval() const;
  // The automation controllers' state and the user's choices (engine/automation.cc); safe from
  // any task.
  Status ConfigureAutoAccept(bool enabled, int delaySeconds);
  readycheck::State AutoAcceptStatus() const;
  Latest<readycheck::State>& AutoAcceptChanges();
  std::pair<readycheck::State, Error> SkipAutoAccept();
  Status ConfigurePostGame(bool ret, bool queue, int delaySeconds,
                           std::optional<bool> skipHonor = std::nullopt);
  void ConfigureSkipHonor(bool enabled);
  postgame::State PostGameStatus() const;
  Latest<postgame::State>& PostGameChanges();
  std::pair<postgame::State, Error> CancelPostGame();
  // The page's choice of the scouting queue, 0 meaning automatic. A queue outside the
  // game-mode catalog fails with "InvalidQueue" and changes nothing; the current snapshot
  // comes with the error. Safe from any task.
  std::pair<core::Snapshot, Error> SetScoutQueue(int queue);
  // The team brief's settings; a failure ("InvalidResponse" for an audience other than "team"
  // and "self") changes and publishes nothing. Safe from any task.
  Status ConfigureAnalysisBrief(bool enabled, std::string_view audience, bool includeSelf);
  // The brief's text as it would be posted now, on or off and in any phase; empty when there
  // are no lines.
  std::string PreviewAnalysisBrief() const;

  // Manual look-ups by Riot ID and by player key; the Refresh variants skip every cached
  // answer and refresh the profile too. Each takes the query gate ("QueryBusy" while another
  // user query runs) and reads under the user's request slot.
  Result<core::Participant> Lookup(const Context& ctx, std::string_view riotId);
  Result<core::Participant> RefreshLookup(const Context& ctx, std::string_view riotId);
  Result<core::Participant> LookupPlayer(const Context& ctx, const std::string& key);
  Result<core::Participant> RefreshPlayer(const Context& ctx, const std::string& key);

  // Reads about a shown player, named by its player key and the connection id the page
  // holds. Each takes the query gate. The player comes with the error when the call has one
  // to show beside it (an ended read keeps the player as it was); it is empty otherwise.
  // The whole profile, read again.
  std::pair<core::Participant, Error> LoadProfile(const Context& ctx, const std::string& key,
                                                  uint64_t connectionId);
  // Only what is missing or old; nothing while the profile is fresh or a read began < 30 s ago.
  std::pair<core::Participant, Error> EnsureProfile(const Context& ctx, const std::string& key,
                                                    uint64_t connectionId);
  // The ranked standings alone.
  std::pair<core::Participant, Error> LoadRanks(const Context& ctx, const std::string& key,
                                                uint64_t connectionId);
  // The history read again, even when a fresh copy is held.
  Result<core::Participant> RefreshHistory(const Context& ctx, const std::string& key,
                                           uint64_t connectionId);
  // The history and then the whole profile read again. A failed history read is reported on
  // the player ("战绩更新失败，已有记录已保留"), never as the error; "ClientNotRunning" when the
  // connection changed meanwhile.
  Result<core::Participant> RefreshData(const Context& ctx, const std::string& key,
                                        uint64_t connectionId);
  // The user's retry of a history the regional service did not serve, within the player's
  // budget (two attempts in the first 60 s after its first retry), only while the client is
  // idle. A failed read is reported on the committed player.
  std::pair<core::Participant, Error> RetryHistory(const Context& ctx, const std::string& key,
                                                   uint64_t connectionId);
  // The signed-in player for the connection the page shows ("NotLoggedIn" for another one).
  // Known players come at once, marked cached; otherwise, only while the client is idle, the
  // history is read as a user query that any move out of the idle stage cancels.
  Result<core::Participant> CurrentPlayer(const Context& ctx, uint64_t connectionID);

  // Players refreshed in the background, newest last; a queue of 64 that drops its oldest
  // entry. The same queue for the engine's whole life.
  DropOldestQueue<core::Participant>& PlayerUpdates();

  // Browsed history pages, match details and timelines of a shown player, named by its player
  // key and the connection id the page holds. Pages read as automatic requests (a user request
  // cancels them) without the query gate; details and timelines take the gate.
  // One mixed page of 20 at offset 0..980, from the history cache when fresh (an old cached
  // page comes at once and is refreshed in the background).
  Result<core::HistoryPage> HistoryPage(const Context& ctx, const std::string& key,
                                        uint64_t connectionId, int offset);
  // One page of one catalog queue, or mixed pages where the source cannot filter that queue.
  Result<core::HistoryPage> HistoryPageForQueue(const Context& ctx, const std::string& key,
                                                uint64_t connectionId,
                                                const core::HistoryPageRequest& request);
  // Asks the source to check its queue filter against the mixed history; idle phases only.
  Result<core::HistoryQueueVerification> VerifyHistoryQueue(const Context& ctx);
  // One game's scoreboard and timeline, kept for 300 s per connection.
  Result<core::MatchDetail> MatchDetail(const Context& ctx, const std::string& key,
                                        uint64_t connectionId, int64_t gameId);
  Result<core::MatchTimeline> MatchTimeline(const Context& ctx, const std::string& key,
                                            uint64_t connectionId, int64_t gameId);
  // The user's re-read of the finished game's result in the snapshot's review, as a user query
  // ("QueryBusy" while another runs). "MatchNotReady" unless that game's review is held, the
  // client is out of the game and of the review's account and region; the current snapshot
  // comes with the read's error (an empty one when the call was refused).
  std::pair<core::Snapshot, Error> RefreshReview(const Context& ctx, int64_t gameId);

  // Champ-select readiness: time to the first ally data and to the first rated ally. Copies,
  // safe from any task.
  diagnostics::ReadinessMetric ReadinessMetrics() const;
  diagnostics::TeamReadinessMetric TeamReadinessMetrics() const;

  // The engine's internals, for the engine's own tests.
  EngineCore& core() { return *core_; }

 private:
  std::unique_ptr<EngineCore> core_;
};

}  // namespace mq::engine
