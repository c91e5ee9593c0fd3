// WebSocketClient: one wss:// connection with a blocking API.
//
// Open connects, verifies the server against the trust anchor (chain and host name or IP;
// verification is never optional), and performs the upgrade with the caller's extra handshake
// headers (an Authorization header, for instance). Redirects are never followed: any answer
// but 101 fails the upgrade, and the answer's status is kept in the error (HandshakeStatus).
//
// Every blocking call takes a context. When the context ends (cancelled by another task, or
// its deadline passes) the call returns at once with the context's error: an OnDone callback
// shuts the socket down through its native handle, which is the only thing touched from
// another thread. Such an end, like every other failure of a read or a write, breaks the
// connection: every later call fails.
//
// Read returns one whole message. A message longer than the read limit is refused: the client
// sends close code 1009 (message too big), the read fails, and so does every later one.
//
// Thread-safety: one task at a time uses a client (read and write from the same task, as the
// event stream does); only the contexts' cancellation comes from other threads.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/http_client.h"
#include "base/result.h"

namespace mq {

struct WebSocketOptions {
  TrustAnchor trust;
  HttpHeaders handshakeHeaders;
  size_t readLimit = 16 * 1024 * 1024;  // bytes per message
};

struct WebSocketMessage {
  bool text = true;  // false for a binary message
  std::string data;
};

class WebSocketClient {
 public:
  // Connects to `url` (wss://host[:port]/path) under `ctx`: a caller that wants a time-out for
  // the opening derives one (WithTimeout).
  static Result<std::unique_ptr<WebSocketClient>> Open(const Context& ctx, const std::string& url,
                                                       const WebSocketOptions& options);
  ~WebSocketClient();  // closes the socket at once, without a closing handshake
  WebSocketClient(const WebSocketClient&) = delete;
  WebSocketClient& operator=(const WebSocketClient&) = delete;

  // The largest message Read accepts from now on.
  void SetReadLimit(size_t bytes);
  Status SendText(const Context& ctx, std::string_view text);
  Result<WebSocketMessage> Read(const Context& ctx);
  // Ends the connection at once, without a closing handshake. Idempotent.
  void Close();

  struct Impl;  // opaque
  explicit WebSocketClient(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

// The HTTP status of the answer that refused an upgrade, found anywhere in the error's chain;
// 0 when no answer arrived (no connection, TLS failure, cancellation).
int HandshakeStatus(const Error& err);

// The close code the server sent when a read failed because it closed the connection, or 0.
int PeerCloseCode(const Error& err);

}  // namespace mq
