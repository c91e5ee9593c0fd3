// Roster scouting: when a scouting task starts and stops for the current snapshot, and the
// body of one task (the season read beside the first page round, the reopening of walks for a
// ranked season, the rounds until the walks end or the budget is spent, and the closing saves).
// syncScoutingLocked runs with the engine's write lock held; the task takes the lock only for
// its checks and saves, never across a read.
#include <algorithm>
#include <cstdio>
#include <mutex>
#include <shared_mutex>

#include "base/channels.h"
#include "core/modes.h"
#include "engine/engine_internal.h"
#include "engine/stages.h"

namespace mq::engine {
namespace {

constexpr std::string_view kScoutIncomplete = "incomplete";

std::string scoutScope(uint64_t version, std::string_view stage, int64_t gameId) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "%llu:%.*s:%lld", static_cast<unsigned long long>(version),
                static_cast<int>(stage.size()), stage.data(), static_cast<long long>(gameId));
  return buf;
}

// The scouting reports the rows carry, to tell whether a step replaced one.
std::vector<const core::ScoutReport*> reportsOf(const std::vector<core::Participant>& rows) {
  std::vector<const core::ScoutReport*> out;
  out.reserve(rows.size());
  for (const core::Participant& p : rows) out.push_back(p.scout.get());
  return out;
}

}  // namespace

void EngineCore::syncScoutingLocked() {
  const std::string& phase = snapshot.phase;
  if (phase == "EndOfGame" || phase == "PreEndOfGame" || phase == "WaitingForStats") {
    scouting.ClearProgress();
  }
  if (!client || !snapshot.connected) {
    if (scouting.HasTask()) stopScoutingLocked();
    return;
  }
  scouting.ObserveGame(snapshot.gameId, snapshot.phase);
  const int notedQueue = snapshot.scoutQueue;
  const int notedQueueId = snapshot.queueId;
  const std::vector<const core::ScoutReport*> notedReports = reportsOf(snapshot.participants);
  // Every way out from here publishes when a report, the chosen queue or the queue changed. A
  // stop that turned "loading" reports into "partial" ones counts too, or the page would show
  // them loading until some other change is published.
  struct Publish {
    EngineCore& e;
    int queue, queueId;
    const std::vector<const core::ScoutReport*>& reports;
    ~Publish() {
      if (e.snapshot.scoutQueue != queue || e.snapshot.queueId != queueId ||
          reportsOf(e.snapshot.participants) != reports) {
        e.publishLocked();
      }
    }
  } publish{*this, notedQueue, notedQueueId, notedReports};

  applySessionLocked();
  const std::optional<Context>& parent = initialMatch.ParentContext();
  bool eligible = parent && !parent->Done() &&
                  (PreparationStage(snapshot.stage) || ActiveMatch(snapshot.phase));
  if (eligible && !phaseHint.empty() && StageForPhase(phaseHint) != snapshot.stage) {
    eligible = false;
  }
  if (!eligible) {
    if (scouting.HasTask()) stopScoutingLocked();
    return;
  }
  auto* src = source::As<source::ScoutSource>(client.get());
  if (!src) return;
  if (snapshot.stage == kStageInGame) {
    const RosterReadiness r = roster.View();
    if (!r.complete && !CompleteRoster(snapshot.participants) && r.attempts < kRosterAttempts) {
      return;  // wait for the roster
    }
  }
  const std::string scope = scoutScope(clientVersion, snapshot.stage, snapshot.gameId);
  snapshot.scoutQueue = scouting.ScopeFor(scope, scoutModeLocked(), snapshot.participants);
  ScoutPreparation::Picked picked = scouting.Targets(snapshot.participants, now());
  if (picked.targets.empty()) return;

  auto [taskCtx, token] = scouting.Begin(*parent, now());
  auto task = std::make_shared<ScoutTask>();
  task->version = clientVersion;
  task->scope = scope;
  task->token = token;
  task->holder = client;
  task->src = src;
  const bool started = tasks.Go(
      [this, task, ctx = taskCtx, targets = std::move(picked.targets)](const Context& group) {
        // The engine's own shutdown ends the task too.
        OnDoneRegistration stop = group.OnDone([this, task] {
          // Only the cancel: the state's lock is free here, the engine's may be held.
          scouting.Finish(task->scope, task->token);
        });
        prepareScouting(ctx, task, targets);
      });
  if (!started) scouting.Finish(scope, token);
}

