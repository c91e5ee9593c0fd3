// The engine's shared record and its operations, for the engine's own files only. The
// fields that are not components with locks of their own are guarded by mu; a method whose
// name ends in Locked is called with mu held for writing. Lock order: mu first, then any
// component's own lock; no network read is made while mu is held. Work done without the lock
// is tested again under it against the validity counters before its result is applied.
//
// Files: engine.cc (construction, run loop, shutdown, poll interval), poll.cc (poll, commit,
// manual refresh), rebuild.cc (rebuild and connection changes), publisher.cc (publishLocked is
// in rebuild.cc with the other snapshot changes), metadata.cc (session metadata), watchers.cc
// (event watchers and the champ-select refresh), lookups.cc (look-ups, names, commits and the
// background refresh of restored histories), browse.cc (browse reads, profiles, forced
// reloads and history retries).
#pragma once

#include <memory>
#include <set>
#include <shared_mutex>
#include <string>
#include <tuple>

#include "base/channels.h"
#include "base/task_group.h"
#include "diagnostics/readiness_metrics.h"
#include "engine/controllers.h"
#include "engine/engine.h"
#include "engine/fill_in.h"
#include "engine/grouping.h"
#include "engine/history_recovery.h"
#include "engine/history_store.h"
#include "engine/metadata.h"
#include "engine/player_cache.h"
#include "engine/player_queries.h"
#include "engine/poll.h"
#include "engine/preparation.h"
#include "engine/publisher.h"
#include "engine/review.h"
#include "engine/scheduler.h"
#include "engine/scouting.h"
#include "engine/watchers.h"

namespace mq::engine {

inline constexpr std::chrono::seconds kPollTimeout{5};
inline constexpr std::chrono::milliseconds kDebounce{250};

// Everything one poll hands to its commit step.
struct PollRosterResult {
  uint64_t generation = 0, version = 0, epoch = 0, champEpoch = 0;
  std::string phase;
  std::string stage;
  std::string account;
  int64_t gameId = 0;
  std::vector<core::Participant> roster;
  source::SessionMetadata mode;
  Error rosterErr;
  bool refresh = false;
};

inline constexpr std::chrono::seconds kProfileReadTimeout{3};
inline constexpr std::string_view kRefreshKeptHistory = "战绩更新失败，已有记录已保留";

// A browsed player with the source it may be read from.
struct Browsed {
  std::shared_ptr<source::Source> client;
  core::Participant player;
};

// A player together with the error of the call (the player may be empty when there is none).
using PlayerReply = std::pair<core::Participant, Error>;

struct EngineCore final : QueryState {
  EngineCore(Discoverer discover, SnapshotCallback onChange, EngineOptions options);
  ~EngineCore() override;

  const std::shared_ptr<Clock> clock;
  WallTime now() const { return clock->Now(); }

  std::shared_ptr<BriefController> brief;
  HistoryRecovery historyRecovery;
  diagnostics::Readiness readiness;
  GroupingState grouping;
  std::shared_ptr<ReadyCheckController> autoAccept;
  std::shared_ptr<PostGameController> postGame;
  mutable std::shared_mutex mu;
  ClientDiscovery discovery;
  std::shared_ptr<source::Source> client;
  core::Snapshot snapshot;
  source::SessionMetadata session;
  SnapshotPublisher publisher;
  QuerySession queries;
  RosterDiscovery roster;
  PlayerCache players;
  uint64_t clientVersion = 0;
  std::string accountIdentity;
  uint64_t phaseEpoch = 0;
  std::string phaseHint;
  EventSubscription phaseEvents;
  Signal lobbyWake;
  EventSubscription champEvents;
  uint64_t champEpoch = 0;
  RequestScheduler scheduler;
  PlayerQueries playerQueries{scheduler, *this};
  PreparationState preparation;
  InitialMatchPreparation initialMatch;
  ScoutPreparation scouting;
  ReviewState reviews;
  std::unique_ptr<HistoryStore> historyStore;
  // Watchers and controller runners. Declared last: joined before anything they use goes.
  TaskGroup tasks;

