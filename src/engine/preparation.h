// The pre-game preparation state: one window of 45 s per lobby or champ select, in which one
// worker at a time reads the other players' names and histories as automatic requests. The
// token makes every result of an older worker void once the preparation is reset, invalidated
// or replaced; the attempt counts bound how often one player is read in a window.
//
// Thread-safety: every member takes the state's own lock. The engine's lock, when held, is
// always taken first.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "core/session.h"

namespace mq::engine {

inline constexpr std::chrono::seconds kPreparationWindow{45};
inline constexpr int kPreparationAttempts = 2;
inline constexpr size_t kPreparationProfiles = 10;
inline constexpr std::chrono::seconds kPreparationPhasePause{2};
inline constexpr std::chrono::seconds kPreparationPhaseTimeout{2};
inline constexpr std::chrono::seconds kPreparationNameTimeout{3};
inline constexpr std::chrono::seconds kPreparationHistoryTimeout{6};
inline constexpr std::string_view kPreparationPaused = "准备已暂停，可主动查询";

// The history is ready or empty, fresh, and the row not stale.
bool SettledHistory(const core::Participant& p, WallTime now);

class PreparationState {
 public:
  struct Started {
    Context ctx;
    CancelFunc cancel;
    uint64_t token = 0;
    bool started = false;
  };

  void Stop();
  void Reset();
  void Invalidate();
  void ForgetCancel();
  void Extend(WallTime now);
  void Prioritize(std::string key);

  bool Current(uint64_t token) const;
  Started Begin(const std::vector<core::Participant>& rows, uint64_t version,
                const std::vector<bool>& profileEligible, WallTime now, const Context& base);
  // The next history target, or a row with an empty PUUID. Only the chosen row is copied.
  core::Participant NextHistory(const std::vector<core::Participant>& rows, uint64_t version,
                                WallTime now) const;
  bool ClaimHistory(uint64_t token, const std::string& puuid);
  core::Participant ClaimProfile(uint64_t token, const std::vector<core::Participant>& rows,
                                 const std::vector<bool>& eligible);
  bool ClaimName(uint64_t token, const std::string& puuid);
  void RetryAfterPhaseFailure(uint64_t token, WallTime now);
  void RefundHistory(uint64_t token, const std::string& puuid);
  bool Finish(uint64_t token);

  // For tests.
  int Attempts(const std::string& puuid) const;
  bool Running() const;

 private:
  bool needsHistoryLocked(const core::Participant& row, WallTime now) const;
  bool needsProfileLocked(const std::string& puuid) const;
  void resetLocked();

  mutable std::shared_mutex mu_;
  std::optional<CancelFunc> cancel_;
  uint64_t token_ = 0;
  bool running_ = false;
  std::optional<WallTime> deadline_;
  std::optional<WallTime> retryAt_;
  // Absent after an invalidation, as if never created.
  std::optional<std::map<std::string, int>> attempts_;
  std::optional<std::map<std::string, bool>> profiles_;
  std::optional<std::map<std::string, bool>> names_;
  std::string preferred_;
};

}  // namespace mq::engine