void EngineCore::prepareScouting(const Context& ctx, const std::shared_ptr<ScoutTask>& task,
                                 const std::vector<core::Participant>& targets) {
  // The last act of a task that is still current: release the running mark and republish.
  struct Closing {
    EngineCore& e;
    const ScoutTask& task;
    ~Closing() {
      std::unique_lock lk(e.mu);
      if (!e.scoutValidLocked(task)) return;
      e.scouting.Finish(task.scope, task.token);
      e.publishLocked();
    }
  } closing{*this, *task};

  task->cutoff = now();
  // The season is read beside the first round; its one slot is filled once, with or without a
  // season.
  auto seasonSlot = std::make_shared<Latest<std::optional<core::ScoutSeason>>>();
  const bool reading = tasks.Go([this, ctx, task, seasonSlot](const Context&) {
    seasonSlot->Put(readScoutSeason(ctx, *task->src));
  });
  if (!reading) seasonSlot->Put(std::nullopt);

  std::vector<ScoutCursor> cursors;
  cursors.reserve(targets.size());
  for (const core::Participant& p : targets) cursors.push_back(resumeScoutCursor(p));
  task->pages = scouting.PageCount();
  WallTime boundary = task->cutoff - kScoutMonth;

  scoutPageRound(ctx, *task, cursors, std::nullopt, boundary);

  int queueId = 0;
  {
    std::shared_lock lk(mu);
    queueId = snapshot.queueId;
  }
  const core::ScoutMode* mode = core::ScoutModeFor(queueId);
  const bool ranked = mode && mode->ranked;
  std::optional<core::ScoutSeason> season;
  if (!mode || ranked) {
    // The season decides how far a ranked walk goes: wait for it (absent when the task ends
    // first).
    Result<Latest<std::optional<core::ScoutSeason>>::Entry> got = seasonSlot->WaitNewer(ctx, 0);
    if (got.ok()) season = got->value;
  } else if (auto got = seasonSlot->Get()) {
    season = got->value;
  }
  if (ranked && season && season->start < boundary) boundary = season->start;
  for (ScoutCursor& c : cursors) {
    // A walk that stopped at the 30 days goes on to the start of the ranked season.
    if (c.month && ranked && season && c.oldest > boundary && !c.invalid && c.hasMore) {
      c.done = false;
    }
    if (!c.invalid && season) c.complete = c.HasOldest() && c.oldest <= season->start;
  }

  const int sampleQueue = mode ? mode->queueId : 0;
  bool masteries = false;
  for (;;) {
    if (ctx.Done()) break;
    if (!masteries && ScoutSamplesReady(cursors, sampleQueue)) {
      scoutMasteries(ctx, *task, cursors, season);
      masteries = true;
    }
    const bool open =
        std::any_of(cursors.begin(), cursors.end(), [](const ScoutCursor& c) { return !c.done; });
    if (!open || task->pages.load() >= kScoutPageLimit) break;
    scoutPageRound(ctx, *task, cursors, season, boundary);
    // A task that is no longer current reads nothing more; its context may end only later
    // (a phase hint pointing elsewhere), and the rounds must not spin until then.
    std::shared_lock lk(mu);
    if (!scoutValidLocked(*task)) break;
  }

  for (ScoutCursor& c : cursors) {
    if (c.done) continue;
    core::ScoutReport r = c.Report(season, task->cutoff, *clock);
    r.state = "partial";
    r.message = std::string(kScoutRetainedMessage);
    r.reason = std::string(kScoutIncomplete);
    r.pagesRead = c.pages;
    if (c.HasOldest()) r.coverageEndsAt = c.oldest;
    saveScout(*task, c.player.puuid, std::move(r));
  }
}

}  // namespace mq::engine
