// Scouting page rounds: the history cursor's rules, and the engine's reads of one task (page
// rounds with two readers, the mastery step, the season read). No engine lock is held across
// a read: the validity test takes the read lock, the page count and saves the write lock.
#include "engine/scouting_rounds.h"

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <numeric>
#include <shared_mutex>

#include "analysis/scouting.h"
#include "apperrors/apperrors.h"
#include "base/channels.h"
#include "base/task_group.h"
#include "core/match_stats.h"
#include "diagnostics/response_latency.h"
#include "engine/engine_internal.h"

namespace mq::engine {
namespace {

// An unbuffered hand-over of cursor indexes to the readers: a Give returns once a reader has
// taken the index, or, without it being taken, when the context ends.
class IndexHandoff {
 public:
  // Works in two waits under one lock: first for an empty slot, then for a reader to empty it
  // again. The second test compares with the index just stored, so it relies on a single giving
  // thread, as in runReaders.
  bool Give(const Context& ctx, size_t index) {
    std::unique_lock lk(mu_);
    if (!WaitUntil(ctx, lk, cv_, [&] { return !slot_; })) return false;
    slot_ = index;
    cv_.notify_all();
    if (WaitUntil(ctx, lk, cv_, [&] { return slot_ != index; })) return true;
    // Left in place, the index could still be taken by a reader after the caller was told it was
    // not handed over.
    slot_.reset();  // not taken in time: withdrawn
    cv_.notify_all();
    return false;
  }
  // Blocks without looking at any context, so an idle reader leaves only through Close. The slot
  // is tested before closed_, so an index already stored is still handed out after closing.
  std::optional<size_t> Take() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return slot_.has_value() || closed_; });
    if (!slot_) return std::nullopt;
    std::optional<size_t> taken = std::exchange(slot_, std::nullopt);
    cv_.notify_all();
    return taken;
  }
  void Close() {
    {
      std::lock_guard lk(mu_);
      closed_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<size_t> slot_;
  bool closed_ = false;
};

// Hands every index of `order` to kScoutWorkers readers running `work`, then waits for them.
void runReaders(const Context& ctx, const std::vector<size_t>& order,
                const std::function<void(const Context&, size_t)>& work) {
  // The readers hold references to this hand-over and to `work`, so they must have finished before
  // this function returns.
  IndexHandoff handoff;
  TaskGroup readers(ctx);
  for (int i = 0; i < kScoutWorkers; ++i) {
    readers.Go([&](const Context& rctx) {
      while (std::optional<size_t> index = handoff.Take()) work(rctx, *index);
    });
  }
  for (size_t index : order) {
    // An index not taken before the context ends is skipped; so are all after it.
    if (!handoff.Give(ctx, index)) break;
  }
  // Must come before Wait: a reader idle in Take would otherwise never return, and Wait would
  // block for good.
  handoff.Close();
  readers.Wait();
}

}  // namespace

// Folds one page into the walk. `done` ends the reading, while `invalid` says the matches no
// longer prove unbroken coverage; Report later turns `invalid` into `done` as well.
void ScoutCursor::AbsorbPage(const core::HistoryPage& page,
                             const std::optional<core::ScoutSeason>& season, WallTime cutoff,
                             WallTime boundary) {
  pageFails = 0;
  hasMore = page.hasMore;
  ++pages;
  const int returned = page.meta.returned;
  // The page must join the walk exactly: at offset 40 with 5 returned, nextOffset has to be 45.
  // Anything else could hide a gap, so none of its matches are used.
  if (page.offset != offset || returned < 0 ||
      returned > static_cast<int>(core::kHistoryPageSize) || offset + returned != page.nextOffset ||
      !page.limitReason.empty()) {
    done = invalid = true;
    message = std::string(kScoutRangeLimited);
    return;
  }
  int added = 0;
  for (const core::Match& m : page.matches) {
    // A repeated game is skipped without harm as long as the page brings something new, since
    // pages may overlap when the history shifts between reads.
    if (m.gameId <= 0 || seen.contains(m.gameId)) continue;
    seen.insert(m.gameId);
    ++added;
    // A game without a time, or later than the cutoff, stays out of the matches but still counts
    // as new, because it is already in `seen`.
    if (!m.playedAt || *m.playedAt > cutoff) {
      invalid = true;
      continue;
    }
    // Matches must run from newest to oldest across pages too; an equal time is accepted.
    if (HasOldest() && *m.playedAt > oldest) invalid = true;
    matches.push_back(m);
    oldest = *m.playedAt;
  }
  if (page.meta.excluded > 0) invalid = true;
  // A page of nothing but known or unusable ids makes no progress, so the walk stops here. An
  // empty page is left to the end test below.
  if (returned > 0 && added == 0) {
    done = invalid = true;
    message = std::string(kScoutRangeLimited);
  }
  // Reaching back far enough proves coverage only if nothing was missed on the way. With a cutoff
  // of 20:00 and a twelve-hour span, an oldest match at 07:30 sets `twelve`, one at 08:30 does
  // not.
  if (!invalid) {
    twelve = HasOldest() && oldest <= cutoff - kScoutTwelveHours;
    month = HasOldest() && oldest <= cutoff - kScoutMonth;
    complete = season && HasOldest() && oldest <= season->start;
  }
  if (!page.hasMore || (HasOldest() && oldest <= boundary) ||
      page.nextOffset >= kScoutOffsetCeiling) {
    done = true;
  }
  offset = page.nextOffset;
}

