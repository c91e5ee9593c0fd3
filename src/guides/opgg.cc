/*
 * Serves a guide by choosing a route from the query's mode: ranked, flex and aram go through the
 * tool endpoint, the other accepted modes through the public pages. On the tool route, toolRoute
 * takes the session lock, gets a header set from sessionHeadersLocked, lets callToolLocked build
 * the arguments and hands the result to NormalizeToolResultValue. Each call passes through rpc,
 * which counts failures, into exchange, which makes one HTTP round trip. The header set travels by
 * reference, so a session id found in a reply reaches the next request. Methods ending in Locked
 * need the session lock held.
 */
#include "guides/opgg.h"

#include "apperrors/apperrors.h"
#include "apperrors/failures.h"
#include "base/text.h"
#include "guides/champions.h"
#include "guides/tool_result.h"

namespace mq::guides {
namespace {

using Json = nlohmann::json;

// The tool endpoint must be an https URL whose path is exactly "/mcp".
bool validEndpoint(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  if (!url.starts_with(kScheme) || UrlOrigin(url).empty()) return false;
  const std::string_view rest = url.substr(kScheme.size());
  const size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view authority = rest.substr(0, slash);
  if (authority.empty() || authority.find_first_of("@?#") != std::string_view::npos) return false;
  return rest.substr(slash) == "/mcp";
}

const Json& initializeParams() {
  static const Json params = {{"protocolVersion", std::string(kProtocolVersion)},
                              {"capabilities", Json::object()},
                              {"clientInfo", {{"name", "MarrowQuill"}, {"version", "1"}}}};
  return params;
}

const Json& fieldSelectors() {
  // A list of plain strings becomes a JSON array. Adjacent literals join, so the two runes lines
  // are a single selector; a comma between them would split it into two broken ones.
  static const Json fields = {"champion",
                              "data.starter_items.{ids[],ids_names[],play,win}",
                              "data.core_items.{ids[],ids_names[],play,win}",
                              "data.boots.{ids[],ids_names[],play,win}",
                              "data.summoner_spells.{ids[],ids_names[],play,win}",
                              "data.runes.{primary_rune_ids[],primary_rune_names[],secondary_rune_"
                              "ids[],secondary_rune_names[],stat_mod_ids[],stat_mod_names[]}",
                              "data.skills.{order[]}",
                              "data.trends.win.{version}"};
  return fields;
}

// The JSON-RPC response members the client looks at; null counts as absent.
struct Envelope {
  std::optional<Loose> result;
  std::optional<Loose> error;
};

// Decodes `text` into `env`: members it carries replace earlier ones. False when the text is
// not a JSON object (or null); `env` is then untouched.
bool decodeInto(Envelope& env, std::string_view text) {
  Result<Loose> v = ParseLoose(text);
  if (!v.ok() || !(v->is_object() || v->is_null())) return false;
  if (const Loose* r = json::Field(*v, "result")) env.result = *r;
  if (const Loose* e = json::Field(*v, "error")) env.error = *e;
  return true;
}

}  // namespace

bool SessionExpired(const Error& err) {
  const int status = apperrors::Status(err);
  return status == 400 || status == 404 || status == 410;
}

bool SafeHeaderValue(std::string_view value, size_t maxBytes) {
  if (value.empty() || value.size() > maxBytes) return false;
  // The bytes are read as unsigned: with a signed char, bytes from 0x80 up would be negative and
  // count as control characters.
  for (unsigned char c : value) {
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

Status OPgg::SessionLock::Lock(const Context& ctx) {
  // Registered before the lock is taken: on an ended context the callback runs at once.
  OnDoneRegistration reg = ctx.OnDone([this] {
    std::lock_guard lock(mu_);
    cv_.notify_all();
  });
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return !held_ || ctx.Done(); });
  // Ownership wins over an ended context: if the lock is free, it is taken even when ctx is done,
  // and the caller's next request has to notice the end.
  if (held_) return ctx.Err();
  held_ = true;
  return Status::Ok();
}

void OPgg::SessionLock::Unlock() {
  {
    std::lock_guard lock(mu_);
    held_ = false;
  }
  // All waiters are woken because a single wake-up could go to one whose context has ended; it
  // would leave without passing the wake-up on.
  cv_.notify_all();
}

OPgg::OPgg(PassKey, OPggOptions options, std::unique_ptr<HttpClient> http)
    : options_(std::move(options)), http_(std::move(http)) {}
OPgg::~OPgg() = default;

Result<std::unique_ptr<OPgg>> OPgg::Create(OPggOptions options) {
  if (!validEndpoint(options.endpoint)) {
    return NewError("guides: the tool endpoint is not an https address with the path /mcp");
  }
  if (!options.clock) options.clock = RealClock();
  HttpClientOptions http;
  http.trust = options.trust;
  http.timeout = kRequestTimeout;
  // A 3xx answer therefore arrives in exchange as an ordinary status and becomes an HTTP error.
  http.redirects = RedirectPolicy::None();
  http.bodyCap = kMaxReplyBytes;
  Result<std::unique_ptr<HttpClient>> client = HttpClient::Create(std::move(http));
  if (!client.ok()) return client.error();
  return std::make_unique<OPgg>(PassKey{}, std::move(options), std::move(client).value());
}

Result<Guide> OPgg::Fetch(const Context& ctx, const Query& q) {
  // Validation comes first because the last return takes every mode not named above it; a mode
  // newly accepted by ValidQuery would end up in RotatingMode.
  if (!ValidQuery(q)) return PlainError(kErrQueryRefused);
  if (q.mode == kModeRanked || q.mode == kModeFlex || q.mode == kModeAram) {
    return toolRoute(ctx, q);
  }
  if (q.mode == kModeAramMayhem || q.mode == kModeArena) return pages().AugmentMode(ctx, q);
  return pages().RotatingMode(ctx, q);
}

Result<Guide> OPgg::FetchProgressive(const Context& ctx, const Query& q,
                                     const std::function<void(const Guide&)>& publish) {
  // Only the two-page modes publish a partial guide.
  if (ValidQuery(q) && (q.mode == kModeAramMayhem || q.mode == kModeArena)) {
    return pages().AugmentProgress(ctx, q, publish);
  }
  return Fetch(ctx, q);
}

PublicPages OPgg::pages() const {
  return PublicPages(*http_, options_.siteOrigin, PageUserAgent(options_.projectPage),
                     options_.clock);
}

Result<Guide> OPgg::toolRoute(const Context& ctx, const Query& q) {
  if (Status s = sessionMu_.Lock(ctx); !s.ok()) {
    return apperrors::Request(ctx, s.error(), apperrors::kServiceGuide);
  }
  // Declared only after Lock succeeded, so a fetch that gave up waiting never releases another
  // owner's lock.
  struct Unlock {
    SessionLock& l;
    ~Unlock() { l.Unlock(); }
  } unlock{sessionMu_};

  if (Status s = sessionHeadersLocked(ctx); !s.ok()) return s.error();
  Result<Loose> result = callToolLocked(ctx, *session_, q);
  // The retry happens at most once: the reset forces a new handshake, and whatever the second call
  // returns is final. A failed handshake is returned at once, even with status 404.
  if (!result.ok() && SessionExpired(result.error())) {
    session_.reset();
    if (Status s = sessionHeadersLocked(ctx); !s.ok()) return s.error();
    result = callToolLocked(ctx, *session_, q);
  }
  if (!result.ok()) return result.error();
  return NormalizeToolResultValue(q, *result, options_.clock->Now(), options_.siteOrigin);
}

Status OPgg::sessionHeadersLocked(const Context& ctx) {
  // The comparison is strict, so a session is replaced at exactly 15 minutes. Using a session does
  // not extend it.
  if (session_ && options_.clock->Monotonic() < sessionExpiry_) return Status::Ok();
  session_.reset();
  HttpHeaders h{{"Content-Type", "application/json"},
                {"Accept", "application/json, text/event-stream"}};
  // Besides returning the result, rpc may add Mcp-Session-Id to h, which the notification below
  // then already carries.
  Result<Loose> init = rpc(ctx, h, 1, "initialize", initializeParams());
  if (!init.ok()) return init.error();
  std::string version;
  if (!init->is_object() || !json::Read(*init, "protocolVersion", version).ok() ||
      !SafeHeaderValue(version, 256)) {
    return PlainError(kErrProtocol);
  }
  h.Set("Mcp-Protocol-Version", version);
  Result<Loose> note = rpc(ctx, h, 0, "notifications/initialized", std::nullopt);
  if (!note.ok()) return note.error();
  // Stored only after both handshake calls succeeded. Any earlier return leaves session_ empty,
  // and the next fetch starts over.
  session_ = std::move(h);
  sessionExpiry_ = options_.clock->Monotonic() + kSessionLifetime;
  return Status::Ok();
}

Result<Loose> OPgg::callToolLocked(const Context& ctx, HttpHeaders& headers, const Query& q) {
  Json params;
  // A matchup request carries neither the mode nor the field selectors; only the champion analysis
  // takes them.
  if (q.opponent > 0) {
    params = {{"name", "lol_get_lane_matchup_guide"},
              {"arguments",
               {{"position", q.position},
                {"my_champion", std::string(ChampionName(q.champion))},
                {"opponent_champion", std::string(ChampionName(q.opponent))},
                {"lang", "zh_CN"}}}};
  } else {
    params = {{"name", "lol_get_champion_analysis"},
              {"arguments",
               {{"game_mode", q.mode},
                {"champion", std::string(ChampionName(q.champion))},
                {"position", q.position},
                {"lang", "zh_CN"},
                {"desired_output_fields", fieldSelectors()}}}};
  }
  return rpc(ctx, headers, 2, "tools/call", params);
}

Result<Loose> OPgg::rpc(const Context& ctx, HttpHeaders& headers, int id, std::string_view method,
                        const std::optional<Json>& params) {
  Result<Loose> r = exchange(ctx, headers, id, method, params);
  // Each failed call is counted here, including one that toolRoute then recovers from by retrying.
  // Failures found outside exchange, such as a bad protocol version, are not.
  if (!r.ok()) apperrors::Failures().Record(apperrors::kServiceGuide, r.error());
  return r;
}

Result<Loose> OPgg::exchange(const Context& ctx, HttpHeaders& headers, int id,
                             std::string_view method, const std::optional<Json>& params) {
  // Members in ascending key order (nlohmann::json keeps objects sorted).
  Json body = Json::object();
  // An id of 0 marks a notification: the body gets no id member, and the reply is judged by its
  // status alone.
  if (id > 0) body["id"] = id;
  body["jsonrpc"] = "2.0";
  body["method"] = method;
  if (params) body["params"] = *params;

  HttpRequest req;
  req.method = "POST";
  req.url = options_.endpoint;
  req.headers = headers;  // a copy: later changes of the set never touch this request
  for (const auto& f : req.headers.fields()) {
    if (!SafeHeaderValue(f.value, kMaxReplyBytes)) return PlainError(kErrRequestInvalid);
  }
  // With the replace handler, invalid UTF-8 turns into U+FFFD; the default handler would make dump
  // throw.
  req.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);
  // A notification's reply body is never read.
  if (id == 0) req.bodyCap = 0;

