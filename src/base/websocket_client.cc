// The only translation unit of the runtime layer that includes Beast: it is slow to compile.
#include "base/websocket_client.h"

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
// Asio's ssl::stream, not beast::ssl_stream: the latter's async teardown is ambiguous for
// clang 16 in Boost 1.81.
#include <boost/beast/websocket/ssl.hpp>
#include <optional>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

namespace mq {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

namespace {

// Keeps the HTTP status of a refused upgrade as a number beside the text, so HandshakeStatus can
// return it without parsing the message.
class HandshakeError : public TextError {
 public:
  HandshakeError(std::string text, int status)
      : TextError(ErrorKind::kOther, std::move(text)), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

// Marks a connection the server ended with a close frame, as opposed to one that broke.
// PeerCloseCode finds it by type and returns the code.
class PeerClosedError : public TextError {
 public:
  explicit PeerClosedError(int code)
      : TextError(ErrorKind::kOther,
                  "websocket: closed by the server (code " + std::to_string(code) + ")"),
        code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

using NativeHandle = tcp::socket::native_handle_type;

// Ends whatever blocks on the socket. Safe from any thread: it touches only the kernel's
// socket, never the Asio objects.
void shutdownNative(NativeHandle fd) {
#ifdef _WIN32
  ::shutdown(fd, SD_BOTH);
#else
  ::shutdown(fd, SHUT_RDWR);
#endif
}

// The name must be a non-empty HTTP token. The value may hold anything but CR, LF and NUL, because
// a line break inside it would start another header line in the upgrade request.
bool validHeader(const HttpHeaders::Field& f) {
  if (f.name.empty()) return false;
  for (char c : f.name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  // The explicit length of 3 keeps the NUL in the set; without it the view would end after the
  // line feed.
  return f.value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

// Fills the certificate store and then sets the verification rules. Must run before the TLS stream
// is created, because an SSL object takes over these settings from its context at creation. The
// file and text kinds do not add the system store.
Status loadTrust(ssl::context& tls, const TrustAnchor& trust) {
  SSL_CTX* ctx = tls.native_handle();
  switch (trust.kind) {
    case TrustAnchor::Kind::kSystem:
      if (SSL_CTX_set_default_verify_paths(ctx) != 1) {
        return NewError("websocket: the system trust store cannot be loaded");
      }
      break;
    case TrustAnchor::Kind::kPemFile:
      if (SSL_CTX_load_verify_locations(ctx, trust.value.c_str(), nullptr) != 1) {
        return NewError("websocket: the trust anchor file cannot be read");
      }
      break;
    case TrustAnchor::Kind::kPemText: {
      // The BIO reads straight from `trust.value` without copying it, and the unique_ptr frees it
      // on every return.
      std::unique_ptr<BIO, decltype(&BIO_free)> bio(
          BIO_new_mem_buf(trust.value.data(), static_cast<int>(trust.value.size())), BIO_free);
      if (!bio) return NewError("websocket: cannot read the trust anchor");
      X509_STORE* store = SSL_CTX_get_cert_store(ctx);
      int added = 0;
      // The reader returns null at the end of the text or at a block it cannot read, which ends
      // the loop. The store takes its own reference, so ours is released whether or not the add
      // succeeded.
      while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        if (X509_STORE_add_cert(store, cert) == 1) ++added;
        X509_free(cert);
      }
      if (added == 0) return NewError("websocket: the trust anchor holds no certificate");
      break;
    }
  }
  // An OpenSSL client does not verify the peer by default. With this flag a certificate that does
  // not lead to a trust anchor makes the handshake fail.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  return Status::Ok();
}

struct ParsedUrl {
  std::string host;
  std::string port = "443";
  std::string target = "/";
};

std::optional<ParsedUrl> parseWss(const std::string& url) {
  constexpr std::string_view kScheme = "wss://";
  if (url.size() <= kScheme.size()) return std::nullopt;
  for (size_t i = 0; i < kScheme.size(); ++i) {
    char c = url[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kScheme[i]) return std::nullopt;
  }
  std::string rest = url.substr(kScheme.size());
  size_t slash = rest.find_first_of("/?");
  std::string authority = rest.substr(0, slash);
  ParsedUrl p;
  if (slash != std::string::npos) {
    p.target = rest.substr(slash);
    if (p.target[0] == '?') p.target = "/" + p.target;
  }
  // User information before an "@" is refused, not skipped, so it cannot end up in the host.
  if (authority.empty() || authority.find('@') != std::string::npos) return std::nullopt;
  if (authority[0] == '[') {
    size_t close = authority.find(']');
    if (close == std::string::npos) return std::nullopt;
    // The brackets are dropped because the resolver and the address parser want the bare address:
    // "[::1]:8443" gives "::1" and "8443". Open puts them back for the Host header.
    p.host = authority.substr(1, close - 1);
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return std::nullopt;
      p.port = authority.substr(close + 2);
    }
  } else {
    // An IPv6 address without brackets fails further on: "::1" is cut at its first colon and
    // leaves an empty host.
    size_t colon = authority.find(':');
    p.host = authority.substr(0, colon);
    if (colon != std::string::npos) p.port = authority.substr(colon + 1);
  }
  // At most five digits keeps stoi below within the range of int, so it cannot throw once the
  // characters are known to be digits.
  if (p.host.empty() || p.port.empty() || p.port.size() > 5) return std::nullopt;
  for (char c : p.port) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  int port = std::stoi(p.port);
  if (port < 1 || port > 65535) return std::nullopt;
  // A space or control character in the target would break the request line. Bytes from 0x80 up
  // pass.
  for (char c : p.target) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return std::nullopt;
  }
  return p;
}

// Runs one blocking operation on the socket while `ctx` can end it from another thread. The
// registration is gone (and a running callback finished) before this returns, so the handle is
// never shut down after the operation.
template <class Fn>
bool underContext(const Context& ctx, NativeHandle fd, Fn&& fn) {
  // Declared before the registration, so it outlives the callback that refers to it, even when
  // `fn` throws and both are destroyed on the way out.
  std::atomic<bool> ended{false};
  OnDoneRegistration reg = ctx.OnDone([fd, &ended] {
    ended.store(true);
    shutdownNative(fd);
  });
  fn();
  reg.Reset();
  // Also true when the context ended just as the operation finished, so callers report the
  // context's error even though `fn` may have succeeded.
  return ended.load() || ctx.Done();
}

}  // namespace

// The stream refers to the I/O context and the TLS context, and members are destroyed in reverse
// order, so `ws` has to stay declared after both.
struct WebSocketClient::Impl {
  net::io_context ioc{1};
  ssl::context tls{ssl::context::tls_client};
  // Empty until Open has loaded the trust settings, since the stream takes them over when it is
  // built.
  std::optional<websocket::stream<ssl::stream<tcp::socket>>> ws;
  // Set by closeSocket and not cleared again: a closed client cannot be reopened, and frameIo
  // refuses further work on it.
  bool broken = false;

