/*
 * Answers match history, game detail, rank and current-game reads from a SimWorld over TLS. A
 * request enters answer(), which checks the bearer token and lets configured faults step in, and
 * goes on to route(), which builds the reply by path family; answer() then adds latency and
 * records a span. Requests() and MaxInFlight() work from those spans. The mutex guards spans,
 * latency and the queue-filter switch, and is not held while a reply's document is built.
 */
#include "testing/sim_regional.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/url.h"
#include "testing/query.h"

namespace mq::testing {
namespace {

constexpr std::string_view kHistoryBase = "/match-history-query/v1/products/lol/";
constexpr std::string_view kRankedBase = "/leagues-ledge/v2/rankedStats/puuid/";
constexpr std::string_view kGroupBase = "/gsm/v1/ledge/region/";

// The added & lets the tag match at the start of the query too, and cancels the separator's width
// in the offset. For startIndex=0&tag=q_420, at is 13 and the number starts at 19. A tag without a
// number counts as no filter.
std::optional<int> QueueTag(const std::string& query) {
  size_t at = ("&" + query).find("&tag=q_");
  if (at == std::string::npos) return std::nullopt;
  try {
    return std::stoi(query.substr(at + 6));
  } catch (...) {
    return std::nullopt;
  }
}

bool startsWith(const std::string& s, std::string_view p) { return s.rfind(p, 0) == 0; }

// The family of reads a path belongs to, as the program's gates see them.
std::string familyOf(const std::string& path) {
  // Must come before the detail test, whose prefix also covers these paths.
  if (startsWith(path, std::string(kHistoryBase) + "player/")) return "history";
  if (startsWith(path, kHistoryBase)) return "detail";
  if (startsWith(path, kRankedBase)) return "rank";
  if (startsWith(path, kGroupBase)) return "group";
  return "other";
}

std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

}  // namespace

SimRegional::SimRegional(PassKey, SimRegionalOptions options, bool kinds)
    : options_(std::move(options)), kinds_(kinds) {}

std::unique_ptr<SimRegional> SimRegional::Start(
    std::shared_ptr<const SimWorld> world, std::function<bool(const std::string&)> tokenValid) {
  SimRegionalOptions options;
  options.world = std::move(world);
  options.tokenValid = [valid = std::move(tokenValid)](const std::string& t, SimTokenKind) {
    return valid(t);
  };
  auto r = std::make_unique<SimRegional>(PassKey{}, std::move(options), false);
  r->server_ = TlsServer::Start();
  SimRegional* self = r.get();
  r->server_->Route("", "/*", [self](const ServerRequest& req) { return self->answer(req); });
  return r;
}

std::unique_ptr<SimRegional> SimRegional::Start(SimRegionalOptions options) {
  // Read before options is moved into the new object below.
  std::string host = lower(options.world->platform()) + options.hostSuffix;
  auto r = std::make_unique<SimRegional>(PassKey{}, std::move(options), true);
  r->host_ = host;
  TlsServerOptions server;
  server.certificate = SharedPki().root.Issue(CertificateIdentity{{}, {host}});
  r->server_ = TlsServer::Start(std::move(server));
  SimRegional* self = r.get();
  r->server_->Route("", "/*", [self](const ServerRequest& req) { return self->answer(req); });
  return r;
}

std::string SimRegional::Origin() const {
  if (host_.empty()) return server_->Origin();
  // Connect() maps this host and port to the loopback port the server really has, so a client
  // needs both.
  return "https://" + host_ + ":21019";
}

std::vector<ConnectTo> SimRegional::Connect() const {
  if (host_.empty()) return {};
  return {ConnectTo{host_, 21019, "127.0.0.1", server_->port()}};
}

void SimRegional::SetLatency(std::chrono::milliseconds latency) {
  std::lock_guard lk(mu_);
  latency_ = latency;
}

// The highest overlap is reached at the start of some span, so counting there is enough. Ends are
// exclusive: spans 0-10, 5-15 and 10-20 give 2, not 3. A span without delay has no length and is
// not counted, even at its own start.
int SimRegional::MaxInFlight(const std::string& family) const {
  std::lock_guard lk(mu_);
  auto it = spans_.find(family);
  if (it == spans_.end()) return 0;
  int best = 0;
  for (const RequestSpan& at : it->second) {
    int n = 0;
    for (const RequestSpan& s : it->second) {
      if (s.start <= at.start && at.start < s.end) ++n;
    }
    best = std::max(best, n);
  }
  return best;
}

int SimRegional::Requests(const std::string& family) const {
  std::lock_guard lk(mu_);
  auto it = spans_.find(family);
  // Counts the spans still kept, refused requests included, so it falls short once answer() has
  // trimmed the family's list.
  return it == spans_.end() ? 0 : static_cast<int>(it->second.size());
}

std::vector<RequestSpan> SimRegional::Spans() const {
  std::lock_guard lk(mu_);
  std::vector<RequestSpan> out;
  for (const auto& [family, spans] : spans_) out.insert(out.end(), spans.begin(), spans.end());
  std::sort(out.begin(), out.end(),
            [](const RequestSpan& a, const RequestSpan& b) { return a.start < b.start; });
  return out;
}

int SimRegional::HistoryRequestsOf(const std::string& puuid) const {
  const std::string prefix = std::string(kHistoryBase) + "player/";
  int n = 0;
  // Uses the server's own log, which the trimming of spans does not touch, and finds the id
  // anywhere after the prefix.
  for (const ServerRequest& r : server_->Requests()) {
    if (startsWith(r.path, prefix) && r.path.find(puuid, prefix.size()) != std::string::npos) ++n;
  }
  return n;
}

int SimRegional::Unauthorized() const {
  std::lock_guard lk(mu_);
  return unauthorized_;
}

void SimRegional::IgnoreQueueFilter(bool ignore) {
  std::lock_guard lk(mu_);
  ignoreQueue_ = ignore;
}

ServerResponse SimRegional::answer(const ServerRequest& req) {
  const std::string family = familyOf(req.path);
  const SimTokenKind kind =
      family == "rank" || family == "group" ? SimTokenKind::kLeague : SimTokenKind::kHistory;
  const std::string auth = req.Header("Authorization").value_or("");
  // Without a tokenValid callback no request is authorised. 7 is the length of the scheme name and
  // its space.
  const bool authorised = auth.rfind("Bearer ", 0) == 0 && options_.tokenValid &&
                          options_.tokenValid(auth.substr(7), kind);
  // Only authorised requests reach the faults, so a refused one never triggers any.
  std::optional<ServerResponse> faulted =
      authorised ? faults_.Apply(req.path, [&] { return route(req, family); }) : std::nullopt;
  ServerResponse out = !authorised ? ServerResponse::Json("{\"message\":\"Unauthorized\"}", 401)
                       : faulted   ? std::move(*faulted)
                                   : route(req, family);
  // Taken only now because route() locks the same mutex for a history page; the token and game
  // callbacks run without it too.
  std::lock_guard lk(mu_);
  if (!authorised) ++unauthorized_;
  // Adds to a delay a fault may have set, and applies to refusals too. The span's end below is
  // planned from this delay, not measured.
  out.delay += latency_;
  const auto now = std::chrono::steady_clock::now();
  // Bounded: a long benchmark run keeps only the newest spans.
  std::vector<RequestSpan>& spans = spans_[family];
  // Dropping half the list at once keeps the costly shift to one request in 2048.
  if (spans.size() >= 4096) spans.erase(spans.begin(), spans.begin() + 2048);
  spans.push_back(RequestSpan{now, now + out.delay, family, req.path, req.query});
  return out;
}

ServerResponse SimRegional::route(const ServerRequest& req, const std::string& family) {
  const SimWorld& w = *options_.world;
  if (family == "history" || family == "detail") {
    std::string rest = req.path.substr(kHistoryBase.size());
    if (family == "history") {
      // 7 is the length of player/. For player/abc/SUMMARY the next slash is at 10 and puuid is
      // abc; without one the whole rest is taken and the comparison below fails.
      std::string puuid = rest.substr(7, rest.find('/', 7) - 7);
      if (rest != "player/" + puuid + "/SUMMARY") return ServerResponse::Json("{}", 404);
      std::optional<int> queue = QueueTag(req.query);
      {
        std::lock_guard lk(mu_);
        if (ignoreQueue_) queue.reset();
      }
      return ServerResponse::Json(w.SGPHistoryPage(puuid, QueryInt(req.query, "startIndex", 0),
                                                   QueryInt(req.query, "count", 20), queue));
    }
    // Expects platform, underscore, id, slash and kind: with platform P1, P1_123/DETAILS has its
    // slash at 6 and gives id 123.
    std::string prefix = w.platform() + "_";
    size_t slash = rest.find('/');
    if (rest.rfind(prefix, 0) != 0 || slash == std::string::npos) {
      return ServerResponse::Json("{}", 404);
    }
    int64_t id = 0;
    try {
      id = std::stoll(rest.substr(prefix.size(), slash - prefix.size()));
    } catch (...) {
    }
    std::string kind = rest.substr(slash + 1);
    // Any other kind yields an empty document, which becomes a 404.
    std::string doc = kind == "SUMMARY"   ? w.SGPSummary(id)
                      : kind == "DETAILS" ? w.SGPDetails(id)
                                          : std::string();
    return doc.empty() ? ServerResponse::Json("{}", 404) : ServerResponse::Json(doc);
  }
  if (family == "rank") {
    const SimPlayer* p = w.Player(req.path.substr(kRankedBase.size()));
    return p ? ServerResponse::Json(w.SGPRanked(*p)) : ServerResponse::Json("{}", 404);
  }
  if (family == "group") {
    if (options_.runningGame) {
      // /gsm/v1/ledge/region/<platform>/puuid/<puuid>, each an escaped segment.
      const std::string rest = req.path.substr(kGroupBase.size());
      const size_t mid = rest.find("/puuid/");
      if (mid == std::string::npos) return ServerResponse::Json("{}", 404);
      // Decoded only after the split, so an escaped slash cannot move the border between the
      // segments.
      auto platform = UnescapePathSegment(rest.substr(0, mid));
      auto puuid = UnescapePathSegment(rest.substr(mid + 7));
      if (!platform.ok() || !puuid.ok() || *platform != w.platform() ||
          puuid->find('/') != std::string::npos) {
        return ServerResponse::Json(R"({"message":"unknown player"})", 404);
      }
      // The callback's text goes into the reply as raw JSON, so it has to be a valid value; empty
      // means no game.
      const std::string game = options_.runningGame(*puuid, *platform);
      return game.empty() ? ServerResponse::Json(R"({"message":"not in game"})", 404)
                          : ServerResponse::Json("{\"game\":" + game + "}");
    }
    const std::string game = options_.currentGame ? options_.currentGame() : std::string();
    // Only a server from the Start() that takes a bare token check gives this fixed group; the
    // other kind answers 404 when there is no game.
    if (!kinds_ && game.empty()) return ServerResponse::Json(R"({"group":"sim-group-1"})");
    return game.empty() ? ServerResponse::Json(R"({"message":"not in game"})", 404)
                        : ServerResponse::Json("{\"game\":" + game + "}");
  }
  return ServerResponse::Json("{}", 404);
}

}  // namespace mq::testing
