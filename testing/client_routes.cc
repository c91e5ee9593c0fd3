/*
 * Answers client API requests from state that a test sets and may change while the server runs.
 * The constructor registers three handlers: a catch-all GET that looks its path up in documents_,
 * and two routes that build their answers from accounts_. Each handler checks the authorisation
 * header first, then takes mu_, which the setters and GetCount also take. EventMessage stands
 * apart and only builds text.
 */
#include "testing/client_routes.h"

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/url.h"

namespace mq::testing {
namespace {

constexpr std::string_view kSummonerByPUUID = "/lol-summoner/v2/summoners/puuid/";

// Bytes outside A-Z pass through unchanged, so the non-ASCII parts of a name must match exactly.
std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

nlohmann::json accountJson(const FakeAccount& a) {
  return {{"puuid", a.puuid}, {"gameName", a.gameName}, {"tagLine", a.tagLine}};
}

}  // namespace

ClientRoutes::ClientRoutes(TlsServer& server, std::string password)
    : server_(server), authorization_(BasicAuthorization(password)) {
  // The handlers capture this, so the object must stay in place while the server can still call
  // them. The PUUID route below overlaps this pattern and relies on the server preferring it.
  server_.Route("GET", "/*", [this](const ServerRequest& req) { return answer(req); });
  server_.Route("POST", "/lol-summoner/v1/summoners/aliases",
                [this](const ServerRequest& req) { return aliases(req); });
  server_.Route("GET", std::string(kSummonerByPUUID) + "*",
                [this](const ServerRequest& req) { return summonerByPUUID(req); });
}

std::string ClientRoutes::BasicAuthorization(std::string_view password) {
  return "Basic " + Base64Encode("riot:" + std::string(password));
}

bool ClientRoutes::authorised(const ServerRequest& req) const {
  auto h = req.Header("Authorization");
  return h && *h == authorization_;
}

void ClientRoutes::SetDocument(const std::string& path, std::string body, int status) {
  SetResponse(path, ServerResponse::Json(std::move(body), status));
}

void ClientRoutes::SetResponse(const std::string& path, ServerResponse response) {
  std::lock_guard lk(mu_);
  documents_[path] = std::move(response);
}

void ClientRoutes::ClearDocument(const std::string& path) {
  std::lock_guard lk(mu_);
  documents_.erase(path);
}

void ClientRoutes::AddAccount(FakeAccount account) {
  std::lock_guard lk(mu_);
  accounts_.push_back(std::move(account));
}

// Sets only the document; alias and PUUID lookups find this account only after AddAccount.
void ClientRoutes::SetCurrentAccount(const FakeAccount& account) {
  nlohmann::json doc = {{"puuid", account.puuid},
                        {"gameName", account.gameName},
                        {"tagLine", account.tagLine},
                        {"summonerId", 1001},
                        {"displayName", account.gameName}};
  SetDocument("/lol-summoner/v1/current-summoner", doc.dump());
}

// Refused requests and alias POSTs are not counted, but GETs answered with 404 are.
int ClientRoutes::GetCount(const std::string& path) const {
  std::lock_guard lk(mu_);
  auto it = gets_.find(path);
  return it == gets_.end() ? 0 : it->second;
}

ServerResponse ClientRoutes::answer(const ServerRequest& req) {
  if (!authorised(req)) return ServerResponse::Text(401, "unauthorised");
  std::lock_guard lk(mu_);
  ++gets_[req.path];
  auto it = documents_.find(req.path);
  if (it == documents_.end()) return ServerResponse::Json(R"({"message":"not found"})", 404);
  return it->second;
}

ServerResponse ClientRoutes::aliases(const ServerRequest& req) {
  if (!authorised(req)) return ServerResponse::Text(401, "unauthorised");
  nlohmann::json body = nlohmann::json::parse(req.body, nullptr, false);
  // Parsing does not throw: malformed JSON gives a discarded value, which fails is_array(). The
  // checks run in this order because value() throws on a non-object; its null default makes a
  // missing key fail is_string().
  if (!body.is_array() || body.size() != 1 || !body[0].is_object() ||
      !body[0].value("gameName", nlohmann::json()).is_string() ||
      !body[0].value("tagLine", nlohmann::json()).is_string()) {
    return ServerResponse::Json(R"({"message":"bad request"})", 400);
  }
  std::string name = lowerAscii(body[0]["gameName"].get<std::string>());
  std::string tag = lowerAscii(body[0]["tagLine"].get<std::string>());
  nlohmann::json out = nlohmann::json::array();
  std::lock_guard lk(mu_);
  for (const FakeAccount& a : accounts_) {
    if (lowerAscii(a.gameName) == name && lowerAscii(a.tagLine) == tag) {
      out.push_back(accountJson(a));
    }
  }
  return ServerResponse::Json(out.dump());
}

ServerResponse ClientRoutes::summonerByPUUID(const ServerRequest& req) {
  if (!authorised(req)) return ServerResponse::Text(401, "unauthorised");
  // The route pattern ensures the path holds the whole prefix, so substr cannot go out of range.
  std::string_view rest = std::string_view(req.path).substr(kSummonerByPUUID.size());
  auto puuid = UnescapePathSegment(rest);
  std::lock_guard lk(mu_);
  // Counted under the path as received, before unescaping, so GetCount needs the same escaped
  // spelling.
  ++gets_[req.path];
  if (puuid.ok()) {
    for (const FakeAccount& a : accounts_) {
      if (a.puuid != *puuid) continue;
      nlohmann::json doc = accountJson(a);
      doc["summonerLevel"] = 30;
      doc["privacy"] = "PUBLIC";
      doc["profileIconId"] = 1;
      return ServerResponse::Json(doc.dump());
    }
  }
  return ServerResponse::Json(R"({"message":"not found"})", 404);
}

std::string EventMessage(std::string_view topic, std::string_view uri, std::string_view eventType,
                         std::string_view dataJson) {
  // The head is dumped as [8,"T"], loses its bracket and gets the object appended, giving
  // [8,"T",{"uri":"/a","eventType":"Update","data":{}}]. dump() escapes topic, uri and eventType;
  // dataJson is spliced in unparsed, so it must be one complete JSON value.
  nlohmann::json head = nlohmann::json::array({8, std::string(topic)});
  std::string out = head.dump();
  out.pop_back();  // "]"
  out += R"(,{"uri":)" + nlohmann::json(std::string(uri)).dump() + R"(,"eventType":)" +
         nlohmann::json(std::string(eventType)).dump() + R"(,"data":)" + std::string(dataJson) +
         "}]";
  return out;
}

}  // namespace mq::testing
