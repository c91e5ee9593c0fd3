// The test TLS server's HTTP sessions: TLS handshake, requests read and answered (at once,
// after a delay on a clock, never, or by dropping the connection), and WebSocket upgrades.
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <optional>

#include "testing/tls_server_internal.h"

namespace mq::testing {

namespace websocket = beast::websocket;

namespace {

// Copies every part into owned strings, because the parsed message hands out views into its own
// storage and the record outlives it.
ServerRequest recordOf(const http::request<http::string_body>& req, uint64_t connection) {
  ServerRequest r;
  r.method = std::string(req.method_string());
  r.target = std::string(req.target());
  size_t q = r.target.find('?');
  // For "/a?x=1" q is 2, giving path "/a" and query "x=1". Without a "?" q is npos, so substr
  // takes the whole target and the query stays empty.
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

// Serves one connection, one request at a time: doRead leads to onRequest, then answer, which
// returns to doRead while the connection is kept alive. Each pending handler holds a shared
// pointer to the session, so when a step fails and starts no new operation, the session is
// destroyed and its socket closes.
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
    // A parser handles a single message, so each request gets a new one. The buffer is kept, as it
    // may already hold the first bytes of the next request. A body over the limit fails the read
    // and ends the session without an answer.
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
    // Recording comes before dispatch, so requests that are then dropped or never answered still
    // count.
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
      // The route is copied so that its callbacks run without the lock and a replacement made
      // meanwhile does not affect this upgrade.
      std::lock_guard lock(server_->mu);
      auto it = server_->wsRoutes.find(rec.path);
      if (it != server_->wsRoutes.end()) {
        route = it->second;
        found = true;
      }
    }
    // Any refusal below is written as a normal answer, after which the connection closes.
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
    StartWebSocketSession(server_, std::move(stream_), std::move(route), rec, std::move(req));
  }

  // Faults are tested in a fixed order: drop, silence, delay. A delayed answer comes through here
  // twice, the second time with its delay set to zero, and is then written.
  void answer(ServerResponse r) {
    if (r.dropConnection) {
      beast::error_code ec;
      auto& sock = beast::get_lowest_layer(stream_).socket();
      // Closes the TCP socket beneath the TLS layer, so the client gets no TLS closing message.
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
      // The clock has been moved out of the answer, so a delay left in place would start a second
      // wait in real time when the answer resumes.
      r.delay = std::chrono::milliseconds(0);
      pending_ = std::move(r);
      timer_.expires_at(net::steady_timer::time_point::max());
      timer_.async_wait([self = shared_from_this()](beast::error_code) {});
      // The session owns the clock timer, so a strong pointer in its callback would form a cycle
      // and could keep the session alive after the server has stopped.
      std::weak_ptr<HttpSession> weak = weak_from_this();
      clockTimer_ = clock->AfterFunc(delay, [poster = server_->poster, weak] {
        poster->post([weak] {
          auto self = weak.lock();
          if (!self || !self->pending_) return;
          ServerResponse ready = std::move(*self->pending_);
          self->pending_.reset();
          // Cancelling releases the reference held by the parked wait; the local self keeps the
          // session alive through the answer.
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
    // The response is a member because the asynchronous write needs it until completion. Resetting
    // it clears the fields of the previous answer on a reused connection.
    res_ = {};
    res_.version(11);
    res_.result(static_cast<unsigned>(r.status));
    for (auto& h : r.headers) res_.insert(h.name, h.value);
    res_.body() = std::move(r.body);
    res_.keep_alive(keepAlive_ && !r.closeAfter);
    res_.prepare_payload();
    // Must follow prepare_payload, which sets the length from the body. A 5-byte body announced as
    // 10 leaves the client waiting for 5 more bytes.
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
  // Declared before the timer, whose initializer takes its executor from this stream.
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

}  // namespace

// The session must already be owned by a shared pointer when run calls shared_from_this; after
// that the handshake handler keeps it alive.
void StartHttpSession(TlsServer::Impl* server, tcp::socket socket, uint64_t id) {
  std::make_shared<HttpSession>(server, std::move(socket), id)->run();
}

}  // namespace mq::testing
