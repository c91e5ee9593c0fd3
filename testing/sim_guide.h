// SimGuide: the simulated tool endpoint of the guide service. JSON-RPC 2.0 over HTTPS POST at
// /mcp: "initialize" opens a session (its id in the Mcp-Session-Id reply header),
// "notifications/initialized" completes it, and "tools/call" answers the two guide tools with
// a guide made up from the arguments. Every call after "initialize" must carry the session id
// (missing: 400; unknown or dropped: 404) and the negotiated Mcp-Protocol-Version (else 400).
// Replies come as JSON or as an event stream, and the guide data as structured content, as a
// JSON text item or as a compact-format text item.
//
// Thread-safety: every member is safe from any thread; the handler runs on the server thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "testing/tls_server.h"

namespace mq::testing {

enum class SimGuideReply { kJson, kEventStream };
enum class SimGuideContent { kStructured, kJsonText, kCompactText };

class SimGuide {
 public:
  static std::unique_ptr<SimGuide> Start();

  // "https://127.0.0.1:<port>/mcp"
  std::string Endpoint() const { return server_->Origin() + "/mcp"; }
  TlsServer& server() { return *server_; }

  void SetReply(SimGuideReply reply);
  void SetContent(SimGuideContent content);
  // The protocol version named in answers to "initialize" (default "2024-11-05").
  void SetProtocolVersion(std::string version);
  // The session id the next "initialize" answers with, instead of a fresh one.
  void SetNextSessionId(std::string id);
  // Forgets every session, as a restarted service would: later calls get 404.
  void DropSessions();
  // Consulted first for every JSON-RPC request with its method; an answer replaces the normal
  // one (faults: a status, a delay, silence, a body of any kind).
  using Hook = std::function<std::optional<ServerResponse>(const std::string& method,
                                                           const ServerRequest& request)>;
  void SetHook(Hook hook);

  // The methods received, in order (requests refused before the method is known are absent).
  std::vector<std::string> Methods() const;
  // The params of every "tools/call" received, in order.
  std::vector<nlohmann::json> ToolCalls() const;

  // The guide data the service answers for a tool call's params, or null for an unknown
  // champion.
  static nlohmann::json GuideData(const nlohmann::json& params);
  // `v` in the compact text format: one schema per distinct list of object keys.
  static std::string EncodeCompact(const nlohmann::json& v);

  struct PassKey {};
  explicit SimGuide(PassKey);

 private:
  ServerResponse handle(const ServerRequest& req);
  ServerResponse reply(const nlohmann::json& id, nlohmann::json result,
                       std::optional<std::string> sessionId = std::nullopt);

  mutable std::mutex mu_;
  SimGuideReply reply_ = SimGuideReply::kJson;
  SimGuideContent content_ = SimGuideContent::kStructured;
  std::string protocolVersion_ = "2024-11-05";
  std::optional<std::string> nextSessionId_;
  uint64_t sessionCounter_ = 0;
  std::set<std::string> sessions_;     // opened by "initialize"
  std::set<std::string> initialized_;  // completed by the notification
  Hook hook_;
  std::vector<std::string> methods_;
  std::vector<nlohmann::json> toolCalls_;
  std::unique_ptr<TlsServer> server_;
};

}  // namespace mq::testing