  // engine.cc
  void Run(const Context& ctx);
  Duration pollInterval() const;
  void stopPhaseEventsLocked();
  void stopChampSelectEventsLocked();
  void stopReviewLocked();
  void stopScoutingLocked();

  // poll.cc
  void poll(const Context& ctx);
  StageRoster readPollRoster(const Context& ctx, source::Source& client, std::string_view stage,
                             bool refresh, uint64_t version,
                             const source::SessionMetadata& previous);
  void finishPollLocked(PollRosterResult result);
  std::pair<core::Snapshot, Error> RefreshRoster(const Context& ctx);
  std::vector<core::Participant> currentRowsLocked() const;

  // rebuild.cc
  void replaceLocked(std::string_view stage, const std::string& phase, int64_t gameId,
                     std::vector<core::Participant> roster, std::string message);
  void carryPreparedRosterLocked(std::vector<core::Participant>& roster, std::string_view stage,
                                 int64_t gameId, bool sameConnection);
  void invalidateConnectionLocked();
  void disconnectLocked(std::string message);
  // What ends with a connection, replaced or lost: readiness, grouping, the controllers'
  // view, review, scouting, the home load, the in-game fill-in and both watchers.
  void stopConnectionWorkLocked();
  void publishLocked();
  bool hydrateHistory(core::Participant& p);
  // A row without a usable history takes the one the player cache holds for it under the
  // current connection, when there is one; false when there is none.
  bool keptHistoryLocked(core::Participant& p) const;
  void startWorkersLocked();
  void observeReadyCheckLocked(const std::string& phase, std::optional<MonoTime> readAt);

  // lookups.cc
  Result<core::Participant> commitManualQuery(uint64_t generation, uint64_t version,
                                              core::Participant player,
                                              const ValidLocked& validLocked) override;
  QueryCacheRead queryCachedPlayer(const std::string& key, uint64_t version) override;
  bool queryCurrent(uint64_t version) override;
  core::Participant resolvePlayerName(const Context& ctx,
                                      const std::shared_ptr<source::Source>& client,
                                      uint64_t version, core::Participant player,
                                      bool manual) override;
  WallTime queryNow() const override { return now(); }
  Result<std::string> loadName(const Context& ctx, const std::shared_ptr<source::Source>& client,
                               const std::string& puuid, uint64_t version, bool manual);
  void cachePlayerLocked(const core::Participant& p);
  core::Participant cachedPlayer(core::Participant p, bool offline) const;
  Result<core::Participant> lookup(const Context& ctx, std::string_view riotId, bool force);
  Result<core::Participant> lookupPlayer(const Context& ctx, const std::string& key, bool force);
  std::optional<core::Participant> reuseLookupHistory(const Context& ctx,
                                                      const std::shared_ptr<source::Source>& client,
                                                      uint64_t generation, uint64_t version,
                                                      core::Participant player);
  Result<core::Participant> loadManualHistory(const Context& ctx,
                                              const std::shared_ptr<source::Source>& client,
                                              uint64_t generation, uint64_t version,
                                              core::Participant player, bool force, bool enrich);
  void refreshHydratedHistory(const std::shared_ptr<source::Source>& client, uint64_t generation,
                              uint64_t version, const core::Participant& player);
  void readHydratedHistory(const Context& ctx, uint64_t handle,
                           const std::shared_ptr<source::Source>& client, uint64_t generation,
                           uint64_t version, uint64_t epoch, core::Participant player);

