// HttpClient: HTTPS requests through libcurl, one client per outside service.
//
// A client owns its settings and its connection pool: a curl multi handle driven by one
// worker thread, so keep-alive connections are reused across calls and across the tasks that
// share the client. Cancelling a request's context wakes the worker (curl_multi_wakeup) and
// aborts the transfer at once.
//
// Every request is HTTPS only (redirects too), verified against the configured trust anchor
// (PEM text, a PEM file, or the system store; the anchor given is the only one trusted), never
// through a proxy. Redirects are followed by the client itself under its RedirectPolicy, and
// the Authorization header never crosses to another origin. The body cap bounds what is read;
// a longer body is cut, not read further, and the cut is reported in HttpResponse::truncated.
//
// Errors of Do: an ended context gives its own error (Canceled() or DeadlineExceeded()); the
// client's own time-out gives a network time-out (ErrorKind::kNetworkTimeout); every other
// failure (refused connection, TLS failure, too many redirects, ...) a plain text error.
// DoWithHead reports the same errors, but a body that fails after the status and headers is
// reported beside them (HttpResponse::bodyError), so a caller can act on the status alone; and
// HttpRequest::wantBody lets a caller decline a body it has no use for (a rejected status).
// Error texts never hold the URL or header values (they may carry identifiers or secrets).
//
// Thread-safety: Do may be called from any number of threads at once. Destroying the client
// while a Do runs is a programming error.
#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/result.h"

namespace mq {

// An ordered list of header fields; names compare case-insensitively.
class HttpHeaders {
 public:
  struct Field {
    std::string name;
    std::string value;
  };

  HttpHeaders() = default;
  HttpHeaders(std::initializer_list<Field> fields) : fields_(fields) {}

  void Add(std::string name, std::string value);
  // Replaces every field of that name with one field.
  void Set(std::string name, std::string value);
  void Remove(std::string_view name);
  // The first value of the name.
  std::optional<std::string> Get(std::string_view name) const;
  bool Has(std::string_view name) const { return Get(name).has_value(); }
  const std::vector<Field>& fields() const { return fields_; }
  bool empty() const { return fields_.empty(); }

 private:
  std::vector<Field> fields_;
};

inline constexpr size_t kNoBodyCap = std::numeric_limits<size_t>::max();

struct HttpRequest {
  std::string method = "GET";
  std::string url;  // https://host[:port]/path?query
  HttpHeaders headers;
  // Sent when present, even when empty (then with Content-Length: 0). No Content-Type is
  // added on its own: the caller sets one when the peer expects it.
  std::optional<std::string> body;
  // Overrides the client's body cap for this request.
  std::optional<size_t> bodyCap;
  // Told each answer's status and header fields as soon as they are in, before any of its body
  // is read (once per hop when redirects are followed). Returning false skips that answer's
  // body: the transfer ends there, without waiting for a body that may never come, and the
  // answer has HttpResponse::bodySkipped set and an empty body. Runs on the client's worker
  // thread; it must not block.
  std::function<bool(int status, const HttpHeaders& headers)> wantBody;
};

struct HttpResponse {
  int status = 0;
  HttpHeaders headers;
  std::string body;
  bool truncated = false;    // the body was longer than the cap and was cut at the cap
  bool bodySkipped = false;  // HttpRequest::wantBody declined the body
  std::string url;           // the URL that gave this response (after followed redirects)
  // Set only by DoWithHead: the status and headers arrived, then reading the body failed (a
  // connection closed early, a time-out or the context's end while the body was coming). The
  // body holds what was read before the failure.
  Error bodyError;
};

// Where the client's trust comes from.
struct TrustAnchor {
  enum class Kind { kSystem, kPemText, kPemFile };
  Kind kind = Kind::kSystem;
  std::string value;  // the PEM text or the file path

  static TrustAnchor System() { return {}; }
  static TrustAnchor PemText(std::string pem) { return {Kind::kPemText, std::move(pem)}; }
  static TrustAnchor PemFile(std::string path) { return {Kind::kPemFile, std::move(path)}; }
};

// What a redirect hook is told about a 3xx answer that names a next location.
struct RedirectStep {
  const HttpResponse& response;  // the 3xx answer, its body read up to the cap
  const std::string& nextUrl;    // the resolved location
  int hop;                       // 1 for the first redirect of a request
};

enum class RedirectAction {
  kFollow,          // send the next request
  kReturnResponse,  // hand the 3xx answer back as the response
};

struct RedirectPolicy {
  enum class Mode {
    kNone,        // a 3xx is the answer
    kSameOrigin,  // follow up to maxHops to the same origin; another origin's 3xx is the answer
    kHook,        // ask the hook (up to maxHops)
  };
  Mode mode = Mode::kNone;
  int maxHops = 10;  // one more redirect than this fails the request
  std::function<RedirectAction(const RedirectStep&)> hook;

  static RedirectPolicy None() { return {}; }
  static RedirectPolicy SameOrigin(int maxHops = 10) { return {Mode::kSameOrigin, maxHops, {}}; }
  static RedirectPolicy Hook(std::function<RedirectAction(const RedirectStep&)> hook,
                             int maxHops = 10) {
    return {Mode::kHook, maxHops, std::move(hook)};
  }
};

// Sends requests for `host:port` to `connectHost:connectPort` instead, keeping the URL's host
// for the Host header and the certificate check (tests send named hosts to 127.0.0.1).
struct ConnectTo {
  std::string host;
  int port = 443;
  std::string connectHost;
  int connectPort = 443;
};

struct HttpClientOptions {
  TrustAnchor trust;
  // Overall time-out of one request (connection, headers and body, redirects included);
  // zero means none beyond the context's.
  Duration timeout{0};
  RedirectPolicy redirects;
  size_t bodyCap = kNoBodyCap;
  HttpHeaders extraHeaders;  // sent with every request unless the request sets the same name
  std::vector<ConnectTo> connectTo;
  // Idle connections kept for reuse.
  long maxIdleConnections = 32;
};

class HttpClient {
 public:
  // Fails when the settings cannot be used (an unreadable anchor file, a bad header).
  static Result<std::unique_ptr<HttpClient>> Create(HttpClientOptions options);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Any failure, before the answer's head or while its body is read, fails the call.
  Result<HttpResponse> Do(const Context& ctx, const HttpRequest& request);
  // Like Do, but tells the two apart: a failure after the final answer's status and headers
  // arrived comes back as that answer with HttpResponse::bodyError set; only failures before
  // (connection, TLS, redirects, a time-out with no answer yet) fail the call.
  Result<HttpResponse> DoWithHead(const Context& ctx, const HttpRequest& request);

  const HttpClientOptions& options() const;

  struct Impl;  // opaque

  explicit HttpClient(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

// Scheme, lower-case host and port of an absolute URL ("https://a.test:443"), or empty when
// it does not parse. Two URLs are of the same origin when these are equal.
std::string UrlOrigin(std::string_view url);

}  // namespace mq
