// TlsServer: a small HTTPS and WSS server on 127.0.0.1 for tests, benchmarks and the simulated
// outside services.
//
// It listens on an ephemeral port with a certificate minted at test time (SharedPki().localhost
// by default). Requests are answered from a route table (method and path, exact or prefix
// pattern); an interceptor consulted before the table injects faults into any route. Each
// answer can carry faults of its own: a delay, no answer at all, a dropped connection, a
// closed keep-alive, any status, headers and body. WebSocket routes accept or refuse the
// upgrade, see every client message and give the test a peer handle to push frames, close or
// drop the connection. The server counts TCP connections and records every request.
//
// Thread-safety: every member is safe from any thread. All network work runs on one server
// thread; route handlers, interceptors and WebSocket callbacks run on it and must not block
// (use ServerResponse::delay for latency and neverAnswer for a silent server). Peer handles
// are safe from any thread and stay valid (doing nothing) after the server has stopped.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "testing/certificates.h"

namespace mq::testing {

struct HeaderField {
  std::string name;
  std::string value;
};

struct ServerRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::string path;    // target before "?"
  std::string query;   // target after "?", without it
  std::vector<HeaderField> headers;
  std::string body;
  uint64_t connection = 0;  // 1-based number of the TCP connection it arrived on
  bool webSocket = false;   // an upgrade request

  // The first value of a header (names compare case-insensitively).
  std::optional<std::string> Header(std::string_view name) const;
};

struct ServerResponse {
  int status = 200;
  std::vector<HeaderField> headers;
  std::string body;

  // Faults.
  // Answer only after this much time: real time, or the time of `delayClock` when it is set
  // (a FakeClock makes the wait exact and lets a test run it in no real time).
  std::chrono::milliseconds delay{0};
  std::shared_ptr<Clock> delayClock;
  bool neverAnswer = false;     // keep the connection open and never answer
  bool dropConnection = false;  // close the TCP connection without answering
  bool closeAfter = false;      // answer, then close the connection (no keep-alive)
  // Announced instead of the body's own size: more than the body leaves the client waiting
  // for the rest (with closeAfter, a body cut short by the connection closing).
  std::optional<uint64_t> contentLength;

  static ServerResponse Text(int status, std::string body,
                             std::string contentType = "text/plain; charset=utf-8");
  static ServerResponse Json(std::string body, int status = 200);
  static ServerResponse Redirect(int status, std::string location);
  static ServerResponse Silent();  // neverAnswer
  static ServerResponse Drop();    // dropConnection
  ServerResponse& WithHeader(std::string name, std::string value);
};

using RouteHandler = std::function<ServerResponse(const ServerRequest&)>;
// Returns an answer to use instead of the route table, or nullopt to let the table answer.
using Interceptor = std::function<std::optional<ServerResponse>(const ServerRequest&)>;

// The server's side of one WebSocket connection.
class WebSocketPeer {
 public:
  virtual ~WebSocketPeer() = default;
  virtual void SendText(std::string text) = 0;
  virtual void SendBinary(std::string data) = 0;
  // Starts the closing handshake after the frames queued before it.
  virtual void Close(uint16_t code = 1000) = 0;
  // Closes the TCP connection at once, without a closing handshake.
  virtual void Drop() = 0;
  // Blocks until the connection has ended (up to `limit` of real time) and returns the close
  // code the client sent, 0 when it ended without one, -1 when the limit passed first.
  virtual int WaitClosed(std::chrono::milliseconds limit = std::chrono::seconds(10)) = 0;
  // Text messages received so far, in order; WaitForMessages blocks until there are `n`.
  virtual std::vector<std::string> Messages() const = 0;
  virtual bool WaitForMessages(size_t n,
                               std::chrono::milliseconds limit = std::chrono::seconds(10)) = 0;
  virtual const ServerRequest& Handshake() const = 0;
};

struct WebSocketRoute {
  // Decides the upgrade: nullopt accepts it, a response refuses it (401, a redirect, ...).
  std::function<std::optional<ServerResponse>(const ServerRequest&)> onUpgrade;
  std::function<void(const std::shared_ptr<WebSocketPeer>&)> onOpen;
  std::function<void(const std::shared_ptr<WebSocketPeer>&, const std::string& message, bool text)>
      onMessage;
  // The server never reads the client's frames after the upgrade (onMessage never runs, and
  // WaitClosed does not see the client leave): once the socket's buffers are full, the
  // client's writes wait, as with a peer that stalled. The connection stays until Stop().
  bool neverRead = false;
};

struct TlsServerOptions {
  // The server's certificate and key; empty means SharedPki().localhost.
  IssuedCertificate certificate;
  size_t maxRequestBody = 16 * 1024 * 1024;
  bool recordRequests = true;  // benchmarks turn recording off
  // Requests() keeps only the newest this many requests, so a long run stays bounded.
  size_t maxRecordedRequests = 4096;
};

class TlsServer {
  struct PassKey {};

 public:
  explicit TlsServer(PassKey);  // use Start()
  // Listens on 127.0.0.1 with an ephemeral port. Aborts when it cannot listen.
  static std::unique_ptr<TlsServer> Start(TlsServerOptions options = {});
  ~TlsServer();  // Stop()
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  uint16_t port() const;
  std::string Origin() const;           // "https://127.0.0.1:<port>"
  std::string WebSocketOrigin() const;  // "wss://127.0.0.1:<port>"

  // Adds or replaces the route for (method, pattern). An empty method matches any method; a
  // pattern ending in "*" matches every path that begins with what precedes it. An exact
  // pattern wins over prefixes, a longer prefix over a shorter one. No match answers 404.
  void Route(std::string method, std::string pattern, RouteHandler handler);
  // Adds or replaces the WebSocket route for an exact path.
  void WebSocket(std::string path, WebSocketRoute route);
  // Sets (or with an empty function clears) the interceptor consulted before every route and
  // before every WebSocket upgrade (an answer to an upgrade refuses it).
  void SetInterceptor(Interceptor interceptor);
  // The route table's own answer to `request`, without the interceptor: an interceptor uses it
  // to delay or alter the real answer.
  ServerResponse Serve(const ServerRequest& request);

  size_t ConnectionCount() const;  // TCP connections accepted so far
  size_t RequestCount() const;     // requests received so far (upgrades included)
  // The recorded requests, oldest first: all of them up to maxRecordedRequests, then the newest.
  std::vector<ServerRequest> Requests() const;
  // Blocks until `n` requests have arrived, up to `limit` of real time; false when it passed.
  bool WaitForRequests(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

  // WebSocket connections opened so far, in order; WaitForPeer blocks for the `n`-th (1-based).
  std::vector<std::shared_ptr<WebSocketPeer>> Peers() const;
  std::shared_ptr<WebSocketPeer> WaitForPeer(
      size_t n = 1, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

  // Closes every connection and joins the server thread. Idempotent.
  void Stop();

  struct Impl;  // opaque; public only so the sessions in the server's files can name it

 private:
  std::unique_ptr<Impl> impl_;
};

// A port on 127.0.0.1 that nothing listens on (bound and released at once): connecting to it
// is refused.
uint16_t UnusedLocalPort();

}  // namespace mq::testing