// Builds the report from everything gathered so far. It also changes the cursor: an invalid walk
// is ended here and loses its coverage flags.
core::ScoutReport ScoutCursor::Report(const std::optional<core::ScoutSeason>& season,
                                      WallTime cutoff, const Clock& clock, Duration* took) {
  const MonoTime start = clock.Monotonic();
  if (invalid) {
    done = true;
    complete = twelve = month = false;
    if (reason.empty()) reason = std::string(kScoutReasonRangeLimited);
  }
  core::ScoutReport r =
      analysis::BuildScoutReport(matches, masteries, season, cutoff, complete, twelve, month);
  // A finished walk with full coverage keeps the state that BuildScoutReport gave it.
  if (!done) {
    r.state = "loading";
  } else if (!r.complete || !r.complete30) {
    r.state = "partial";
  }
  r.message = message;
  r.reason = reason;
  r.retryAt = retryAt;
  r.pagesRead = pages;
  if (HasOldest()) r.coverageEndsAt = oldest;
  const Duration elapsed = clock.Monotonic() - start;
  diagnostics::Default().Record("/compute/scout", elapsed, 200, false);
  if (took) *took = elapsed;
  return r;
}

bool ScoutHasSample(const ScoutCursor& cursor, int queue) {
  return std::any_of(cursor.matches.begin(), cursor.matches.end(), [&](const core::Match& m) {
    if (m.queueId != queue || core::IsRemake(m) || !m.playedAt) return false;
    return m.win.has_value() || m.performance.has_value() ||
           (m.kills.has_value() && m.deaths.has_value() && m.assists.has_value());
  });
}

// A finished walk counts as ready even without a sample; otherwise a player with no such games
// would hold up the rest. True for an empty list.
bool ScoutSamplesReady(const std::vector<ScoutCursor>& cursors, int queue) {
  return std::all_of(cursors.begin(), cursors.end(),
                     [&](const ScoutCursor& c) { return c.done || ScoutHasSample(c, queue); });
}

// Twice the 95th percentile, kept between floor and ceiling: a measured 900 ms asks for 1800 ms.
// Without measurements the floor applies.
Duration ScoutPageTimeout(const diagnostics::Collector* collector) {
  if (!collector) return kScoutPageFloor;
  std::optional<int64_t> p95 = collector->Percentile("sgp-history", 95);
  if (!p95) return kScoutPageFloor;
  const Duration twice = std::chrono::milliseconds(*p95) * 2;
  return std::clamp<Duration>(twice, kScoutPageFloor, kScoutPageCeiling);
}

bool WaitScoutPace(const Context& ctx) { return SleepFor(ctx, kScoutPace).ok(); }

// Reads at most one page for each unfinished cursor. An index occurs once in the order, so a
// cursor is touched by one reader at a time and needs no lock.
void EngineCore::scoutPageRound(const Context& ctx, ScoutTask& task,
                                std::vector<ScoutCursor>& cursors,
                                const std::optional<core::ScoutSeason>& season, WallTime boundary) {
  int queue = 0;
  {
    // Released before the readers start: they take the write lock to save, and this function waits
    // for them.
    std::shared_lock lk(mu);
    queue = snapshot.queueId;
  }
  // Players without a usable sample of the session's queue are read first.
  std::vector<size_t> order(cursors.size());
  std::iota(order.begin(), order.end(), size_t{0});
  // The stable sort keeps the given order within both groups: if cursors 1 and 3 of four lack a
  // sample, the order is 1, 3, 0, 2.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return !ScoutHasSample(cursors[a], queue) && ScoutHasSample(cursors[b], queue);
  });
  std::erase_if(order, [&](size_t i) { return cursors[i].done; });
  runReaders(ctx, order, [&](const Context& rctx, size_t i) {
    readScoutPage(rctx, task, cursors[i], season, boundary);
  });
}

