// The operations that change the snapshot's foundations (rebuild, a new connection epoch, the
// end of a connection) and the publication step every change ends with. Write lock held.
#include "analysis/team_rating.h"
#include "apperrors/apperrors.h"
#include "core/identity.h"
#include "core/match_stats.h"
#include "engine/automation.h"
#include "engine/engine_internal.h"
#include "engine/stages.h"

namespace mq::engine {
namespace {

// replaceLocked picks one of these three for an in-game stage that came without a message while no
// fill-in runs: no rows, a complete roster, or rows with gaps.
constexpr std::string_view kNoGameRoster =
    "客户端已连接，当前尚未取得对局名单；可刷新名单或输入完整 ID 手动查询。局内暂停自动战绩预取。";
constexpr std::string_view kCompleteGameRoster =
    "已取得本地对局名单，保留赛前战绩；缺少资料的玩家可点击手动查询。局内暂停自动战绩预取。";
constexpr std::string_view kPartialGameRoster =
    "当前名单仍有身份未提供；可刷新本地名单，或输入完整 ID 手动查询。局内暂停自动战绩预取。";
constexpr std::string_view kPreparationUnfinished = "赛前查询未完成，可手动查询";
// Glued onto the end of the disconnect message, hence the leading separator.
constexpr std::string_view kFrozenSuffix = "；仍可查看已缓存的对局资料";

bool usableName(const std::string& name) { return !core::IsPlaceholderName(name); }

}  // namespace

void EngineCore::observeReadyCheckLocked(const std::string& phase, std::optional<MonoTime> at) {
  autoAccept->ObservePhase(client, clientVersion, phase, at);
}

// Fills a row from the first stored page and returns true only if the row changed. A row whose
// history is already ready or empty is left alone, and a stored page without matches counts as no
// page.
bool EngineCore::hydrateHistory(core::Participant& p) {
  if (!historyStore || p.identityState != core::kIdentityKnown || !core::IsKnownPUUID(p.puuid) ||
      p.historyState == core::kHistoryReady || p.historyState == core::kHistoryEmpty) {
    return false;
  }
  std::optional<core::HistoryPage> page = historyStore->Get(p.puuid, 0, Duration::zero());
  if (!page || page->matches.empty()) return false;
  const WallTime t = now();
  core::ApplyHistory(p, core::HistoryResult{page->matches, page->meta}, t);
  p.cached = true;
  const auto& fetched = p.historyMeta.fetchedAt;
  // A page with no fetch time, one stamped later than `t`, and one exactly kFreshHistory old all
  // count as stale.
  p.stale = !(fetched && *fetched <= t && t - *fetched < kFreshHistory);
  return true;
}

bool EngineCore::keptHistoryLocked(core::Participant& p) const {
  if (p.identityState != core::kIdentityKnown || !core::IsKnownPUUID(p.puuid) ||
      UsableHistory(p)) {
    return false;
  }
  // The history cache may hold this player's page as the file gave it back, without the
  // roster names; the history this connection read is never replaced by that copy.
  const std::optional<core::Participant> entry = players.Player(p.puuid);
  // invalidateConnectionLocked raises clientVersion, so an entry written under an earlier
  // connection fails this test.
  if (!entry || entry->connectionId != clientVersion || !UsableHistory(*entry)) return false;
  p.history = entry->history;
  p.historyMeta = entry->historyMeta;
  p.stats = entry->stats;
  p.cached = entry->cached;
  p.stale = entry->stale;
  p.historyState = entry->historyState;
  p.error = entry->error;
  p.connectionId = clientVersion;
  return true;
}

void EngineCore::startWorkersLocked() {
  startPreparationLocked();
  startInitialMatchLocked();
  syncScoutingLocked();
}

// Swaps in a whole new snapshot, publishes it and starts the workers. Every comparison with the
// outgoing roster, stage or game id reads `snapshot`, so it has to stay above the assignment that
// overwrites it.
void EngineCore::replaceLocked(std::string_view stage, const std::string& phase, int64_t gameId,
                               std::vector<core::Participant> rows, std::string message) {
  if (phase != snapshot.phase) historyRecovery.Stop();
  readiness.Phase(phase, now());
  if (stage != kStageIdle) queries.StopHome();
  const int64_t entryGame = initialMatch.Game();
  // A zero `gameId` means the id is not known and does not stop the fill-in. With entry game 7 and
  // an active phase, 0 or 7 lets it run on and 8 stops it.
  if (entryGame != 0 && (!ActiveMatch(phase) || (gameId != 0 && gameId != entryGame))) {
    stopInitialMatchLocked();
  }
  if (stage != kStagePreparing) stopChampSelectEventsLocked();
  const bool sameConnection = snapshot.connectionId == clientVersion;
  // A zero id on either side still matches: going from 0 to 42 in the same stage continues the
  // preparation, going from 41 to 42 resets it.
  const bool samePreparation = sameConnection && PreparationStage(stage) &&
                               snapshot.stage == stage &&
                               (gameId == 0 || snapshot.gameId == 0 || gameId == snapshot.gameId);
  if (!samePreparation) preparation.Reset();
  // A party row with a known PUUID that the old roster lacks extends the running preparation, once
  // per call however many players joined.
  if (samePreparation && stage == kStageParty) {
    for (const core::Participant& p : rows) {
      if (!core::IsKnownPUUID(p.puuid)) continue;
      bool present = false;
      for (const core::Participant& old : snapshot.participants) present |= old.puuid == p.puuid;
      if (!present) {
        preparation.Extend(now());
        break;
      }
    }
  }
  const uint64_t generation = snapshot.generation + 1;
  // History read on this connection comes first, the store second. Only a row filled from the
  // store is handed to `players`, since a kept one was copied from there.
  for (core::Participant& p : rows) {
    if (keptHistoryLocked(p)) continue;
    if (hydrateHistory(p)) {
      p.connectionId = clientVersion;
      players.RestorePlayer(p);
    }
  }
  if (stage == kStageInGame && message.empty()) {
    if (initialMatch.Running(gameId)) {
      message = kFillInRunning;
    } else if (rows.empty()) {
      message = kNoGameRoster;
    } else if (CompleteRoster(rows)) {
      message = kCompleteGameRoster;
    } else {
      message = kPartialGameRoster;
    }
  }
  carryPreparedRosterLocked(rows, stage, gameId, sameConnection);
  // Fills gaps only: a real name or an existing profile in the row stays. The privacy state moves
  // together with the profile it belongs to.
  for (core::Participant& p : rows) {
    std::optional<core::Participant> cached = players.Player(p.puuid);
    if (!cached || cached->connectionId != clientVersion) continue;
    if (core::IsPlaceholderName(p.displayName) && usableName(cached->displayName)) {
      p.displayName = cached->displayName;
    }
    if (!p.profile) {
      p.profile = cached->profile;
      p.privacyState = cached->privacyState;
    }
  }
  // By now the work behind a "loading" row may have ended: in game no task exists, elsewhere the
  // preparation was reset above. Such a row would show as loading with nothing to finish it, so it
  // goes back to pending with a reason.
  if ((stage == kStageInGame && !initialMatch.HasTask()) ||
      (stage != kStageInGame && !samePreparation)) {
    for (core::Participant& p : rows) {
      if (p.historyState == core::kHistoryLoading) {
        p.historyState = std::string(core::kHistoryPending);
        p.error = std::string(kPreparationUnfinished);
      }
    }
  }
  const std::string region = client ? client->Region() : "";
  const StageBehavior& behavior = BehaviorForStage(stage);

  // Starts from defaults, so nothing of the old snapshot leaks through. The review is not copied
  // here because syncReviewLocked sets it again during publishLocked.
  core::Snapshot next;
  next.connectionId = clientVersion;
  next.selfKey = accountIdentity;
  next.generation = generation;
  next.phase = phase;
  next.stage = std::string(stage);
  next.connected = behavior.connected;
  next.frozen = behavior.frozen;
  next.region = region;
  next.gameId = gameId;
  next.updatedAt = now();
  next.participants = std::move(rows);
  next.message = std::move(message);
  snapshot = std::move(next);
  publishLocked();
  if (!PreparationStage(stage)) preparation.ForgetCancel();
  // Comes last so the workers start from the snapshot just installed.
  startWorkersLocked();
}

// Copies what the previous snapshot knew about the same players into the new rows. The copy is
// unconditional except for the name, so it replaces values already set from the caches. Two known
// but different game ids carry nothing over.
void EngineCore::carryPreparedRosterLocked(std::vector<core::Participant>& rows,
                                           std::string_view stage, int64_t gameId,
                                           bool sameConnection) {
  if (!sameConnection || !(PreparationStage(stage) || stage == kStageInGame)) return;
  if (gameId != 0 && snapshot.gameId != 0 && gameId != snapshot.gameId) return;
  for (core::Participant& p : rows) {
    for (const core::Participant& old : snapshot.participants) {
      // The test for an empty PUUID keeps two unidentified players from being taken for the same
      // person.
      if (old.connectionId != clientVersion || old.puuid.empty() || old.puuid != p.puuid) {
        continue;
      }
      p.history = old.history;
      p.historyMeta = old.historyMeta;
      p.stats = old.stats;
      p.profile = old.profile;
      p.scout = old.scout;
      p.privacyState = old.privacyState;
      p.cached = old.cached;
      p.stale = old.stale;
      p.historyState = old.historyState;
      p.error = old.error;
      if (core::IsPlaceholderName(p.displayName) && usableName(old.displayName)) {
        p.displayName = old.displayName;
      }
    }
  }
}

void EngineCore::invalidateConnectionLocked() {
  // Takes the initial match's parent context before stopConnectionWorkLocked stops that match.
  brief->Observe(initialMatch.ParentContext().value_or(Context::Background(clock)), nullptr,
                 nullptr, {});
  historyRecovery.Reset();
  stopConnectionWorkLocked();
  scouting.Invalidate();
  champEvents.ResetRetry();
  phaseHint.clear();
  // Work that remembered the old number, such as a review read in flight, finds itself outdated
  // when it compares again.
  ++clientVersion;
  session = {};
  accountIdentity.clear();
  roster.Reset();
  players.Reset();
  preparation.Invalidate();
  for (core::Participant& p : snapshot.participants) p.stale = true;
}

void EngineCore::stopConnectionWorkLocked() {
  readiness.Reset();
  grouping.Stop();
  autoAccept->ObservePhase(nullptr, 0, "", std::nullopt);
  postGame->Observe(nullptr, nullptr);
  stopReviewLocked();
  stopScoutingLocked();
  queries.StopHome();
  stopInitialMatchLocked();
  stopPhaseEventsLocked();
  stopChampSelectEventsLocked();
}

// Has two outcomes: a frozen snapshot keeps its roster and is only marked disconnected, any other
// is replaced by an empty one.
void EngineCore::disconnectLocked(std::string message) {
  stopConnectionWorkLocked();
  client.reset();
  preparation.Stop();
  for (core::Participant& p : snapshot.participants) p.stale = true;
  if (snapshot.frozen) message += kFrozenSuffix;
  // A repeated report of the same disconnect publishes nothing. The suffix is appended before this
  // comparison, otherwise a frozen snapshot's message would never match and each report would
  // publish again.
  if (!snapshot.connected && snapshot.message == message) return;
  if (!snapshot.frozen) {
    replaceLocked(kStageDisconnected, "", 0, {}, std::move(message));
    return;
  }
  snapshot.connected = false;
  snapshot.message = std::move(message);
  snapshot.updatedAt = now();
  publishLocked();
}

// The steps before the last write into `snapshot` or observe it, so the clone has to come last to
// carry their results, the review among them. They run even when the publisher is disabled.
void EngineCore::publishLocked() {
  applySessionLocked();
  analysis::ApplyTeamRatings(snapshot.participants, scoutModeLocked());
  syncGroupingLocked();
  observeReadinessLocked();
  observeAnalysisBriefLocked();
  syncReviewLocked();
  ObservePostGameLocked(*this);
  if (publisher.Enabled()) publisher.Publish(Clone(snapshot, now()));
}

}  // namespace mq::engine