  tcp::socket& socket() { return beast::get_lowest_layer(*ws); }

  // Drops the TCP connection without sending a close frame or a TLS shutdown. Errors go into a
  // local code and are ignored, so calling it again, or before a stream exists, does no harm.
  void closeSocket() {
    broken = true;
    if (!ws) return;
    beast::error_code ec;
    socket().shutdown(tcp::socket::shutdown_both, ec);
    socket().close(ec);
  }

  // One frame operation on the open connection, ended by the context. A half-done frame leaves
  // the stream unusable, so the connection is closed on every way out but success; failures
  // the operation reports through its own error code are the caller's to read.
  template <class Fn>
  Status frameIo(const Context& ctx, std::string_view what, Fn&& fn) {
    // An ended context closes the connection even though no frame was started. It is tested before
    // `broken`, so its error wins on a connection that is already closed.
    if (Error err = ctx.Err()) {
      closeSocket();
      return err;
    }
    // Keeps the operation and the native handle lookup below away from a closed socket.
    if (broken) return NewError("websocket: connection closed");
    try {
      // The interrupted operation also reports an error of its own, but the context's error is
      // returned because it names the cause.
      if (underContext(ctx, socket().native_handle(), fn)) {
        closeSocket();
        return ctx.Err();
      }
    } catch (const std::exception& e) {
      closeSocket();
      return NewError("websocket: " + std::string(what) + " failed: " + e.what());
    }
    return Status::Ok();
  }
};

WebSocketClient::WebSocketClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

WebSocketClient::~WebSocketClient() { Close(); }

void WebSocketClient::Close() { impl_->closeSocket(); }

void WebSocketClient::SetReadLimit(size_t bytes) {
  // Applies to messages read from now on and replaces the limit Open took from the options. A
  // longer message makes Read fail and closes the connection.
  if (impl_->ws) impl_->ws->read_message_max(bytes);
}

// Checks the input first, then loads trust, resolves the host, fixes the name the certificate must
// carry, connects, and does the TLS and WebSocket handshakes. From connect on, each blocking step
// runs under the context. On failure the half-built Impl is destroyed on return, which closes its
// socket.
Result<std::unique_ptr<WebSocketClient>> WebSocketClient::Open(const Context& ctx,
                                                               const std::string& url,
                                                               const WebSocketOptions& options) {
  if (Error err = ctx.Err()) return err;
  auto parsed = parseWss(url);
  if (!parsed) return NewError("websocket: invalid URL");
  for (const auto& f : options.handshakeHeaders.fields()) {
    if (!validHeader(f)) return NewError("websocket: invalid handshake header");
  }
  try {
    auto impl = std::make_unique<Impl>();
    if (Status s = loadTrust(impl->tls, options.trust); !s.ok()) return s.error();

    beast::error_code ec;
    tcp::resolver resolver(impl->ioc);
    auto endpoints = resolver.resolve(parsed->host, parsed->port, ec);
    if (ec) return NewError("websocket: cannot resolve the host: " + ec.message());

    // Comes after loadTrust, whose settings this TLS stream inherits.
    impl->ws.emplace(impl->ioc, impl->tls);
    auto& ws = *impl->ws;
    SSL* ssl = ws.next_layer().native_handle();
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    // The parsed address is thrown away; the error code alone tells whether the host is a literal
    // address or a name.
    beast::error_code notIp;
    net::ip::make_address(parsed->host, notIp);
    if (!notIp) {
      if (X509_VERIFY_PARAM_set1_ip_asc(param, parsed->host.c_str()) != 1) {
        return NewError("websocket: invalid host address");
      }
    } else {
      // A trusted chain proves nothing about which host was reached, so OpenSSL is told the
      // expected name too. The server also gets the name in the TLS greeting, to pick its
      // certificate; a literal address is not allowed there, so the other branch sends none.
      if (X509_VERIFY_PARAM_set1_host(param, parsed->host.c_str(), parsed->host.size()) != 1 ||
          SSL_set_tlsext_host_name(ssl, parsed->host.c_str()) != 1) {
        return NewError("websocket: invalid host name");
      }
    }

    // Connect to the first address that answers.
    ec = net::error::host_not_found;
    // `ec` already holds an error here, so an empty address list ends in a failure below and not
    // in a handshake on an unconnected socket.
    for (const auto& entry : endpoints) {
      beast::error_code openEc;
      // Clears away the socket of a failed attempt. It is opened explicitly for the address
      // family, so that its native handle exists before connect starts and the context can shut it
      // down.
      impl->socket().close(openEc);
      impl->socket().open(entry.endpoint().protocol(), openEc);
      if (openEc) {
        ec = openEc;
        continue;
      }
      bool ended = underContext(ctx, impl->socket().native_handle(),
                                [&] { impl->socket().connect(entry.endpoint(), ec); });
      // An ended context stops the search at once; otherwise the next address would be tried. A
      // plain connect error stays in `ec` and is reported if no later address works.
      if (ended) return ctx.Err();
      if (!ec) break;
    }
    if (ec) return NewError("websocket: cannot connect: " + ec.message());
    beast::error_code ignored;
    impl->socket().set_option(tcp::no_delay(true), ignored);  // small frames go out at once

    // Taken after the loop because each attempt opens a new socket. This handle stays the same
    // through both handshakes.
    const NativeHandle fd = impl->socket().native_handle();
    bool ended =
        underContext(ctx, fd, [&] { ws.next_layer().handshake(ssl::stream_base::client, ec); });
    if (ended) return ctx.Err();
    if (ec) return NewError("websocket: TLS handshake failed: " + ec.message());

    HttpHeaders headers = options.handshakeHeaders;
    // Beast calls this while it builds the upgrade request. `headers` is captured by value, so the
    // stored callback does not depend on the options. set replaces a field of the same name, so a
    // name given twice keeps its last value.
    ws.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
      // Only the caller's fields beside the upgrade's own: no library User-Agent.
      req.erase(beast::http::field::user_agent);
      for (const auto& f : headers.fields()) req.set(f.name, f.value);
    }));
    ws.read_message_max(options.readLimit);
    websocket::response_type res;
    // An IPv6 host gets its brackets back and the default port is left out: "::1" with port 8443
    // is sent as "[::1]:8443", a plain name on 443 as the name alone.
    std::string host =
        parsed->host.find(':') != std::string::npos ? "[" + parsed->host + "]" : parsed->host;
    if (parsed->port != "443") host += ":" + parsed->port;
    ended = underContext(ctx, fd, [&] { ws.handshake(res, host, parsed->target, ec); });
    if (ended) return ctx.Err();
    if (ec) {
      int status = static_cast<int>(res.result_int());
      if (status != 0) {
        return MakeError<HandshakeError>(
            "websocket: upgrade refused with HTTP status " + std::to_string(status), status);
      }
      return NewError("websocket: upgrade failed: " + ec.message());
    }
    return std::make_unique<WebSocketClient>(std::move(impl));
  } catch (const std::exception& e) {
    return NewError(std::string("websocket: ") + e.what());
  }
}

