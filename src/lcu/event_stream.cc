/*
 * Opens an authenticated WebSocket to the local client, subscribes, and passes text messages to a
 * handler until reading fails. watchTopics does the connection work and knows nothing of event
 * contents. The watchers supply handlers that run a message through the filters, remember the last
 * non-empty result and call back only when it changes. That memory lives in the watcher call, so a
 * new call starts afresh and reports the first valid event again.
 */
#include "lcu/event_stream.h"

#include <fmt/format.h>

#include "base/base64.h"
#include "base/http_client.h"
#include "base/websocket_client.h"
#include "diagnostics/request_metrics.h"
#include "lcu/event_filters.h"

namespace mq::lcu {
namespace {

constexpr Duration kOpenTimeout = std::chrono::seconds(5);
constexpr Duration kSubscribeTimeout = std::chrono::seconds(3);

Error endError(std::string_view text) { return NewError(std::string(text)); }

}  // namespace

// Returns an error on every path, even after a normal stream, so the caller tells the outcomes
// apart by text. Once the socket is open, each exit closes it first.
Status watchTopics(const Context& ctx, const Client& client, const std::vector<std::string>& topics,
                   std::string_view category, size_t limit, const MessageHandler& notify) {
  if (!client.HTTP) return endError(kStreamOpenFailed);
  // The handshake uses the local API's own trust anchor and the same Basic credentials; the
  // WebSocket client never follows a redirect, so a 3xx answer fails the upgrade.
  WebSocketOptions options;
  options.trust = client.HTTP->options().trust;
  options.handshakeHeaders.Set("Authorization",
                               "Basic " + Base64Encode("riot:" + client.Cred.Password));
  options.readLimit = limit;
  const std::string url = fmt::format("wss://127.0.0.1:{}/", client.Cred.Port);

  const auto& clock = ctx.clock();
  const MonoTime start = clock->Monotonic();
  // The five seconds cover only Open; subscribing has its own limit and reading has none.
  Result<std::unique_ptr<WebSocketClient>> opened = [&] {
    CancelableContext openCtx = WithTimeout(ctx, kOpenTimeout);
    auto r = WebSocketClient::Open(openCtx.ctx, url, options);
    openCtx.cancel();
    return r;
  }();
  // 101 is the HTTP status of a successful upgrade. A refusal records the server's own status,
  // such as 401, and an opening that timed out unanswered records 0.
  const int status = opened.ok() ? 101 : HandshakeStatus(opened.error());
  diagnostics::Default().Record(category, clock->Monotonic() - start, status, !opened.ok());
  if (!opened.ok()) return endError(kStreamOpenFailed);
  std::unique_ptr<WebSocketClient> ws = std::move(*opened);
  ws->SetReadLimit(limit);

  {
    // One deadline for all topics together: with two topics, a first send that takes two seconds
    // leaves one for the second.
    CancelableContext subCtx = WithTimeout(ctx, kSubscribeTimeout);
    for (const std::string& topic : topics) {
      // The topic goes in unescaped: the names are our own constants.
      Status s = ws->SendText(subCtx.ctx, "[5,\"" + topic + "\"]");
      if (!s.ok()) {
        subCtx.cancel();
        ws->Close();
        return endError(kStreamSubscribeFailed);
      }
    }
    subCtx.cancel();
  }

  for (;;) {
    // Read waits under ctx without a time limit of its own, as events may be far apart. Cancelling
    // ctx, a peer's close and an oversized message all leave the loop here.
    Result<WebSocketMessage> msg = ws->Read(ctx);
    if (!msg.ok()) break;
    if (!msg->text) continue;
    notify(msg->data);
  }
  ws->Close();
  return endError(kStreamEnded);
}

Status watchPhaseAndTopics(const Context& ctx, const Client& client,
                           const std::vector<std::string>& extra, const PhaseCallback& onPhase,
                           const NotifyCallback& onLobby) {
  std::vector<std::string> topics{std::string(kPhaseTopic)};
  topics.insert(topics.end(), extra.begin(), extra.end());
  // Both are captured by reference, which holds because watchTopics returns only after its last
  // notify.
  std::string lastPhase;
  std::string lastLobby;
  return watchTopics(ctx, client, topics, "/phase-events", kEventReadLimit,
                     [&](std::string_view message) {
                       auto envelope = decodeEnvelope(message);
                       std::string phase = parsePhaseEvent(envelope);
                       // An empty phase does not touch lastPhase: Lobby, garbage, Lobby calls back
                       // once.
                       if (!phase.empty() && phase != lastPhase) {
                         lastPhase = phase;
                         if (onPhase) onPhase(phase);
                       }
                       if (!onLobby) return;
                       std::string sig = lobbyEventSignature(envelope);
                       if (!sig.empty() && sig != lastLobby) {
                         lastLobby = std::move(sig);
                         onLobby();
                       }
                     });
}

Status WatchPhase(const Context& ctx, const Client& client, const PhaseCallback& onPhase) {
  return watchPhaseAndTopics(ctx, client, {}, onPhase, nullptr);
}

Status WatchSession(const Context& ctx, const Client& client, const PhaseCallback& onPhase,
                    const NotifyCallback& onLobby) {
  return watchPhaseAndTopics(ctx, client, {std::string(kLobbyTopic)}, onPhase, onLobby);
}

Status WatchChampSelect(const Context& ctx, const Client& client, const NotifyCallback& notify) {
  std::string last;
  return watchTopics(ctx, client, {std::string(kChampSelectTopic)}, "/champ-select-events",
                     kEventReadLimit, [&](std::string_view message) {
                       std::string sig = champSelectSignature(message);
                       if (!sig.empty() && sig != last) {
                         last = std::move(sig);
                         if (notify) notify();
                       }
                     });
}

}  // namespace mq::lcu
