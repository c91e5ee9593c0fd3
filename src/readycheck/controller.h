// The ready-check controller: accepts the game client's ready check on the user's behalf
// after a chosen delay.
//
// The engine feeds it every game-flow phase it learns, with the source's ReadyCheckSource and
// the client-connection counter (Observe / ObserveAt). While the feature is on and the phase
// is "Matchmaking" or "ReadyCheck", the runner keeps one accept session on its action lane:
// it probes the phase and the ready check, counts the delay down while the user's own
// response is open, sends the accept (at most 3 attempts inside 15 s of the countdown's
// start) and confirms it by reading the ready check again. Every change is published as a
// State through a one-slot queue. The user can skip one ready check; switching the feature
// off during a ready check skips it too, until the observed phase or connection changes.
//
// Thread-safety: every public member is safe from any task. Lock order: the engine's lock,
// then mu_, then the lane's lock; the controller never calls back into the engine. No client
// request is made under mu_: the session reads and acts without it and re-checks its ticket
// under mu_ before it applies or publishes anything, so a stale session publishes nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>

#include "actionlane/executor.h"
#include "base/channels.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"
#include "source/source.h"

namespace mq::readycheck {

inline constexpr std::string_view kStatusOff = "off";
inline constexpr std::string_view kStatusWaiting = "waiting";
inline constexpr std::string_view kStatusUnsupported = "unsupported";
inline constexpr std::string_view kStatusArmed = "armed";
inline constexpr std::string_view kStatusSkipped = "skipped";
inline constexpr std::string_view kStatusCountdown = "countdown";
inline constexpr std::string_view kStatusAccepting = "accepting";
inline constexpr std::string_view kStatusAccepted = "accepted";
inline constexpr std::string_view kStatusManual = "manual";
inline constexpr std::string_view kStatusFailed = "failed";

inline constexpr std::string_view kErrInvalidDelay = "接受延迟仅支持 0、1、3、5 秒";
inline constexpr std::string_view kErrNothingToSkip = "当前没有可跳过的自动接受任务";

// The published record. DueAt is the accept's due instant while "countdown", else the zero
// instant (which is serialised too).
struct State {
  uint64_t Revision = 0;
  bool Enabled = false;
  int DelaySeconds = 1;
  std::string Status = std::string(kStatusOff);
  WallTime DueAt{};

  bool operator==(const State&) const = default;
};

// {"revision","enabled","delaySeconds","status","dueAt"} with dueAt in RFC 3339.
nlohmann::ordered_json ToJson(const State& state);

// True for 0, 1, 3 and 5 seconds.
bool ValidDelay(int seconds);

class Controller {
 public:
  explicit Controller(std::shared_ptr<Clock> clock = RealClock());
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  State Snapshot() const;
  // The newest published State.
  Latest<State>& Changes() { return changes_; }
  Status Configure(bool enabled, int seconds);
  // Skips the running countdown; refused (with the unchanged state) in any other status.
  std::pair<State, Error> Skip();

  // An observation of the engine: the source's ready-check ability (null when the source has
  // none or no client is held), the connection counter (0: none) and the phase. `at` is when
  // the phase was read (monotonic); an older reading of the same connection is ignored.
  void Observe(std::shared_ptr<source::ReadyCheckSource> client, uint64_t version,
               const std::string& phase);
  void ObserveAt(std::shared_ptr<source::ReadyCheckSource> client, uint64_t version,
                 const std::string& phase, MonoTime at);

  // The runner; blocks until ctx ends, then publishes "off".
  void Run(const Context& ctx);

 private:
  class ReadyRun;
  struct SessionView {
    bool ok = false;  // ticket current and feature on
    bool skipped = false;
    int delay = 0;
  };

  void publishLocked(std::string_view status, WallTime due);
  void idleLocked();
  void signal() { wake_.Notify(); }
  void resetLocked();
  bool currentLocked(actionlane::Session session) const;
  void observeLocked(std::shared_ptr<source::ReadyCheckSource> client, uint64_t version,
                     const std::string& phase, MonoTime at);

  bool status(actionlane::Session session, std::string_view status, WallTime due);
  SessionView sessionState(actionlane::Session session);
  bool syncPhase(actionlane::Session session, const std::string& phase, MonoTime observedAt);
  bool recordResponse(actionlane::Session session, const core::ReadyCheck& ready);
  actionlane::Executor::Granted beginAccept(actionlane::Session session, MonoTime started);
  void recordConfirmed(actionlane::Session session, const Result<core::ReadyCheck>& ready);
  void runSession(const Context& ctx, const std::shared_ptr<source::ReadyCheckSource>& client,
                  actionlane::Session session);

  const std::shared_ptr<Clock> clock_;
  mutable std::mutex mu_;
  State state_;
  std::shared_ptr<source::ReadyCheckSource> client_;
  uint64_t version_ = 0;
  std::string phase_;
  MonoTime observedAt_{};
  actionlane::Executor lane_;
  Signal wake_;
  std::string terminalResponse_;
  Latest<State> changes_;
};

}  // namespace mq::readycheck
