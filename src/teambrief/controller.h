// The team-brief controller: posts the team brief into the champ-select chat, at most once per
// chat room, when the user has switched it on.
//
// The engine hands it a Frame (what it knows of the current champ select) and the source's
// chat ability on every publication (Observe). For each champ select (a Frame's Scope) at most
// one task runs: it waits until posting is due and the lines are final, finds the chat room
// (two equal reads in a row), lets the source check that the session is still the one the
// lines were written for, and then, under the lock, checks once more that the task, the frame
// and the room are still current before it posts. A room already posted to (or tried) is never
// posted to again, in any scope, for the life of the controller (up to 32 remembered rooms).
//
// Thread-safety: every public member is safe from any task. Lock order: the engine's lock,
// then mu_; tasks take only mu_ and make every chat call without it. Changes and the task's
// wake-up are one-slot signals, so Observe and Configure never wait for a task. Stop waits for
// the tasks and must not be called with the engine's lock held.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/channels.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/epoch.h"
#include "base/result.h"
#include "base/task_group.h"
#include "core/session.h"
#include "source/source.h"

namespace mq::teambrief {

inline constexpr std::string_view kStatusOff = "off";
inline constexpr std::string_view kStatusIdle = "idle";
inline constexpr std::string_view kStatusWaiting = "waiting";
inline constexpr std::string_view kStatusWaitingData = "waiting-data";
inline constexpr std::string_view kStatusWaitingChat = "waiting-chat";
inline constexpr std::string_view kStatusSending = "sending";
inline constexpr std::string_view kStatusSent = "sent";
inline constexpr std::string_view kStatusUncertain = "uncertain";
inline constexpr std::string_view kStatusSkipped = "skipped";
inline constexpr std::string_view kStatusUnavailable = "unavailable";
inline constexpr std::string_view kStatusUnsupported = "unsupported";

inline constexpr std::string_view kAudienceTeam = "team";
inline constexpr std::string_view kAudienceSelf = "self";

inline constexpr size_t kRoomLimit = 32;
inline constexpr int kConversationReads = 8;

// What the engine knows of the current session.
struct Frame {
  std::string Scope;         // one champ select of one account on one connection and queue
  std::string SelectionKey;  // possibly empty
  int64_t GameID = 0;
  int QueueID = 0;
  bool Active = false;  // a brief may be posted now
  std::vector<std::string> Lines;
  bool Ready = false;  // the lines are final
  int Rated = 0;

  bool operator==(const Frame&) const = default;
};

struct Options {
  std::chrono::milliseconds wait{8000};      // the brief counts as late from here on
  std::chrono::milliseconds delay{1500};     // earliest post after the task starts
  std::chrono::milliseconds chatPoll{750};   // pause between chat-room reads
  std::chrono::milliseconds search{8000};    // chat-room search deadline
  std::chrono::milliseconds request{4000};   // verification and posting deadline
  // Whether a failed post had already made its request (so the message may have arrived);
  // unset: a failed post counts as not made.
  std::function<bool(const Error&)> postedOnFailure;
};

// The chat-room id: two equal ids in a row, at most kConversationReads reads with `interval`
// between them; transient failures start the pairing again. "DataUnavailable" when no id
// settled, the context's error when it ended during a pause, any other failure unchanged.
Result<std::string> ReadConversation(const Context& ctx, source::AnalysisBriefSource& source,
                                     Duration interval);

class Controller {
 public:
  explicit Controller(std::shared_ptr<Clock> clock = RealClock(), Options options = {});
  ~Controller();
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  core::AnalysisBriefState Snapshot() const;
  // Signalled on every status change.
  Signal& Changes() { return changes_; }
  // "InvalidResponse" for an audience other than "team" and "self"; nothing changes then.
  Status Configure(bool enabled, std::string_view audience, bool includeSelf);
  // Takes a frame with the source's chat ability (null: none); may start a task. Returns the
  // state after the change.
  core::AnalysisBriefState Observe(const Context& parent,
                                   std::shared_ptr<source::AnalysisBriefSource> source,
                                   Frame frame);
  // Stops any task and waits until every task has returned.
  void Stop();

  // For tests and diagnostics: the rooms remembered.
  size_t Rooms() const;

 private:
  void statusLocked(std::string_view status);
  void stopLocked();
  void pruneRoomsLocked();
  void run(const Context& ctx, Epoch::Ticket token);
  bool send(const Context& ctx, Epoch::Ticket token);
  void finish(Epoch::Ticket token, std::string_view status);
  void finishLocked(Epoch::Ticket token, std::string_view status);

  const std::shared_ptr<Clock> clock_;
  const Options options_;
  mutable std::mutex mu_;
  core::AnalysisBriefState state_;
  Frame frame_;
  std::shared_ptr<source::AnalysisBriefSource> source_;
  std::string scope_;
  Epoch sequence_;  // advanced whenever a task is started or stopped
  std::optional<CancelFunc> cancel_;
  bool attempted_ = false;
  std::string result_;
  uint64_t nextRoomToken_ = 0;
  std::map<std::string, uint64_t, std::less<>> rooms_;
  Signal changes_;
  Signal wake_;
  TaskGroup workers_;  // last: its tasks use everything above
};

}  // namespace mq::teambrief
