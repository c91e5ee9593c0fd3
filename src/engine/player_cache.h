// PlayerCache: the engine's memory of the players it has seen in the current client
// connection, the Riot-ID aliases they were found under, profile-read cooldowns, and the match
// details and timelines the user opened. Emptied whenever the connection counter changes.
//
// Every map is bounded: a write to a full map (or a missing one) starts it afresh, so a full
// map is dropped whole rather than evicted entry by entry. RestorePlayer, which puts back rows
// the history cache filled, is bounded too: at twice the players' capacity it starts the map
// afresh like every other write (restored rows come only from rosters, so this bound is never
// reached in a session, but a flood of outside rows cannot grow it without limit).
//
// Thread-safety: every member is safe from any thread. The cache's lock is the innermost lock:
// callers may hold the engine's lock, never the other way round; values are returned as copies.
#pragma once

#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "core/match.h"
#include "core/session.h"

namespace mq::engine {

inline constexpr size_t kCachedPlayers = 64;
inline constexpr size_t kRestoredPlayers = 2 * kCachedPlayers;
inline constexpr size_t kProfileCooldowns = 64;
inline constexpr size_t kCachedDetails = 32;
inline constexpr size_t kCachedTimelines = 8;
inline constexpr std::chrono::seconds kProfileCooldown{30};

// The alias key of a shown name: the normalised Riot ID in lower case, "" when it is none.
std::string NormalizeID(std::string_view value);

class PlayerCache {
 public:
  std::optional<core::Participant> Player(const std::string& puuid) const;
  // The caller passes a normalised, lower-cased Riot ID.
  std::optional<core::Participant> ByAlias(const std::string& alias) const;
  // Stores a copy under its PUUID (no team rating; a placeholder name does not replace a real
  // one of the same connection) and returns the stored copy.
  core::Participant Remember(core::Participant p);
  // Puts back a row the history cache filled; missing name, profile and report are taken from
  // the entry of the same connection.
  void RestorePlayer(core::Participant p);
  void MarkProfileAttempt(const std::string& key, WallTime now);
  bool ProfileCooling(const std::string& key, WallTime now) const;
  std::optional<core::MatchDetail> Detail(const std::string& key) const;
  void RememberDetail(const std::string& key, core::MatchDetail detail);
  struct Analysis {
    std::optional<core::MatchTimeline> timeline;
    std::optional<core::MatchDetail> detail;
  };
  Analysis AnalysisFor(const std::string& key) const;
  void RememberTimeline(const std::string& key, core::MatchTimeline timeline,
                        core::MatchDetail detail);
  void Reset();

  size_t Size() const;

 private:
  mutable std::shared_mutex mu_;
  std::map<std::string, core::Participant> players_;
  std::map<std::string, std::string> aliases_;
  std::map<std::string, WallTime> profileRetry_;
  std::map<std::string, core::MatchDetail> details_;
  std::map<std::string, core::MatchTimeline> timelines_;
};

}  // namespace mq::engine
