/*
 * Reads history pages and game data from the regional service, and lends its sessions to other
 * reads such as ranks. sgpSession gets origin and token through the local client, getSGPAuthorized
 * sends a request with them, and loadSGPQueuePage parses, checks and caches the answer. Tokens,
 * origin, page store, verified queues and the epoch share mu_, which is released during requests.
 * Work that ran without the lock must therefore check its session or epoch again before it stores
 * anything. Reset raises the epoch, which makes all earlier sessions stale.
 */
#include "source/regional.h"

#include <algorithm>
#include <unordered_set>

#include "apperrors/apperrors.h"
#include "apperrors/failures.h"
#include "base/json_read.h"
#include "base/text.h"
#include "base/url.h"
#include "core/sgp_parser.h"
#include "diagnostics/request_metrics.h"
#include "diagnostics/response_latency.h"

#ifndef MQ_REGIONAL_HOST_SUFFIX
// Used when the build defines no suffix. It begins with a dot because trustedSGPOrigin appends it
// directly to the platform name.
#define MQ_REGIONAL_HOST_SUFFIX ".regional.invalid"
#endif

namespace mq::source {

namespace ae = apperrors;

// The regional state of one source. Every field is guarded by the owning Regional's mu_;
// the HTTP client is made once with the state and used without a lock.
struct SGPState {
  std::shared_ptr<HttpClient> http;
  std::string origin;
  // Upper case, as the client reports it. It is also the key under which verified queues are kept.
  std::string platform;
  std::string token;
  WallTime expires{};
  // League requests use a token of their own, with its own expiry, so either can be renewed
  // without touching the other.
  std::string leagueToken;
  WallTime leagueExpires{};
  SGPPageStore store;

  // Clears tokens and expiry times but leaves origin, platform and pages, which the callers handle
  // themselves.
  void forgetTokens() {
    token.clear();
    leagueToken.clear();
    expires = WallTime{};
    leagueExpires = WallTime{};
  }
};

namespace {

constexpr std::string_view kAuthorizationPath = "/lol-rso-auth/v1/authorization";
constexpr std::string_view kServiceEndpointPath =
    "/lol-platform-config/v1/namespaces/PlayerPreferences/ServiceEndpoint";
constexpr std::string_view kHistoryTokenPath = "/entitlements/v1/token";
constexpr std::string_view kGamePathPrefix = "/match-history-query/v1/products/lol/";

// Takes the token lane; the caller releases it.
Status acquireLane(const Context& ctx, Semaphore& lane) {
  if (Status s = lane.Acquire(ctx); !s.ok()) {
    return ae::Request(ctx, s.error(), ae::kServiceClient);
  }
  // The context may have ended by the time the lane was granted. The caller does not release after
  // an error, so the lane is given back here; otherwise it would stay taken.
  if (ctx.Done()) {
    lane.Release();
    return ae::Request(ctx, ctx.Err(), ae::kServiceClient);
  }
  return {};
}

// Gives the lane back on every return path. Create it only after acquireLane succeeded. Copying is
// forbidden, as two holders would release the lane twice.
class LaneHold {
 public:
  explicit LaneHold(Semaphore& lane) : lane_(lane) {}
  ~LaneHold() { lane_.Release(); }
  LaneHold(const LaneHold&) = delete;
  LaneHold& operator=(const LaneHold&) = delete;

