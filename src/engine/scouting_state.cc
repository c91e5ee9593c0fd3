// The scouting state between tasks. Every method takes the state's own lock; callers hold the
// engine's lock as scouting.h says.
#include <algorithm>
#include <mutex>

#include "core/identity.h"
#include "core/modes.h"
#include "engine/scouting.h"
#include "engine/stages.h"

namespace mq::engine {
namespace {

// `at` lies in the past and less than `window` before now. A time ahead of now (a clock set
// back) never counts as recent.
bool recent(WallTime at, WallTime now, Duration window) { return at <= now && now - at < window; }

// Mode 0 stands for "no mode in effect" and is turned away before the catalog is asked.
bool hasRow(int mode) { return mode != 0 && core::ScoutModeFor(mode) != nullptr; }

}  // namespace

// Gives the catalog queue whose rules apply to the snapshot, or 0 when there is none or the
// session contradicts its own queue id.
int ScoutModeOf(const core::Snapshot& snapshot) {
  const core::ScoutMode* row = core::ScoutModeFor(snapshot.queueId);
  if (!row) return 0;
  // In a lobby the queue alone decides, unless the client's own fields disagree.
  if (snapshot.stage == kStageParty && snapshot.gameMode != "CONFLICT") return row->queueId;
  // Outside the lobby the map and game mode must both fit the row: queue 420 on map 12 in game
  // gives 0.
  return row->Matches(snapshot.mapId, snapshot.gameMode) ? row->queueId : 0;
}

bool ScoutProgress::Fresh(WallTime now) const { return recent(at, now, kScoutResumeWindow); }

int ScoutPreparation::automaticLocked(int mode) const { return hasRow(mode) ? mode : 0; }

// Queue 0 returns to automatic. queue_ then stays 0 until QueueFor, or ScopeFor with a new scope,
// works it out again.
void ScoutPreparation::SelectQueue(int queue) {
  std::unique_lock lk(mu_);
  queue_ = queue;
  manual_ = queue != 0;
}

// A manual choice lasts as long as the mode passed in stays the same. With mode 420 and choice 440
// the answer is 440; once mode 450 arrives, manual_ is dropped first, so the same call already
// answers 450.
int ScoutPreparation::QueueFor(int mode) {
  std::unique_lock lk(mu_);
  if (mode != mode_) {
    mode_ = mode;
    manual_ = false;
  }
  if (!manual_) queue_ = automaticLocked(mode);
  return queue_;
}

void ScoutPreparation::Stop(std::vector<core::Participant>& players) {
  std::unique_lock lk(mu_);
  stopLocked(players);
}

// The caller holds mu_ exclusively. Ends the task and settles the reports it left loading, in the
// rows and in the cache.
void ScoutPreparation::stopLocked(std::vector<core::Participant>& players) {
  if (cancel_) {
    (*cancel_)();
    cancel_.reset();
  }
  // Raised even when no task is registered, so a token handed out earlier fails Current and its
  // holder can no longer save.
  ++token_;
  for (core::Participant& p : players) {
    if (!p.scout || p.scout->state != "loading") continue;
    // Reports are shared through pointers with whoever copied the row, so the state changes on a
    // copy and the old object stays as it was.
    auto kept = std::make_shared<core::ScoutReport>(*p.scout);
    kept->state = "partial";
    kept->message = std::string(kScoutRetainedMessage);
    p.scout = kept;
    if (cache_ && core::IsKnownPUUID(p.puuid)) (*cache_)[p.puuid] = kept;
  }
}

// Meant to be called repeatedly: an unchanged scope just returns the queue. A new one stops the
// task and renews players, time and pages, while cached reports and remembered walks carry over.
int ScoutPreparation::ScopeFor(const std::string& scope, int mode,
                               std::vector<core::Participant>& players) {
  std::unique_lock lk(mu_);
  if (scope != scope_) {
    stopLocked(players);
    scope_ = scope;
    attempted_.clear();
    deadline_ = WallTime{};
    pages_ = 0;
    if (!manual_) queue_ = automaticLocked(mode);
  }
  return queue_;
}

bool ScoutPreparation::HasTask() const {
  std::shared_lock lk(mu_);
  return cancel_.has_value();
}

// Chooses the players the next task reads and marks them in place as loading. Players with a
// reusable cached report get it at once and are not returned as targets.
ScoutPreparation::Picked ScoutPreparation::Targets(std::vector<core::Participant>& players,
                                                   WallTime now) {
  std::unique_lock lk(mu_);
  Picked out;
  if (!cache_) cache_.emplace();
  // These refusals come before the loop, so they use up none of the scope's places in attempted_.
  if (cancel_ || (deadline_ != WallTime{} && now > deadline_) || pages_ >= kScoutPageLimit) {
    return out;
  }
  for (core::Participant& p : players) {
    if (p.identityState != core::kIdentityKnown || !core::IsKnownPUUID(p.puuid) ||
        attempted_.contains(p.puuid)) {
      continue;
    }
    if (attempted_.size() >= kScoutPlayersPerScope) continue;
    // Marked before the cache lookup: a reused report also takes a place, and a second row with
    // the same puuid is skipped.
    attempted_.insert(p.puuid);
    if (auto it = cache_->find(p.puuid); it != cache_->end()) {
      const core::ScoutReport& c = *it->second;
      // complete30 decides rather than the state, so a partial report can be reused. A report
      // whose season has ended is read again however young it is.
      const bool reusable = c.state != "loading" && c.complete30 &&
                            recent(c.fetchedAt, now, kScoutReuseWindow) &&
                            (!c.season || now < c.season->end);
      if (reusable) {
        // Equal content in another object swaps the pointer without reporting a change.
        if (p.scout != it->second && !(p.scout && *p.scout == c)) out.changed = true;
        p.scout = it->second;
        continue;
      }
    }
    if (out.targets.size() >= kScoutTargetsPerTask) continue;
    // Starting from the old report keeps its numbers visible during the read.
    auto loading = p.scout ? std::make_shared<core::ScoutReport>(*p.scout)
                           : std::make_shared<core::ScoutReport>();
    loading->state = "loading";
    p.scout = loading;
    out.targets.push_back(p);
    out.changed = true;
  }
  return out;
}

std::pair<Context, uint64_t> ScoutPreparation::Begin(const Context& parent, WallTime now) {
  std::unique_lock lk(mu_);
  // Set by the first task of a scope and shared by later ones: with a 180 s budget, a task begun
  // 100 s later has 80 s left.
  if (deadline_ == WallTime{}) deadline_ = now + kScoutRoundBudget;
  CancelableContext task = WithDeadline(parent, deadline_);
  // A task still registered here is no longer current once the token moves; end it too.
  if (cancel_) (*cancel_)();
  cancel_ = task.cancel;
  ++token_;
  return {task.ctx, token_};
}

// Both parts are needed: Invalidate clears the scope without moving the token.
bool ScoutPreparation::Current(std::string_view scope, uint64_t token) const {
  std::shared_lock lk(mu_);
  return scope == scope_ && token == token_;
}

void ScoutPreparation::Finish(std::string_view scope, uint64_t token) {
  std::unique_lock lk(mu_);
  // A late Finish from a replaced task must not cancel its successor.
  if (scope != scope_ || token != token_) return;
  if (cancel_) {
    (*cancel_)();
    cancel_.reset();
  }
}

bool ScoutPreparation::RememberReport(const std::string& id,
                                      std::shared_ptr<const core::ScoutReport> report, bool first,
                                      WallTime now) {
  std::unique_lock lk(mu_);
  // A full cache is emptied as a whole, not trimmed entry by entry.
  if (!cache_ || cache_->size() >= kScoutCacheLimit) cache_.emplace();
  // Read before the move below, which leaves report null.
  const bool loading = report && report->state == "loading";
  (*cache_)[id] = std::move(report);
  // A clock set back counts as time passed, so loading reports are not held back for good.
  const bool publish =
      first || !loading || now < lastPublish_ || now - lastPublish_ >= kScoutPublishGap;
  // Any published save restarts the gap, a finished report included.
  if (publish) lastPublish_ = now;
  return publish;
}

int64_t ScoutPreparation::PageCount() const {
  std::shared_lock lk(mu_);
  return pages_;
}

void ScoutPreparation::RecordPages(int64_t pages) {
  std::unique_lock lk(mu_);
  pages_ = std::max(pages_, pages);
}

void ScoutPreparation::ClearProgress() {
  std::unique_lock lk(mu_);
  progress_.reset();
}

// Leaves the task, its token, the deadline and the page count alone; call Stop first to end a
// running task.
void ScoutPreparation::Invalidate() {
  std::unique_lock lk(mu_);
  scope_.clear();
  cache_.reset();
  progress_.reset();
  attempted_.clear();
  manual_ = false;
  queue_ = 0;
  mode_ = 0;
  game_ = 0;
}

void ScoutPreparation::Refresh(const std::vector<core::Participant>& players) {
  std::unique_lock lk(mu_);
  attempted_.clear();
  deadline_ = WallTime{};
  pages_ = 0;
  if (!cache_) return;
  for (const core::Participant& p : players) cache_->erase(p.puuid);
}

// Each early return yields a cursor with just the player set, which means a walk from the start.
ScoutCursor ScoutPreparation::Resume(const core::Participant& player, WallTime now) const {
  ScoutCursor c;
  c.player = player;
  std::shared_lock lk(mu_);
  if (!progress_) return c;
  auto it = progress_->find(player.puuid);
  if (it == progress_->end()) return c;
  const ScoutProgress& p = it->second;
  if (!p.Fresh(now) || p.offset <= 0 || p.matches.size() > kScoutResumeMatches) return c;
  c.matches = p.matches;
  c.seen = p.seen;
  c.offset = p.offset;
  c.oldest = p.oldest;
  c.complete = p.complete;
  c.twelve = p.twelve;
  c.month = p.month;
  return c;
}

void ScoutPreparation::RememberProgress(const ScoutCursor& cursor, WallTime now) {
  std::unique_lock lk(mu_);
  // A full map first sheds the walks Resume would refuse anyway.
  if (!progress_ || progress_->size() >= kScoutProgressLimit) {
    std::map<std::string, ScoutProgress, std::less<>> kept;
    if (progress_) {
      for (auto& [id, p] : *progress_) {
        if (p.Fresh(now) && p.offset > 0 && p.matches.size() <= kScoutResumeMatches) {
          kept.emplace(id, std::move(p));
        }
      }
    }
    progress_ = std::move(kept);
  }
  // Fresh walks alone could still outgrow the bound (many rosters within minutes): the
  // oldest make room.
  if (!progress_->contains(cursor.player.puuid)) {
    // Reached for a new id alone, since overwriting a held walk does not grow the map.
    while (progress_->size() >= kScoutProgressLimit) {
      auto oldest =
          std::min_element(progress_->begin(), progress_->end(),
                           [](const auto& a, const auto& b) { return a.second.at < b.second.at; });
      progress_->erase(oldest);
    }
  }
  ScoutProgress& p = (*progress_)[cursor.player.puuid];
  p.matches = cursor.matches;
  p.seen = cursor.seen;
  p.offset = cursor.offset;
  p.oldest = cursor.oldest;
  p.complete = cursor.complete;
  p.twelve = cursor.twelve;
  p.month = cursor.month;
  p.at = now;
}

void ScoutPreparation::ObserveGame(int64_t game, std::string_view phase) {
  std::unique_lock lk(mu_);
  if (phase == "Lobby" || (phase == "ChampSelect" && game == 0 && game_ != 0)) {
    if (game_ != 0) manual_ = false;
    game_ = 0;
    return;
  }
  // A change between two known ids ends the choice, 7 to 8 for example. An id appearing after 0
  // does not, and a 0 in other phases leaves game_ as it was.
  if (game != 0 && game_ != 0 && game != game_) manual_ = false;
  if (game != 0) game_ = game;
}

std::string ScoutPreparation::Scope() const {
  std::shared_lock lk(mu_);
  return scope_;
}

bool ScoutPreparation::Manual() const {
  std::shared_lock lk(mu_);
  return manual_;
}

std::optional<WallTime> ScoutPreparation::Deadline() const {
  std::shared_lock lk(mu_);
  if (deadline_ == WallTime{}) return std::nullopt;
  return deadline_;
}

size_t ScoutPreparation::Attempted() const {
  std::shared_lock lk(mu_);
  return attempted_.size();
}

size_t ScoutPreparation::CachedReports() const {
  std::shared_lock lk(mu_);
  return cache_ ? cache_->size() : 0;
}

size_t ScoutPreparation::RememberedWalks() const {
  std::shared_lock lk(mu_);
  return progress_ ? progress_->size() : 0;
}

std::shared_ptr<const core::ScoutReport> ScoutPreparation::CachedReport(
    const std::string& id) const {
  std::shared_lock lk(mu_);
  if (!cache_) return nullptr;
  auto it = cache_->find(id);
  return it == cache_->end() ? nullptr : it->second;
}

}  // namespace mq::engine
