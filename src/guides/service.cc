/*
 * Follows the game snapshot and the player's choices, and keeps one State with the guides that fit
 * them. Observe, SetEnabled and Select change the inputs under mu_ and call updateLocked, which
 * works out the query, publishes what the cache holds and starts a load task. That task debounces,
 * fetches the base guide and then the matchup, merges results into the cache and publishes again.
 * A new selection cancels the old load and raises generation_, so late results are recognized and
 * dropped. Methods ending in Locked need mu_ held, and cacheWriteMu_ is taken before mu_.
 */
#include "guides/service.h"

#include <algorithm>

#include "apperrors/apperrors.h"
#include "guides/cache.h"
#include "guides/champions.h"

namespace mq::guides {

namespace {

// In other phases the selection counts as not enabled, and the state stays idle even if a champion
// is known.
bool guidePhase(std::string_view phase) {
  return phase == "ChampSelect" || phase == "GameStart" || phase == "InProgress" ||
         phase == "Reconnect";
}

bool hasEnemyChampion(const core::Snapshot& s, int champion) {
  for (const core::Participant& p : s.participants) {
    if (p.team == "enemy" && p.championId == champion) return true;
  }
  return false;
}

}  // namespace

// progressive_ is a second, non-owning view of provider_ and is null when the provider cannot
// publish partial guides. It reads provider_, so provider_ must be declared before it.
Service::Service(ServiceOptions options)
    : clock_(options.parent.clock()),
      provider_(std::move(options.provider)),
      progressive_(dynamic_cast<ProgressiveProvider*>(provider_.get())),
      dir_(std::move(options.dir)),
      siteOrigin_(std::move(options.siteOrigin)),
      fetchTimeout_(options.fetchTimeout),
      responses_(options.responses != nullptr ? *options.responses : diagnostics::Responses()),
      metrics_(options.metrics != nullptr ? *options.metrics : diagnostics::Default()),
      enabled_(options.enabled),
      tasks_(options.parent) {
  state_.status = std::string(kStatusIdle);
  state_.message = std::string(kMessageStarting);
}

Service::~Service() { Shutdown(); }

// May be called more than once: after the first call running_ is false and cancel_ is left alone.
// closed_ keeps updateLocked from starting another load. The tasks are shut down after mu_ is
// released, because a running load needs mu_ to reach its next check.
void Service::Shutdown() {
  {
    std::lock_guard lk(mu_);
    closed_ = true;
    if (running_) cancel_();
    running_ = false;
  }
  tasks_.Shutdown();
}

void Service::Observe(const core::Snapshot& snapshot) {
  std::lock_guard lk(mu_);
  snapshot_ = snapshot;
  std::string scope = Scope(snapshot_);
  // Overrides belong to one scope, so a position or opponent chosen earlier must not carry over
  // into the next.
  if (scope != scope_) {
    scope_ = std::move(scope);
    overridePosition_.clear();
    overrideOpponent_ = 0;
  }
  updateLocked(false);
}

State Service::SetEnabled(bool enabled) {
  std::lock_guard lk(mu_);
  if (enabled == enabled_) return state_;
  enabled_ = enabled;
  // A built key contains separators and so is never empty; clearing current_ makes updateLocked go
  // past its unchanged check.
  current_.clear();
  updateLocked(false);
  return state_;
}

// Both arguments are checked before either is stored, so a refused call leaves the earlier choice
// in place. An empty position or opponent 0 removes that override. With retry set, the load
// restarts for an unchanged selection and refetches fresh guides, but the failure back-off still
// applies.
std::pair<State, Error> Service::Select(const std::string& position, int opponent, bool retry) {
  std::lock_guard lk(mu_);
  if (!position.empty() && !ValidPosition(position)) {
    return {state_, apperrors::New(apperrors::kInvalidPosition)};
  }
  if (opponent != 0 && !hasEnemyChampion(snapshot_, opponent)) {
    return {state_, apperrors::New(apperrors::kStaleData)};
  }
  overridePosition_ = position;
  overrideOpponent_ = opponent;
  updateLocked(retry);
  return {state_, Error()};
}

std::pair<State, Error> Service::Candidates(const std::string& scope, int champion,
                                            const std::vector<int64_t>& ids) {
  std::lock_guard lk(mu_);
  auto refuse = [&] {
    return std::pair<State, Error>{state_, apperrors::New(apperrors::kInvalidCandidates)};
  };
  // Scope and champion must match the published state, which turns away ids meant for an earlier
  // selection. An empty list is accepted and clears the candidates.
  if (scope != state_.scope || champion != state_.query.champion ||
      !RetainsParts(state_.query.mode) || state_.base == nullptr || ids.size() > 3) {
    return refuse();
  }
  for (size_t i = 0; i < ids.size(); ++i) {
    // Searches only the ids before position i. For {5, 7, 5} the third id is found at index 0 and
    // the call is refused.
    if (std::find(ids.begin(), ids.begin() + static_cast<ptrdiff_t>(i), ids[i]) !=
        ids.begin() + static_cast<ptrdiff_t>(i)) {
      return refuse();
    }
    const std::vector<Augment>& augments = state_.base->augments;
    if (std::none_of(augments.begin(), augments.end(),
                     [&](const Augment& a) { return a.id == ids[i]; })) {
      return refuse();
    }
  }
  // Reached only when each id has passed, so a refusal leaves the old candidates untouched.
  state_.candidates = ids;
  publishLocked();
  return {state_, Error()};
}

State Service::Snapshot() const {
  std::lock_guard lk(mu_);
  return state_;
}

// Derives the query from the snapshot and the overrides. It is not a pure read: it also clears
// overrideOpponent_ when that champion is no longer on the enemy team.
Service::Selection Service::selectionLocked() {
  Selection sel;
  sel.mode = Mode(snapshot_);
  if (!snapshot_.selfKey.empty()) {
    for (const core::Participant& p : snapshot_.participants) {
      if (p.key == snapshot_.selfKey) {
        sel.self = p;
        break;
      }
    }
  }
  sel.enabled = snapshot_.connected && guidePhase(snapshot_.phase);
  Query& q = sel.query;
  q.mode = sel.mode.mode;
  q.champion = sel.self.championId;
  q.patch = Patch(snapshot_.gameVersion);
  q.opponent = 0;
  const std::string position = overridePosition_.empty() ? sel.self.position : overridePosition_;
  sel.explicitPosition = ValidPosition(position);
  q.position = position.empty() ? "mid" : position;
  // Modes without lanes use one fixed position, so the player's lane does not split their cache
  // entries.
  if (NoLane(q.mode)) {
    q.position = "mid";
    sel.explicitPosition = false;
  }
  if (q.mode == kModeRanked && !sel.mode.reference) {
    q.opponent = overrideOpponent_;
    if (q.opponent > 0 && !hasEnemyChampion(snapshot_, q.opponent)) {
      q.opponent = 0;
      overrideOpponent_ = 0;
    }
    if (q.opponent == 0 && sel.explicitPosition) {
      int found = 0;
      int count = 0;
      for (const core::Participant& p : snapshot_.participants) {
        if (p.team == "enemy" && p.position == q.position && p.championId > 0) {
          found = p.championId;
          ++count;
        }
      }
      // The opponent is inferred only when exactly one enemy holds the lane. With two enemies
      // listed as "mid" the choice is unclear, and the query stays without an opponent.
      if (count == 1) q.opponent = found;
    }
  }
  // Undoes the "mid" default in modes with lanes, so a guide is not loaded for a guessed position.
  if (!NoLane(q.mode) && !sel.explicitPosition) q.position.clear();
  return sel;
}

// Picks the status first and acts only if something changed. Each status other than loading ends
// after publishing, with no guides attached.
void Service::updateLocked(bool force) {
  Selection sel = selectionLocked();
  const Query& q = sel.query;
  std::string status;
  std::string message;
  if (!enabled_) {
    status = kStatusDisabled;
    message = kMessageDisabled;
  } else {
    status = kStatusIdle;
    message = kMessageNoChampion;
    // A champion in the "intent" state is treated as not chosen yet, so no guide is loaded for it.
    if (sel.enabled && sel.self.championId != 0 && sel.self.championState != "intent") {
      if (q.mode.empty()) {
        status = kStatusUnsupported;
        message = sel.mode.label;
      } else if (!ValidPosition(q.position)) {
        status = kStatusPosition;
        message = kMessagePosition;
      } else if (KnownChampion(q.champion)) {
        status = kStatusLoading;
        message = kMessageLoading;
      } else {
        status = kStatusUnsupported;
        message = kMessageUnknownChampion;
      }
    }
  }

  std::string key = scope_ + ":" + CacheKey(q) + ":" + status;
  // Snapshots that repeat the same selection stop here, which lets the running load finish and
  // publishes nothing new.
  if (key == current_ && !force) return;
  if (running_) cancel_();
  running_ = false;
  // Cancelling asks the old load to stop, and the new generation rejects a result it still
  // delivers.
  ++generation_;
  current_ = std::move(key);

  std::vector<int64_t> candidates;
  // Restarting the same query, as a retry does, keeps the player's candidates; a different query
  // or scope drops them.
  if (state_.query == q && state_.scope == scope_) candidates = state_.candidates;
  State next;
  // Carried over so that revisions keep rising across replaced states.
  next.revision = state_.revision;
  next.scope = scope_;
  next.status = status;
  next.message = message;
  next.query = q;
  next.modeLabel = sel.mode.label;
  next.reference = sel.mode.reference;
  next.positionExplicit = sel.explicitPosition;
  next.candidates = std::move(candidates);
  if (!q.mode.empty() && KnownChampion(q.champion)) next.sourceUrl = SourceURL(q, siteOrigin_);
  state_ = std::move(next);

  if (status != kStatusLoading) {
    publishLocked();
    return;
  }
  // The base guide is the same query without an opponent, so its cache entry is shared by
  // different matchups. Cached guides are published at once, while the status is still loading.
  Query base = q;
  base.opponent = 0;
  state_.base = cachedLocked(base);
  if (q.opponent > 0) state_.matchup = cachedLocked(q);
  updateFreshnessLocked();
  publishLocked();
  if (closed_) return;
  // Derived from the task group's context, so the load can end through cancel_ or through the
  // group.
  CancelableContext loadCtx = WithCancel(tasks_.context());
  cancel_ = loadCtx.cancel;
  running_ = true;
  // Copied now because generation_ may have moved on by the time the task compares it.
  const uint64_t token = generation_;
  tasks_.Go([this, ctx = loadCtx.ctx, token, base, q, force](const Context&) {
    load(ctx, token, base, q, force);
  });
}

void Service::publishLocked() {
  ++state_.revision;
  // Latest keeps only the newest state: a reader that is behind sees this one.
  changes_.Put(state_);
}

void Service::updateFreshnessLocked() {
  state_.stale = false;
  state_.versionMismatch = false;
  const WallTime now = clock_->Now();
  for (const std::shared_ptr<const Guide>& g : {state_.base, state_.matchup}) {
    if (g == nullptr) continue;
    if (now - g->fetchedAt > kStaleAfter) state_.stale = true;
    const std::string guidePatch = Patch(g->version);
    // When either patch is unknown the versions are not compared, so a guide without a version
    // raises no mismatch.
    if (!state_.query.patch.empty() && !guidePatch.empty() && guidePatch != state_.query.patch) {
      state_.versionMismatch = true;
    }
  }
}

// Looks in memory first, then on disk. An entry too old to serve is erased before the disk is
// tried, and a guide found there is put into memory for the next call.
std::shared_ptr<const Guide> Service::cachedLocked(const Query& q) {
  const std::string key = CacheKey(q);
  const WallTime now = clock_->Now();
  if (auto it = cache_.find(key); it != cache_.end()) {
    if (ServableTime(it->second->fetchedAt, now)) return it->second;
    cache_.erase(it);
  }
  std::optional<Guide> stored = ReadCachedGuide(dir_, q, now, siteOrigin_);
  if (!stored) return nullptr;
  auto guide = std::make_shared<const Guide>(std::move(*stored));
  cache_[key] = guide;
  // Trimming may remove the entry just added if it is the oldest; the returned pointer keeps the
  // guide alive.
  trimMemoryLocked();
  return guide;
}

void Service::trimMemoryLocked() {
  if (cache_.size() <= kMaxMemoryGuides) return;
  std::vector<std::pair<WallTime, std::string>> order;
  order.reserve(cache_.size());
  for (const auto& [key, g] : cache_) order.emplace_back(g->fetchedAt, key);
  // Sorts by fetch time, with the key deciding ties. With two guides over the limit, the two
  // oldest are erased.
  std::sort(order.begin(), order.end());
  for (size_t i = 0; cache_.size() > kMaxMemoryGuides; ++i) cache_.erase(order[i].second);
}

void Service::stampFailureLocked(const std::string& key, WallTime now) {
  // Makes room before inserting, so the table stays within kMaxFailures.
  if (failures_.size() >= kMaxFailures) {
    auto oldest =
        std::min_element(failures_.begin(), failures_.end(),
                         [](const auto& a, const auto& b) { return a.second < b.second; });
    failures_.erase(oldest);
  }
  failures_[key] = now;
}

std::string Service::recordFailureLocked(const std::string& key, const Error& err) {
  stampFailureLocked(key, clock_->Now());
  return apperrors::UserMessage(err, apperrors::kGuideUnavailable);
}

void Service::retainFailedGuideLocked(const std::string& key) {
  auto it = cache_.find(key);
  if (it == cache_.end() || !RetainsParts(it->second->query.mode)) return;
  // Cached guides are const and shared with published states, so the change is made on a copy and
  // the pointer is swapped.
  auto copy = std::make_shared<const Guide>(RetainedGuide(*it->second));
  it->second = copy;
  if (copy->query.opponent != 0) {
    state_.matchup = copy;
  } else {
    state_.base = copy;
  }
}

// Takes in partial and final guides alike, merging each with the cached entry for its key. The
// caller publishes afterwards.
void Service::acceptGuideLocked(const Query& q, const std::string& key, const Guide& g) {
  auto it = cache_.find(key);
  Guide merged = MergeGuideParts(it != cache_.end() ? it->second.get() : nullptr, g);
  // A guide with a notice is incomplete: its key waits out the back-off before the next read.
  // The stamp takes the same bounded step as a failure, so the table never outgrows its limit.
  if (!merged.notice.empty()) stampFailureLocked(key, clock_->Now());
  auto guide = std::make_shared<const Guide>(std::move(merged));
  cache_[key] = guide;
  trimMemoryLocked();
  if (q.opponent != 0) {
    state_.matchup = guide;
    return;
  }
  // A new base guide may no longer list an augment the player picked. Such candidates are removed,
  // which keeps the rule that each candidate exists in the base guide.
  state_.base = guide;
  std::vector<int64_t> kept;
  for (int64_t id : state_.candidates) {
    if (std::any_of(guide->augments.begin(), guide->augments.end(),
                    [&](const Augment& a) { return a.id == id; })) {
      kept.push_back(id);
    }
  }
  state_.candidates = std::move(kept);
}

bool Service::currentLocked(const Context& ctx, uint64_t token) const {
  return token == generation_ && !ctx.Done();
}

// Runs as a task without mu_ and takes it for short steps, rechecking the token each time. A
// return before the last block means the selection was replaced or ended, so no final status is
// set.
void Service::load(const Context& ctx, uint64_t token, Query base, Query full, bool force) {
  // A selection that changes within the debounce never fetches.
  if (!SleepFor(ctx, kDebounce).ok()) return;
  // The base comes first, so it can be shown while the matchup is still being fetched.
  std::vector<Query> queries{base};
  if (full.opponent > 0) queries.push_back(full);
  std::string lastFailure;
  for (const Query& q : queries) {
    const std::string key = CacheKey(q);
    std::shared_ptr<const Guide> cached;
    std::optional<WallTime> failedAt;
    {
      std::lock_guard lk(mu_);
      if (!currentLocked(ctx, token)) return;
      cached = cachedLocked(q);
      if (auto it = failures_.find(key); it != failures_.end()) failedAt = it->second;
    }
    const WallTime now = clock_->Now();
    const bool fresh = cached != nullptr && now - cached->fetchedAt < kStaleAfter;
    // A guide with a notice is incomplete and is read again even when recent; force refetches
    // complete ones too.
    if (fresh && cached->notice.empty() && !force) continue;
    // The back-off skips this query alone, so the next one still gets its turn. It applies to
    // forced loads as well.
    if (failedAt && now - *failedAt < kFailureBackoff) {
      lastFailure = kMessageBackoff;
      continue;
    }
    ++slotWaiters_;
    const bool slot = slots_.Acquire(ctx).ok();
    --slotWaiters_;
    // Without a slot there is nothing to release.
    if (!slot) return;
    Result<Guide> got = [&] {
      // The timeout sits on its own context. If it runs out, ctx is still live and the result is
      // recorded as a failure; if ctx itself has ended, the result is dropped.
      CancelableContext fetchCtx = WithTimeout(ctx, fetchTimeout_);
      Result<Guide> r = fetchGuide(fetchCtx.ctx, token, q);
      fetchCtx.cancel();
      return r;
    }();
    slots_.Release();
    // A result nobody keeps closes its span as unobserved.
    auto drop = [&] {
      if (got.ok()) responses_.Discard(got->responseId);
    };
    if (ctx.Done()) return drop();
    {
      std::unique_lock lk(mu_);
      if (!currentLocked(ctx, token)) {
        // The registry's calls stay outside the service's lock.
        lk.unlock();
        return drop();
      }
      if (!got.ok()) {
        lastFailure = recordFailureLocked(key, got.error());
        retainFailedGuideLocked(key);
      } else {
        acceptGuideLocked(q, key, *got);
      }
      updateFreshnessLocked();
      publishLocked();
    }
    // Also runs after a failure, because retaining parts may have changed the cached guide. mu_
    // must be free here, since persistGuide locks it again.
    persistGuide(ctx, token, key);
  }

  std::lock_guard lk(mu_);
  if (!currentLocked(ctx, token)) return;
  // A guide's own notice replaces an earlier failure message, and the matchup's notice wins over
  // the base's.
  if (state_.base != nullptr && !state_.base->notice.empty()) lastFailure = state_.base->notice;
  if (state_.matchup != nullptr && !state_.matchup->notice.empty()) {
    lastFailure = state_.matchup->notice;
  }
  state_.status = kStatusReady;
  state_.message.clear();
  if (!lastFailure.empty()) {
    // If the base arrived and the matchup failed, the state is partial; it is failed only when
    // neither guide is present.
    state_.status =
        state_.base == nullptr && state_.matchup == nullptr ? kStatusFailed : kStatusPartial;
    state_.message = lastFailure;
  }
  updateFreshnessLocked();
  publishLocked();
}

// Ties the fetch to a response span that ends in Ready on success or Discard on failure. On
// success the id travels in the guide, so load can still discard it if the selection has moved on.
Result<Guide> Service::fetchGuide(const Context& ctx, uint64_t token, const Query& q) {
  FetchSpan span;
  span.id = responses_.Begin("guide");
  span.lastSource = clock_->Monotonic();
  const Context fetchCtx = diagnostics::WithResponse(ctx, span.id);
  Result<Guide> got =
      progressive_ != nullptr
          ? progressive_->FetchProgressive(
                fetchCtx, q, [&](const Guide& g) { publishPartial(fetchCtx, token, q, span, g); })
          : provider_->Fetch(fetchCtx, q);
  if (!got.ok()) {
    responses_.Discard(span.id);
    return got.error();
  }
  {
    std::lock_guard lk(span.mu);
    // Stages measure the time since the previous one. With a partial after 2 s and the final guide
    // after 5 s, the stages are 2 s and 3 s.
    responses_.Stage(span.id, "source", clock_->Monotonic() - span.lastSource);
  }
  Guide g = std::move(got).value();
  g.responseId = span.id;
  responses_.Ready(span.id);
  return g;
}

// Publishes a guide in the middle of a fetch, through the same accept step as a final one. It
// receives the timed fetch context, so a partial that arrives after the timeout is dropped.
void Service::publishPartial(const Context& ctx, uint64_t token, const Query& q, FetchSpan& span,
                             const Guide& g) {
  Guide copy = g;
  {
    std::lock_guard lk(span.mu);
    const MonoTime now = clock_->Monotonic();
    responses_.Stage(span.id, "source", now - span.lastSource);
    span.lastSource = now;
  }
  // The partial gets its own response id, because the original span stays open for the final
  // guide.
  const uint64_t forked = responses_.Fork(span.id);
  copy.responseId = forked;
  responses_.Ready(forked);
  const std::string key = CacheKey(q);
  {
    std::unique_lock lk(mu_);
    if (!currentLocked(ctx, token)) {
      lk.unlock();
      responses_.Discard(forked);
      return;
    }
    acceptGuideLocked(q, key, copy);
    updateFreshnessLocked();
    publishLocked();
  }
  persistGuide(ctx, token, key);
}

void Service::persistGuide(const Context& ctx, uint64_t token, const std::string& key) {
  if (dir_.empty()) return;
  // Held from reading the entry until the write ends. A writer that had to wait then saves the
  // newest cached guide, so an older one cannot overwrite it. mu_ is released before the write, so
  // the state stays available meanwhile.
  std::lock_guard writeLock(cacheWriteMu_);
  std::shared_ptr<const Guide> entry;
  {
    std::lock_guard lk(mu_);
    if (!currentLocked(ctx, token)) return;
    if (auto it = cache_.find(key); it != cache_.end()) entry = it->second;
  }
  // The entry may have been trimmed from memory in the meantime; then there is nothing to write.
  if (entry == nullptr) return;
  // A failed write leaves the old file and shows only in the request metrics.
  (void)SaveCachedGuide(dir_, key, *entry, metrics_, *clock_);
}

}  // namespace mq::guides