 private:
  Semaphore& lane_;
};

}  // namespace

// Sends one request through the gate: wait for a slot, run the check, send, then report the
// outcome to the gate and the metrics. The answer carries status, body and error together, so the
// caller can react to a 401 even though it also has an error.
AuthorizedAnswer getAuthorizedChecked(const Context& ctx, HttpClient& http,
                                      const std::string& origin, std::string_view path,
                                      const std::string& token, std::string_view category,
                                      ServiceGate& gate, const std::function<Status()>& check) {
  const std::shared_ptr<Clock>& clock = ctx.clock();
  AuthorizedAnswer out;
  const MonoTime queued = clock->Monotonic();
  // Giving up in the queue is not recorded as a request, since nothing was sent.
  if (Status s = gate.Acquire(ctx); !s.ok()) {
    out.err = s.error();
    out.status = ae::Status(out.err);
    return out;
  }
  GateSlot slot(&gate);
  const MonoTime started = clock->Monotonic();
  diagnostics::ResponseStage(ctx, "queue", started - queued);
  // Noted before sending and handed back with the outcome, so the gate can tell which of its
  // states the answer belongs to.
  const ServiceVersion version = gate.Version();
  // Runs after the wait because the session may have gone stale in the queue. A failed check sends
  // nothing and does not count against the service.
  if (check) {
    if (Status s = check(); !s.ok()) {
      out.err = s.error();
      return out;
    }
  }

  // Reads out by reference, so status and error must be set before it is called.
  auto finish = [&] {
    diagnostics::Default().Record(category, clock->Monotonic() - started, out.status,
                                  static_cast<bool>(out.err));
    if (out.err) ae::Failures().Record(ae::kServiceData, out.err);
  };
  // A bad origin or path is not the service's failure, so it is recorded without telling the gate.
  if (origin.empty() || path.empty() || path.front() != '/') {
    out.err = ae::New(ae::kInvalidResponse);
    finish();
    return out;
  }
  HttpRequest req;
  req.url = origin + std::string(path);
  req.headers.Set("Authorization", "Bearer " + token);
  req.headers.Set("Accept", "application/json");
  req.bodyCap = kSGPMaxBody;
  Result<HttpResponse> resp = http.Do(ctx, req);
  if (!resp.ok()) {
    out.err =
        gate.FailedFor(version, ae::Request(ctx, resp.error(), ae::kServiceData), "", clock->Now());
    finish();
    return out;
  }
  out.status = resp->status;
  if (resp->status == 200) {
    // Only a complete 200 clears the gate's earlier failures.
    if (!resp->truncated) {
      gate.ClearFor(version);
      out.body = std::move(resp->body);
    } else if (ctx.Done()) {
      out.err =
          gate.FailedFor(version, ae::Normalize(ctx.Err(), ae::kInvalidResponse), "", clock->Now());
    } else {
      // Too long to be a document of this service; not the service's trouble.
      out.err = ae::New(ae::kInvalidResponse);
    }
    finish();
    return out;
  }
  // Every other status, redirects included, counts as a failure. Retry-After is passed on, or an
  // empty text when the header is absent.
  out.err = gate.FailedFor(version, ae::HTTP(ae::kServiceData, resp->status),
                           resp->headers.Get("Retry-After").value_or(""), clock->Now());
  finish();
  return out;
}

std::string_view DefaultRegionalHostSuffix() { return MQ_REGIONAL_HOST_SUFFIX; }

// Accepts 2 to 12 characters, a capital letter first, then capitals or digits: "AB1" passes, "ab1"
// and "1AB" do not. Dots, slashes and colons are thereby kept out of the host name built from it.
bool validPlatform(std::string_view platform) {
  if (platform.size() < 2 || platform.size() > 12) return false;
  if (platform[0] < 'A' || platform[0] > 'Z') return false;
  return std::all_of(platform.begin() + 1, platform.end(),
                     [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

// Builds the only acceptable origin from the platform and compares the configured one with it, so
// a token is not sent to any other host. For "AB1" the host is "ab1" followed by the suffix, and
// the port is fixed.
Result<std::string> trustedSGPOrigin(std::string_view platform, std::string_view configured,
                                     std::string_view hostSuffix) {
  if (!validPlatform(platform)) return ae::New(ae::kUnsupported);
  std::string expected = "https://";
  for (char c : platform) expected += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  expected += hostSuffix;
  expected += ":" + std::to_string(kSGPPort);
  // One trailing slash is tolerated, but the built form without it is returned, since request
  // paths begin with their own slash.
  if (configured != expected && configured != expected + "/") return ae::New(ae::kUnsupported);
  return expected;
}

// The league token comes as a bare JSON string, the history token as "accessToken" in an object.
// Whatever can't be used is answered as not logged in.
Result<std::string> parseSGPToken(std::string_view body, bool league) {
  Result<json::Value> doc = json::Parse(body);
  std::string token;
  bool decoded = false;
  if (doc.ok()) {
    if (league) {
      decoded = doc->is_string();
      if (decoded) token = doc->get<std::string>();
    } else {
      decoded = doc->is_object() && json::Read(*doc, "accessToken", token).ok();
    }
  }
  // A line break would end the Authorization header early and let the rest pass as another header.
  // Trimming serves only the test for blank text; the token is returned unchanged.
  if (!decoded || TrimSpace(token).empty() || token.size() > kSGPMaxToken ||
      token.find_first_of("\r\n") != std::string::npos) {
    return ae::New(ae::kNotLoggedIn);
  }
  return token;
}

// --- Regional ---

Regional::Regional(lcu::Client client, RegionalOptions options)
    : client_(std::move(client)), options_(std::move(options)) {}

Regional::~Regional() = default;

// The value may be out of date as soon as the lock is released, so compare it again under mu_
// before storing anything that depends on it.
uint64_t Regional::epoch() const {
  std::lock_guard lk(mu_);
  return epoch_;
}

// Asks the client for its platform and then for the configured endpoint, and accepts the endpoint
// only if it fits the platform. Nothing is stored here; sgpSession does that under the lock.
Result<std::pair<std::string, std::string>> Regional::fetchSGPOrigin(const Context& ctx) {
  auto auth = client_.Get(ctx, kAuthorizationPath);
  if (!auth.ok()) return auth.error();
  Result<json::Value> authDoc = json::Parse(*auth);
  std::string platform;
  if (!authDoc.ok() || !authDoc->is_object() ||
      !json::Read(*authDoc, "currentPlatformId", platform).ok()) {
    return ae::New(ae::kInvalidResponse);
  }
  auto endpoint = client_.Get(ctx, kServiceEndpointPath);
  if (!endpoint.ok()) return endpoint.error();
  Result<json::Value> endpointDoc = json::Parse(*endpoint);
  if (!endpointDoc.ok() || !endpointDoc->is_string()) return ae::New(ae::kInvalidResponse);
  auto origin = trustedSGPOrigin(platform, endpointDoc->get<std::string>(), options_.hostSuffix);
  if (!origin.ok()) return origin.error();
  return std::make_pair(std::move(*origin), std::move(platform));
}

Result<std::string> Regional::fetchSGPToken(const Context& ctx, bool league) {
  auto body = client_.Get(ctx, league ? kLeagueTokenPath : kHistoryTokenPath);
  if (!body.ok()) return body.error();
  return parseSGPToken(*body, league);
}

// The caller must hold mu_. Tokens are not compared, so a session stays valid when another caller
// renews the token, but not after a Reset or a change of origin or platform.
bool Regional::sessionValidLocked(const SGPSession& s) const {
  return sgp_ && sgp_ == s.client && epoch_ == s.epoch && sgp_->origin == s.origin &&
         sgp_->platform == s.platform;
}

// The caller must hold mu_ and sgp_ must exist. Pages, tokens and verified queues belong to one
// origin and platform, so a change drops them. Store a new token only after this call, or it would
// be wiped too.
void Regional::applyOriginLocked(const std::string& origin, const std::string& platform) {
  if (sgp_->origin != origin || sgp_->platform != platform) {
    verified_.clear();
    sgp_->forgetTokens();
    sgp_->store.clear();
  }
  sgp_->origin = origin;
  sgp_->platform = platform;
}

Result<std::shared_ptr<HttpClient>> Regional::newHttpClient() const {
  HttpClientOptions opts;
  opts.trust = options_.trust;
  opts.timeout = kSGPRequestTimeout;
  opts.redirects = RedirectPolicy::None();  // a 3xx is an answer like any other
  opts.bodyCap = kSGPMaxBody;
  opts.connectTo = options_.connectTo;
  auto http = HttpClient::Create(std::move(opts));
  if (!http.ok()) return ae::Normalize(http.error(), ae::kUnexpected);
  return std::shared_ptr<HttpClient>(std::move(*http));
}

// Returns a session from stored values where they still hold and fetches only the rest. The client
// is asked without mu_, so the state is checked once before and once after.
Result<SGPSession> Regional::sgpSession(const Context& ctx, bool league, ServiceGate& gate) {
  uint64_t epoch;
  {
    std::lock_guard lk(mu_);
    // Noted before the wait for the lane: a Reset during the wait then ends this call as stale and
    // does not give it the next account's session.
    epoch = epoch_;
  }
  // One lane for each kind of token. Callers who arrive together wait for the first and then reuse
  // the token it stored, while league and history do not hold each other up.
  Semaphore& lane = league ? rankAuth_ : historyAuth_;
  if (Status s = acquireLane(ctx, lane); !s.ok()) return s.error();
  LaneHold hold(lane);
  const std::shared_ptr<Clock>& clock = ctx.clock();
  // Asked after the wait, since the caller ahead may have run into a failure that blocked the
  // gate.
  if (Error e = gate.Blocked(clock->Now())) return e;

  SGPSession session;
  bool reuseOrigin = false;
  bool reuseToken = false;
  {
    std::lock_guard lk(mu_);
    if (epoch_ != epoch) return ae::New(ae::kStaleData);
    if (!sgp_) {
      auto http = newHttpClient();
      // On failure sgp_ stays empty, so the next call tries again.
      if (!http.ok()) return http.error();
      sgp_ = std::make_shared<SGPState>();
      sgp_->http = std::move(*http);
    }
    const WallTime now = clock->Now();
    session.client = sgp_;
    session.epoch = epoch;
    session.origin = sgp_->origin;
    session.platform = sgp_->platform;
    session.league = league;
    session.token = league ? sgp_->leagueToken : sgp_->token;
    const bool tokenValid =
        !session.token.empty() && now < (league ? sgp_->leagueExpires : sgp_->expires);
    // The origin may be reused while either token is valid. With a valid history token and an
    // expired league token, only the league token is fetched; with both expired, the origin is
    // read again too.
    const bool anyValid = (!sgp_->token.empty() && now < sgp_->expires) ||
                          (!sgp_->leagueToken.empty() && now < sgp_->leagueExpires);
    // Empty values, as after Reset, fail this test and so force a fresh read.
    const bool usable = trustedSGPOrigin(sgp_->platform, sgp_->origin, options_.hostSuffix).ok();
    reuseOrigin = usable && anyValid;
    reuseToken = usable && tokenValid;
  }
  if (reuseToken) return session;

  if (!reuseOrigin) {
    auto origin = fetchSGPOrigin(ctx);
    if (!origin.ok()) return origin.error();
    session.origin = origin->first;
    session.platform = origin->second;
  }
  auto token = fetchSGPToken(ctx, league);
  if (!token.ok()) return token.error();

  // Taken after the lane was, so it is released first on return; a waiting caller finds the token
  // already stored.
  std::lock_guard lk(mu_);
  if (ctx.Done()) return ae::Request(ctx, ctx.Err(), ae::kServiceClient);
  // A Reset while the client was being asked makes the fetched values those of an earlier login,
  // so they are thrown away.
  if (epoch_ != session.epoch || sgp_ != session.client) return ae::New(ae::kStaleData);
  applyOriginLocked(session.origin, session.platform);
  // Counted from after the fetch, on the wall clock; the service's own expiry is not read.
  const WallTime expires = clock->Now() + kSGPTokenLifetime;
  if (league) {
    sgp_->leagueToken = *token;
    sgp_->leagueExpires = expires;
  } else {
    sgp_->token = *token;
    sgp_->expires = expires;
  }
  session.token = std::move(*token);
  return session;
}

// Sends a request for a session and tests the session twice: just before sending and after the
// answer. An answer that arrives after a Reset is dropped even if it was good. The check takes
// mu_, so callers must not hold it.
Result<std::string> Regional::getSGPAuthorized(const Context& ctx, const SGPSession& session,
                                               std::string_view path, std::string_view category,
                                               ServiceGate& gate) {
  if (!session.client) return ae::New(ae::kStaleData);
  AuthorizedAnswer answer = getAuthorizedChecked(ctx, *session.client->http, session.origin, path,
                                                 session.token, category, gate, [&]() -> Status {
                                                   std::lock_guard lk(mu_);
                                                   if (!sessionValidLocked(session))
                                                     return ae::New(ae::kStaleData);
                                                   return {};
                                                 });
  std::lock_guard lk(mu_);
  // An ended context wins over the answer, even a complete one.
  if (ctx.Done()) return ae::Request(ctx, answer.err ? answer.err : ctx.Err(), ae::kServiceData);
  if (!sessionValidLocked(session)) return ae::New(ae::kStaleData);
  if (answer.status == 401 || answer.status == 403) {
    std::string& stored = session.league ? sgp_->leagueToken : sgp_->token;
    // Another caller may have stored a newer token meanwhile, so only the refused one is cleared.
    // This request is not repeated; the next sgpSession fetches a new token.
    if (stored == session.token) stored.clear();
  }
  if (answer.err) return answer.err;
  return std::move(answer.body);
}

// --- History pages ---

Result<core::HistoryPage> Regional::queueContractFailure(const SGPSession& s, int queue,
                                                         Error err) {
  // Queue 0 is the mixed history, which needs no verification, so its error goes back unchanged.
  // For a tagged queue the verification is withdrawn and the caller hears that the queue is
  // unsupported.
  if (queue == 0) return err;
  std::lock_guard lk(mu_);
  // A stale session says nothing about the platform in use now, so its failure must not withdraw
  // anything.
  if (!sessionValidLocked(s)) return ae::New(ae::kStaleData);
  verified_[s.platform].erase(queue);
  return ae::New(ae::kUnsupported);
}

// Tests whether a page keeps to its queue: nothing excluded, counts that agree, valid ids without
// repeats, and no game already on an earlier cached page. The caller must hold mu_.
bool Regional::validQueuePage(const std::string& path, const core::HistoryPage& page, int queue) {
  const core::HistoryMeta& meta = page.meta;
  if (meta.excluded != 0) return false;
  if (meta.returned != meta.parsed || meta.returned > kSGPPageSize) return false;
  if (page.offset + meta.returned != page.nextOffset) return false;
  std::unordered_set<int64_t> ids;
  for (const core::Match& m : page.matches) {
    if (m.gameId < 1 || m.queueId != queue || !ids.insert(m.gameId).second) return false;
  }
  if (page.offset == 0) return true;
  // Page keys are request paths. The part up to the question mark names the player and the closing
  // tag the queue, so together they pick out cached pages of the same history.
  const std::string prefix = path.substr(0, path.find('?') + 1);
  const std::string suffix = "&tag=" + QueryEscape("q_" + std::to_string(queue));
  bool repeated = false;
  sgp_->store.pages.forEach([&](const std::string& key, const core::HistoryPage& cached) {
    // Only pages with a smaller offset are compared, and not this one. A shared game means that
    // the pages overlap and can't be joined into one list.
    if (repeated || key == path || key.rfind(prefix, 0) != 0 || key.size() < suffix.size() ||
        key.compare(key.size() - suffix.size(), suffix.size(), suffix) != 0 ||
        cached.offset >= page.offset) {
      return;
    }
    for (const core::Match& m : cached.matches) {
      if (ids.count(m.gameId) != 0) repeated = true;
    }
  });
  return !repeated;
}

// Loads one page: session, cache, request, parse, then checks and storage under the lock. Queue 0
// stands for the mixed history. requireVerified is false for the audit, which must read a queue
// before it can be verified.
Result<core::HistoryPage> Regional::loadSGPQueuePage(const Context& ctx, std::string_view puuid,
                                                     int offset, int queue, bool requireVerified) {
  const std::shared_ptr<Clock>& clock = ctx.clock();
  ServiceGate& gate = gates_.history;
  if (Error e = gate.Blocked(clock->Now())) return e;
  const ServiceVersion version = gate.Version();
  // Serves as cache key and as request path, so two requests that differ in player, offset or
  // queue do not share an entry.
  const std::string key = sgpPageKey(puuid, offset, queue);
  const std::string headKey = sgpHeadKey(puuid, queue);

  auto session = sgpSession(ctx, false, gate);
  if (!session.ok()) return gate.FailedFor(version, session.error(), "", clock->Now());

  std::optional<SGPHead> headBefore;
  {
    std::lock_guard lk(mu_);
    if (!sessionValidLocked(*session)) return ae::New(ae::kStaleData);
    if (requireVerified && verified_[session->platform].count(queue) == 0) {
      return ae::New(ae::kUnsupported);
    }
    // Noted in the same locked step as the session check, to be compared once the page is in.
    headBefore = sgp_->store.head(headKey);
    // A first page is always requested, so new games show up; deeper pages may come from the
    // cache.
    if (offset > 0) {
      if (auto cached = sgp_->store.pages.get(key, clock->Now())) return std::move(*cached);
    }
  }

  auto body = getSGPAuthorized(ctx, *session, key, kSGPCategoryHistory, gate);
  if (!body.ok()) return body.error();

  const MonoTime parseStart = clock->Monotonic();
  core::ParsedHistory parsed = core::ParseSGPHistory(*body, puuid, session->platform, clock->Now());
  const Duration parseTime = clock->Monotonic() - parseStart;
  diagnostics::Default().Record("/compute/history-parse", parseTime, 200, !parsed.ok());
  diagnostics::ResponseStage(ctx, "parse", parseTime);
  // Parsing runs without the lock, so this path takes mu_ again to withdraw a queue.
  if (!parsed.ok()) return queueContractFailure(*session, queue, parsed.error);
  if (parsed.history.meta.returned > kSGPPageSize) {
    return queueContractFailure(*session, queue, NewError(std::string(kErrSGPPageOverflow)));
  }

  core::HistoryPage page;
  page.queueId = queue;
  page.matches = std::move(parsed.history.matches);
  page.meta = std::move(parsed.history.meta);
  page.offset = offset;
  // Moves on by what the service returned, not by the matches kept, so that the next request
  // neither repeats nor skips games.
  page.nextOffset = offset + page.meta.returned;
  // A full page is taken to mean that more may follow; a shorter one ends the history.
  page.hasMore = page.meta.returned == kSGPPageSize;

  std::lock_guard lk(mu_);
  if (ctx.Done() || !sessionValidLocked(*session)) return ae::New(ae::kStaleData);
  if (offset >= 1) {
    std::optional<SGPHead> headNow = sgp_->store.head(headKey);
    // Offsets count from the newest game. If the head was 500 before and is 501 now, everything
    // has shifted by at least one and this page would not fit the others. Two absent heads count
    // as equal.
    const bool same = headBefore.has_value() == headNow.has_value() &&
                      (!headNow || headNow->gameID == headBefore->gameID);
    if (!same) return ae::New(ae::kStaleData);  // the history moved while this page was read
  }
  // Comes before the page is stored, so a rejected page can't be served later from the cache.
  if (queue > 0 && !validQueuePage(key, page, queue)) {
    verified_[session->platform].erase(queue);
    return ae::New(ae::kUnsupported);
  }
  if (offset == 0) {
    // An empty history is remembered with head 0, which differs from having no head at all.
    sgp_->store.rememberHead(headKey, page.matches.empty() ? 0 : page.matches.front().gameId,
                             clock->Now());
  }
  sgp_->store.pages.put(key, page, clock->Now());
  return page;
}

Result<core::HistoryPage> Regional::sgpSummaryPage(const Context& ctx, std::string_view puuid,
                                                   int offset) {
  // First pages of one player in one epoch share one load; so do reads of one deeper page,
  // so that an expired cached page is refreshed once however many readers ask for it.
  const uint64_t noted = epoch();
  const std::string id(puuid);
  // The epoch in the key keeps a reader who comes after a Reset from joining a load begun before
  // it.
  std::string key = std::to_string(noted) + ":" + id;
  if (offset != 0) key += ":" + std::to_string(offset);
  return pageReads_.Do(
      ctx, key, [this, noted, id, offset](const Context& loadCtx) -> Result<core::HistoryPage> {
        // A reset before the load, or while it ran (it cancels the load), makes it stale.
        if (epoch() != noted) return ae::New(ae::kStaleData);
        Result<core::HistoryPage> page = loadSGPQueuePage(loadCtx, id, offset, 0, false);
        // A load ended by a Reset fails with a cancellation; readers are told that the data is
        // stale instead.
        if (!page.ok() && epoch() != noted) return ae::New(ae::kStaleData);
        return page;
      });
}

Result<core::HistoryPage> Regional::sgpHistoryPage(const Context& ctx, std::string_view puuid,
                                                   int offset) {
  auto page = sgpSummaryPage(ctx, puuid, offset);
  // Stops browsing when the next page would start beyond the limit; one starting exactly at it is
  // still offered. The page itself is not changed.
  if (page.ok()) page->hasMore = page->hasMore && page->nextOffset <= kSGPBrowseLimit;
  return page;
}

// Uses the history token but the detail gate, so failures on game data are kept apart from those
// on history pages. The platform is returned too, because it is part of the game's path: platform
// "AB1" and game 123 give "AB1_123".
Result<SGPGameData> Regional::sgpGameData(const Context& ctx, int64_t gameId, std::string_view kind,
                                          std::string_view category) {
  ServiceGate& gate = gates_.detail;
  if (Error e = gate.Blocked(ctx.clock()->Now())) return e;
  auto session = sgpSession(ctx, false, gate);
  if (!session.ok()) return session.error();
  const std::string path = std::string(kGamePathPrefix) + session->platform + "_" +
                           std::to_string(gameId) + "/" + std::string(kind);
  auto body = getSGPAuthorized(ctx, *session, path, category, gate);
  if (!body.ok()) return body.error();
  return SGPGameData{std::move(*body), session->platform};
}

// --- Queue-tagged pages and their verification ---

bool Regional::queueVerified(int queue) const {
  std::lock_guard lk(mu_);
  // Before the first session there is no platform that a queue could be verified for.
  if (!sgp_) return false;
  auto it = verified_.find(sgp_->platform);
  return it != verified_.end() && it->second.count(queue) != 0;
}

Result<core::HistoryPage> Regional::sharedQueuePage(const Context& ctx, std::string_view puuid,
                                                    int queue, int offset) {
  const uint64_t noted = epoch();
  const std::string id(puuid);
  // The queue part keeps tagged pages apart from mixed pages of the same player and offset.
  const std::string key = std::to_string(noted) + ":" + id + ":q_" + std::to_string(queue) + ":" +
                          std::to_string(offset);
  return pageReads_.Do(
      ctx, key,
      [this, noted, id, queue, offset](const Context& loadCtx) -> Result<core::HistoryPage> {
        if (epoch() != noted) return ae::New(ae::kStaleData);
        // A Reset or a new audit may have withdrawn the queue since the caller asked.
        // loadSGPQueuePage tests it once more under the lock after it has a session.
        if (!queueVerified(queue)) return ae::New(ae::kUnsupported);
        return loadSGPQueuePage(loadCtx, id, offset, queue, true);
      });
}

// Withdraws the queue's verification and drops the player's cached pages, so the audit compares
// fresh answers. The epoch is returned from the same locked step; markQueueVerified must get it
// back unchanged.
uint64_t Regional::startQueueAudit(std::string_view puuid, int queue) {
  std::lock_guard lk(mu_);
  if (sgp_) {
    verified_[sgp_->platform].erase(queue);
    sgp_->store.pages.removePrefix(std::string(kSGPPlayerPathPrefix) + EscapePathSegment(puuid) +
                                   "/SUMMARY?");
  }
  return epoch_;
}

std::string Regional::currentPlatform() const {
  std::lock_guard lk(mu_);
  return sgp_ ? sgp_->platform : std::string();
}

bool Regional::markQueueVerified(const Context& ctx, uint64_t epoch, const std::string& platform,
                                 int queue) {
  std::lock_guard lk(mu_);
  // Tested under the same lock as the insert, so a Reset can't slip in between. False means that
  // nothing was stored.
  if (epoch_ != epoch || ctx.Done() || !sgp_ || sgp_->platform != platform) return false;
  verified_[platform].insert(queue);
  return true;
}

// Forgets everything tied to the login but keeps the HTTP client for reuse. The new epoch makes
// open sessions and running audits stale even if the same player logs in again.
void Regional::Reset() {
  {
    std::lock_guard lk(mu_);
    ++epoch_;
    verified_.clear();
    if (sgp_) {
      sgp_->forgetTokens();
      sgp_->origin.clear();
      sgp_->platform.clear();
      sgp_->store.clear();
    }
  }
  // Done after mu_ is released, since running page loads take that lock themselves.
  gates_.ResetAll();
  pageReads_.Reset();
}

size_t Regional::CachedPages() const {
  std::lock_guard lk(mu_);
  return sgp_ ? sgp_->store.pages.len() : 0;
}

size_t Regional::Heads() const {
  std::lock_guard lk(mu_);
  return sgp_ ? sgp_->store.heads() : 0;
}

}  // namespace mq::source
