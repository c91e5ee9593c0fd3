/*
 * Turns JSON text from a page into typed messages, builds the JSON that goes back, and tracks the
 * calls in flight. BridgeCalls registers a call under its id, runs the handler as a task and sends
 * the outcome when it finishes. The map of in-flight calls is shared between callers and tasks
 * under mu_. Its entries decide who may answer: a task whose entry has been removed or replaced
 * sends nothing.
 */
#include "platform/bridge.h"

#include <utility>

#include "apperrors/apperrors.h"
#include "base/json_read.h"
#include "base/json_write.h"

namespace mq::platform {
namespace {

// Pages send small messages; a cap keeps a broken page from making the shell parse megabytes.
constexpr size_t kMaxMessageBytes = 4 << 20;
// Applies to page messages and native JSON alike; deeper nesting is a parse failure.
constexpr int kMaxDepth = 64;

// JSON text from the native side, parsed back so that what reaches the page is always one
// well-formed value (the handler's text is never pasted into the message).
std::optional<json::Value> parseValue(std::string_view text) {
  // Empty and malformed text look the same to callers, so ReplyMessage checks for empty text
  // itself before calling.
  if (text.empty()) return std::nullopt;
  auto v = json::Parse(text, {.maxDepth = kMaxDepth});
  if (!v.ok()) return std::nullopt;
  return std::move(*v);
}

std::string dump(const json::Value& v) {
  // Replacement keeps an invalid UTF-8 byte from throwing; U+2028/9 are fine for JSON.parse.
  return v.dump(-1, ' ', false, json::Value::error_handler_t::replace);
}

// The id at the very end of a message the page's bridge wrote (`…,"id":N}`); none otherwise.
std::optional<uint64_t> trailingId(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) text.remove_suffix(1);
  // Works backwards without parsing: `{"type":"cancel","id":42}` loses its brace, yields the
  // digits 42, and must then end in the key. Only one brace is dropped, so `{"a":{"id":5}}` gives
  // none.
  if (text.empty() || text.back() != '}') return std::nullopt;
  text.remove_suffix(1);
  size_t digits = 0;
  while (digits < text.size() && digits < 20 && text[text.size() - 1 - digits] >= '0' &&
         text[text.size() - 1 - digits] <= '9') {
    digits++;
  }
  constexpr std::string_view kKey = "\"id\":";
  // Nineteen digits always fit in uint64_t, while twenty may not; the scan goes to twenty just to
  // notice that. The final +1 guarantees the character before the key that is read below.
  if (digits == 0 || digits > 19 || text.size() < digits + kKey.size() + 1) return std::nullopt;
  const std::string_view number = text.substr(text.size() - digits);
  text.remove_suffix(digits);
  if (text.substr(text.size() - kKey.size()) != kKey) return std::nullopt;
  const char before = text[text.size() - kKey.size() - 1];
  if (before != ',' && before != '{') return std::nullopt;
  uint64_t id = 0;
  for (char c : number) id = id * 10 + static_cast<uint64_t>(c - '0');
  return id;
}

const ContextKey<std::string> kPageKey;

}  // namespace

// Lets the page's call fail instead of waiting when its message is refused. Oversized text is not
// parsed, only searched for its id at the end. Without a usable id there is nothing to address a
// reply to.
std::optional<std::string> RefusedMessageReply(std::string_view text) {
  std::optional<uint64_t> id;
  if (text.size() > kMaxMessageBytes) {
    id = trailingId(text);
  } else if (auto v = json::Parse(text, {.maxDepth = kMaxDepth}); v.ok() && v->is_object()) {
    auto it = v->find("id");
    if (it != v->end() && it->is_number_unsigned()) id = it->get<uint64_t>();
  }
  if (!id) return std::nullopt;
  return ErrorReplyMessage(*id, apperrors::Marshal(apperrors::New(apperrors::kUnexpected)));
}

Context WithPage(const Context& parent, std::string page) {
  return WithValue(parent, kPageKey, std::move(page));
}

