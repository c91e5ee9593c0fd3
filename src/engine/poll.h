// The pieces of one poll that stand on their own: the client-lookup throttle, the in-game
// roster discovery (how hard the engine looks for the game roster once a game has started)
// and the rules that compare two rosters. The poll itself, its commit and the manual roster
// refresh are engine operations (engine_internal.h, poll.cc).
//
// Thread-safety: ClientDiscovery and RosterDiscovery take their own locks, inside the
// engine's where the engine holds it; the discover function is called with no lock held.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "core/session.h"
#include "source/source.h"

namespace mq::engine {

inline constexpr std::chrono::seconds kLookupInterval{10};
inline constexpr int kRosterAttempts = 3;

// Looks for a running game client and answers a source bound to it; no source and no error
// also means that none was found.
using Discoverer = std::function<Result<std::shared_ptr<source::Source>>()>;

class ClientDiscovery {
 public:
  explicit ClientDiscovery(Discoverer discover) : discover_(std::move(discover)) {}
  // False when less than 10 s have passed since the last granted lookup.
  bool Claim(MonoTime now);
  Result<std::shared_ptr<source::Source>> Find() const;

 private:
  std::mutex mu_;
  std::optional<MonoTime> lastLookup_;
  Discoverer discover_;
};

struct RosterReadiness {
  int attempts = 0;
  bool complete = false;
};

class RosterDiscovery {
 public:
  RosterReadiness View() const;
  void Reset();
  void MarkComplete();
  // Whether this poll should read the game roster (and counts the attempt).
  bool Observe(const std::string& phase, const std::string& previous, std::string_view stage);
  void Refreshed(const std::string& phase, const std::string& previous, int64_t gameId,
                 int64_t previousGameId);

 private:
  mutable std::shared_mutex mu_;
  RosterReadiness state_;
};

// At least 10 rows, every one with a usable PUUID.
bool CompleteRoster(const std::vector<core::Participant>& rows);
bool RosterImproves(const std::vector<core::Participant>& old,
                    const std::vector<core::Participant>& next);
// Compares identity fields only: connection, key, champion, champion state, team, group
// token, position.
bool RosterChanged(const std::vector<core::Participant>& old,
                   const std::vector<core::Participant>& current);
std::vector<core::Participant> RosterForConnection(std::vector<core::Participant> rows,
                                                   uint64_t version);

}  // namespace mq::engine
