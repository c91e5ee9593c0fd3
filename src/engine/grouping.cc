// The premade groups of the running game: the group state applied on every publication, and the
// one grouping read per game with its check of the answer against the engine's roster.
#include "engine/grouping.h"

#include "base/crypto.h"
#include "core/identity.h"
#include "core/roster.h"
#include "engine/engine_internal.h"
#include "engine/stages.h"

namespace mq::engine {
namespace {

// Tokens remembered for the current scope are put on the snapshot first, and a background read
// starts only if the roster still has gaps. The read works on a copy of the snapshot without the
// engine lock, then hands each answer back under that lock, where it is checked, stored and
// published. The scope string ties these steps together: it is fixed when the read starts and
// compared again before anything is stored, so an answer for an earlier game or connection is
// dropped.
constexpr int kMaxGroupLetters = 26;

bool groupingPhase(std::string_view phase) { return phase == "GameStart" || phase == "InProgress"; }

// Connection 3, self key "p-0" and game 8 give "3:p-0:8"; a change in any one part makes Apply
// forget the old answers.
std::string scopeOf(const core::Snapshot& s) {
  return std::to_string(s.connectionId) + ":" + s.selfKey + ":" + std::to_string(s.gameId);
}

void clearPremade(core::Participant& p) {
  p.premadeLabel.clear();
  p.premadeGroup.clear();
  p.groupSource.clear();
  p.premadeSize = 0;
}

void cancelOutside(std::optional<CancelFunc> cancel) {
  if (cancel) (*cancel)();
}

}  // namespace

// An unlisted queue makes Apply clear the premade fields and report inactive, so no read starts
// for it.
bool PremadeQueue(int queueId) {
  switch (queueId) {
    case 400:
    case 420:
    case 430:
    case 440:
    case 450:
    case 490:
      return true;
    default:
      return false;
  }
}

bool CompleteGroupRoster(const std::vector<core::Participant>& rows) {
  if (rows.size() != 10) return false;
  for (const core::Participant& p : rows) {
    if (p.groupToken.empty()) return false;
  }
  return true;
}

GroupingState::Applied GroupingState::Apply(core::Snapshot& snapshot) {
  const std::string scope = scopeOf(snapshot);
  const bool premade = PremadeQueue(snapshot.queueId);
  if (!premade) {
    for (core::Participant& p : snapshot.participants) clearPremade(p);
  }
  const bool active = premade && snapshot.connected && groupingPhase(snapshot.phase) &&
                      snapshot.gameId > 0 && !snapshot.selfKey.empty();
  std::optional<CancelFunc> cancel;
  {
    std::lock_guard lk(mu_);
    // Going inactive within the same scope only cancels the read. What was learned and the spent
    // attempt stay, so becoming active again reuses the answers.
    if (!active || scope != scope_) {
      cancel = std::move(cancel_);
      // A moved-from optional still holds a value, so without the reset a later Stop would call an
      // emptied function.
      cancel_.reset();
      if (scope != scope_) {
        scope_ = scope;
        attempted_ = false;
        members_.clear();
        sides_.clear();
        positions_.clear();
        labels_.clear();
      }
    }
    if (active) {
      for (core::Participant& p : snapshot.participants) {
        auto side = sides_.find(p.puuid);
        // A player now on another side than the one remembered gets neither position nor token
        // from the answer.
        if (side == sides_.end() || side->second != p.team) continue;
        if (p.position.empty()) {
          if (auto pos = positions_.find(p.puuid); pos != positions_.end())
            p.position = pos->second;
        }
        // Only gaps are filled: a token already on the row wins over the remembered one.
        if (p.groupToken.empty()) {
          if (auto tok = members_.find(p.puuid); tok != members_.end()) p.groupToken = tok->second;
        }
      }
      // Grouping must follow the filling above and precede labelling, which works on the rows
      // whose premadeGroup is set.
      core::AssignPremades(snapshot.participants, core::kGroupSourceClient);
      labelLocked(scope, snapshot.participants);
    }
  }
  cancelOutside(std::move(cancel));

  int covered = 0;
  // Seven sourced rows of ten give "partial". An empty roster gives "unavailable", because zero is
  // tested before equality with the roster size.
  for (const core::Participant& p : snapshot.participants) covered += !p.groupSource.empty();
  snapshot.groupCoverage = covered;
  snapshot.groupStatus =
      std::string(covered == 0                                                   ? kGroupUnavailable
                  : static_cast<size_t>(covered) == snapshot.participants.size() ? kGroupObserved
                                                                                 : kGroupPartial);
  return {scope, active};
}

void GroupingState::labelLocked(const std::string& scope, std::vector<core::Participant>& players) {
  for (core::Participant& p : players) {
    p.premadeLabel.clear();
    if (!p.premadeGroup.empty()) {
      const std::string id = p.team + "-" + Sha256Hex(scope + ":" + p.groupToken);
      p.premadeGroup = id;
      auto known = labels_.find(id);
      if (known == labels_.end()) {
        const std::string prefix = p.team + "-";
        int count = 0;
        // Letters are counted per side: with "A" and "B" given to allies, the next ally group gets
        // "C", while the first enemy group still gets "A". Entries last as long as the scope, so a
        // group keeps its letter across publications.
        for (const auto& [other, letter] : labels_) count += other.starts_with(prefix);
        // Tokens come from the client and may change within a game: past "Z" a side's further
        // groups go unlabelled, which also bounds the map.
        if (count < kMaxGroupLetters) {
          known = labels_.emplace(id, std::string(1, static_cast<char>('A' + count))).first;
        }
      }
      if (known != labels_.end()) p.premadeLabel = known->second;
    }
    auto token = members_.find(p.puuid);
    auto side = sides_.find(p.puuid);
    // This runs for ungrouped rows too, so a player whose matching token forms no group still
    // counts as covered. A row whose own token differs keeps the source it had.
    if (token != members_.end() && side != sides_.end() && side->second == p.team &&
        token->second == p.groupToken) {
      p.groupSource = std::string(core::kGroupSourceRegional);
    }
  }
}

std::optional<GroupingState::Started> GroupingState::Begin(const std::optional<Context>& parent,
                                                           const std::string& key) {
  // Returning before the attempt is marked lets a later call start the read once a parent exists.
  if (!parent) return std::nullopt;
  std::lock_guard lk(mu_);
  if (key != scope_ || attempted_) return std::nullopt;
  attempted_ = true;
  CancelableContext read = WithTimeout(*parent, kGroupingReadLimit);
  cancel_ = read.cancel;
  return Started{read.ctx, read.cancel};
}

bool GroupingState::Current(const std::string& key) const {
  std::lock_guard lk(mu_);
  return key == scope_;
}

GroupingState::Merged GroupingState::Merge(const std::string& key,
                                           const std::vector<core::Participant>& members) {
  std::lock_guard lk(mu_);
  if (key != scope_) return {};
  // The whole answer is checked before any of it is stored, so a contradiction in the last row
  // leaves the maps unchanged.
  for (const core::Participant& m : members) {
    if (!core::IsKnownPUUID(m.puuid)) continue;
    if (auto side = sides_.find(m.puuid); side != sides_.end() && side->second != m.team) {
      return {};
    }
    if (auto tok = members_.find(m.puuid);
        tok != members_.end() && !m.groupToken.empty() && tok->second != m.groupToken) {
      return {};
    }
  }
  for (const core::Participant& m : members) {
    if (!core::IsKnownPUUID(m.puuid)) continue;
    sides_[m.puuid] = m.team;
    // An empty token is skipped so that it cannot erase one learned earlier.
    if (!m.groupToken.empty()) members_[m.puuid] = m.groupToken;
    if (!m.position.empty()) positions_[m.puuid] = m.position;
  }
  // Tokens add up over answers: seven from the first attempt and three new ones from the second
  // make it complete.
  return {true, members_.size() == 10};
}

void GroupingState::Stop() {
  std::optional<CancelFunc> cancel;
  {
    std::lock_guard lk(mu_);
    cancel = std::move(cancel_);
    cancel_.reset();
  }
  cancelOutside(std::move(cancel));
}

// --- The engine's side ---

void EngineCore::syncGroupingLocked() {
  const GroupingState::Applied applied = grouping.Apply(snapshot);
  // Apply has already filled in remembered tokens, so this tests the roster as completed by
  // earlier answers.
  if (!applied.active || CompleteGroupRoster(snapshot.participants)) return;
  // The task keeps the source alive while it reads.
  std::shared_ptr<source::Source> held = client;
  auto* src = held ? source::As<source::GroupingSource>(held.get()) : nullptr;
  // Leaving before Begin keeps the scope's one read available for a source that supports grouping.
  if (src == nullptr) return;
  std::optional<GroupingState::Started> started =
      grouping.Begin(initialMatch.ParentContext(), applied.scope);
  if (!started) return;
  const bool running =
      tasks.Go([this, started = *started, held, src, key = applied.scope, copy = snapshot](
                   const Context&) { readGrouping(started.ctx, started.cancel, *src, key, copy); });
  // The attempt stays spent when the task cannot start; only its context is released.
  if (!running) started->cancel();
}

void EngineCore::readGrouping(const Context& ctx, const CancelFunc& cancel,
                              source::GroupingSource& src, const std::string& key,
                              const core::Snapshot& copy) {
  // Two attempts of 2 seconds and a 1 second wait take at most 5 seconds, within the 6 second
  // limit of the whole read.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (attempt > 0 && !SleepFor(ctx, kGroupingRetryWait).ok()) break;
    CancelableContext one = WithTimeout(ctx, kGroupingAttemptLimit);
    Result<std::vector<core::Participant>> members = src.Grouping(one.ctx, copy.gameId);
    one.cancel();
    const GroupingVerdict verdict = members.ok()
                                        ? acceptGrouping(ctx, key, copy, *members, Error{})
                                        : acceptGrouping(ctx, key, copy, {}, members.error());
    // A failed or incomplete answer earns the second attempt; a contradictory or outdated one ends
    // the read.
    if (!verdict.retry || verdict.complete) break;
  }
  cancel();
}

EngineCore::GroupingVerdict EngineCore::acceptGrouping(
    const Context& ctx, const std::string& key, const core::Snapshot& copy,
    const std::vector<core::Participant>& members, const Error& err) {
  if (ctx.Done()) return {};
  std::unique_lock lk(mu);
  // The context is tested again because the read may have been cancelled while this thread waited
  // for the lock.
  if (ctx.Done() || !grouping.Current(key) || clientVersion != copy.connectionId ||
      snapshot.selfKey != copy.selfKey || snapshot.gameId != copy.gameId ||
      !ActiveMatch(snapshot.phase)) {
    return {};
  }
  // Errors are judged after the checks above, so a failure for a game that is over is not retried.
  if (err) return {.retry = true, .complete = false};
  // Only the verdict counts: an answer that contradicts the roster teaches nothing.
  if (!core::MergeGroupFields(snapshot.participants, members).ok()) return {};
  const GroupingState::Merged merged = grouping.Merge(key, members);
  if (!merged.accepted) return {};
  snapshot.updatedAt = now();
  publishLocked();
  // Retry is set even for a complete answer; the caller stops on complete.
  return {.retry = true, .complete = merged.complete};
}

}  // namespace mq::engine
