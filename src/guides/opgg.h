// OPgg: the guide source. Guides of the modes "ranked", "flex" and "aram" come from the guide
// service's tool endpoint: JSON-RPC 2.0 over HTTPS POST ("initialize", then
// "notifications/initialized", then "tools/call" of "lol_get_champion_analysis" or, with a lane
// opponent, "lol_get_lane_matchup_guide"). Replies are read as JSON or as an event stream.
//
// The tool session (its Mcp-Session-Id and the negotiated Mcp-Protocol-Version) is reused for
// 15 minutes from its initialisation; a "tools/call" answered 400, 404 or 410 drops it and is
// retried once on a new session. Every request has its own 5 s limit on the context's clock
// inside the caller's deadline, follows no redirect, and reads at most 2 MiB. Header values
// from the service are checked for length and control characters before they are sent back.
// Certificates are always verified, against the configured anchor only.
//
// Thread-safety: Fetch may be called from any number of tasks at once. Tool-route fetches run
// one at a time (the session lock is held for the whole route, and a waiting fetch gives up
// when its context ends); nothing else is shared between fetches but the HTTP client.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/context.h"
#include "base/http_client.h"
#include "base/result.h"
#include "guides/addresses.h"
#include "guides/loose.h"
#include "guides/model.h"
#include "guides/page_routes.h"

namespace mq::guides {

inline constexpr std::string_view kErrQueryRefused = "当前模式或英雄暂无已核验攻略";
inline constexpr std::string_view kErrRequestInvalid = "攻略请求无效";
inline constexpr std::string_view kErrReplyTooLarge = "攻略响应超出限制";
inline constexpr std::string_view kErrEventStream = "攻略事件响应不可用";
inline constexpr std::string_view kErrNoGuide = "OP.GG 未返回可用攻略";
inline constexpr std::string_view kErrProtocol = "攻略服务协议不可用";

inline constexpr std::string_view kProtocolVersion = "2024-11-05";
inline constexpr size_t kMaxReplyBytes = 2 * 1024 * 1024;
inline constexpr size_t kMaxSessionIdBytes = 4095;
inline constexpr Duration kRequestTimeout = std::chrono::seconds(5);
inline constexpr Duration kSessionLifetime = std::chrono::minutes(15);

struct OPggOptions {
  std::string endpoint = std::string(DefaultToolEndpoint());  // https, path "/mcp"
  std::string siteOrigin = std::string(DefaultSiteOrigin());
  std::string projectPage = std::string(DefaultProjectPage());  // quoted in the pages' User-Agent
  TrustAnchor trust = TrustAnchor::System();
  std::shared_ptr<Clock> clock = RealClock();  // session expiry and guide times
};

class OPgg {
 public:
  // Fails when the endpoint is not an https URL with the path "/mcp" or the client cannot be
  // built.
  static Result<std::unique_ptr<OPgg>> Create(OPggOptions options = {});
  ~OPgg();
  OPgg(const OPgg&) = delete;
  OPgg& operator=(const OPgg&) = delete;

  // The guide for `q`. A query that fails ValidQuery is refused before any request.
  Result<Guide> Fetch(const Context& ctx, const Query& q);
  // As Fetch; `publish` may receive a partial guide, on the calling task, in the two-page
  // modes.
  Result<Guide> FetchProgressive(const Context& ctx, const Query& q,
                                 const std::function<void(const Guide&)>& publish);

  struct PassKey {};
  OPgg(PassKey, OPggOptions options, std::unique_ptr<HttpClient> http);

 private:
  // One owner at a time; a waiter gives up when its context ends.
  class SessionLock {
   public:
    Status Lock(const Context& ctx);
    void Unlock();

   private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool held_ = false;
  };

  Result<Guide> toolRoute(const Context& ctx, const Query& q);
  // The public-page routes ("aram-mayhem", "arena", "urf", "nexus-blitz"); no session lock.
  PublicPages pages() const;
  // Makes sure a live session is in session_, initialising a new one when needed.
  Status sessionHeadersLocked(const Context& ctx);
  Result<Loose> callToolLocked(const Context& ctx, HttpHeaders& headers, const Query& q);
  Result<Loose> rpc(const Context& ctx, HttpHeaders& headers, int id, std::string_view method,
                    const std::optional<nlohmann::json>& params);
  Result<Loose> exchange(const Context& ctx, HttpHeaders& headers, int id, std::string_view method,
                         const std::optional<nlohmann::json>& params);

  OPggOptions options_;
  std::unique_ptr<HttpClient> http_;
  SessionLock sessionMu_;
  // Guarded by sessionMu_.
  std::optional<HttpHeaders> session_;
  MonoTime sessionExpiry_{};
};

// True when the error carries HTTP status 400, 404 or 410: the service dropped the session.
bool SessionExpired(const Error& err);

// A header value the service sent that may be sent back: 1 to `maxBytes` bytes, no control
// characters.
bool SafeHeaderValue(std::string_view value, size_t maxBytes = kMaxSessionIdBytes);

}  // namespace mq::guides
