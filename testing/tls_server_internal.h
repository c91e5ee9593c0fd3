// Internals of the test TLS server shared by its files: the server's state, the WebSocket
// peer handle and the session entry points. Beast is heavy to compile, so the HTTP and the
// WebSocket sessions live in files of their own and build side by side.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "testing/tls_server.h"

namespace mq::testing {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

[[noreturn]] void TlsServerFatal(const std::string& what);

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

// Serves one accepted connection: TLS, then HTTP requests until it closes or upgrades.
void StartHttpSession(TlsServer::Impl* server, tcp::socket socket, uint64_t id);

// Takes over an upgraded connection as a WebSocket session and completes its handshake.
void StartWebSocketSession(TlsServer::Impl* server, ssl::stream<beast::tcp_stream>&& stream,
                           WebSocketRoute route, const ServerRequest& rec,
                           http::request<http::string_body> req);

}  // namespace mq::testing
