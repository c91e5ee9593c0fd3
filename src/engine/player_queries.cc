/*
 * Answers a history query in a fixed order: resolve the name, try the cache, read through the
 * scheduler, merge the outcome, refresh the profile, commit. The player value is moved from step
 * to step, while the cache entry read at the start serves as the fallback for later steps. The
 * connection version is tested again after waits, because the client can change while a request is
 * queued. Errors and stale players leave before the commit, so they do not replace what the engine
 * holds.
 */
#include "engine/player_queries.h"

#include "apperrors/apperrors.h"
#include "core/identity.h"
#include "core/match_stats.h"
#include "engine/profile_merge.h"

namespace mq::engine {

namespace ae = apperrors;

// An empty history is a real answer and as usable as a filled one; only failed or unread states
// are not.
bool UsableHistory(const core::Participant& p) {
  return p.historyState == core::kHistoryReady || p.historyState == core::kHistoryEmpty;
}

bool FreshHistory(const core::Participant& p, WallTime now) {
  const auto& fetched = p.historyMeta.fetchedAt;
  // A fetch time later than now is not fresh, which covers a clock set back; an age of exactly 5
  // minutes is too old as well.
  return fetched && *fetched <= now && now - *fetched < std::chrono::minutes(5);
}

std::string HistoryKey(uint64_t version, const std::string& puuid) {
  // Version 7 and PUUID "abc" give "7:abc"; the version keeps reads of different connections from
  // being shared.
  return std::to_string(version) + ":" + puuid;
}

Result<core::Participant> PlayerQueries::History(const Context& ctx,
                                                 const std::shared_ptr<source::Source>& client,
                                                 uint64_t generation, uint64_t version,
                                                 core::Participant player, bool force, bool enrich,
                                                 const ValidLocked& validLocked) {
  if (!core::IsPlaceholderName(player.displayName)) {
    player = state_.resolvePlayerName(ctx, client, version, std::move(player), true);
  }
  QueryCacheRead cache = state_.queryCachedPlayer(player.puuid, version);
  if (!force && cache.current && cache.found && FreshHistory(cache.player, state_.queryNow())) {
    core::Participant answer = cache.player;
    answer.cached = true;
    answer.stale = false;
    if (enrich) answer = state_.enrichCachedProfile(ctx, std::move(answer));
    return answer;
  }
  player = state_.resolvePlayerName(ctx, client, version, std::move(player), true);
  if (player.stale) return ae::New(ae::kStaleData);
  // Noted before player is moved away: it decides whether a failed read becomes an error or a
  // failed-history player.
  const bool hadHistory = UsableHistory(player);

  const std::string puuid = player.puuid;
  Result<core::HistoryResult> history = scheduler_.History(
      ctx, HistoryKey(version, puuid), true,
      [this, client, version, puuid](const Context& rctx) -> Result<core::HistoryResult> {
        if (!client || !state_.queryCurrent(version)) return source::ErrNotConnected();
        return client->History(rctx, puuid);
      });
  Result<core::Participant> result =
      manualHistoryResult(std::move(player), cache, hadHistory, history);
  if (!result.ok()) return result.error();
  player = std::move(*result);
  player.connectionId = version;
  auto [withProfile, changed] = profile(ctx, client, version, std::move(player), cache, enrich);
  // The connection changed during the profile step, so the player is returned marked stale and is
  // not committed.
  if (changed) return withProfile;
  return state_.commitManualQuery(generation, version, std::move(withProfile), validLocked);
}

Result<core::Participant> PlayerQueries::manualHistoryResult(
    core::Participant player, const QueryCacheRead& cache, bool hadHistory,
    const Result<core::HistoryResult>& history) {
  const WallTime now = state_.queryNow();
  if (history.ok()) {
    core::ApplyHistory(player, *history, now);
    return player;
  }
  // A failed read carries no regional-service state of its own here: the source answers a
  // regional failure it could cover with the client's own list as a success that notes it.
  const bool cachedUsable = cache.found && cache.current && UsableHistory(cache.player);
  // Returning an error skips the commit, so usable records that already exist are not overwritten
  // by a failure.
  if (hadHistory || cachedUsable) return ae::Normalize(history.error(), ae::kDataUnavailable);
  core::Participant out = std::move(player);
  // Records without a usable state are still worth showing: they are marked ready and cached, with
  // the error text beside them.
  if (!out.history.empty()) {
    out.historyState = std::string(core::kHistoryReady);
    out.cached = true;
  } else {
    out.historyState = std::string(core::kHistoryFailed);
  }
  out.historyMeta.checkedAt = now;
  out.historyMeta.service.reset();
  out.error =
      std::string(kIdentityConfirmed) + ae::UserMessage(history.error(), ae::kDataUnavailable);
  return out;
}

// The refresh is optional: without a profile source or a free slot the player goes on unchanged.
// Once a slot is held, each way out must release it and cancel the step.
std::pair<core::Participant, bool> PlayerQueries::profile(
    const Context& ctx, const std::shared_ptr<source::Source>& client, uint64_t version,
    core::Participant player, const QueryCacheRead& cache, bool enrich) {
  source::ProfileSource* profiles = client ? source::As<source::ProfileSource>(*client) : nullptr;
  if (!enrich || !profiles) return {std::move(player), false};
  // The timeout starts before the slot is requested, so waiting in the queue uses up the same two
  // seconds as the read.
  CancelableContext step = WithTimeout(ctx, kQueryProfileTimeout);
  Result<Release> slot = scheduler_.AcquireRequest(step.ctx, true, std::nullopt);
  if (!slot.ok()) {
    step.cancel();
    return {std::move(player), false};
  }
  if (!state_.queryCurrent(version)) {
    player.stale = true;
    (*slot)();
    step.cancel();
    return {std::move(player), true};
  }
  // Marked before the read, so an attempt that fails starts the cooldown too.
  state_.markProfileAttempt(version, player.key);
  core::Profile read = profiles->Profile(step.ctx, player.puuid);
  std::optional<core::Profile> previous;
  // The player's own profile takes precedence over the cached one as the base for the merge.
  if (player.profile) {
    previous = *player.profile;
  } else if (cache.found && cache.current && cache.player.profile) {
    previous = *cache.player.profile;
  }
  core::Profile merged = MergeProfile(read, previous, {}, state_.queryNow());
  player.privacyState = merged.privacyState;
  player.profile = std::make_shared<const core::Profile>(std::move(merged));
  (*slot)();
  step.cancel();
  return {std::move(player), false};
}

}  // namespace mq::engine
