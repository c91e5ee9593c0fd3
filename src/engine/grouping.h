// The premade groups of the running game. The client's roster carries group tokens for some
// players only; the regional service can name the groups of the running game. GroupingState
// remembers, per game (the scope "<connection id>:<self key>:<game id>"), whether its one
// grouping read has started and what an accepted answer taught (token, side and position per
// PUUID), and applies that to every published snapshot: groups of 2 to 5 players of one side
// get a per-game group id and a letter per side ("A", "B", ...), and the snapshot tells how many
// players' grouping is known.
//
// Group ids are "<side>-<sha256 of scope:token>", so they change from game to game and never
// reveal the token.
//
// Thread-safety: every member takes the state's own mutex; Apply runs with the engine's write
// lock held, and the mutex is only ever taken after that lock. The cancel function of a read is
// always called after the mutex was released.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "core/session.h"

namespace mq::engine {

inline constexpr std::string_view kGroupUnavailable = "unavailable";
inline constexpr std::string_view kGroupPartial = "partial";
inline constexpr std::string_view kGroupObserved = "observed";

inline constexpr std::chrono::seconds kGroupingReadLimit{6};
inline constexpr std::chrono::seconds kGroupingAttemptLimit{2};
inline constexpr std::chrono::seconds kGroupingRetryWait{1};

// Queues whose games have premade groups.
bool PremadeQueue(int queueId);
// Exactly 10 rows that all carry a group token: nothing left to learn from a grouping read.
bool CompleteGroupRoster(const std::vector<core::Participant>& rows);

class GroupingState {
 public:
  struct Applied {
    std::string scope;
    bool active = false;
  };
  // Updates the snapshot's premade fields and its coverage and status.
  Applied Apply(core::Snapshot& snapshot);

  struct Started {
    Context ctx;
    CancelFunc cancel;
  };
  // Starts the scope's one read: only with a parent, for the current scope, once per scope.
  std::optional<Started> Begin(const std::optional<Context>& parent, const std::string& key);
  bool Current(const std::string& key) const;

  struct Merged {
    bool accepted = false;
    bool complete = false;  // 10 tokens are known
  };
  // Takes an answer that does not contradict what the scope already learned.
  Merged Merge(const std::string& key, const std::vector<core::Participant>& members);

  // Cancels a running read. The scope and what it learned stay.
  void Stop();

 private:
  void labelLocked(const std::string& scope, std::vector<core::Participant>& players);

  mutable std::mutex mu_;
  std::string scope_;
  bool attempted_ = false;
  std::optional<CancelFunc> cancel_;
  std::map<std::string, std::string> members_;    // PUUID -> group token
  std::map<std::string, std::string> sides_;      // PUUID -> "ally" / "enemy"
  std::map<std::string, std::string> positions_;  // PUUID -> position
  std::map<std::string, std::string> labels_;     // group id -> letter
};

}  // namespace mq::engine
