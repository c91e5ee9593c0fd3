// One browsed game's scoreboard and timeline. Both are user requests (the query gate, then the
// request slot as a user request) and are kept in the player cache for 300 s per connection
// under "<game id>:<PUUID>". A stored timeline always holds its detail, so opening the
// scoreboard after the timeline costs no read.
//
// An answer about another game than the one asked is refused and never stored: a cached
// entry is found by the asked game id, so a wrong one would be served again for 300 s.
#include "apperrors/apperrors.h"
#include "core/identity.h"
#include "engine/engine.h"
#include "engine/engine_internal.h"

namespace mq::engine {
namespace {

namespace ae = apperrors;

constexpr std::chrono::seconds kFreshGame{300};

std::string gameKey(int64_t gameId, const std::string& puuid) {
  return std::to_string(gameId) + ":" + puuid;
}

bool fresh(WallTime fetchedAt, WallTime now) { return now - fetchedAt < kFreshGame; }

bool usableDetail(const std::optional<core::MatchDetail>& d, uint64_t connectionId, int64_t gameId,
                  WallTime now) {
  return d && d->connectionId == connectionId && d->gameId == gameId && fresh(d->fetchedAt, now);
}

}  // namespace

Result<core::MatchDetail> Engine::MatchDetail(const Context& ctx, const std::string& key,
                                              uint64_t connectionId, int64_t gameId) {
  return core_->MatchDetail(ctx, key, connectionId, gameId);
}

Result<core::MatchTimeline> Engine::MatchTimeline(const Context& ctx, const std::string& key,
                                                  uint64_t connectionId, int64_t gameId) {
  return core_->MatchTimeline(ctx, key, connectionId, gameId);
}

Result<core::MatchDetail> EngineCore::MatchDetail(const Context& ctx, const std::string& key,
                                                  uint64_t connectionId, int64_t gameId) {
  if (gameId <= 0) return ae::New(ae::kInvalidMatch);
  Result<Admission> gate = queries.Begin(ctx);
  if (!gate.ok()) return gate.error();
  Result<Browsed> browsed = browsePlayer(key, connectionId);
  if (!browsed.ok()) return browsed.error();
  const std::string cacheKey = gameKey(gameId, browsed->player.puuid);
  {
    std::shared_lock lk(mu);
    std::optional<core::MatchDetail> cached = players.Detail(cacheKey);
    if (usableDetail(cached, connectionId, gameId, now())) return std::move(*cached);
  }
  source::MatchDetailSource* details = source::As<source::MatchDetailSource>(*browsed->client);
  if (!details) return ae::New(ae::kUnsupported);
  Result<Release> slot = scheduler.AcquireRequest(gate->ctx, true, std::nullopt);
  if (!slot.ok()) return slot.error();
  Result<core::MatchDetail> read = details->MatchDetail(gate->ctx, gameId, browsed->player.puuid);
  if (!read.ok()) return read.error();

  std::unique_lock lk(mu);
  if (!client || connectionId != clientVersion) return ae::New(ae::kStaleData);
  if (read->gameId != gameId) return ae::New(ae::kInvalidResponse);
  read->connectionId = connectionId;
  players.RememberDetail(cacheKey, *read);
  return read;
}

Result<core::MatchTimeline> EngineCore::MatchTimeline(const Context& ctx, const std::string& key,
                                                      uint64_t connectionId, int64_t gameId) {
  if (gameId <= 0) return ae::New(ae::kInvalidMatch);
  Result<Admission> gate = queries.Begin(ctx);
  if (!gate.ok()) return gate.error();
  Result<Browsed> browsed = browsePlayer(key, connectionId);
  if (!browsed.ok()) return browsed.error();
  const core::Participant& player = browsed->player;
  if (player.identityState != core::kIdentityKnown || !core::IsKnownPUUID(player.puuid)) {
    return ae::New(ae::kPlayerIdentityUnavailable);
  }
  source::MatchTimelineSource* timelines =
      source::As<source::MatchTimelineSource>(*browsed->client);
  if (!timelines) return ae::New(ae::kUnsupported);
  const std::string cacheKey = gameKey(gameId, player.puuid);
  PlayerCache::Analysis cached;
  {
    std::shared_lock lk(mu);
    cached = players.AnalysisFor(cacheKey);
    const std::optional<core::MatchTimeline>& t = cached.timeline;
    if (t && !t->partial && t->connectionId == connectionId && t->gameId == gameId &&
        fresh(t->fetchedAt, now())) {
      return *t;
    }
  }

  Result<Release> slot = scheduler.AcquireRequest(gate->ctx, true, std::nullopt);
  if (!slot.ok()) return slot.error();
  {
    std::shared_lock lk(mu);
    if (!client || connectionId != clientVersion) return ae::New(ae::kStaleData);
  }
  core::MatchDetail detail;
  if (usableDetail(cached.detail, connectionId, gameId, now())) {
    detail = std::move(*cached.detail);
  } else {
    source::MatchDetailSource* details = source::As<source::MatchDetailSource>(*browsed->client);
    if (!details) return ae::New(ae::kDataUnavailable);
    Result<core::MatchDetail> read = details->MatchDetail(gate->ctx, gameId, player.puuid);
    if (!read.ok()) return read.error();
    if (read->gameId != gameId) return ae::New(ae::kInvalidResponse);
    detail = std::move(*read);
  }
  Result<core::MatchTimeline> read = timelines->MatchTimeline(gate->ctx, detail, player.puuid);
  if (!read.ok()) return read.error();

  std::unique_lock lk(mu);
  if (gate->ctx.Done() || !client || connectionId != clientVersion) {
    return ae::New(ae::kStaleData);
  }
  if (read->gameId != gameId) return ae::New(ae::kInvalidResponse);
  // The timeline's own detail, when it brings one, is the newer reading of the game.
  if (read->detail) detail = std::move(*read->detail);
  if (detail.gameId != gameId) return ae::New(ae::kInvalidResponse);
  read->connectionId = connectionId;
  detail.connectionId = connectionId;
  read->detail = detail;
  players.RememberTimeline(cacheKey, *read, std::move(detail));
  return read;
}

}  // namespace mq::engine