  Result<HttpResponse> resp = [&] {
    CancelableContext limited = WithTimeout(ctx, kRequestTimeout);
    Result<HttpResponse> r = http_->Do(limited.ctx, req);
    limited.cancel();
    return r;
  }();
  // The caller's own context is passed, not the limited one, whose cancel has already run by now.
  if (!resp.ok()) return apperrors::Request(ctx, resp.error(), apperrors::kServiceGuide);
  const int status = resp->status;
  if (status != 200 && status != 202 && status != 204) {
    return apperrors::HTTP(apperrors::kServiceGuide, status);
  }
  // The id is taken before the body is judged, but only from an accepted status. An unusable id
  // leaves the earlier one in place.
  if (std::optional<std::string> sid = resp->headers.Get("Mcp-Session-Id");
      sid && SafeHeaderValue(*sid)) {
    headers.Set("Mcp-Session-Id", *sid);
  }
  if (id == 0) return Loose();
  if (resp->truncated || resp->body.size() > kMaxReplyBytes) return PlainError(kErrReplyTooLarge);

  const std::string_view text = resp->body;
  Envelope env;
  std::string_view taken;
  // Any valid JSON counts as a whole reply, even a list; that one then fails below with
  // kErrNoGuide instead of being searched for events.
  if (ParseLoose(text).ok()) {
    taken = text;
  } else {
    // An event stream: the first data line that brings a result is the response.
    bool found = false;
    for (size_t start = 0; start < text.size() && !found;) {
      size_t end = text.find('\n', start);
      if (end == std::string_view::npos) end = text.size();
      std::string_view line = text.substr(start, end - start);
      if (line.ends_with('\r')) line.remove_suffix(1);
      start = end + 1;
      if (!line.starts_with("data:")) continue;
      const std::string_view data = TrimSpace(line.substr(5));
      // A line that is no JSON object changes nothing and the search goes on. Members add up in
      // env, so an error from an earlier line still refuses the reply after a result is found.
      decodeInto(env, data);
      if (env.result && !env.result->is_null()) {
        taken = data;
        found = true;
      }
    }
    if (!found) return PlainError(kErrEventStream);
  }
  // For an event stream this decodes the chosen line a second time, with the same outcome; for a
  // plain JSON body it is the first decoding. An error refuses the reply even beside a result.
  if (!decodeInto(env, taken) || env.error || !env.result || env.result->is_null()) {
    return PlainError(kErrNoGuide);
  }
  return std::move(*env.result);
}

}  // namespace mq::guides
