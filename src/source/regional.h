// Regional: the source's access to the game operator's regional match-history service.
//
// The origin is never taken from outside text: it is built from the platform id the client
// reports (a capital letter and 1 to 11 capitals or digits) and the configured host suffix, and
// the client's configured endpoint must name exactly that origin. Certificates are verified
// against the configured anchor (the system store in the product), redirects are never
// followed, and a body over 8 MiB is refused before it is parsed.
//
// Every request carries a bearer token the local client issues, of one of two kinds (history,
// league). Tokens are cached for 120 s and taken one at a time per kind through a lane, so
// concurrent reads never fetch the same token twice; a 401 or 403 forgets the token it was
// sent with, so the next read fetches a new one. Tokens never appear in a log line, an error
// text or a metric.
//
// The identity epoch rises with every Reset (an account or connection change): every session
// taken before is stale from then on, its requests are not sent or their answers are dropped,
// so nothing read with an old token is stored.
//
// History pages are read twenty games at a time, cached for 15 s (deeper pages only: a first
// page always goes to the service and moves the history head), and concurrent reads of one page
// of one player in one epoch share one load, so an old page is refreshed one read at a time.
//
// Thread-safety: every member is safe from any thread. mu_ guards the regional state and is
// never held across a request; lanes and gate slots are taken before it, never while holding it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/channels.h"
#include "base/http_client.h"
#include "base/shared_flight.h"
#include "lcu/client.h"
#include "source/service_gate.h"
#include "source/sgp_pages.h"

namespace mq::source {

// The client's token for the league-session reads (the regional ranked reads and the groups).
inline constexpr std::string_view kLeagueTokenPath = "/lol-league-session/v1/league-session-token";

// The operator's regional host suffix of the product build.
std::string_view DefaultRegionalHostSuffix();

inline constexpr int kSGPPort = 21019;
inline constexpr size_t kSGPMaxBody = 8 * 1024 * 1024;
inline constexpr size_t kSGPMaxToken = 32768;
inline constexpr Duration kSGPTokenLifetime = std::chrono::seconds(120);
inline constexpr Duration kSGPRequestTimeout = std::chrono::seconds(9);
inline constexpr Duration kSharedPageLoadLimit = std::chrono::seconds(8);
inline constexpr int kSGPBrowseLimit = 980;

inline constexpr std::string_view kSGPCategoryHistory = "/sgp-history";
inline constexpr std::string_view kSGPCategoryRank = "/sgp-rank";
inline constexpr std::string_view kSGPCategoryDetail = "/sgp-detail";
inline constexpr std::string_view kSGPCategoryTimeline = "/sgp-timeline";

inline constexpr std::string_view kErrSGPPageOverflow = "战绩服务返回超出请求的页范围";

struct RegionalOptions {
  std::string hostSuffix{DefaultRegionalHostSuffix()};
  TrustAnchor trust = TrustAnchor::System();
  std::vector<ConnectTo> connectTo;  // tests reach the simulated service through it
};

// A platform id the origin may be built from.
bool validPlatform(std::string_view platform);
// The origin for `platform` when `configured` names it (optionally with one trailing "/").
Result<std::string> trustedSGPOrigin(std::string_view platform, std::string_view configured,
                                     std::string_view hostSuffix);
// The token in a token body of its kind; "NotLoggedIn" when it is not a usable token.
Result<std::string> parseSGPToken(std::string_view body, bool league);

struct SGPState;

// The answer of one authorised regional GET.
struct AuthorizedAnswer {
  Error err;
  std::string body;
  int status = 0;
};

// The authorised GET itself, through `gate`. `check` runs once the gate admits the request,
// before anything is sent; its failure is the answer. The token goes only into the
// Authorization header: errors and metrics never see it.
AuthorizedAnswer getAuthorizedChecked(const Context& ctx, HttpClient& http,
                                      const std::string& origin, std::string_view path,
                                      const std::string& token, std::string_view category,
                                      ServiceGate& gate, const std::function<Status()>& check);

// What one request works with, copied out of the regional state.
struct SGPSession {
  std::shared_ptr<SGPState> client;
  uint64_t epoch = 0;
  std::string origin;
  std::string platform;
  std::string token;
  bool league = false;
};

// A regional game record and the platform it was read for.
struct SGPGameData {
  std::string body;
  std::string platform;
};

class Regional {
 public:
  Regional(lcu::Client client, RegionalOptions options);
  ~Regional();
  Regional(const Regional&) = delete;
  Regional& operator=(const Regional&) = delete;