void EngineCore::readScoutPage(const Context& ctx, ScoutTask& task, ScoutCursor& cursor,
                               const std::optional<core::ScoutSeason>& season, WallTime boundary) {
  // The cursor is not marked done when the page budget is spent, so a caller repeating rounds has
  // to watch the budget too.
  if (ctx.Done() || task.pages.load() >= kScoutPageLimit) return;
  const std::string& puuid = cursor.player.puuid;
  {
    std::shared_lock lk(mu);
    if (!scoutValidLocked(task)) return;
    const bool present = std::any_of(snapshot.participants.begin(), snapshot.participants.end(),
                                     [&](const core::Participant& p) { return p.puuid == puuid; });
    if (!present) {
      cursor.done = true;
      return;
    }
  }
  // The budget test above and this increment race between the readers: test again.
  if (task.pages.fetch_add(1) + 1 > kScoutPageLimit) {
    // With one page left, both readers may pass the first test; the second to increment gives its
    // page back and reads nothing.
    task.pages.fetch_sub(1);
    return;
  }

  diagnostics::ResponseRegistry& responses = diagnostics::Responses();
  uint64_t span = responses.Begin("scout");
  Result<core::HistoryPage> page = [&] {
    CancelableContext read = WithTimeout(diagnostics::WithResponse(ctx, span),
                                         ScoutPageTimeout(&diagnostics::Default()));
    const MonoTime start = clock->Monotonic();
    Result<core::HistoryPage> got = task.src->ScoutPage(read.ctx, puuid, cursor.offset);
    responses.Stage(span, "source", clock->Monotonic() - start);
    read.cancel();
    return got;
  }();
  // A zero span marks the measurement as dropped for the steps below.
  if (!page.ok() || ctx.Done()) {
    responses.Discard(span);
    span = 0;
  }
  {
    std::unique_lock lk(mu);
    if (scoutValidLocked(task)) scouting.RecordPages(task.pages.load());
  }
  // A read cut short by the context is not counted as a failure of this player.
  if (ctx.Done()) return;

  if (!page.ok()) {
    // AbsorbPage resets the count, so only two failures in a row end the walk. The matches read
    // before that are still reported.
    if (cursor.pageFails <= 0) {
      // Read once more in the next round.
      ++cursor.pageFails;
      WaitScoutPace(ctx);
      return;
    }
    cursor.done = true;
    cursor.reason = apperrors::CodeOf(page.error());
    cursor.retryAt = apperrors::RetryAt(page.error());
    cursor.message = apperrors::UserMessage(page.error(), apperrors::kDataUnavailable);
  } else {
    cursor.AbsorbPage(*page, season, task.cutoff, boundary);
  }

  Duration took{};
  core::ScoutReport report = cursor.Report(season, task.cutoff, *clock, &took);
  if (span != 0) {
    responses.Stage(span, "compute", took);
    responses.Ready(span);
    report.responseId = span;
  }
  // Refused when the task is no longer valid or the player has no matching row; more pages would
  // be wasted.
  if (!saveScout(task, puuid, std::move(report))) {
    if (span != 0) responses.Discard(span);
    cursor.done = true;
  }
  rememberScoutProgress(task, cursor);
  // The pause occupies this reader, which is what limits the page rate; after a finished walk it
  // takes the next player at once.
  if (!cursor.done) WaitScoutPace(ctx);
}

// Covers finished walks too and does not use the page budget. Each report is rebuilt from the
// cursor's matches with the masteries added.
void EngineCore::scoutMasteries(const Context& ctx, ScoutTask& task,
                                std::vector<ScoutCursor>& cursors,
                                const std::optional<core::ScoutSeason>& season) {
  std::vector<size_t> order(cursors.size());
  std::iota(order.begin(), order.end(), size_t{0});
  runReaders(ctx, order, [&](const Context& rctx, size_t i) {
    ScoutCursor& cursor = cursors[i];
    CancelableContext read = WithTimeout(rctx, kScoutMasteryTimeout);
    Result<std::vector<core::ChampionMastery>> got =
        task.src->ChampionMasteries(read.ctx, cursor.player.puuid);
    read.cancel();
    // A failed read leaves the masteries empty; the report goes on without them.
    cursor.masteries = got.ok() ? std::move(*got) : std::vector<core::ChampionMastery>{};
    saveScout(task, cursor.player.puuid, cursor.Report(season, task.cutoff, *clock));
  });
}

std::optional<core::ScoutSeason> EngineCore::readScoutSeason(const Context& ctx,
                                                             source::ScoutSource& src) {
  while (!ctx.Done()) {
    Result<Admission> slot = scheduler.AcquireAutomatic(ctx);
    if (!slot.ok()) return std::nullopt;
    CancelableContext read = WithTimeout(slot->ctx, kScoutSeasonTimeout);
    Result<std::optional<core::ScoutSeason>> got = src.ScoutSeason(read.ctx);
    // Taken before the release, so that giving the slot back cannot influence the answer.
    read.cancel();
    // A user request took the slot away during the read: read again once it is free.
    const bool interrupted = slot->ctx.Done() && !ctx.Done();
    slot->release();
    // A result that arrived despite the interruption is kept. A failure without one, such as a
    // timeout, is not retried.
    if (interrupted && !got.ok()) continue;
    if (!got.ok()) return std::nullopt;
    return *got;
  }
  return std::nullopt;
}

}  // namespace mq::engine
