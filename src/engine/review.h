// The post-game match review: the roster as it stood during the game next to the game's result.
// While a game runs, every publication captures a candidate (never published); once the client
// has left the game the candidate is frozen into the review the snapshot carries, and the
// engine completes it in the background by reading the game's match detail.
//
// The review record is replaced on every change, never changed in place, so a published
// snapshot's review never changes afterwards. The token rises on every stop: a completion or a
// read applies its result only while the token it started with is still current, so a stopped
// completion or an outdated manual read never overwrites a newer state.
//
// Thread-safety: every member takes the state's own lock, always after the engine's lock; the
// cancel function of a completion is called only after that lock was released.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/context.h"
#include "core/session.h"

namespace mq::engine {

inline constexpr std::string_view kReviewWaiting = "waiting";
inline constexpr std::string_view kReviewReady = "ready";
inline constexpr std::string_view kReviewPartial = "partial";
inline constexpr std::string_view kReviewUnavailable = "unavailable";

inline constexpr int kReviewModelVersion = 3;
// The completion's reads, counted from its start, and its whole limit; each read's own limit.
inline constexpr std::chrono::seconds kReviewRetry{5};
inline constexpr int kReviewReads = 3;
inline constexpr std::chrono::seconds kReviewLimit{15};
inline constexpr std::chrono::seconds kReviewReadLimit{3};
// A participant still loading when the game ended and no games were kept.
inline constexpr std::string_view kReviewHistoryLost = "本局结束时战绩未完整保留";
// A one-player queue whose partial detail of its one player counts as the whole result.
inline constexpr int kSoloReviewQueue = 3140;

// The frozen copy of a candidate: participants marked cached, histories and scouting reports
// still loading settled, state "waiting", captured at `now`. The copy holds what the review's
// JSON form holds (a participant's group token is not carried).
core::MatchReview FreezeReview(const core::MatchReview& candidate, WallTime now);

class ReviewState {
 public:
  struct View {
    std::shared_ptr<const core::MatchReview> review;
    uint64_t token = 0;
  };
  View Current() const;

  // Capture or freeze on a publication; returns the review only at the moment it is frozen.
  std::shared_ptr<const core::MatchReview> Observe(const core::Snapshot& snapshot, WallTime now);

  // Cancels the completion; a "waiting" review settles as "partial" with a result, else as
  // "unavailable"; the token rises.
  void Stop();
  // The frozen review becomes "unavailable".
  void Unavailable();

  struct Started {
    Context ctx;
    CancelFunc cancel;
    uint64_t token = 0;
  };
  // A completion: parent limited to 15 s, recorded as the running one, with the current token.
  Started Begin(const Context& parent);
  // The end of a completion: a still "waiting" review of that game and token settles as in
  // Stop; true when the review changed.
  bool Finish(int64_t gameId, uint64_t token);
  // A review of that game exists and the token is current.
  bool Matches(int64_t gameId, uint64_t token) const;
  // Takes a read result (stamped with the connection `version`) while Matches holds: "ready",
  // or for a partial detail "partial" (manual) / "waiting" (automatic) — except a one-player
  // game of the solo queue whose one detail player is the target, which is "ready".
  bool Merge(int64_t gameId, uint64_t token, uint64_t version, core::MatchDetail detail,
             bool manual);

 private:
  // Returns the cancel to call once the lock is released.
  std::optional<CancelFunc> stopLocked();

  mutable std::shared_mutex mu_;
  std::shared_ptr<const core::MatchReview> candidate_;
  std::shared_ptr<const core::MatchReview> review_;
  std::string owner_;
  std::optional<CancelFunc> cancel_;
  uint64_t token_ = 0;
};

}  // namespace mq::engine
