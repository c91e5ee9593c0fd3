// The only translation unit of testing/ that includes Beast: it is slow to compile.
#include "testing/tls_server.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
// Asio's ssl::stream, not beast::ssl_stream: the latter's async teardown is ambiguous for
// clang 16 in Boost 1.81.
#include <boost/beast/websocket/ssl.hpp>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace mq::testing {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

namespace {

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

[[noreturn]] void fatal(const std::string& what) {
  std::fprintf(stderr, "fatal: test server: %s\n", what.c_str());
  std::abort();
}

ServerRequest recordOf(const http::request<http::string_body>& req, uint64_t connection) {
  ServerRequest r;
  r.method = std::string(req.method_string());
  r.target = std::string(req.target());
  size_t q = r.target.find('?');
  r.path = r.target.substr(0, q);
  if (q != std::string::npos) r.query = r.target.substr(q + 1);
  for (const auto& f : req) {
    r.headers.push_back({std::string(f.name_string()), std::string(f.value())});
  }
  r.body = req.body();
  r.connection = connection;
  r.webSocket = websocket::is_upgrade(req);
  return r;
}

}  // namespace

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

ServerResponse& ServerResponse::WithHeader(std::string name, std::string value) {
  headers.push_back({std::move(name), std::move(value)});
  return *this;
}

class WsSession;

// The thread-safe face of a WebSocket session. It posts work to the server thread while the
// server runs and does nothing afterwards.
class PeerHandle : public WebSocketPeer {
 public:
  PeerHandle(net::io_context* ioc, ServerRequest handshake)
      : ioc_(ioc), handshake_(std::move(handshake)) {}

  void SendText(std::string text) override;
  void SendBinary(std::string data) override;
  void Close(uint16_t code) override;
  void Drop() override;

  int WaitClosed(std::chrono::milliseconds limit) override {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, limit, [&] { return closed_; })) return -1;
    return closeCode_;
  }
  std::vector<std::string> Messages() const override {
    std::lock_guard lock(mu_);
    return messages_;
  }
  bool WaitForMessages(size_t n, std::chrono::milliseconds limit) override {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return messages_.size() >= n; });
  }
  const ServerRequest& Handshake() const override { return handshake_; }

  void attach(std::weak_ptr<WsSession> s) { session_ = std::move(s); }
  void received(const std::string& m) {
    std::lock_guard lock(mu_);
    messages_.push_back(m);
    cv_.notify_all();
  }
  void ended(int code) {
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
    closeCode_ = code;
    cv_.notify_all();
  }
  void detach() {
    std::lock_guard lock(mu_);
    alive_ = false;
    if (!closed_) {
      closed_ = true;
      closeCode_ = 0;
    }
    cv_.notify_all();
  }

 private:
  template <class Fn>
  void post(Fn fn);

  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool alive_ = true;
  bool closed_ = false;
  int closeCode_ = 0;
  std::vector<std::string> messages_;
  net::io_context* ioc_;  // used only while alive_: the server destroys it after detaching
  std::weak_ptr<WsSession> session_;
  const ServerRequest handshake_;
};

// Lets a clock's timer thread hand work to the server thread for as long as the server runs.
struct Poster {
  std::mutex mu;
  net::io_context* ioc = nullptr;  // null once the server has stopped

  template <class Fn>
  void post(Fn fn) {
    std::lock_guard lock(mu);
    if (ioc != nullptr) net::post(*ioc, std::move(fn));
  }
};

struct TlsServer::Impl {
  TlsServerOptions options;
  std::unique_ptr<net::io_context> ioc = std::make_unique<net::io_context>(1);
  ssl::context tls{ssl::context::tls_server};
  std::optional<tcp::acceptor> acceptor;
  std::thread thread;
  uint16_t port = 0;
  bool stopped = false;

  struct RouteEntry {
    std::string method;
    std::string pattern;
    RouteHandler handler;
  };
  mutable std::mutex mu;
  mutable std::condition_variable changed;
  std::vector<RouteEntry> routes;
  std::map<std::string, WebSocketRoute> wsRoutes;
  Interceptor interceptor;
  size_t connections = 0;
  size_t requestCount = 0;
  std::deque<ServerRequest> requests;
  // Clock timers post their answer through this while the server runs; Stop() clears it.
  std::shared_ptr<Poster> poster = std::make_shared<Poster>();
  std::vector<std::shared_ptr<PeerHandle>> peers;

