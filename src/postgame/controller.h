// The post-game controller: after a finished game it skips the honor vote (an empty ballot),
// continues past the missions-celebration screen, returns to the lobby (play again) and, after
// a chosen delay, starts matchmaking again. Each of the three features (return, queue, skip
// honor) is switched on by itself.
//
// The engine hands it an Observation on every snapshot publication and a phase hint on every
// phase event. The controller remembers the game it saw in progress; once that game has ended
// and the engine's match review of that very game exists, it starts one job for it (at most
// one per game) on its action lane, with a deadline of 90 s. The job probes the client's phase
// once per second and advances step by step; every action is sent once, preceded by a fresh
// check of the account and the phase, and confirmed by reading the client again. Every status
// is published as a State through a one-slot queue.
//
// A job ends with its own final status, with "timeout" when its 90 s passed, or early through
// a configuration change, a cancel, another connection or account ("cancelled"), the user
// queueing by hand ("queued"), a new game ("armed") or the runner's end ("off"). Shutdown
// never reports "timeout".
//
// Thread-safety: every public member is safe from any task. Lock order: the engine's lock,
// then mu_, then the lane's lock; the controller never calls the engine. No client request is
// made under mu_: the job reads without it and publishes through a check of its ticket, so an
// ended or replaced job can never change the published state.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "actionlane/executor.h"
#include "base/channels.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "source/source.h"

namespace mq::postgame {

inline constexpr std::string_view kStatusOff = "off";
inline constexpr std::string_view kStatusArmed = "armed";
inline constexpr std::string_view kStatusCancelled = "cancelled";
inline constexpr std::string_view kStatusWaitingResult = "waiting-result";
inline constexpr std::string_view kStatusWaitingReturn = "waiting-return";
inline constexpr std::string_view kStatusReturnCountdown = "return-countdown";
inline constexpr std::string_view kStatusReturning = "returning";
inline constexpr std::string_view kStatusReturned = "returned";
inline constexpr std::string_view kStatusWaitingReady = "waiting-ready";
inline constexpr std::string_view kStatusQueueCountdown = "queue-countdown";
inline constexpr std::string_view kStatusQueueing = "queueing";
inline constexpr std::string_view kStatusQueued = "queued";
inline constexpr std::string_view kStatusNotLeader = "not-leader";
inline constexpr std::string_view kStatusChanged = "changed";
inline constexpr std::string_view kStatusTimeout = "timeout";
inline constexpr std::string_view kStatusFailed = "failed";
inline constexpr std::string_view kStatusHonorSkipped = "honor-skipped";
inline constexpr std::string_view kStatusHonorNotNeeded = "honor-not-needed";
inline constexpr std::string_view kStatusHonorCountdown = "honor-countdown";
inline constexpr std::string_view kStatusSkippingHonor = "skipping-honor";
inline constexpr std::string_view kStatusWaitingHonor = "waiting-honor";
inline constexpr std::string_view kStatusHonorMismatch = "honor-mismatch";
inline constexpr std::string_view kStatusHonorUnavailable = "honor-unavailable";
inline constexpr std::string_view kStatusHonorUnconfirmed = "honor-unconfirmed";
inline constexpr std::string_view kStatusWaitingPostgame = "waiting-postgame";
inline constexpr std::string_view kStatusContinuingPostgame = "continuing-postgame";
inline constexpr std::string_view kStatusContinueUnavailable = "continue-unavailable";
inline constexpr std::string_view kStatusContinueUnconfirmed = "continue-unconfirmed";

inline constexpr std::string_view kErrInvalidDelay = "排队延迟仅支持 5、10、15、20 秒";
inline constexpr std::string_view kErrNothingToCancel = "当前没有可取消的赛后自动任务";

// The published record; DueAt is the end of the running countdown, else the zero instant.
struct State {
  bool SkipHonor = false;
  uint64_t Revision = 0;
  bool ReturnEnabled = false;
  bool QueueEnabled = false;
  int DelaySeconds = 10;
  std::string Status = std::string(kStatusOff);
  WallTime DueAt{};

  bool operator==(const State&) const = default;
};

// {"skipHonor","revision","returnEnabled","queueEnabled","delaySeconds","status","dueAt"}.
nlohmann::ordered_json ToJson(const State& state);

// True for 5, 10, 15 and 20 seconds.
bool ValidDelay(int seconds);

// What the engine hands over on every publication.
struct Observation {
  uint64_t Version = 0;  // the connection counter; 0 = no connection
  std::string Account;   // the snapshot's self key
  std::string Phase;
  int64_t GameID = 0;
  int QueueID = 0;
  int64_t ReviewID = 0;     // the review's game id when it belongs to this connection and account
  std::string ReviewState;  // that review's state, else empty
};

struct Timings {
  Duration probe = std::chrono::seconds(1);
  Duration request = std::chrono::seconds(1);
  Duration total = std::chrono::seconds(90);
  Duration settlement = std::chrono::seconds(15);
  Duration honor = std::chrono::seconds(15);
  Duration returnDelay = std::chrono::seconds(3);
  Duration lobbyWait = std::chrono::seconds(30);
  Duration verify = std::chrono::seconds(5);
};

// Phases in which a job may continue, and those that count as queued.
bool completion(std::string_view phase);
bool searching(std::string_view phase);

class Controller {
 public:
  explicit Controller(std::shared_ptr<Clock> clock = RealClock(), Timings timing = {});
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  State Snapshot() const;
  Latest<State>& Changes() { return changes_; }
  // Without skipHonor the current skip-honor value is kept.
  Status Configure(bool ret, bool queue, int delay, std::optional<bool> skipHonor = std::nullopt);
  void ConfigureSkipHonor(bool enabled);
  std::pair<State, Error> Cancel();
  // `client` is the source's post-game ability, null when it has none or no client is held.
  void Observe(std::shared_ptr<source::PostGameSource> client, const Observation& o);
  void Hint(uint64_t version, const std::string& phase);
  // The runner; blocks until ctx ends, then publishes "off".
  void Run(const Context& ctx);

 private:
  struct Game {
    uint64_t version = 0;
    std::string account;
    int64_t id = 0;
    int queue = 0;
  };
  struct Task {
    Game game;
    std::shared_ptr<source::PostGameSource> client;
    MonoTime started{};
    actionlane::Session session;  // guarded by mu_
  };
  struct TaskConfig {
    bool ret = false;
    bool queue = false;
    bool skip = false;
    int delay = 0;
    bool settled = false;
  };
  class PostGameRun;

  void publishLocked(std::string_view status, WallTime due);
  void idleLocked();
  void stopLocked(std::string_view status);
  void signal() { wake_.Notify(); }
  bool anySwitchLocked() const;

  bool status(const Task& job, std::string_view status, WallTime due);
  std::pair<TaskConfig, bool> taskState(const Task& job);
  void runTask(const Context& ctx, const std::shared_ptr<Task>& job);
  // Waits `d`, or less when the runner is signalled; false when ctx ended first.
  bool pause(const Context& ctx, Duration d);

  const std::shared_ptr<Clock> clock_;
  const Timings timing_;
  mutable std::mutex mu_;
  State state_;
  uint64_t version_ = 0;
  std::string account_;
  std::optional<Game> candidate_;
  int64_t attempted_ = 0;
  std::shared_ptr<Task> job_;
  bool settled_ = false;
  actionlane::Executor lane_;
  Signal wake_;
  Latest<State> changes_;
};

}  // namespace mq::postgame
