#include "testing/sim_client.h"

#include "testing/query.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <random>

#include "base/base64.h"

namespace mq::testing {
namespace {

using nlohmann::ordered_json;

constexpr const char* kPhaseTopic = "OnJsonApiEvent_lol-gameflow_v1_gameflow-phase";
constexpr const char* kLobbyTopic = "OnJsonApiEvent_lol-lobby_v2_lobby";
constexpr const char* kChampTopic = "OnJsonApiEvent_lol-champ-select_v1_session";
constexpr const char* kReadyTopic = "OnJsonApiEvent_lol-matchmaking_v1_ready-check";
constexpr const char* kChatId = "sim-champ-select@champ-select.sim";

std::string NewPassword() {
  std::random_device rd;
  std::string out;
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";
  for (int i = 0; i < 22; ++i) out += alphabet[rd() % 64];
  return out;
}

ServerResponse Ok() { return ServerResponse::Text(204, ""); }

std::string Segment(const std::string& path, const std::string& prefix) {
  std::string rest = path.substr(prefix.size());
  return rest.substr(0, rest.find('/'));
}

}  // namespace

SimClient::SimClient(PassKey, SimClientOptions options) : options_(std::move(options)) {
  if (!options_.clock) options_.clock = RealClock();
  tokens_ = std::make_shared<SimTokens>(options_.clock);
  if (options_.lockfile.empty()) {
    options_.lockfile = std::filesystem::path(WriteTempFile("sim-lockfile", ""));
  }
  account_ = options_.accountIndex;
}

std::unique_ptr<SimClient> SimClient::Start(SimClientOptions options) {
  auto c = std::make_unique<SimClient>(PassKey{}, std::move(options));
  std::lock_guard lock(c->mu_);
  c->startServerLocked();
  return c;
}

SimClient::~SimClient() { Exit(); }

void SimClient::startServerLocked() {
  server_ = TlsServer::Start();
  password_ = NewPassword();
  ++generation_;
  routesLocked();
  std::ofstream out(options_.lockfile, std::ios::binary | std::ios::trunc);
  out << "LeagueClient:" << (4000 + generation_) << ':' << server_->port() << ':' << password_
      << ":https";
}

uint16_t SimClient::port() const {
  std::lock_guard lock(mu_);
  return server_ ? server_->port() : 0;
}
std::string SimClient::password() const {
  std::lock_guard lock(mu_);
  return password_;
}
std::filesystem::path SimClient::lockfilePath() const { return options_.lockfile; }
std::string SimClient::Phase() const {
  std::lock_guard lock(mu_);
  return phase_;
}
const SimPlayer& SimClient::Account() const {
  std::lock_guard lock(mu_);
  return options_.world->players()[size_t(account_)];
}
TlsServer& SimClient::server() {
  std::lock_guard lock(mu_);
  return *server_;
}
bool SimClient::IssuedToken(const std::string& token) const {
  std::lock_guard lock(mu_);
  return tokens_->Valid(token, SimTokenKind::kHistory) ||
         tokens_->Valid(token, SimTokenKind::kLeague);
}
std::vector<std::string> SimClient::ChatMessages() const {
  std::lock_guard lock(mu_);
  return chat_;
}

void SimClient::routesLocked() {
  TlsServer& s = *server_;
  const std::string expected = "Basic " + Base64Encode("riot:" + password_);
  s.SetInterceptor([this, expected](const ServerRequest& r) -> std::optional<ServerResponse> {
    if (r.Header("Authorization").value_or("") != expected) {
      return ServerResponse::Json("{\"errorCode\":\"RPC_ERROR\",\"httpStatus\":401}", 401);
    }
    if (r.webSocket) return std::nullopt;
    return faults_.Apply(r.path, [] { return ServerResponse::Json("null"); });
  });
  // A matching fault answers instead of the table; a fault without a status answers 200 with
  // the body "null" (delayed, malformed or oversized as asked).
  auto json = [this](auto fn) {
    return [this, fn](const ServerRequest& r) {
      std::lock_guard lock(mu_);
      return fn(r);
    };
  };
  const SimWorld& w = *options_.world;
  s.Route("GET", "/lol-gameflow/v1/gameflow-phase", json([this](const ServerRequest&) {
            return ServerResponse::Json(ordered_json(phase_).dump());
          }));
  s.Route("GET", "/lol-summoner/v1/current-summoner", json([this, &w](const ServerRequest&) {
            return ServerResponse::Json(w.Summoner(w.players()[size_t(account_)]));
          }));
  s.Route("GET", "/lol-summoner/v2/summoners/puuid/*", [&w](const ServerRequest& r) {
    const SimPlayer* p = w.Player(Segment(r.path, "/lol-summoner/v2/summoners/puuid/"));
    return p ? ServerResponse::Json(w.Summoner(*p)) : ServerResponse::Json("{}", 404);
  });
  s.Route("POST", "/lol-summoner/v1/summoners/aliases", [&w](const ServerRequest& r) {
    ordered_json out = ordered_json::array();
    auto body = nlohmann::json::parse(r.body, nullptr, false);
    if (body.is_array()) {
      for (const auto& q : body) {
        for (const SimPlayer& p : w.players()) {
          if (q.value("gameName", "") == p.gameName && q.value("tagLine", "") == p.tagLine) {
            out.push_back({{"puuid", p.puuid}, {"gameName", p.gameName}, {"tagLine", p.tagLine}});
          }
        }
      }
    }
    return ServerResponse::Json(out.dump());
  });
  s.Route("GET", "/lol-lobby/v2/lobby",
          json([this](const ServerRequest&) { return ServerResponse::Json(lobbyLocked()); }));
  s.Route("GET", "/lol-champ-select/v1/session", json([this](const ServerRequest&) {
            if (phase_ != "ChampSelect") return ServerResponse::Json("{}", 404);
            return ServerResponse::Json(champSelectLocked());
          }));
  s.Route("GET", "/lol-gameflow/v1/session", json([this](const ServerRequest&) {
            return ServerResponse::Json(gameflowSessionLocked());
          }));
  s.Route("GET", "/lol-game-data/assets/v1/profile-icons/*", [](const ServerRequest&) {
    // A 1x1 PNG.
    static const unsigned char kPng[] = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
        0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
        0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78,
        0x9c, 0x63, 0x60, 0x00, 0x02, 0x00, 0x00, 0x05, 0x00, 0x01, 0xe9, 0xfa, 0xdc, 0xd8,
        0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    return ServerResponse::Text(200, std::string(reinterpret_cast<const char*>(kPng), sizeof kPng),
                                "image/png");
  });
  s.Route("GET", "/lol-ranked/v1/ranked-stats/*", [&w](const ServerRequest& r) {
    const SimPlayer* p = w.Player(Segment(r.path, "/lol-ranked/v1/ranked-stats/"));
    return p ? ServerResponse::Json(w.RankedStats(*p)) : ServerResponse::Json("{}", 404);
  });
  s.Route("GET", "/lol-rso-auth/v1/authorization", [&w](const ServerRequest&) {
    return ServerResponse::Json(ordered_json{{"currentPlatformId", w.platform()}}.dump());
  });
  s.Route("GET", "/lol-platform-config/v1/namespaces/PlayerPreferences/ServiceEndpoint",
          [this](const ServerRequest&) {
            return ServerResponse::Json(ordered_json(options_.regionalOrigin).dump());
          });
  s.Route("GET", "/entitlements/v1/token", json([this](const ServerRequest&) {
            std::string t = tokens_->Issue(SimTokenKind::kHistory);
            return ServerResponse::Json(ordered_json{{"accessToken", t}}.dump());
          }));
  s.Route("GET", "/lol-league-session/v1/league-session-token", json([this](const ServerRequest&) {
            std::string t = tokens_->Issue(SimTokenKind::kLeague);
            return ServerResponse::Json(ordered_json(t).dump());
          }));
  s.Route("GET", "/lol-match-history/v1/products/lol/*", [&w](const ServerRequest& r) {
    std::string puuid = Segment(r.path, "/lol-match-history/v1/products/lol/");
    return ServerResponse::Json(w.ClientHistory(puuid, QueryInt(r.query, "begIndex", 0),
                                                QueryInt(r.query, "endIndex", 19)));
  });
  auto byGame = [&w](const std::string& prefix, bool timeline) {
    return [&w, prefix, timeline](const ServerRequest& r) {
      int64_t id = 0;
      try {
        id = std::stoll(Segment(r.path, prefix));
      } catch (...) {
      }
      std::string doc = timeline ? w.ClientTimeline(id) : w.ClientGame(id);
      return doc.empty() ? ServerResponse::Json("{}", 404) : ServerResponse::Json(doc);
    };
  };
  s.Route("GET", "/lol-match-history/v1/games/*", byGame("/lol-match-history/v1/games/", false));
  s.Route("GET", "/lol-match-history/v1/game-timelines/*",
          byGame("/lol-match-history/v1/game-timelines/", true));
  s.Route("GET", "/lol-seasons/v1/season/product/LOL", [](const ServerRequest&) {
    return ServerResponse::Json(
        R"({"seasonId":15,"seasonStart":1736000000000,"seasonEnd":1767000000000,"metadata":{"currentSplit":3}})");
  });
  s.Route("GET", "/lol-champion-mastery/v1/*", [&w](const ServerRequest& r) {
    const SimPlayer* p = w.Player(Segment(r.path, "/lol-champion-mastery/v1/"));
    return p ? ServerResponse::Json(w.Masteries(*p)) : ServerResponse::Json("[]");
  });
  s.Route("GET", "/lol-chat/v1/session", [](const ServerRequest&) {
    return ServerResponse::Json(R"({"sessionState":"loaded"})");
  });
  s.Route("GET", "/lol-chat/v1/conversations", json([this](const ServerRequest&) {
            ordered_json list = ordered_json::array();
            list.push_back({{"id", "lobby@sim"}, {"type", "customGame"}});
            if (phase_ == "ChampSelect")
              list.push_back({{"id", kChatId}, {"type", "championSelect"}});
            return ServerResponse::Json(list.dump());
          }));
  s.Route("POST", "/lol-chat/v1/conversations/*", json([this](const ServerRequest& r) {
            if (phase_ != "ChampSelect" ||
                r.path != std::string("/lol-chat/v1/conversations/") + kChatId + "/messages") {
              return ServerResponse::Json("{}", 404);
            }
            auto body = nlohmann::json::parse(r.body, nullptr, false);
            chat_.push_back(body.is_object() ? body.value("body", "") : "");
            return ServerResponse::Json("{}", 200);
          }));
  s.Route("GET", "/lol-matchmaking/v1/ready-check",
          json([this](const ServerRequest&) { return ServerResponse::Json(readyCheckLocked()); }));
  s.Route("POST", "/lol-matchmaking/v1/ready-check/accept", json([this](const ServerRequest&) {
            if (phase_ != "ReadyCheck") return ServerResponse::Json("{}", 500);
            afterDelay([this] {
              std::lock_guard lock(mu_);
              if (phase_ != "ReadyCheck") return;
              readyResponse_ = "Accepted";
              readyState_ = "EveryoneReady";
              pushLocked(kReadyTopic, "/lol-matchmaking/v1/ready-check", readyCheckLocked());
            });
            return Ok();
          }));
  s.Route("GET", "/lol-honor-v2/v1/ballot", json([this](const ServerRequest&) {
            if (!ballotOpen_) return ServerResponse::Json("null");
            return ServerResponse::Json(ordered_json{
                {"gameId", currentGameId_},
                {"honoredPlayers",
                 ordered_json::array()}}.dump());
          }));
  s.Route("POST", "/lol-honor/v1/ballot", json([this](const ServerRequest&) {
            if (!ballotOpen_) return ServerResponse::Json("{}", 404);
            afterDelay([this] {
              std::lock_guard lock(mu_);
              ballotOpen_ = false;
            });
            return Ok();
          }));
  s.Route("GET", "/lol-honor-v2/v1/vote-completion", json([this](const ServerRequest&) {
            return ServerResponse::Json(ordered_json{{"gameId", currentGameId_}}.dump());
          }));
  s.Route("POST", "/lol-lobby/v2/play-again", json([this](const ServerRequest&) {
            if (phase_ != "EndOfGame") return ServerResponse::Json("{}", 500);
            afterDelay([this] {
              std::lock_guard lock(mu_);
              if (phase_ == "EndOfGame") setPhaseLocked("Lobby");
            });
            return Ok();
          }));
  s.Route("POST", "/lol-lobby/v2/lobby/matchmaking/search", json([this](const ServerRequest&) {
            if (phase_ != "Lobby") return ServerResponse::Json("{}", 500);
            afterDelay([this] {
              std::lock_guard lock(mu_);
              if (phase_ == "Lobby") setPhaseLocked("Matchmaking");
            });
            return Ok();
          }));
  s.Route("GET", "/lol-pre-end-of-game/v1/currentSequenceEvent", json([this](const ServerRequest&) {
            if (!missionsPending_) return ServerResponse::Json("null");
            return ServerResponse::Json(R"({"name":"missions-celebration"})");
          }));
  s.Route("POST", "/lol-pre-end-of-game/v1/complete/missions-celebration",
          json([this](const ServerRequest&) {
            if (!missionsPending_) return ServerResponse::Json("{}", 404);
            afterDelay([this] {
              std::lock_guard lock(mu_);
              missionsPending_ = false;
            });
            return Ok();
          }));

  WebSocketRoute ws;
  ws.onOpen = [this](const std::shared_ptr<WebSocketPeer>& peer) {
    std::lock_guard lock(mu_);
    peers_.emplace_back(peer, std::set<std::string>{});
  };
  ws.onMessage = [this](const std::shared_ptr<WebSocketPeer>& peer, const std::string& message,
                        bool text) {
    if (!text) return;
    auto msg = nlohmann::json::parse(message, nullptr, false);
    if (!msg.is_array() || msg.size() != 2 || msg[0] != 5 || !msg[1].is_string()) return;
    std::lock_guard lock(mu_);
    for (auto& [p, topics] : peers_) {
      if (p.lock() == peer) topics.insert(msg[1].get<std::string>());
    }
    subscribed_.notify_all();
  };
  s.WebSocket("/", std::move(ws));
}

void SimClient::pushLocked(const std::string& topic, const std::string& uri,
                           const std::string& data) {
  ordered_json event = ordered_json::array(
      {8, topic, {{"uri", uri}, {"eventType", "Update"}, {"data", ordered_json::parse(data)}}});
  std::string text = event.dump();
  for (auto& [weak, topics] : peers_) {
    if (auto p = weak.lock(); p && topics.count(topic) > 0) p->SendText(text);
  }
}

void SimClient::pushAllLocked() {
  pushLocked(kLobbyTopic, "/lol-lobby/v2/lobby", lobbyLocked());
  pushLocked(kReadyTopic, "/lol-matchmaking/v1/ready-check", readyCheckLocked());
  if (phase_ == "ChampSelect") {
    pushLocked(kChampTopic, "/lol-champ-select/v1/session", champSelectLocked());
  }
}

void SimClient::setPhaseLocked(const std::string& phase) {
  phase_ = phase;
  pushLocked(kPhaseTopic, "/lol-gameflow/v1/gameflow-phase", ordered_json(phase).dump());
  pushAllLocked();
}

void SimClient::afterDelay(std::function<void()> fn) {
  auto t = options_.clock->AfterFunc(options_.actionDelay, std::move(fn));
  timers_.push_back(std::move(t));  // callers hold mu_
}

void SimClient::Step() {
  std::lock_guard lock(mu_);
  const SimPlayer& me = options_.world->players()[size_t(account_)];
  if (phase_ == "None" || phase_ == "Lobby") {
    setPhaseLocked("Matchmaking");
  } else if (phase_ == "Matchmaking") {
    readyState_ = "InProgress";
    readyResponse_ = "None";
    setPhaseLocked("ReadyCheck");
  } else if (phase_ == "ReadyCheck") {
    readyState_ = "Invalid";
    champSelectStage_ = 0;
    currentGameId_ = me.games.empty() ? 1 : me.games.front() + 1000000;
    setPhaseLocked("ChampSelect");
  } else if (phase_ == "ChampSelect" && champSelectStage_ == 0) {
    champSelectStage_ = 1;
    pushLocked(kChampTopic, "/lol-champ-select/v1/session", champSelectLocked());
  } else if (phase_ == "ChampSelect") {
    setPhaseLocked("GameStart");
  } else if (phase_ == "GameStart") {
    setPhaseLocked("InProgress");
  } else if (phase_ == "InProgress") {
    setPhaseLocked("WaitingForStats");
  } else if (phase_ == "WaitingForStats") {
    missionsPending_ = true;
    setPhaseLocked("PreEndOfGame");
  } else if (phase_ == "PreEndOfGame") {
    missionsPending_ = false;
    ballotOpen_ = true;
    setPhaseLocked("EndOfGame");
  } else {
    ballotOpen_ = false;
    setPhaseLocked("Lobby");
  }
}

void SimClient::StepTo(const std::string& phase) {
  for (int i = 0; i < 12 && Phase() != phase; ++i) Step();
}

void SimClient::SwitchAccount(int index) {
  std::lock_guard lock(mu_);
  account_ = index % options_.world->mainPlayers();
  tokens_->RevokeAll();
  pushLocked(kLobbyTopic, "/lol-lobby/v2/lobby", lobbyLocked());
}

bool SimClient::WaitForSubscriber(const std::string& topic, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  return subscribed_.wait_for(lock, limit, [&] {
    for (const auto& [weak, topics] : peers_) {
      if (!weak.expired() && topics.count(topic) > 0) return true;
    }
    return false;
  });
}

void SimClient::Restart() {
  std::unique_ptr<TlsServer> old;
  {
    std::lock_guard lock(mu_);
    old = std::move(server_);
    peers_.clear();
    tokens_->RevokeAll();
    // The new server is bound while the old one still holds its port, so the port always
    // changes and a client left on the old address can never reach the new server.
    startServerLocked();
  }
  old.reset();  // joins the old server thread outside the lock its handlers take
}

void SimClient::Exit() {
  std::unique_ptr<TlsServer> old;
  std::vector<std::unique_ptr<Timer>> timers;
  {
    std::lock_guard lock(mu_);
    old = std::move(server_);
    timers = std::move(timers_);
    peers_.clear();
  }
  for (auto& t : timers) t->Stop();
  old.reset();
  std::error_code ec;
  std::filesystem::remove(options_.lockfile, ec);
}

std::string SimClient::lobbyLocked() const {
  const SimPlayer& me = options_.world->players()[size_t(account_)];
  ordered_json members = ordered_json::array();
  members.push_back({{"puuid", me.puuid}, {"summonerId", 1000 + account_}, {"isLeader", true}});
  return ordered_json{
      {"partyId", "sim-party-" + std::to_string(account_)},
      {"gameConfig",
       {{"isCustom", false}, {"queueId", 420}, {"gameMode", "CLASSIC"}, {"mapId", 11}}},
      {"members", members},
      {"localMember", {{"puuid", me.puuid}, {"summonerId", 1000 + account_}, {"isLeader", true}}},
      {"canStartActivity", phase_ == "Lobby"},
      {"invitations", ordered_json::array()}}
      .dump();
}

namespace {
constexpr int kPicks[] = {266, 64, 103, 222, 412, 54, 121, 1, 51, 89};
}

std::string SimClient::champSelectLocked() const {
  const SimWorld& w = *options_.world;
  const SimPlayer& me = w.players()[size_t(account_)];
  ordered_json mine = ordered_json::array();
  ordered_json theirs = ordered_json::array();
  ordered_json actions = ordered_json::array();
  const char* positions[] = {"top", "jungle", "middle", "bottom", "utility"};
  size_t filler = size_t(w.mainPlayers());
  for (int i = 0; i < 5; ++i) {
    const SimPlayer& p = i == 0 ? me : w.players()[filler + size_t(i)];
    int pick = champSelectStage_ >= 1 ? kPicks[i] : 0;
    mine.push_back({{"cellId", i},
                    {"puuid", p.puuid},
                    {"gameName", p.gameName},
                    {"tagLine", p.tagLine},
                    {"championId", pick},
                    {"assignedPosition", positions[i]},
                    {"team", 1}});
    // Enemies stay hidden: no identity, no pick.
    theirs.push_back({{"cellId", 5 + i}, {"puuid", ""}, {"championId", 0}, {"team", 2}});
    actions.push_back(ordered_json::array(
        {{{"actorCellId", i}, {"championId", pick}, {"type", "pick"}, {"completed", pick != 0}}}));
  }
  return ordered_json{{"gameId", currentGameId_}, {"queueId", 420},
                      {"localPlayerCellId", 0},   {"chatDetails", {{"multiUserChatId", kChatId}}},
                      {"myTeam", mine},           {"theirTeam", theirs},
                      {"actions", actions}}
      .dump();
}

std::string SimClient::readyCheckLocked() const {
  return ordered_json{{"state", readyState_}, {"playerResponse", readyResponse_}}.dump();
}

std::string SimClient::gameflowSessionLocked() const {
  const SimWorld& w = *options_.world;
  const SimPlayer& me = w.players()[size_t(account_)];
  ordered_json one = ordered_json::array();
  ordered_json two = ordered_json::array();
  bool inGame = phase_ == "GameStart" || phase_ == "InProgress" || phase_ == "WaitingForStats" ||
                phase_ == "PreEndOfGame" || phase_ == "EndOfGame";
  if (inGame) {
    size_t filler = size_t(w.mainPlayers());
    for (int i = 0; i < 10; ++i) {
      const SimPlayer& p = i == 0 ? me : w.players()[filler + size_t(i)];
      ordered_json e = {
          {"puuid", p.puuid}, {"championId", kPicks[i]}, {"teamId", i < 5 ? 100 : 200}};
      (i < 5 ? one : two).push_back(e);
    }
  }
  return ordered_json{{"phase", phase_},
                      {"map", {{"id", 11}, {"gameMode", "CLASSIC"}}},
                      {"gameData",
                       {{"gameId", inGame ? currentGameId_ : 0},
                        {"queue", {{"id", 420}, {"gameMode", "CLASSIC"}, {"mapId", 11}}},
                        {"gameMode", "CLASSIC"},
                        {"map", {{"id", 11}}},
                        {"mapId", 11},
                        {"gameVersion", "15.24.1"},
                        {"teamOne", one},
                        {"teamTwo", two}}}}
      .dump();
}

}  // namespace mq::testing
