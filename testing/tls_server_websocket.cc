// The test TLS server's WebSocket sessions and the thread-safe peer handles tests drive them
// through.
#include <boost/beast/websocket.hpp>
// Asio's ssl::stream, not beast::ssl_stream: the latter's async teardown is ambiguous for
// clang 16 in Boost 1.81.
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "testing/tls_server_internal.h"

namespace mq::testing {

namespace websocket = beast::websocket;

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

void StartWebSocketSession(TlsServer::Impl* server, ssl::stream<beast::tcp_stream>&& stream,
                           WebSocketRoute route, const ServerRequest& rec,
                           http::request<http::string_body> req) {
  auto peer = std::make_shared<PeerHandle>(server->ioc.get(), rec);
  auto session = std::make_shared<WsSession>(server, std::move(stream), std::move(route), peer);
  peer->attach(session);
  session->run(std::move(req));
}

}  // namespace mq::testing