  // browse.cc
  Result<Browsed> browsePlayer(const std::string& key, uint64_t connectionId) const;
  PlayerReply loadProfileWithName(const Context& ctx, const std::string& key, uint64_t connectionId,
                                  bool onlyMissing);
  PlayerReply loadProfileData(const Context& ctx, const std::string& key, uint64_t connectionId,
                              bool onlyMissing);
  Result<core::Participant> storeProfile(core::Participant player, uint64_t connectionId,
                                         const core::Profile& read,
                                         const std::vector<std::string>& fields);
  Result<Admission> acquireProfile(const Context& ctx, bool optional);
  core::Participant enrichCachedProfile(const Context& ctx, core::Participant player) override;
  void markProfileAttempt(uint64_t version, const std::string& key) override;
  PlayerReply LoadProfile(const Context& ctx, const std::string& key, uint64_t connectionId);
  PlayerReply EnsureProfile(const Context& ctx, const std::string& key, uint64_t connectionId);
  PlayerReply LoadRanks(const Context& ctx, const std::string& key, uint64_t connectionId);
  Result<core::Participant> RefreshHistory(const Context& ctx, const std::string& key,
                                           uint64_t connectionId);
  Result<core::Participant> RefreshData(const Context& ctx, const std::string& key,
                                        uint64_t connectionId);
  PlayerReply RetryHistory(const Context& ctx, const std::string& key, uint64_t connectionId);
  // The snapshot's stage is idle and no phase event announced a move out of it.
  bool idleLocked() const;
  // automation.cc: the team brief's view of the session; its answer goes into the snapshot.
  void observeAnalysisBriefLocked();
  Status ConfigureAnalysisBrief(bool enabled, std::string_view audience, bool includeSelf);
  std::string PreviewAnalysisBrief() const;

  // home_player.cc
  Result<core::Participant> CurrentPlayer(const Context& ctx, uint64_t connectionID);
  // auto_profiles.cc: the automatic profile reads of roster players.
  bool needsAutomaticProfileLocked(const core::Participant& p) const;
  std::vector<bool> preparationProfilesLocked() const;
  void prepareOptionalProfile(const Context& ctx, const std::shared_ptr<source::Source>& source,
                              const core::Participant& target, const ValidLocked& validLocked);

  // metadata.cc
  bool updateSessionLocked(std::string_view stage, int64_t gameId,
                           const source::SessionMetadata& next, bool read, const Error& err);
  void applySessionLocked();
  source::SessionMetadata selectionModeLocked(std::string_view next) const;
  bool newSelectionLocked(const source::SessionMetadata& next) const;
  bool modeDiscoveredLocked() const;

  // scouting_engine.cc: the queue choice and what a scouting task applies under the lock.
  int scoutModeLocked() const;
  std::pair<core::Snapshot, Error> SetScoutQueue(int queue);
  bool scoutValidLocked(const ScoutTask& task) const;
  bool saveScout(const ScoutTask& task, const std::string& id, core::ScoutReport report);
  ScoutCursor resumeScoutCursor(const core::Participant& player) const;
  void rememberScoutProgress(const ScoutTask& task, const ScoutCursor& cursor);
  // scouting_rounds.cc: a task's reads, made without the engine's lock.
  void scoutPageRound(const Context& ctx, ScoutTask& task, std::vector<ScoutCursor>& cursors,
                      const std::optional<core::ScoutSeason>& season, WallTime boundary);
  void readScoutPage(const Context& ctx, ScoutTask& task, ScoutCursor& cursor,
                     const std::optional<core::ScoutSeason>& season, WallTime boundary);
  void scoutMasteries(const Context& ctx, ScoutTask& task, std::vector<ScoutCursor>& cursors,
                      const std::optional<core::ScoutSeason>& season);
  std::optional<core::ScoutSeason> readScoutSeason(const Context& ctx, source::ScoutSource& src);
  // scouting_task.cc: starting and stopping scouting for the snapshot, and one task's body.
  void syncScoutingLocked();
  void prepareScouting(const Context& ctx, const std::shared_ptr<ScoutTask>& task,
                       const std::vector<core::Participant>& targets);

  // review.cc: the post-game match review of the game last seen in progress.
  void syncReviewLocked();
  void completeReview(const Context& ctx, const CancelFunc& cancel, int64_t gameId,
                      uint64_t version, uint64_t token, const std::shared_ptr<source::Source>& src);
  bool reviewReadValidLocked(int64_t gameId, uint64_t version, uint64_t token) const;
  Error fetchReview(const Context& ctx, int64_t gameId, uint64_t version, uint64_t token,
                    const std::shared_ptr<source::Source>& src, bool manual);
  std::pair<core::Snapshot, Error> RefreshReview(const Context& ctx, int64_t gameId);

