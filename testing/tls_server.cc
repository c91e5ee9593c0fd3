// The test TLS server's public face: requests and answers, routes, the recorded requests and
// the server's life. The sessions are in tls_server_http.cc and tls_server_websocket.cc.
#include "testing/tls_server.h"

#include <cstdio>
#include <cstdlib>

#include "testing/tls_server_internal.h"

namespace mq::testing {

namespace {

// Only ASCII letters fold: 'C' (67) becomes 67 - 65 + 97 = 99, 'c', while other bytes must match
// exactly. Checking the lengths first lets the loop index both views with one counter.
bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

// Aborts instead of throwing, so a server that cannot be set up ends the whole test process with
// the reason on stderr.
void TlsServerFatal(const std::string& what) {
  std::fprintf(stderr, "fatal: test server: %s\n", what.c_str());
  std::abort();
}

// Returns a copy. A header sent with an empty value gives an empty string; nullopt means that the
// header is absent.
std::optional<std::string> ServerRequest::Header(std::string_view name) const {
  for (const auto& h : headers) {
    if (equalFold(h.name, name)) return h.value;
  }
  return std::nullopt;
}

ServerResponse ServerResponse::Text(int status, std::string body, std::string contentType) {
  ServerResponse r;
  r.status = status;
  r.body = std::move(body);
  r.headers.push_back({"Content-Type", std::move(contentType)});
  return r;
}

ServerResponse ServerResponse::Json(std::string body, int status) {
  return Text(status, std::move(body), "application/json");
}

ServerResponse ServerResponse::Redirect(int status, std::string location) {
  ServerResponse r;
  r.status = status;
  r.headers.push_back({"Location", std::move(location)});
  return r;
}

// The session checks this flag before the delay, the status and the body, so those have no effect
// on a silent answer.
ServerResponse ServerResponse::Silent() {
  ServerResponse r;
  r.neverAnswer = true;
  return r;
}

ServerResponse ServerResponse::Drop() {
  ServerResponse r;
  r.dropConnection = true;
  return r;
}

// Appends without replacing: adding Content-Type to an answer built by Text leaves two such
// fields. The reference is to this same object, so calls can be chained.
ServerResponse& ServerResponse::WithHeader(std::string name, std::string value) {
  headers.push_back({std::move(name), std::move(value)});
  return *this;
}

// Keeps one accept pending: the handler starts a session for the new socket and then arms the next
// accept. An error ends the chain, and no further connection is taken.
void TlsServer::Impl::accept() {
  acceptor->async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (ec) return;
    uint64_t id;
    {
      // The count is also read by ConnectionCount on other threads, hence the lock. Incrementing
      // before the copy gives the first connection id 1.
      std::lock_guard lock(mu);
      id = ++connections;
    }
    beast::error_code ignored;
    // Small answers after the TLS session tickets would otherwise wait for a delayed ACK.
    socket.set_option(tcp::no_delay(true), ignored);
    StartHttpSession(this, std::move(socket), id);
    accept();
  });
}

TlsServer::TlsServer(PassKey) : impl_(std::make_unique<Impl>()) {}

