// Champ-select chat of the local API: the chat service's readiness, the champ-select
// conversation and the one message a brief posts into it.
//
// The conversation is found and checked before anything is sent, and a message goes only to the
// conversation found in the same call. Its id enters the message path as one escaped segment
// after it passed the id rule, so no id from outside can change the path.
#include <nlohmann/json.hpp>

#include "apperrors/apperrors.h"
#include "base/json_read.h"
#include "base/text.h"
#include "base/url.h"
#include "diagnostics/request_metrics.h"
#include "lcu/client.h"

namespace mq::lcu {
namespace {

namespace ae = apperrors;

constexpr std::string_view kPhasePath = "/lol-gameflow/v1/gameflow-phase";
constexpr std::string_view kChatSessionPath = "/lol-chat/v1/session";
constexpr std::string_view kConversationsPath = "/lol-chat/v1/conversations";
constexpr size_t kMaxConversations = 64;
constexpr size_t kBriefMaxBytes = 256;
constexpr std::string_view kPostedText = "简报消息已发出，但客户端未确认";

bool asciiEqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The id rule, and never a path step: "." and ".." would still name one after escaping for a
// server that decodes before it resolves the path.
bool usableConversationID(std::string_view id) {
  return validConversationID(id) && id != "." && id != "..";
}

bool validBrief(std::string_view body) {
  if (body.size() > kBriefMaxBytes || !ValidUtf8(body) || TrimSpace(body).empty()) return false;
  for (char32_t c : DecodeUtf8(body)) {
    if (invalidBriefRune(c)) return false;
  }
  return true;
}

}  // namespace

bool BriefPosted(const Error& err) {
  return FindNode(err, [](const ErrorNode& n) {
           const auto* text = dynamic_cast<const TextError*>(&n);
           return text != nullptr && text->text() == kPostedText;
         }) != nullptr;
}

bool invalidBriefRune(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

Result<std::string> parseChampSelectConversation(std::string_view body) {
  auto doc = json::Parse(body);
  if (!doc.ok() || !doc->is_array() || doc->size() > kMaxConversations) {
    return ae::New(ae::kInvalidResponse);
  }
  struct Conversation {
    std::string id, type;
  };
  std::vector<Conversation> list;
  for (const json::Value& item : *doc) {
    Conversation c;
    if (!json::CheckObject(item, "conversation").ok() || !json::Read(item, "id", c.id).ok() ||
        !json::Read(item, "type", c.type).ok()) {
      return ae::New(ae::kInvalidResponse);
    }
    list.push_back(std::move(c));
  }
  std::optional<std::string> found;
  for (const Conversation& c : list) {
    if (!asciiEqualFold(c.type, "championSelect")) continue;
    if (found || !usableConversationID(c.id)) return ae::New(ae::kInvalidResponse);
    found = c.id;
  }
  if (!found) return ae::New(ae::kDataUnavailable);
  return *found;
}

Status Client::requireChatReady(const Context& ctx) const {
  auto body = Get(ctx, kChatSessionPath);
  if (!body.ok()) {
    const int status = ae::Status(body.error());
    if (status == 404 || status == 405) return ae::New(ae::kUnsupported);
    return body.error();
  }
  auto doc = json::Parse(*body);
  std::string state;
  if (!doc.ok() || !doc->is_object() || !json::Read(*doc, "sessionState", state).ok() ||
      state.empty()) {
    return ae::New(ae::kInvalidResponse);
  }
  if (state == "loaded" || state == "connected") return {};
  if (state == "connecting" || state == "disconnected" || state == "initializing") {
    diagnostics::Default().Record("/chat-session/not-ready", Duration::zero(), 0, false);
    return ae::New(ae::kDataUnavailable);
  }
  return ae::New(ae::kStaleData);
}

Result<std::string> Client::ChampSelectConversation(const Context& ctx) const {
  auto phase = Get(ctx, kPhasePath);
  if (!phase.ok()) return phase.error();
  auto doc = json::Parse(*phase);
  if (!doc.ok() || !doc->is_string() || doc->get<std::string>() != "ChampSelect") {
    return ae::New(ae::kStaleData);
  }
  if (Status s = requireChatReady(ctx); !s.ok()) return s.error();
  auto list = Get(ctx, kConversationsPath);
  if (!list.ok()) return list.error();
  return parseChampSelectConversation(*list);
}

Result<bool> Client::SendAnalysisBrief(const Context& ctx, std::string_view conversationId,
                                       std::string_view body, std::string_view audience,
                                       const std::function<Status()>& beforePost) const {
  if (!usableConversationID(conversationId) || !validBrief(body) ||
      (audience != "team" && audience != "self")) {
    return ae::New(ae::kInvalidResponse);
  }
  auto found = ChampSelectConversation(ctx);
  if (!found.ok()) return found.error();
  if (*found != conversationId || ctx.Done()) return ae::New(ae::kStaleData);
  if (beforePost) {
    if (Status s = beforePost(); !s.ok()) return s.error();
  }
  nlohmann::ordered_json message;
  message["body"] = std::string(body);
  message["type"] = audience == "team" ? "chat" : "celebration";
  const std::string path =
      "/lol-chat/v1/conversations/" + EscapePathSegment(conversationId) + "/messages";
  auto sent = request(ctx, "POST", path, message.dump());
  if (!sent.ok()) return Wrap(sent.error(), std::string(kPostedText));
  return true;
}

}  // namespace mq::lcu