  // grouping.cc: the premade groups of the running game, one grouping read per game.
  struct GroupingVerdict {
    bool retry = false, complete = false;
  };
  void syncGroupingLocked();
  void readGrouping(const Context& ctx, const CancelFunc& cancel, source::GroupingSource& src,
                    const std::string& key, const core::Snapshot& copy);
  GroupingVerdict acceptGrouping(const Context& ctx, const std::string& key,
                                 const core::Snapshot& copy,
                                 const std::vector<core::Participant>& members, const Error& err);
  // readiness.cc: what every publication tells the champ-select readiness recorder.
  void observeReadinessLocked();
  void observeRatingReadinessLocked(WallTime now);
  // preparation.cc: the pre-game preparation worker.
  void startPreparationLocked();
  void prepare(const Context& ctx, uint64_t token, const std::shared_ptr<source::Source>& source,
               uint64_t version);
  std::tuple<core::Participant, std::string, bool> nextPreparedHistory(uint64_t token,
                                                                       uint64_t version);
  bool prepareHistory(const Context& ctx, uint64_t token,
                      const std::shared_ptr<source::Source>& source, uint64_t version,
                      const std::string& stage, const core::Participant& row);
  void updatePrepared(uint64_t token, const std::string& puuid,
                      const std::function<void(core::Participant&)>& edit);
  void finishPreparation(uint64_t token);
  bool prepareNextProfile(const Context& ctx, uint64_t token,
                          const std::shared_ptr<source::Source>& source, uint64_t version,
                          const std::string& stage);
  // fill_in.cc: the in-game initial fill-in, once per game.
  void startInitialMatchLocked();
  void stopInitialMatchLocked();
  std::pair<std::vector<core::Participant>, bool> initialMatchTargetsLocked(uint64_t version);
  bool initialMatchValidLocked(uint64_t version, int64_t gameId) const;
  bool initialMatchValid(uint64_t version, int64_t gameId) const;
  void prepareInitialMatch(const Context& ctx, uint64_t version, int64_t gameId, uint64_t token,
                           const std::shared_ptr<source::Source>& source,
                           const std::vector<core::Participant>& targets);
  void finishInitialMatch(uint64_t version, int64_t gameId, uint64_t token);

  // watchers.cc
  void syncPhaseEvents(const Context& ctx);
  void syncChampSelectEvents(const Context& ctx);
  void observePhase(uint64_t version, uint64_t sequence, const std::string& phase);
  void observeLobby(uint64_t version, uint64_t sequence);
  void observeChampSelect(uint64_t version, uint64_t sequence);
  void refreshChampSelect(const Context& ctx);

  // history_pages.cc, match_details.cc: browsed pages, match details and timelines.
  // The refresh keys are bounded and guarded by pageRefreshMu (innermost, memory work only);
  // the destructor joins `tasks` before any field goes, so their order here does not matter.
  std::mutex pageRefreshMu;
  std::set<std::string> pageRefreshes;
  Result<core::HistoryPage> HistoryPage(const Context& ctx, const std::string& key,
                                        uint64_t connectionId, int offset);
  Result<core::HistoryPage> HistoryPageForQueue(const Context& ctx, const std::string& key,
                                                uint64_t connectionId,
                                                const core::HistoryPageRequest& request);
  Result<core::HistoryQueueVerification> VerifyHistoryQueue(const Context& ctx);
  Result<core::HistoryPage> fetchHistoryPage(const Context& ctx,
                                             const std::shared_ptr<source::Source>& src,
                                             const core::Participant& player,
                                             uint64_t connectionId, int offset);
  void refreshHistoryPage(std::shared_ptr<source::Source> src, core::Participant player,
                          uint64_t connectionId, int offset);
  Result<core::HistoryPage> mixedQueueFallback(const Context& ctx, const std::string& key,
                                               uint64_t connectionId, int offset, int requests);
  Result<core::MatchDetail> MatchDetail(const Context& ctx, const std::string& key,
                                        uint64_t connectionId, int64_t gameId);
  Result<core::MatchTimeline> MatchTimeline(const Context& ctx, const std::string& key,
                                            uint64_t connectionId, int64_t gameId);
};

}  // namespace mq::engine