  void record(const ServerRequest& r) {
    std::lock_guard lock(mu);
    ++requestCount;
    if (options.recordRequests && options.maxRecordedRequests > 0) {
      if (requests.size() == options.maxRecordedRequests) requests.pop_front();
      requests.push_back(r);
    }
    changed.notify_all();
  }

  std::optional<ServerResponse> intercept(const ServerRequest& r) {
    Interceptor icpt;
    {
      std::lock_guard lock(mu);
      icpt = interceptor;
    }
    if (!icpt) return std::nullopt;
    return icpt(r);
  }

  ServerResponse dispatch(const ServerRequest& r) {
    if (auto answer = intercept(r)) return std::move(*answer);
    return serve(r);
  }

  ServerResponse serve(const ServerRequest& r) {
    RouteHandler handler;
    {
      std::lock_guard lock(mu);
      const RouteEntry* best = nullptr;
      size_t bestLen = 0;
      bool bestExact = false;
      for (const auto& e : routes) {
        if (!e.method.empty() && e.method != r.method) continue;
        bool exact = e.pattern == r.path;
        bool prefix =
            !e.pattern.empty() && e.pattern.back() == '*' &&
            r.path.compare(0, e.pattern.size() - 1, e.pattern, 0, e.pattern.size() - 1) == 0 &&
            r.path.size() >= e.pattern.size() - 1;
        if (exact && !bestExact) {
          best = &e;
          bestExact = true;
        } else if (prefix && !bestExact && (best == nullptr || e.pattern.size() > bestLen)) {
          best = &e;
          bestLen = e.pattern.size();
        }
      }
      if (best != nullptr) handler = best->handler;
    }
    if (!handler) return ServerResponse::Text(404, "no route\n");
    return handler(r);
  }

  void addPeer(std::shared_ptr<PeerHandle> peer) {
    std::lock_guard lock(mu);
    peers.push_back(std::move(peer));
    changed.notify_all();
  }

  void accept();
};

class WsSession : public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(TlsServer::Impl* server, ssl::stream<beast::tcp_stream>&& stream, WebSocketRoute route,
            std::shared_ptr<PeerHandle> peer)
      : server_(server), ws_(std::move(stream)), route_(std::move(route)), peer_(std::move(peer)) {}
  ~WsSession() { peer_->ended(0); }

  void run(http::request<http::string_body> req) {
    websocket::stream_base::timeout t{};
    t.handshake_timeout = std::chrono::seconds(30);
    t.idle_timeout = websocket::stream_base::none();
    t.keep_alive_pings = false;
    ws_.set_option(t);
    ws_.read_message_max(64 * 1024 * 1024);
    ws_.async_accept(req, [self = shared_from_this()](beast::error_code ec) {
      if (ec) return;
      self->open_ = true;
      self->server_->addPeer(self->peer_);
      if (self->route_.onOpen) self->route_.onOpen(self->peer_);
      if (!self->queue_.empty()) self->doWrite();
      if (self->route_.neverRead) {
        // No pending read keeps the session alive: a wait that never ends does, until the
        // server stops.
        self->hold_.expires_at(net::steady_timer::time_point::max());
        self->hold_.async_wait([self](beast::error_code) {});
      } else {
        self->doRead();
      }
    });
  }

  // Frames queued before the upgrade has completed wait for it.
  void send(std::string data, bool text) {
    queue_.push_back(Out{std::move(data), text, false, 0});
    if (open_ && queue_.size() == 1) doWrite();
  }
  void close(uint16_t code) {
    queue_.push_back(Out{{}, true, true, code});
    if (open_ && queue_.size() == 1) doWrite();
  }
  void drop() {
    beast::error_code ec;
    auto& sock = beast::get_lowest_layer(ws_).socket();
    sock.shutdown(tcp::socket::shutdown_both, ec);
    sock.close(ec);
  }

 private:
  struct Out {
    std::string data;
    bool text;
    bool close;
    uint16_t code;
  };

  void doRead() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) {
        self->peer_->ended(static_cast<int>(self->ws_.reason().code));
        return;
      }
      std::string message = beast::buffers_to_string(self->buffer_.data());
      self->buffer_.consume(self->buffer_.size());
      bool text = self->ws_.got_text();
      // The route answers first, so its frames are queued before any a waiting test pushes.
      if (self->route_.onMessage) self->route_.onMessage(self->peer_, message, text);
      if (text) self->peer_->received(message);
      self->doRead();
    });
  }

  void doWrite() {
    Out& out = queue_.front();
    auto done = [self = shared_from_this()](beast::error_code ec, size_t = 0) {
      self->queue_.pop_front();
      if (ec) {
        self->queue_.clear();
        return;
      }
      if (!self->queue_.empty()) self->doWrite();
    };
    if (out.close) {
      ws_.async_close(websocket::close_reason(out.code),
                      [done](beast::error_code ec) mutable { done(ec); });
      return;
    }
    ws_.text(out.text);
    ws_.async_write(net::buffer(out.data), done);
  }

  TlsServer::Impl* server_;
  websocket::stream<ssl::stream<beast::tcp_stream>> ws_;
  bool open_ = false;
  WebSocketRoute route_;
  std::shared_ptr<PeerHandle> peer_;
  beast::flat_buffer buffer_;
  std::deque<Out> queue_;
  net::steady_timer hold_{ws_.get_executor()};
};

