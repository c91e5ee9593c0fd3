/*
 * Holds players, aliases, cooldowns, details and timelines in separate maps under one shared
 * mutex: look-ups share the lock and return copies, writes take it alone. A write first calls
 * makeRoom, which may clear its map, and only then stores the entry. Players and aliases are tied
 * together: whenever the player map is flushed the aliases go too, so that ByAlias does not follow
 * an alias to a dropped player.
 */
#include "engine/player_cache.h"

#include <mutex>

#include "base/text.h"
#include "core/identity.h"

namespace mq::engine {
namespace {

// The capacity rule: a full map starts afresh before the write.
template <class Map>
bool makeRoom(Map& m, size_t capacity) {
  // Only the size counts, not whether the key is present: with capacity 64, overwriting one of 64
  // entries also clears the map. The result lets the caller drop maps that depend on this one.
  if (m.size() < capacity) return false;
  m.clear();
  return true;
}

}  // namespace

std::string NormalizeID(std::string_view value) {
  Result<std::string> id = core::NormalizeRiotID(value);
  if (!id.ok()) return "";
  return FoldCase(*id);
}

std::optional<core::Participant> PlayerCache::Player(const std::string& puuid) const {
  std::shared_lock lk(mu_);
  auto it = players_.find(puuid);
  if (it == players_.end()) return std::nullopt;
  return it->second;
}

std::optional<core::Participant> PlayerCache::ByAlias(const std::string& alias) const {
  std::shared_lock lk(mu_);
  auto a = aliases_.find(alias);
  auto it = players_.find(a == aliases_.end() ? std::string() : a->second);
  if (it == players_.end()) return std::nullopt;
  return it->second;
}

core::Participant PlayerCache::Remember(core::Participant p) {
  p.teamRating.reset();
  std::string alias;
  {
    std::unique_lock lk(mu_);
    auto old = players_.find(p.puuid);
    if (old != players_.end() && old->second.connectionId == p.connectionId &&
        core::IsPlaceholderName(p.displayName) &&
        !core::IsPlaceholderName(old->second.displayName)) {
      // The known name is copied before makeRoom runs, since clearing the map invalidates the
      // iterator.
      p.displayName = old->second.displayName;
    }
    if (makeRoom(players_, kCachedPlayers)) aliases_.clear();
    players_[p.puuid] = p;
    alias = NormalizeID(p.displayName);
    // Aliases are added and not removed on a rename, so the player can still be found under an
    // earlier name until the next flush.
    if (!alias.empty()) aliases_[alias] = p.puuid;
  }
  return p;
}

void PlayerCache::RestorePlayer(core::Participant p) {
  p.teamRating.reset();
  std::unique_lock lk(mu_);
  auto old = players_.find(p.puuid);
  if (old != players_.end() && old->second.connectionId == p.connectionId) {
    const core::Participant& o = old->second;
    if (core::IsPlaceholderName(p.displayName)) p.displayName = o.displayName;
    // Profile and privacy state are taken over as a pair, so the state shown matches the profile
    // it came with.
    if (!p.profile) {
      p.profile = o.profile;
      p.privacyState = o.privacyState;
    }
    if (!p.scout) p.scout = o.scout;
  }
  // Unlike Remember, overwriting a present player does not flush: with 128 entries only an unknown
  // PUUID clears the map. No alias is written here.
  if (old == players_.end() && makeRoom(players_, kRestoredPlayers)) aliases_.clear();
  players_[p.puuid] = std::move(p);
}

void PlayerCache::MarkProfileAttempt(const std::string& key, WallTime now) {
  std::unique_lock lk(mu_);
  makeRoom(profileRetry_, kProfileCooldowns);
  profileRetry_[key] = now + kProfileCooldown;
}

bool PlayerCache::ProfileCooling(const std::string& key, WallTime now) const {
  std::shared_lock lk(mu_);
  auto it = profileRetry_.find(key);
  // The end is exclusive: an attempt at second 0 cools through second 29 and is over at second 30.
  return it != profileRetry_.end() && now < it->second;
}

std::optional<core::MatchDetail> PlayerCache::Detail(const std::string& key) const {
  std::shared_lock lk(mu_);
  auto it = details_.find(key);
  if (it == details_.end()) return std::nullopt;
  return it->second;
}

void PlayerCache::RememberDetail(const std::string& key, core::MatchDetail detail) {
  std::unique_lock lk(mu_);
  makeRoom(details_, kCachedDetails);
  details_[key] = std::move(detail);
}

PlayerCache::Analysis PlayerCache::AnalysisFor(const std::string& key) const {
  std::shared_lock lk(mu_);
  Analysis a;
  if (auto t = timelines_.find(key); t != timelines_.end()) a.timeline = t->second;
  if (auto d = details_.find(key); d != details_.end()) a.detail = d->second;
  return a;
}

void PlayerCache::RememberTimeline(const std::string& key, core::MatchTimeline timeline,
                                   core::MatchDetail detail) {
  std::unique_lock lk(mu_);
  // Each map is bounded on its own, so a timeline can be flushed while its detail remains;
  // AnalysisFor therefore fills its two parts independently.
  makeRoom(timelines_, kCachedTimelines);
  timelines_[key] = std::move(timeline);
  makeRoom(details_, kCachedDetails);
  details_[key] = std::move(detail);
}

void PlayerCache::Reset() {
  std::unique_lock lk(mu_);
  players_.clear();
  aliases_.clear();
  profileRetry_.clear();
  details_.clear();
  timelines_.clear();
}

size_t PlayerCache::Size() const {
  std::shared_lock lk(mu_);
  return players_.size();
}

}  // namespace mq::engine