// The view points at the string held by the context, so it must not outlive that value. A context
// without a page gives an empty view.
std::string_view PageOf(const Context& ctx) {
  const std::string* page = ctx.Value(kPageKey);
  return page != nullptr ? std::string_view(*page) : std::string_view();
}

Result<PageMessage> ParsePageMessage(std::string_view text) {
  if (text.size() > kMaxMessageBytes) return NewError("page message too large");
  auto parsed = json::Parse(text, {.maxDepth = kMaxDepth});
  if (!parsed.ok()) return parsed.error();
  const json::Value& v = *parsed;
  if (!v.is_object()) return NewError("page message is not an object");
  auto type = v.find("type");
  auto id = v.find("id");
  if (type == v.end() || !type->is_string()) return NewError("page message without a type");
  // Negative and fractional ids are refused here: 7 passes, -1 and 7.0 do not.
  if (id == v.end() || !id->is_number_unsigned()) return NewError("page message without an id");
  PageMessage m;
  m.id = id->get<uint64_t>();
  const std::string& t = type->get_ref<const std::string&>();
  if (t == "call") {
    auto method = v.find("method");
    if (method == v.end() || !method->is_string() ||
        method->get_ref<const std::string&>().empty()) {
      return NewError("page call without a method");
    }
    m.kind = PageMessage::Kind::kCall;
    m.method = method->get<std::string>();
    auto args = v.find("args");
    // Absent and null arguments are equivalent and leave m.args untouched; an array is serialised
    // again, so the handler gets normalised JSON.
    if (args != v.end() && !args->is_null()) {
      if (!args->is_array()) return NewError("page call arguments are not a list");
      m.args = dump(*args);
    }
  } else if (t == "cancel") {
    m.kind = PageMessage::Kind::kCancel;
  } else if (t == "window") {
    auto op = v.find("op");
    if (op == v.end() || !op->is_string()) return NewError("page window operation without op");
    m.kind = PageMessage::Kind::kWindow;
    m.op = op->get<std::string>();
  } else {
    return NewError("page message of an unknown type");
  }
  return m;
}

std::string ReplyMessage(uint64_t id, std::string_view resultJSON) {
  json::Value m = json::Value::object();
  m["type"] = "reply";
  m["id"] = id;
  if (!resultJSON.empty()) {
    auto result = parseValue(resultJSON);
    // A malformed result still has to end the page's call, so it becomes an error reply under the
    // same id. An empty result is a success without a "result" member.
    if (!result) return ErrorReplyMessage(id, "");
    m["result"] = std::move(*result);
  }
  return dump(m);
}

std::string ErrorReplyMessage(uint64_t id, std::string_view errorJSON) {
  json::Value m = json::Value::object();
  m["type"] = "reply";
  m["id"] = id;
  auto error = parseValue(errorJSON);
  // Empty, malformed or non-object error text falls back to a fixed object, so the page can always
  // read a code and a message.
  if (!error || !error->is_object()) {
    error = json::Value{{"code", "Unexpected"}, {"message", "unexpected failure"}};
  }
  m["error"] = std::move(*error);
  return dump(m);
}

std::string EventMessage(std::string_view name, std::string_view dataJSON) {
  json::Value m = json::Value::object();
  m["type"] = "event";
  m["name"] = std::string(name);
  auto data = parseValue(dataJSON);
  // Missing or malformed data becomes JSON null; the event is still sent.
  m["data"] = data ? std::move(*data) : json::Value();
  return dump(m);
}

std::string WindowEventMessage(std::string_view name, std::string_view sender) {
  json::Value m = json::Value::object();
  m["type"] = "window-event";
  m["name"] = std::string(name);
  if (!sender.empty()) m["sender"] = std::string(sender);
  return dump(m);
}

BridgeCalls::BridgeCalls(CallHandler handler, std::function<void(std::string)> send,
                         const Context& parent,
                         std::function<void(uint64_t, std::string)> sendResult,
                         size_t maxInFlight)
    : handler_(std::move(handler)),
      send_(std::move(send)),
      sendResult_(std::move(sendResult)),
      maxInFlight_(maxInFlight),
      tasks_(parent) {}

