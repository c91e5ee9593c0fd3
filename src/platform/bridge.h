// The native side of the page bridge: the messages a page and the shell exchange, and the
// calls in flight of one page.
//
// The shell puts one object into each page before its scripts run; the page posts JSON text
// messages to it and the shell answers through the page's `receive` function:
//   page → native   {"type":"call","id":N,"method":M,"args":[...]}
//                   {"type":"cancel","id":N}
//                   {"type":"window","id":N,"op":O}
//   native → page   {"type":"reply","id":N,"result":R}   (no "result" for a method without one)
//                   {"type":"reply","id":N,"error":{"code":...,"message":...,"retryAt":...}}
//                   {"type":"event","name":E,"data":D}
//                   {"type":"window-event","name":W,"sender":S}
// Native → page traffic is always JSON that the page parses; it never becomes script text.
//
// BridgeCalls runs each call of one page on a task of its own under a context that the page's
// cancel for that id (or the end of the page) ends, and sends the reply through `send`. Ids are
// the page's own, so each page (window) has its own BridgeCalls. A page has at most
// `maxInFlight` calls running: one past that is answered "ServiceBusy" at once, so a page that
// floods the bridge costs a bounded number of threads.
//
// Thread-safety: BridgeCalls is safe from any thread; `send` is called from the calls' tasks.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "base/task_group.h"

namespace mq::platform {

struct PageMessage {
  enum class Kind { kCall, kCancel, kWindow };
  Kind kind = Kind::kCall;
  uint64_t id = 0;
  std::string method;       // kCall
  std::string args = "[]";  // kCall: the JSON text of the argument list
  std::string op;           // kWindow
};

// Decodes one message from a page. Anything that is not one of the three shapes (bad JSON, a
// missing or non-integer id, a call without a method name or with arguments that are not a
// list) is an error; the caller drops it.
Result<PageMessage> ParsePageMessage(std::string_view text);
// The answer to a message that ParsePageMessage refused: a failed reply ("Unexpected") to its
// id when the id can still be read, so the page's call settles; none when it cannot. A message
// over the size cap is not parsed: its id is read from its end, where the page's bridge
// writes it.
std::optional<std::string> RefusedMessageReply(std::string_view text);

// The context of a call from the page of the window named `page`, and that name ("" when the
// context carries none). The bound methods that only one window's page may call check it.
Context WithPage(const Context& parent, std::string page);
std::string_view PageOf(const Context& ctx);

// The reply to call `id`: `resultJSON` is the result's JSON text, empty for no result.
std::string ReplyMessage(uint64_t id, std::string_view resultJSON);
// The failed reply to call `id`; `errorJSON` is the error's presentation
// {"code","message","retryAt"?}. Text that is not a JSON object is sent as "Unexpected".
std::string ErrorReplyMessage(uint64_t id, std::string_view errorJSON);
// A native event; `dataJSON` is the payload's JSON text (null when empty or not JSON).
std::string EventMessage(std::string_view name, std::string_view dataJSON);
// A window event ("maximise", "unmaximise", "restore", "focus", "blur") of the window named
// `sender` ("main", "overlay"); no sender when empty.
std::string WindowEventMessage(std::string_view name, std::string_view sender);

// What a bound call gives back: on success the result's JSON text (empty for no result); on
// failure the error's presentation as JSON text.
struct CallReply {
  bool ok = true;
  std::string json;
};

// Runs one bound method with the call's context; `argsJSON` is the argument list's JSON text.
// Runs on a worker task and may block; must honour `ctx`.
using CallHandler = std::function<CallReply(const Context& ctx, const std::string& method,
                                            const std::string& argsJSON)>;

// Calls one page may have running at once; a page's own views start a few dozen at most.
inline constexpr size_t kMaxCallsInFlight = 64;

class BridgeCalls {
 public:
  // `send` delivers a native → page message text (the shell hands it to the UI thread). With
  // `sendResult`, a successful call's non-empty result goes there instead, as the result's own
  // JSON text, so that the shell can hand a large one over without wrapping it.
  BridgeCalls(CallHandler handler, std::function<void(std::string)> send,
              const Context& parent = Context::Background(),
              std::function<void(uint64_t id, std::string resultJSON)> sendResult = nullptr,
              size_t maxInFlight = kMaxCallsInFlight);
  // Ends every call's context and waits for their tasks.
  ~BridgeCalls();
  BridgeCalls(const BridgeCalls&) = delete;
  BridgeCalls& operator=(const BridgeCalls&) = delete;

  // Starts call `id`. A second call with an id still in flight is refused with "Unexpected",
  // a call past the cap with "ServiceBusy"; both at once, from the caller's thread.
  void Call(uint64_t id, std::string method, std::string argsJSON);
  // Ends call `id`'s context; its reply is not sent (the page already failed the call).
  void Cancel(uint64_t id);
  // Ends every call in flight, e.g. when the page reloads or its window goes.
  void CancelAll();
  // Calls in flight.
  size_t InFlight() const;

 private:
  struct Entry {
    uint64_t seq;
    CancelFunc cancel;
  };
  void finish(uint64_t id, uint64_t seq, CallReply reply);

  CallHandler handler_;
  std::function<void(std::string)> send_;
  std::function<void(uint64_t, std::string)> sendResult_;
  size_t maxInFlight_;
  mutable std::mutex mu_;
  uint64_t nextSeq_ = 0;
  std::map<uint64_t, Entry> inFlight_;
  TaskGroup tasks_;  // last: joined first, while the members its tasks use still exist
};

}  // namespace mq::platform