  ServiceGates& gates() { return gates_; }
  uint64_t epoch() const;

  // The origin and the platform as reported.
  Result<std::pair<std::string, std::string>> fetchSGPOrigin(const Context& ctx);
  Result<std::string> fetchSGPToken(const Context& ctx, bool league);
  Result<SGPSession> sgpSession(const Context& ctx, bool league, ServiceGate& gate);
  Result<std::string> getSGPAuthorized(const Context& ctx, const SGPSession& session,
                                       std::string_view path, std::string_view category,
                                       ServiceGate& gate);

  // History pages (queue 0: mixed).
  Result<core::HistoryPage> loadSGPQueuePage(const Context& ctx, std::string_view puuid, int offset,
                                             int queue, bool requireVerified);
  Result<core::HistoryPage> sgpSummaryPage(const Context& ctx, std::string_view puuid, int offset);
  Result<core::HistoryPage> sgpHistoryPage(const Context& ctx, std::string_view puuid, int offset);

  // One game record: kind "SUMMARY" or "DETAILS".
  Result<SGPGameData> sgpGameData(const Context& ctx, int64_t gameId, std::string_view kind,
                                  std::string_view category);

  // A new HTTP client made like the shared one (for a read that keeps no regional state).
  Result<std::shared_ptr<HttpClient>> newHttpClient() const;

  // Verified queues of the current platform.
  bool queueVerified(int queue) const;
  // One tagged page of a verified queue, shared between concurrent readers of one epoch.
  Result<core::HistoryPage> sharedQueuePage(const Context& ctx, std::string_view puuid, int queue,
                                            int offset);
  // Starts a check of `queue` for `puuid`: the queue loses its mark and the player's cached
  // pages are dropped, so the check reads fresh ones. Returns the epoch the check runs in.
  uint64_t startQueueAudit(std::string_view puuid, int queue);
  // The platform of the regional state ("" when there is none).
  std::string currentPlatform() const;
  // Marks `queue` verified for `platform` unless the epoch, the platform or the context changed.
  bool markQueueVerified(const Context& ctx, uint64_t epoch, const std::string& platform,
                         int queue);

  // Forgets origin, tokens, pages, heads and verified queues, resets the gates and abandons
  // shared loads; every session taken before is stale.
  void Reset();

  // For tests: the number of pages cached and heads kept.
  size_t CachedPages() const;
  size_t Heads() const;

 private:
  bool sessionValidLocked(const SGPSession& s) const;
  void applyOriginLocked(const std::string& origin, const std::string& platform);
  Result<core::HistoryPage> queueContractFailure(const SGPSession& s, int queue, Error err);
  bool validQueuePage(const std::string& path, const core::HistoryPage& page, int queue);

  const lcu::Client client_;
  const RegionalOptions options_;

  mutable std::mutex mu_;
  std::shared_ptr<SGPState> sgp_;                  // guarded by mu_; created on first use
  uint64_t epoch_ = 0;                             // guarded by mu_
  std::map<std::string, std::set<int>> verified_;  // guarded by mu_; by platform

  Semaphore historyAuth_{1};
  Semaphore rankAuth_{1};
  ServiceGates gates_;
  // Declared last: its destructor waits for the loads, which use the members above.
  SharedFlight<std::string, core::HistoryPage> pageReads_{kSharedPageLoadLimit};
};

}  // namespace mq::source
