/*
 * Carries the local API calls through one function that vets the path and method, builds an
 * authorised HTTPS request to the loopback address, judges the status by method and path, and
 * returns either the body or an application error. The public calls add only their method, path
 * and body. Anything that enters that function, even a request refused before sending, is recorded
 * in the metrics, and its errors also reach the failure counter.
 */
#include "lcu/client.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "apperrors/apperrors.h"
#include "apperrors/failures.h"
#include "base/base64.h"
#include "base/http_client.h"
#include "base/url.h"
#include "diagnostics/request_metrics.h"

namespace mq::lcu {
namespace {

// The only paths the local API is asked for: absolute, not a network path, and free of
// bytes that could end or split the request line.
bool validPath(std::string_view path) {
  // The path is appended straight after the port in the URL, so without the leading slash it would
  // run into the port number.
  if (path.empty() || path[0] != '/' || path.substr(0, 2) == "//") return false;
  for (unsigned char c : path) {
    if (c <= 0x20 || c == 0x7f) return false;
  }
  return true;
}

// An HTTP method token.
bool validMethod(std::string_view method) {
  if (method.empty()) return false;
  for (unsigned char c : method) {
    bool tchar =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
        std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    if (!tchar) return false;
  }
  return true;
}

// Consulted on the response head to decide whether the body is read, and again on the finished
// response, so both calls must pass the same arguments. Action paths are compared whole, query
// included: a ballot path ending in ?x=1 is refused at 204.
bool accepted(std::string_view method, std::string_view path, int status) {
  if (status == 200) return true;
  if (method != "POST") return false;
  if (chatMessagePath(path)) return status == 201 || status == 204;
  static constexpr std::string_view kActions[] = {
      "/lol-matchmaking/v1/ready-check/accept",
      "/lol-lobby/v2/play-again",
      "/lol-lobby/v2/lobby/matchmaking/search",
      "/lol-honor/v1/ballot",
      "/lol-pre-end-of-game/v1/complete/missions-celebration",
  };
  for (std::string_view action : kActions) {
    if (path == action) return status == 204;
  }
  return false;
}

}  // namespace

bool validConversationID(std::string_view id) {
  if (id.empty() || id.size() > 256) return false;
  for (unsigned char c : id) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '@' || c == '.' || c == '+' || c == ':' || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool chatMessagePath(std::string_view path) {
  constexpr std::string_view kPrefix = "/lol-chat/v1/conversations/";
  constexpr std::string_view kSuffix = "/messages";
  // Prefix and suffix can overlap on one slash: "/lol-chat/v1/conversations/messages" matches both
  // with 35 bytes, against 27 + 9 = 36. Without this check the length of the middle part would
  // wrap around below zero.
  if (path.size() < kPrefix.size() + kSuffix.size()) return false;
  if (path.substr(0, kPrefix.size()) != kPrefix) return false;
  if (path.substr(path.size() - kSuffix.size()) != kSuffix) return false;
  std::string_view escaped =
      path.substr(kPrefix.size(), path.size() - kPrefix.size() - kSuffix.size());
  Result<std::string> id = UnescapePathSegment(escaped);
  // The id rule is applied to the decoded text: abc%40x passes as abc@x, while a%2Fb becomes a/b
  // and fails on the slash.
  return id.ok() && validConversationID(*id);
}

Result<std::string> Client::request(const Context& ctx, std::string_view method,
                                    std::string_view path,
                                    const std::optional<std::string>& body) const {
  const MonoTime start = ctx.clock()->Monotonic();
  int status = 0;
  mq::Error err;
  std::string out;

  // Failures are kept in err instead of being returned here, so that refused requests still reach
  // the metrics, with status 0.
  if (!validPath(path) || !validMethod(method)) {
    err = apperrors::New(apperrors::kInvalidResponse);
  } else if (!HTTP) {
    err = apperrors::New(apperrors::kClientUnavailable);
  } else {
    HttpRequest req;
    req.method = std::string(method);
    req.url = fmt::format("https://127.0.0.1:{}{}", Cred.Port, path);
    req.headers.Set("Authorization", "Basic " + Base64Encode("riot:" + Cred.Password));
    if (body) {
      req.body = *body;
      req.headers.Set("Content-Type", "application/json");
    } else if (method == "POST") {
      req.body = std::string();
    }
    req.bodyCap = kMaxResponseBytes;
    // A rejected status is the whole answer: its body is not waited for.
    req.wantBody = [&](int got, const HttpHeaders&) { return accepted(method, path, got); };
    Result<HttpResponse> resp = HTTP->DoWithHead(ctx, req);
    if (!resp.ok()) {
      err = apperrors::Request(ctx, resp.error(), apperrors::kServiceClient);
    } else {
      status = resp->status;
      if (!accepted(method, path, status)) {
        err = apperrors::HTTP(apperrors::kServiceClient, status);
      } else if (resp->bodyError) {
        // The answer came but its body did not: unusable, unless the caller gave up first.
        mq::Error ended = ctx.Err();
        err = apperrors::Normalize(ended ? ended : resp->bodyError, apperrors::kInvalidResponse);
      } else {
        out = std::move(resp->body);
      }
    }
  }

  // The status is the one that arrived, even if the error carries none: a 200 with a broken body
  // is recorded as a failed call with status 200.
  diagnostics::Default().Record(path, ctx.clock()->Monotonic() - start, status,
                                static_cast<bool>(err));
  if (err) {
    apperrors::Failures().Record(apperrors::kServiceClient, err);
    return err;
  }
  return out;
}

Result<std::string> Client::Get(const Context& ctx, std::string_view path) const {
  return request(ctx, "GET", path, std::nullopt);
}

Result<std::string> Client::Post(const Context& ctx, std::string_view path) const {
  return request(ctx, "POST", path, std::nullopt);
}

Result<std::string> Client::LookupSummonerAlias(const Context& ctx, std::string_view gameName,
                                                std::string_view tagLine) const {
  nlohmann::ordered_json entry;
  entry["gameName"] = std::string(gameName);
  entry["tagLine"] = std::string(tagLine);
  std::string body;
  // The explicit array call keeps the single entry wrapped in a list.
  try {
    // Invalid UTF-8 is sent as U+FFFD rather than failing the lookup.
    body = nlohmann::ordered_json::array({entry}).dump(-1, ' ', false,
                                                       nlohmann::json::error_handler_t::replace);
  } catch (const std::exception&) {
    return apperrors::New(apperrors::kClientConfigurationInvalid);
  }
  // This path is not among the accepted actions, so only 200 succeeds.
  return request(ctx, "POST", "/lol-summoner/v1/summoners/aliases", body);
}

}  // namespace mq::lcu