// Sends one complete text message. Failures come by two routes: frameIo reports an ended context,
// a closed connection or an exception, while a write error lands in `ec` and has to be checked
// separately.
Status WebSocketClient::SendText(const Context& ctx, std::string_view text) {
  beast::error_code ec;
  Status done = impl_->frameIo(ctx, "write", [&] {
    impl_->ws->text(true);
    impl_->ws->write(net::buffer(text.data(), text.size()), ec);
  });
  if (!done.ok()) return done;
  if (ec) {
    // Part of the frame may already be out, so a later message could not be understood by the
    // server.
    impl_->closeSocket();
    return NewError("websocket: write failed: " + ec.message());
  }
  return Status::Ok();
}

// Blocks until one whole message has arrived, joined from its fragments; Beast answers pings and
// close frames inside the read. Each call uses a fresh buffer, so nothing of an earlier message
// can reach the result.
Result<WebSocketMessage> WebSocketClient::Read(const Context& ctx) {
  beast::error_code ec;
  beast::flat_buffer buffer;
  if (Status done = impl_->frameIo(ctx, "read", [&] { impl_->ws->read(buffer, ec); });
      !done.ok()) {
    return done.error();
  }
  auto& ws = *impl_->ws;
  if (ec) {
    // Beast has already sent close code 1009 for an oversized message.
    int code = static_cast<int>(ws.reason().code);
    // Every read error ends the client, an orderly close by the server included. The code was
    // copied above and goes into the error for that case alone.
    impl_->closeSocket();
    if (ec == websocket::error::message_too_big) {
      return NewError("websocket: message over the read limit");
    }
    if (ec == websocket::error::closed) return MakeError<PeerClosedError>(code);
    return NewError("websocket: read failed: " + ec.message());
  }
  // got_text refers to the message just read and tells text from binary. The payload is copied out
  // because the buffer dies with this call.
  return WebSocketMessage{ws.got_text(), beast::buffers_to_string(buffer.data())};
}

// Returns 0 for an error of any other type, such as a failed connect.
int HandshakeStatus(const Error& err) {
  const auto* e = As<HandshakeError>(err);
  return e == nullptr ? 0 : e->status();
}

// Returns 0 for an error that is not a PeerClosedError, for instance a read that failed without a
// close frame.
int PeerCloseCode(const Error& err) {
  const auto* e = As<PeerClosedError>(err);
  return e == nullptr ? 0 : e->code();
}

}  // namespace mq