// Running tasks capture `this` and use its members, so the shutdown comes first, while those
// members still exist.
BridgeCalls::~BridgeCalls() { tasks_.Shutdown(); }

void BridgeCalls::Call(uint64_t id, std::string method, std::string argsJSON) {
  CancelableContext call = WithCancel(tasks_.context());
  uint64_t seq = 0;
  bool duplicate = false;
  bool busy = false;
  {
    std::lock_guard lock(mu_);
    // The duplicate check comes first, so a repeated id is not reported as busy even when the
    // limit is reached. With a limit of 2 and two calls running, a third new id gets kServiceBusy.
    duplicate = inFlight_.count(id) > 0;
    busy = !duplicate && inFlight_.size() >= maxInFlight_;
    if (!duplicate && !busy) {
      seq = ++nextSeq_;
      // Registered before the task starts, because the task may finish before Go returns and
      // finish needs to find the entry.
      inFlight_.emplace(id, Entry{seq, call.cancel});
    }
  }
  if (duplicate || busy) {
    call.cancel();
    send_(ErrorReplyMessage(
        id, duplicate ? "" : apperrors::Marshal(apperrors::New(apperrors::kServiceBusy))));
    return;
  }
  bool started = tasks_.Go([this, id, seq, call, method = std::move(method),
                            args = std::move(argsJSON)](const Context&) {
    CallReply reply;
    if (handler_) {
      reply = handler_(call.ctx, method, args);
    } else {
      reply = {false, ""};
    }
    finish(id, seq, std::move(reply));
  });
  if (!started) {
    std::lock_guard lock(mu_);
    // Without this the id would stay taken and count against the limit for good. The sequence
    // number is compared because the lock was released in between, and the id may belong to a
    // newer call by now.
    auto it = inFlight_.find(id);
    if (it != inFlight_.end() && it->second.seq == seq) inFlight_.erase(it);
  }
}

void BridgeCalls::finish(uint64_t id, uint64_t seq, CallReply reply) {
  {
    std::lock_guard lock(mu_);
    auto it = inFlight_.find(id);
    // Cancelled: the page failed the call already and no longer listens for it. A reloaded
    // page may reuse the id for a new call, which the sequence number tells apart.
    if (it == inFlight_.end() || it->second.seq != seq) return;
    it->second.cancel();  // the call's context ends with the call
    inFlight_.erase(it);
  }
  // A non-empty success goes to sendResult_ as raw JSON when one is set, skipping the parse in
  // ReplyMessage. Empty results and errors still go through send_. Either way the lock is already
  // released.
  if (reply.ok && !reply.json.empty() && sendResult_) {
    sendResult_(id, std::move(reply.json));
    return;
  }
  send_(reply.ok ? ReplyMessage(id, reply.json) : ErrorReplyMessage(id, reply.json));
}

// Removing the entry is what silences the call: the handler may run on, but finish will find
// nothing to answer. An id that is unknown or already finished is ignored.
void BridgeCalls::Cancel(uint64_t id) {
  CancelFunc cancel;
  {
    std::lock_guard lock(mu_);
    auto it = inFlight_.find(id);
    if (it == inFlight_.end()) return;
    // Copied out first, since erase destroys the entry, and called only after the lock is
    // released.
    cancel = it->second.cancel;
    inFlight_.erase(it);
  }
  cancel();
}

void BridgeCalls::CancelAll() {
  std::map<uint64_t, Entry> all;
  {
    std::lock_guard lock(mu_);
    // The swap empties the map in one locked step, so calls registered afterwards are not
    // cancelled with the old ones.
    all.swap(inFlight_);
  }
  for (auto& [id, entry] : all) entry.cancel();
}

// Counts calls still owed a reply; a cancelled one drops out at once, even if its handler has not
// returned.
size_t BridgeCalls::InFlight() const {
  std::lock_guard lock(mu_);
  return inFlight_.size();
}

}  // namespace mq::platform
