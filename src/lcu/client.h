// Client: the connection to the game client's local API, and the one request path every
// local call takes.
//
// A Client is made by discovery and read-only afterwards: the HTTP client that carries every
// local request (shared by copies; 5 s per request, keep-alive, the configured trust anchor,
// redirects only within the same origin, bodies cut at 8 MiB) and the credentials. Every call
// goes to https://127.0.0.1:<port><path> with Basic authorisation for the user "riot", is
// measured in the request metrics, and on failure counted in the failure counter under
// "client". Failures are application errors. No text form shows the password.
//
// Thread-safety: a Client may be used by any number of tasks at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "lcu/credentials.h"

namespace mq {
class HttpClient;
}

namespace mq::lcu {

inline constexpr size_t kMaxResponseBytes = 8 * 1024 * 1024;
// Overall time-out of one local request: connection, headers and body together.
inline constexpr std::chrono::seconds kRequestTimeout{5};

class Client {
 public:
  Client(std::shared_ptr<HttpClient> http, Credentials cred)
      : HTTP(std::move(http)), Cred(std::move(cred)) {}

  // A GET of `path` (already escaped, with any query); only 200 succeeds. Returns the body.
  Result<std::string> Get(const Context& ctx, std::string_view path) const;
  // A POST of `path` without a body or content type; the statuses the request path accepts for
  // it succeed. Returns the body (the in-client actions ignore it).
  Result<std::string> Post(const Context& ctx, std::string_view path) const;
  // POST /lol-summoner/v1/summoners/aliases with [{"gameName":…,"tagLine":…}]; the raw answer.
  Result<std::string> LookupSummonerAlias(const Context& ctx, std::string_view gameName,
                                          std::string_view tagLine) const;

  // Champ-select chat (chat.cc). requireChatReady: none when the chat service is ready.
  // ChampSelectConversation: the one champ-select conversation, checked against the id rule.
  // SendAnalysisBrief: checks the message, finds the conversation again and posts only when it
  // is `conversationId`; `beforePost` (optional) runs right before the post and vetoes it with
  // its error. Returns whether the message request was made, or the failure before it.
  Status requireChatReady(const Context& ctx) const;
  Result<std::string> ChampSelectConversation(const Context& ctx) const;
  Result<bool> SendAnalysisBrief(const Context& ctx, std::string_view conversationId,
                                 std::string_view body, std::string_view audience,
                                 const std::function<Status()>& beforePost = {}) const;

  std::shared_ptr<HttpClient> HTTP;
  Credentials Cred;

 private:
  friend struct ClientTestAccess;
  // The one request path; endpoint operations of this component build on it.
  Result<std::string> request(const Context& ctx, std::string_view method, std::string_view path,
                              const std::optional<std::string>& body) const;
};

// A chat conversation id: 1 to 256 bytes of ASCII letters, digits and "_@.+:-".
bool validConversationID(std::string_view id);
// True for "/lol-chat/v1/conversations/<escaped valid id>/messages".
bool chatMessagePath(std::string_view path);
// True when a failed SendAnalysisBrief had made its message request (the client's answer was
// the failure), so the message may have arrived.
bool BriefPosted(const Error& err);
// A character no brief may hold: a control character of U+0000..U+00FF, U+2028 or U+2029.
bool invalidBriefRune(char32_t c);
// The champ-select conversation id of a conversation list, or its catalog error
// ("InvalidResponse" for a malformed, oversized or ambiguous list, "DataUnavailable" for none).
Result<std::string> parseChampSelectConversation(std::string_view body);

}  // namespace mq::lcu