template <class Fn>
void PeerHandle::post(Fn fn) {
  std::unique_lock lock(mu_);
  if (!alive_) return;
  std::weak_ptr<WsSession> w = session_;
  if (ioc_->get_executor().running_in_this_thread()) {
    // From a route callback: run now, so its frames keep their order against frames a test
    // pushes from outside once the callback has returned.
    lock.unlock();
    if (auto s = w.lock()) fn(*s);
    return;
  }
  net::post(*ioc_, [w = std::move(w), fn = std::move(fn)]() mutable {
    if (auto s = w.lock()) fn(*s);
  });
}

void PeerHandle::SendText(std::string text) {
  post([t = std::move(text)](WsSession& s) mutable { s.send(std::move(t), true); });
}
void PeerHandle::SendBinary(std::string data) {
  post([d = std::move(data)](WsSession& s) mutable { s.send(std::move(d), false); });
}
void PeerHandle::Close(uint16_t code) {
  post([code](WsSession& s) { s.close(code); });
}
void PeerHandle::Drop() {
  post([](WsSession& s) { s.drop(); });
}

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(TlsServer::Impl* server, tcp::socket socket, uint64_t id)
      : server_(server),
        stream_(std::move(socket), server->tls),
        timer_(stream_.get_executor()),
        id_(id) {}

  void run() {
    stream_.async_handshake(ssl::stream_base::server,
                            [self = shared_from_this()](beast::error_code ec) {
                              if (!ec) self->doRead();
                            });
  }

 private:
  void doRead() {
    parser_.emplace();
    parser_->body_limit(server_->options.maxRequestBody);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, size_t) {
                       if (!ec) self->onRequest();
                     });
  }

  void onRequest() {
    http::request<http::string_body> req = parser_->release();
    ServerRequest rec = recordOf(req, id_);
    server_->record(rec);
    if (rec.webSocket) {
      upgrade(std::move(req), std::move(rec));
      return;
    }
    keepAlive_ = req.keep_alive();
    answer(server_->dispatch(rec));
  }

  void upgrade(http::request<http::string_body> req, ServerRequest rec) {
    WebSocketRoute route;
    bool found = false;
    {
      std::lock_guard lock(server_->mu);
      auto it = server_->wsRoutes.find(rec.path);
      if (it != server_->wsRoutes.end()) {
        route = it->second;
        found = true;
      }
    }
    keepAlive_ = false;
    if (auto refusal = server_->intercept(rec)) {
      answer(std::move(*refusal));
      return;
    }
    if (!found) {
      answer(ServerResponse::Text(404, "no route\n"));
      return;
    }
    if (route.onUpgrade) {
      if (auto refusal = route.onUpgrade(rec)) {
        answer(std::move(*refusal));
        return;
      }
    }
    auto peer = std::make_shared<PeerHandle>(server_->ioc.get(), rec);
    auto session = std::make_shared<WsSession>(server_, std::move(stream_), std::move(route), peer);
    peer->attach(session);
    session->run(std::move(req));
  }

  void answer(ServerResponse r) {
    if (r.dropConnection) {
      beast::error_code ec;
      auto& sock = beast::get_lowest_layer(stream_).socket();
      sock.shutdown(tcp::socket::shutdown_both, ec);
      sock.close(ec);
      return;
    }
    if (r.neverAnswer) {
      // Holding the session in a timer that only the server's stop ends.
      timer_.expires_at(net::steady_timer::time_point::max());
      timer_.async_wait([self = shared_from_this()](beast::error_code) {});
      return;
    }
    if (r.delay.count() > 0 && r.delayClock) {
      // The session waits on a timer that never fires by itself (it keeps the session alive
      // until the server stops); the clock's timer posts the answer to the server thread.
      std::shared_ptr<Clock> clock = std::move(r.delayClock);
      auto delay = r.delay;
      r.delay = std::chrono::milliseconds(0);
      pending_ = std::move(r);
      timer_.expires_at(net::steady_timer::time_point::max());
      timer_.async_wait([self = shared_from_this()](beast::error_code) {});
      std::weak_ptr<HttpSession> weak = weak_from_this();
      clockTimer_ = clock->AfterFunc(delay, [poster = server_->poster, weak] {
        poster->post([weak] {
          auto self = weak.lock();
          if (!self || !self->pending_) return;
          ServerResponse ready = std::move(*self->pending_);
          self->pending_.reset();
          self->timer_.cancel();
          self->answer(std::move(ready));
        });
      });
      return;
    }
    if (r.delay.count() > 0) {
      timer_.expires_after(r.delay);
      timer_.async_wait(
          [self = shared_from_this(), r = std::move(r)](beast::error_code ec) mutable {
            if (ec) return;
            r.delay = std::chrono::milliseconds(0);
            self->answer(std::move(r));
          });
      return;
    }
    res_ = {};
    res_.version(11);
    res_.result(static_cast<unsigned>(r.status));
    for (auto& h : r.headers) res_.insert(h.name, h.value);
    res_.body() = std::move(r.body);
    res_.keep_alive(keepAlive_ && !r.closeAfter);
    res_.prepare_payload();
    if (r.contentLength) res_.content_length(*r.contentLength);
    http::async_write(stream_, res_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return;
      if (self->res_.keep_alive()) {
        self->doRead();
        return;
      }
      self->stream_.async_shutdown([self](beast::error_code) {
        beast::error_code ignored;
        beast::get_lowest_layer(self->stream_).socket().close(ignored);
      });
    });
  }

  TlsServer::Impl* server_;
  ssl::stream<beast::tcp_stream> stream_;
  net::steady_timer timer_;
  std::optional<ServerResponse> pending_;  // an answer waiting for its clock timer
  std::unique_ptr<Timer> clockTimer_;
  uint64_t id_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  http::response<http::string_body> res_;
  bool keepAlive_ = true;
};