std::unique_ptr<TlsServer> TlsServer::Start(TlsServerOptions options) {
  auto server = std::make_unique<TlsServer>(PassKey{});
  Impl& s = *server->impl_;
  if (options.certificate.certPem.empty()) options.certificate = SharedPki().localhost;
  s.options = std::move(options);
  try {
    // With these versions disabled, a client has to negotiate TLS 1.2 or newer.
    s.tls.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                      ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
    s.tls.use_certificate_chain(net::buffer(s.options.certificate.certPem));
    s.tls.use_private_key(net::buffer(s.options.certificate.keyPem), ssl::context::pem);
    // Port 0 lets the system choose a free port, so the real number has to be read back from the
    // bound acceptor.
    s.acceptor.emplace(*s.ioc, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
    s.port = s.acceptor->local_endpoint().port();
  } catch (const std::exception& e) {
    TlsServerFatal(e.what());
  }
  s.poster->ioc = s.ioc.get();
  // The first accept is queued before the thread starts, because run() returns at once when the
  // context has no work. The thread may capture s by reference since Impl lives on the heap and
  // stays put when the returned pointer is moved.
  s.accept();
  s.thread = std::thread([&s] { s.ioc->run(); });
  return server;
}

TlsServer::~TlsServer() { Stop(); }

void TlsServer::Stop() {
  Impl& s = *impl_;
  {
    std::lock_guard lock(s.mu);
    // A second call, such as the destructor's after an explicit Stop, must leave here because the
    // context it would stop has already been destroyed.
    if (s.stopped) return;
    s.stopped = true;
  }
  {
    // Timers of an outside clock share the poster and can outlive the server, so its context
    // pointer is withdrawn under the poster's own lock before the context goes away.
    std::lock_guard lock(s.poster->mu);
    s.poster->ioc = nullptr;
  }
  s.ioc->stop();
  if (s.thread.joinable()) s.thread.join();
  // The server thread is gone: no peer can be added now, and after detaching none posts.
  std::vector<std::shared_ptr<PeerHandle>> peers;
  {
    std::lock_guard lock(s.mu);
    peers = s.peers;
  }
  for (auto& p : peers) p->detach();
  // The acceptor is registered with the context and must be destroyed before it.
  s.acceptor.reset();
  // Destroying the context destroys every pending handler, and with them the sessions, so
  // every connection closes now.
  s.ioc.reset();
}

uint16_t TlsServer::port() const { return impl_->port; }
std::string TlsServer::Origin() const { return "https://127.0.0.1:" + std::to_string(port()); }
std::string TlsServer::WebSocketOrigin() const {
  return "wss://127.0.0.1:" + std::to_string(port());
}

void TlsServer::Route(std::string method, std::string pattern, RouteHandler handler) {
  std::lock_guard lock(impl_->mu);
  // Method and pattern are compared as plain text, so "GET" with "/a*" and an empty method with
  // "/a*" are two entries. Replacing the handler in place keeps one entry for each pair.
  for (auto& e : impl_->routes) {
    if (e.method == method && e.pattern == pattern) {
      e.handler = std::move(handler);
      return;
    }
  }
  impl_->routes.push_back({std::move(method), std::move(pattern), std::move(handler)});
}

void TlsServer::WebSocket(std::string path, WebSocketRoute route) {
  std::lock_guard lock(impl_->mu);
  impl_->wsRoutes[std::move(path)] = std::move(route);
}

void TlsServer::SetInterceptor(Interceptor interceptor) {
  std::lock_guard lock(impl_->mu);
  impl_->interceptor = std::move(interceptor);
}

size_t TlsServer::ConnectionCount() const {
  std::lock_guard lock(impl_->mu);
  return impl_->connections;
}

size_t TlsServer::RequestCount() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requestCount;
}

std::vector<ServerRequest> TlsServer::Requests() const {
  std::lock_guard lock(impl_->mu);
  return {impl_->requests.begin(), impl_->requests.end()};
}

ServerResponse TlsServer::Serve(const ServerRequest& request) { return impl_->serve(request); }

// Waits on the running count and not on the stored list, which the options can cap or turn off.
// The wait releases the mutex, so the server thread can record requests meanwhile.
bool TlsServer::WaitForRequests(size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mu);
  return impl_->changed.wait_for(lock, limit, [&] { return impl_->requestCount >= n; });
}

std::vector<std::shared_ptr<WebSocketPeer>> TlsServer::Peers() const {
  std::lock_guard lock(impl_->mu);
  return {impl_->peers.begin(), impl_->peers.end()};
}

std::shared_ptr<WebSocketPeer> TlsServer::WaitForPeer(size_t n,
                                                      std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mu);
  // The predicate also covers peers that connected before the call. With n = 2 the wait ends once
  // two peers exist and peers[1] is returned; a timeout gives null.
  if (!impl_->changed.wait_for(lock, limit, [&] { return impl_->peers.size() >= n; })) {
    return nullptr;
  }
  return impl_->peers[n - 1];
}

// Binds to port 0 to have the system pick a free number, reads it, then closes the acceptor so
// that nothing is left listening there.
uint16_t UnusedLocalPort() {
  net::io_context ioc;
  tcp::acceptor a(ioc, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
  uint16_t port = a.local_endpoint().port();
  a.close();
  return port;
}

}  // namespace mq::testing