void TlsServer::Impl::accept() {
  acceptor->async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (ec) return;
    uint64_t id;
    {
      std::lock_guard lock(mu);
      id = ++connections;
    }
    beast::error_code ignored;
    // Small answers after the TLS session tickets would otherwise wait for a delayed ACK.
    socket.set_option(tcp::no_delay(true), ignored);
    std::make_shared<HttpSession>(this, std::move(socket), id)->run();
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
    s.tls.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                      ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
    s.tls.use_certificate_chain(net::buffer(s.options.certificate.certPem));
    s.tls.use_private_key(net::buffer(s.options.certificate.keyPem), ssl::context::pem);
    s.acceptor.emplace(*s.ioc, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
    s.port = s.acceptor->local_endpoint().port();
  } catch (const std::exception& e) {
    fatal(e.what());
  }
  s.poster->ioc = s.ioc.get();
  s.accept();
  s.thread = std::thread([&s] { s.ioc->run(); });
  return server;
}

TlsServer::~TlsServer() { Stop(); }

void TlsServer::Stop() {
  Impl& s = *impl_;
  {
    std::lock_guard lock(s.mu);
    if (s.stopped) return;
    s.stopped = true;
  }
  {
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
  if (!impl_->changed.wait_for(lock, limit, [&] { return impl_->peers.size() >= n; })) {
    return nullptr;
  }
  return impl_->peers[n - 1];
}

uint16_t UnusedLocalPort() {
  net::io_context ioc;
  tcp::acceptor a(ioc, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
  uint16_t port = a.local_endpoint().port();
  a.close();
  return port;
}

}  // namespace mq::testing
