/*
 * Simulates the League client's local HTTPS API and event socket, so that programs written for it
 * can run against scripted state. Starting it writes a lockfile with the port and password, and
 * requests must carry those credentials. Answers come from SimWorld data and from session state
 * guarded by mu_. Tests drive the game phase with the step and set methods, while the lobby and
 * post-game POST routes answer at once and change state after a delay. Phase changes go through
 * setPhaseLocked, which updates the round's state and pushes events to subscribed sockets. Methods
 * ending in Locked need the caller to hold mu_.
 */
#include "testing/sim_client.h"

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>

#include "base/base64.h"
#include "base/url.h"
#include "testing/query.h"

namespace mq::testing {
namespace {

using nlohmann::ordered_json;

// Each topic is its URI with the slashes turned into underscores behind "OnJsonApiEvent":
// /lol-lobby/v2/lobby gives OnJsonApiEvent_lol-lobby_v2_lobby. A topic and its URI have to change
// together.
constexpr const char* kPhaseTopic = "OnJsonApiEvent_lol-gameflow_v1_gameflow-phase";
constexpr const char* kLobbyTopic = "OnJsonApiEvent_lol-lobby_v2_lobby";
constexpr const char* kChampTopic = "OnJsonApiEvent_lol-champ-select_v1_session";
constexpr const char* kReadyTopic = "OnJsonApiEvent_lol-matchmaking_v1_ready-check";
constexpr const char* kPhaseUri = "/lol-gameflow/v1/gameflow-phase";
constexpr const char* kLobbyUri = "/lol-lobby/v2/lobby";
constexpr const char* kChampUri = "/lol-champ-select/v1/session";
constexpr const char* kReadyUri = "/lol-matchmaking/v1/ready-check";
constexpr const char* kChatPrefix = "/lol-chat/v1/conversations/";
// Champion ids by roster index: 0 to 4 are the user's team, 5 to 9 the other one. Champ select,
// the running game and the recorded game all index this table, so a player keeps the same champion
// from pick to history. rosterLocked stops at ten players, which keeps the index in range.
constexpr int kPicks[] = {266, 64, 103, 222, 412, 54, 121, 1, 51, 89};
// Each team's positions in roster order: the ones champ select assigned, kept in the game.
constexpr const char* kRosterPositions[] = {"top", "jungle", "middle", "bottom", "utility"};

// Draws 22 characters from a 64-character alphabet. None of them is a colon, which matters because
// the lockfile separates its fields with colons.
std::string NewPassword() {
  std::random_device rd;
  std::string out;
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";
  for (int i = 0; i < 22; ++i) out += alphabet[rd() % 64];
  return out;
}

ServerResponse Ok() { return ServerResponse::Text(204, ""); }
// Builds the error document; the status goes both into the HTTP response and into the body's
// httpStatus.
ServerResponse Refused(int status, const char* message) {
  return ServerResponse::Json(
      ordered_json{{"errorCode", "RPC_ERROR"}, {"httpStatus", status}, {"message", message}}.dump(),
      status);
}

// Returns the one path segment that follows prefix: "/lol-champion-mastery/v1/abc/x" gives "abc".
// Without a further slash, find returns npos and the whole rest is taken. The path must be at
// least as long as prefix, or substr throws; callers pass the prefix of the route that matched.
std::string Segment(const std::string& path, const std::string& prefix) {
  std::string rest = path.substr(prefix.size());
  return rest.substr(0, rest.find('/'));
}

int64_t MillisOf(WallTime t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// The phases in which a game id and teams are shown, from loading up to the end-of-game screen.
// setPhaseLocked also uses it to drop the missions and ballot state outside these phases.
// RunningGame uses a narrower list that stops before the stats phases.
bool InGame(const std::string& phase) {
  return phase == "GameStart" || phase == "InProgress" || phase == "Reconnect" ||
         phase == "WaitingForStats" || phase == "PreEndOfGame" || phase == "EndOfGame";
}

}  // namespace

// Fills in defaults only; no server runs until Start. The clock has to be settled first because
// the tokens, and the faults unless they run in real time, are handed it here.
SimClient::SimClient(PassKey, SimClientOptions options) : options_(std::move(options)) {
  if (!options_.clock) options_.clock = RealClock();
  tokens_ = std::make_shared<SimTokens>(options_.clock);
  if (options_.lockfile.empty()) {
    options_.lockfile = std::filesystem::path(WriteTempFile("sim-lockfile", ""));
  }
  if (!options_.realTimeFaults) faults_.SetClock(options_.clock);
  account_ = options_.accountIndex;
}

std::unique_ptr<SimClient> SimClient::Start(SimClientOptions options) {
  auto c = std::make_unique<SimClient>(PassKey{}, std::move(options));
  // The server can receive requests as soon as it is up, so the lock holds back handlers that need
  // mu_ until setup is finished.
  std::lock_guard lock(c->mu_);
  c->startServerLocked();
  return c;
}

SimClient::~SimClient() { Exit(); }

// Used for the first start and for each restart. The password must exist before routesLocked,
// which bakes it into the expected header. The lockfile comes last, so a reader that finds the new
// contents can connect to a server whose routes are already in place.
void SimClient::startServerLocked() {
  TlsServerOptions so;
  so.recordRequests = options_.recordRequests;
  so.maxRecordedRequests = options_.maxRecordedRequests;
  server_ = TlsServer::Start(std::move(so));
  password_ = NewPassword();
  ++generation_;
  routesLocked();
  std::ofstream out(options_.lockfile, std::ios::binary | std::ios::trunc);
  // The fields are name, process id, port, password and protocol. The process id is made up from
  // generation_, so it differs after each restart.
  out << "LeagueClient:" << (4000 + generation_) << ':' << server_->port() << ':' << password_
      << ":https";
  logLocked("serving on port " + std::to_string(server_->port()));
}

uint16_t SimClient::port() const {
  std::lock_guard lock(mu_);
  // Gives 0 once Exit has taken the server away.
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
// Needs a running server, so it must not be called after Exit. The reference also dies with a
// Restart, which destroys the old server; fetch it again afterwards.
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
// Lists the conversation ids that chat posts were aimed at, refused posts included, so it can be
// longer than ChatMessages, which holds accepted texts only.
std::vector<std::string> SimClient::ChatConversations() const {
  std::lock_guard lock(mu_);
  return chatTo_;
}
int SimClient::LobbyQueue() const {
  std::lock_guard lock(mu_);
  return queueId_;
}
int64_t SimClient::CurrentGameId() const {
  std::lock_guard lock(mu_);
  return currentGameId_;
}

// The log callback runs with mu_ held, so it must not call back into methods that take mu_.
void SimClient::logLocked(const std::string& line) const {
  if (options_.log) options_.log(line);
}

// Registers the whole route table on the current server_. It runs under mu_, but the handlers run
// later without it, so a handler that touches session state has to take the lock itself or be
// wrapped in json below.
void SimClient::routesLocked() {
  TlsServer& s = *server_;
  // Copied into the interceptor by value, so each server keeps accepting the password it was
  // started with, even after a restart has changed password_.
  const std::string expected = "Basic " + Base64Encode("riot:" + password_);
  // Every request, the event-stream upgrade included, needs the lockfile's credentials. A
  // matching fault then answers instead of the table (keeping the real document when it only
  // adds latency or changes the status).
  s.SetInterceptor([this, expected, &s](const ServerRequest& r) -> std::optional<ServerResponse> {
    if (r.Header("Authorization").value_or("") != expected) {
      return ServerResponse::Json("{\"errorCode\":\"RPC_ERROR\",\"httpStatus\":401}", 401);
    }
    // A socket upgrade is done once its credentials match; faults apply to plain requests only.
    if (r.webSocket) return std::nullopt;
    return faults_.Apply(r, s);
  });
  // Wraps a handler so that it runs with mu_ held from start to end and may call the Locked
  // methods. A handler wrapped this way must not lock mu_ again.
  auto json = [this](auto fn) {
    return [this, fn](const ServerRequest& r) {
      std::lock_guard lock(mu_);
      return fn(r);
    };
  };
  const SimWorld& w = *options_.world;
  s.Route("GET", kPhaseUri, json([this](const ServerRequest&) {
            // Going through ordered_json turns the phase into a quoted JSON string, "Lobby" with
            // its quotes, not bare text.
            return ServerResponse::Json(ordered_json(phase_).dump());
          }));
  s.Route("GET", "/lol-summoner/v1/current-summoner", json([this, &w](const ServerRequest&) {
            return ServerResponse::Json(w.Summoner(w.players()[size_t(account_)]));
          }));
  s.Route("GET", "/lol-summoner/v2/summoners/puuid/*", [&w](const ServerRequest& r) {
    auto puuid = UnescapePathSegment(Segment(r.path, "/lol-summoner/v2/summoners/puuid/"));
    // An id that can't be unescaped is treated like an unknown player: both give 404.
    const SimPlayer* p = puuid.ok() ? w.Player(*puuid) : nullptr;
    return p ? ServerResponse::Json(w.Summoner(*p)) : ServerResponse::Json("{}", 404);
  });
  // Looks up players by name and tag, which must both match exactly. Results follow the order of
  // the query, and names without a match are left out without an error, so the answer can be
  // shorter than the request.
  s.Route("POST", "/lol-summoner/v1/summoners/aliases", [&w](const ServerRequest& r) {
    ordered_json out = ordered_json::array();
    // With exceptions turned off, a malformed body parses to a discarded value, which is not an
    // array, and the answer is an empty list.
    auto body = nlohmann::json::parse(r.body, nullptr, false);
    if (body.is_array()) {
      for (const auto& q : body) {
        if (!q.is_object()) continue;
        for (const SimPlayer& p : w.players()) {
          if (q.value("gameName", "") == p.gameName && q.value("tagLine", "") == p.tagLine) {
            out.push_back({{"puuid", p.puuid}, {"gameName", p.gameName}, {"tagLine", p.tagLine}});
          }
        }
      }
    }
    return ServerResponse::Json(out.dump());
  });
  s.Route("GET", kChampUri, json([this](const ServerRequest&) {
            if (phase_ != "ChampSelect") return Refused(404, "No active delegate");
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
    // The length is passed explicitly because the image holds zero bytes, at which a plain C
    // string would end.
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
  // Each request issues a token of the history kind, wrapped in an object. The league token below
  // is of the other kind and is sent as a bare JSON string. IssuedToken accepts both until they
  // stop being valid.
  s.Route("GET", "/entitlements/v1/token", json([this](const ServerRequest&) {
            std::string t = tokens_->Issue(SimTokenKind::kHistory);
            return ServerResponse::Json(ordered_json{{"accessToken", t}}.dump());
          }));
  s.Route("GET", "/lol-league-session/v1/league-session-token", json([this](const ServerRequest&) {
            std::string t = tokens_->Issue(SimTokenKind::kLeague);
            return ServerResponse::Json(ordered_json(t).dump());
          }));
  // Without begIndex and endIndex in the query, the range is 0 to 19.
  s.Route("GET", "/lol-match-history/v1/products/lol/*", [&w](const ServerRequest& r) {
    std::string puuid = Segment(r.path, "/lol-match-history/v1/products/lol/");
    return ServerResponse::Json(w.ClientHistory(puuid, QueryInt(r.query, "begIndex", 0),
                                                QueryInt(r.query, "endIndex", 19)));
  });
  // Builds the handler for both game documents, which differ only in the prefix and in which world
  // lookup they use. An empty document from the world becomes a 404.
  auto byGame = [&w](const std::string& prefix, bool timeline) {
    return [&w, prefix, timeline](const ServerRequest& r) {
      int64_t id = 0;
      try {
        // stoll throws when the segment has no leading number or one too large for the type. The
        // id then stays 0 and is looked up like any other, so bad input needs no branch of its
        // own.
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
  s.Route("GET", "/lol-seasons/v1/season/product/LOL", [this](const ServerRequest&) {
    return ServerResponse::Json(SimWorld::Seasons(MillisOf(options_.clock->Now())));
  });
  s.Route("GET", "/lol-champion-mastery/v1/*", [&w](const ServerRequest& r) {
    const SimPlayer* p = w.Player(Segment(r.path, "/lol-champion-mastery/v1/"));
    // An unknown player gets an empty list here, unlike the 404 of the ranked and summoner
    // lookups.
    return p ? ServerResponse::Json(w.Masteries(*p)) : ServerResponse::Json("[]");
  });
  lobbyRoutesLocked();
  postGameRoutesLocked();
  chatRoutesLocked();

  WebSocketRoute ws;
  // A new socket starts with no topics and receives nothing until it subscribes. peers_ holds weak
  // pointers, so an entry doesn't keep its connection alive, and code that walks the list has to
  // check that the peer still exists.
  ws.onOpen = [this](const std::shared_ptr<WebSocketPeer>& peer) {
    std::lock_guard lock(mu_);
    peers_.emplace_back(peer, std::set<std::string>{});
  };
  ws.onMessage = [this](const std::shared_ptr<WebSocketPeer>& peer, const std::string& message,
                        bool text) {
    if (!text) return;
    auto msg = nlohmann::json::parse(message, nullptr, false);
    // Only a subscription of the form [5, "topic"] is acted on; other messages are ignored without
    // a reply.
    if (!msg.is_array() || msg.size() != 2 || msg[0] != 5 || !msg[1].is_string()) return;
    std::lock_guard lock(mu_);
    for (auto& [p, topics] : peers_) {
      if (p.lock() == peer) topics.insert(msg[1].get<std::string>());
    }
    // Wakes WaitForSubscriber, which then checks the topic lists again.
    subscribed_.notify_all();
  };
  s.WebSocket("/", std::move(ws));
}

void SimClient::lobbyRoutesLocked() {
  TlsServer& s = *server_;
  s.Route("GET", kLobbyUri, [this](const ServerRequest&) {
    std::lock_guard lock(mu_);
    if (!lobbyExistsLocked()) return Refused(404, "LOBBY_NOT_FOUND");
    return ServerResponse::Json(lobbyLocked());
  });
  // The checks run from general to specific, so each refusal names its own reason. As phase and
  // leadership are already settled, canStartLocked can only fail here because the party is too
  // large.
  s.Route("POST", "/lol-lobby/v2/lobby/matchmaking/search", [this](const ServerRequest&) {
    std::lock_guard lock(mu_);
    if (phase_ != "Lobby" || !lobbyExistsLocked()) return Refused(400, "NOT_IN_LOBBY");
    if (!leader_) return Refused(403, "NOT_LEADER");
    if (!canStartLocked()) return Refused(400, "CANNOT_START_ACTIVITY");
    if (failSearches_ > 0) {
      // Accepted, but matchmaking never starts: the phase stays "Lobby".
      --failSearches_;
      logLocked("matchmaking search accepted, but it fails");
      return Ok();
    }
    logLocked("matchmaking search accepted");
    afterDelay([this] {
      std::lock_guard lock(mu_);
      // The phase is checked again because a test may have moved it on during the delay; a late
      // timer must not pull the client back into the queue.
      if (phase_ == "Lobby") setPhaseLocked("Matchmaking");
    });
    return Ok();
  });
  s.Route("GET", kReadyUri, [this](const ServerRequest&) {
    std::lock_guard lock(mu_);
    return ServerResponse::Json(readyCheckLocked());
  });
  // Accepts on the user's behalf after the delay. The simulated teammates agree along with the
  // user, so the check goes straight to EveryoneReady; the move to ChampSelect still waits for the
  // next step.
  s.Route("POST", "/lol-matchmaking/v1/ready-check/accept", [this](const ServerRequest&) {
    std::lock_guard lock(mu_);
    if (phase_ != "ReadyCheck" || readyState_ != "InProgress") {
      return Refused(400, "NO_READY_CHECK");
    }
    logLocked("ready check accept received");
    afterDelay([this] {
      std::lock_guard lock(mu_);
      // If the check ended or was answered through AnswerReadyCheck during the delay, that outcome
      // stands and this accept is dropped.
      if (phase_ != "ReadyCheck" || readyResponse_ != "None") return;
      readyResponse_ = "Accepted";
      readyState_ = "EveryoneReady";
      pushReadyLocked();
    });
    return Ok();
  });
}

void SimClient::postGameRoutesLocked() {
  TlsServer& s = *server_;
  s.Route("GET", "/lol-honor-v2/v1/ballot", [this](const ServerRequest&) {
    std::lock_guard lock(mu_);
    // Outside an open ballot the answer is a JSON null with a normal status, not an error.
    // Submitting without a ballot is refused.
    if (!ballotOpen_) return ServerResponse::Json("null");
    ordered_json honored = ordered_json::array();
    for (const std::string& p : honored_) honored.push_back({{"puuid", p}, {"honorType", "HEART"}});
    return ServerResponse::Json(
        ordered_json{{"gameId", currentGameId_}, {"honoredPlayers", honored}}.dump());
  });
  s.Route("POST", "/lol-honor/v1/ballot", [this](const ServerRequest&) {
    std::lock_guard lock(mu_);
    if (!ballotOpen_) return Refused(404, "NO_BALLOT");
    logLocked("honor ballot submitted");
    // Closing the ballot and recording the game id belong together: vote-completion reports
    // voteDone_, and setPhaseLocked reads it so as not to open the ballot again for the same game.
    afterDelay([this] {
      std::lock_guard lock(mu_);
      ballotOpen_ = false;
      voteDone_ = currentGameId_;
    });
    return Ok();
  });
  s.Route("GET", "/lol-honor-v2/v1/vote-completion", [this](const ServerRequest&) {
    std::lock_guard lock(mu_);
    return ServerResponse::Json(ordered_json{{"gameId", voteDone_}}.dump());
  });
  s.Route("POST", "/lol-lobby/v2/play-again", [this](const ServerRequest&) {
    std::lock_guard lock(mu_);
    if (phase_ != "PreEndOfGame" && phase_ != "EndOfGame") return Refused(400, "NOT_POST_GAME");
    logLocked("play again received");
    afterDelay([this] {
      std::lock_guard lock(mu_);
      // Checked again after the delay, so that a test that has already left the post-game screens
      // is not sent back to the lobby.
      if (phase_ == "PreEndOfGame" || phase_ == "EndOfGame") setPhaseLocked("Lobby");
    });
    return Ok();
  });
  s.Route("GET", "/lol-pre-end-of-game/v1/currentSequenceEvent", [this](const ServerRequest&) {
    std::lock_guard lock(mu_);
    // The celebration is offered while missionsPending_ is set, which happens on entering
    // PreEndOfGame after SetMissions(true).
    if (!missionsPending_) return ServerResponse::Json("null");
    return ServerResponse::Json(R"({"name":"missions-celebration"})");
  });
  s.Route("POST", "/lol-pre-end-of-game/v1/complete/missions-celebration",
          [this](const ServerRequest&) {
            std::lock_guard lock(mu_);
            if (!missionsPending_) return Refused(400, "NO_SEQUENCE_EVENT");
            logLocked("missions continue received");
            afterDelay([this] {
              std::lock_guard lock(mu_);
              if (!missionsPending_) return;
              missionsPending_ = false;
              // Past the missions screen the client moves on to the end-of-game screen.
              if (phase_ == "PreEndOfGame") setPhaseLocked("EndOfGame");
            });
            return Ok();
          });
}

void SimClient::chatRoutesLocked() {
  TlsServer& s = *server_;
  s.Route("GET", "/lol-chat/v1/session", [this](const ServerRequest&) {
    std::lock_guard lock(mu_);
    return ServerResponse::Json(ordered_json{{"sessionState", chatState_}}.dump());
  });
  s.Route("GET", "/lol-chat/v1/conversations", [this](const ServerRequest&) {
    std::lock_guard lock(mu_);
    ordered_json list = ordered_json::array();
    // The lobby chat is listed in every phase, so a caller has to pick the champ select entry by
    // its type, not take the first one.
    list.push_back({{"id", "lobby@sim"}, {"type", "customGame"}});
    if (phase_ == "ChampSelect") {
      list.push_back({{"id", ChampSelectConversationLocked()}, {"type", "championSelect"}});
      if (secondConversation_) {
        list.push_back(
            {{"id", "second-" + ChampSelectConversationLocked()}, {"type", "championSelect"}});
      }
    }
    return ServerResponse::Json(list.dump());
  });
  // Accepts a message only during champ select, only at <id>/messages, and only for a conversation
  // that is currently listed as a champ select one.
  s.Route("POST", std::string(kChatPrefix) + "*", [this](const ServerRequest& r) {
    std::lock_guard lock(mu_);
    // The conversation id comes escaped as one path segment.
    std::string rest = r.path.substr(std::string(kChatPrefix).size());
    size_t slash = rest.find('/');
    auto id = UnescapePathSegment(rest.substr(0, slash));
    const std::string current = ChampSelectConversationLocked();
    // Recorded before the checks below, so that tests can see where refused messages were headed
    // too. An id that can't be unescaped is kept in its raw form.
    chatTo_.push_back(id.ok() ? *id : rest.substr(0, slash));
    // The order matters: substr(slash) would throw on npos, and *id may only be read once id.ok()
    // holds, so both tests come before the uses they guard.
    if (phase_ != "ChampSelect" || slash == std::string::npos ||
        rest.substr(slash) != "/messages" || !id.ok() ||
        (*id != current && !(secondConversation_ && *id == "second-" + current))) {
      return Refused(404, "CONVERSATION_NOT_FOUND");
    }
    auto body = nlohmann::json::parse(r.body, nullptr, false);
    if (!body.is_object() || !body.contains("body") || !body["body"].is_string()) {
      return Refused(400, "BAD_MESSAGE");
    }
    chat_.push_back(body["body"].get<std::string>());
    logLocked("chat message posted to " + *id);
    return ServerResponse::Json("{}", 200);
  });
}

// Sends [8, topic, {uri, eventType, data}] to the live peers subscribed to topic. data must be
// valid JSON text, since it is parsed and embedded as a value, not as a string; "null" becomes a
// JSON null.
void SimClient::pushLocked(const std::string& topic, const std::string& uri,
                           const std::string& eventType, const std::string& data) {
  ordered_json event = ordered_json::array(
      {8, topic, {{"uri", uri}, {"eventType", eventType}, {"data", ordered_json::parse(data)}}});
  std::string text = event.dump();
  for (auto& [weak, topics] : peers_) {
    if (auto p = weak.lock(); p && topics.count(topic) > 0) p->SendText(text);
  }
}

// Derives the event type from what was last announced: Create when a lobby appears, Update while
// it stays, Delete when it goes, and nothing if there was none before either. lobbyShown_ carries
// that memory between calls, so lobby events should go through here.
void SimClient::pushLobbyLocked() {
  const bool exists = lobbyExistsLocked();
  if (exists) {
    pushLocked(kLobbyTopic, kLobbyUri, lobbyShown_ ? "Update" : "Create", lobbyLocked());
  } else if (lobbyShown_) {
    pushLocked(kLobbyTopic, kLobbyUri, "Delete", "null");
  }
  lobbyShown_ = exists;
}

void SimClient::pushReadyLocked() {
  pushLocked(kReadyTopic, kReadyUri, "Update", readyCheckLocked());
}

// Changes the state first and pushes events afterwards, so the documents in the events match the
// new phase. The old/new comparisons make entry and exit work happen once: setting the same phase
// again only repeats the phase event and, if a lobby exists, its update.
void SimClient::setPhaseLocked(const std::string& phase) {
  const std::string old = phase_;
  phase_ = phase;
  logLocked("phase " + phase);
  // A new champ select starts a round: fresh game id, no picks yet, nothing recorded. The raised
  // counter also changes the generated conversation id and, with newPlayersEachRound, the
  // strangers in the roster.
  if (phase == "ChampSelect" && old != "ChampSelect") {
    champSelectStage_ = 0;
    ++champSelects_;
    currentGameId_ = options_.world->NextGameId();
    recorded_ = false;
  }
  if (phase == "GameStart" && old != "GameStart") gameStartMs_ = MillisOf(options_.clock->Now());
  // The game is recorded on entering either end-of-game phase, so a test that jumps straight to
  // EndOfGame still gets its history entry; recorded_ prevents a second one.
  if (phase == "PreEndOfGame" && old != "PreEndOfGame") {
    recordRoundLocked();
    missionsPending_ = missions_;
  }
  if (phase == "EndOfGame" && old != "EndOfGame") {
    recordRoundLocked();
    missionsPending_ = false;
    // The ballot stays closed if the vote for this game has already been finished.
    ballotOpen_ = voteDone_ != currentGameId_;
  }
  if (!InGame(phase)) {
    missionsPending_ = false;
    ballotOpen_ = false;
  }
  if (old == "ReadyCheck" && phase != "ReadyCheck") {
    readyState_ = "Invalid";
    readyResponse_ = "None";
  }

  // The phase event goes first, then the lobby, then the resources that appear or vanish with the
  // phase. Subscribers therefore know the new phase before they see what follows from it.
  pushLocked(kPhaseTopic, kPhaseUri, "Update", ordered_json(phase).dump());
  pushLobbyLocked();
  if (phase == "ReadyCheck" && old != "ReadyCheck") {
    readyState_ = "InProgress";
    readyResponse_ = "None";
    pushLocked(kReadyTopic, kReadyUri, "Create", readyCheckLocked());
  } else if (old == "ReadyCheck" && phase != "ReadyCheck") {
    pushLocked(kReadyTopic, kReadyUri, "Delete", "null");
  }
  if (phase == "ChampSelect" && old != "ChampSelect") {
    pushLocked(kChampTopic, kChampUri, "Create", champSelectLocked());
  } else if (old == "ChampSelect" && phase != "ChampSelect") {
    pushLocked(kChampTopic, kChampUri, "Delete", "null");
  }
}

// Runs fn after options_.actionDelay. fn must take mu_ itself, since it runs later without it. The
// wrapper locks only after fn has returned, and merely notes its id, leaving its own Timer to be
// erased by a later call.
void SimClient::afterDelay(std::function<void()> fn) {
  // Callers hold mu_. Timers that have fired are dropped here, so the list stays small.
  for (uint64_t id : firedTimers_) timers_.erase(id);
  firedTimers_.clear();
  const uint64_t id = ++nextTimer_;
  timers_[id] = options_.clock->AfterFunc(options_.actionDelay, [this, id, fn = std::move(fn)] {
    fn();
    std::lock_guard lock(mu_);
    firedTimers_.push_back(id);
  });
}

// Adds the current game to the world's history, at most once per round, and does nothing before
// any champ select has given a game id. The puuids are in roster order, which has to line up with
// kPicks.
void SimClient::recordRoundLocked() {
  if (recorded_ || currentGameId_ == 0) return;
  recorded_ = true;
  const SimWorld& w = *options_.world;
  std::vector<std::string> puuids;
  for (size_t i : rosterLocked()) puuids.push_back(w.players()[i].puuid);
  const int64_t now = MillisOf(options_.clock->Now());
  // Without a recorded GameStart, the game counts as starting now, and so with no time played.
  const int64_t start = gameStartMs_ != 0 ? gameStartMs_ : now;
  // A game played in less simulated time than a real one lasts gets a believable length of
  // its own (15 to 40 minutes), so rounds differ.
  const int played = int((now - start) / 1000);
  // Real play time is kept from 900 seconds on. Below that, the id decides: game 5000 after 60
  // seconds gets 900 + 5000 % 1501 = 900 + 497 = 1397 seconds. The result stays between 900 and
  // 2400 and is the same for the same id.
  const int duration = played >= 900 ? played : 900 + int(currentGameId_ % 1501);
  w.RecordGame(w.MakeGame(currentGameId_, queueId_, puuids,
                          std::vector<int>(std::begin(kPicks), std::end(kPicks)), start, duration));
  logLocked("game " + std::to_string(currentGameId_) + " recorded");
}

void SimClient::Step() {
  std::lock_guard lock(mu_);
  stepLocked();
}

// Makes one move along the usual cycle. Champ select takes two steps, one for the picks and one to
// leave. The last branch covers EndOfGame and any phase name not listed, both of which return to
// the lobby.
void SimClient::stepLocked() {
  if (phase_ == "None" || phase_ == "TerminatedInError" || phase_ == "WatchInProgress") {
    setPhaseLocked("Lobby");
  } else if (phase_ == "Lobby") {
    setPhaseLocked("Matchmaking");
  } else if (phase_ == "Matchmaking") {
    setPhaseLocked("ReadyCheck");
  } else if (phase_ == "ReadyCheck") {
    if (readyState_ == "EveryoneReady") {
      setPhaseLocked("ChampSelect");
    } else {
      // Declined by the user, or nobody answered before it expired: out of the queue.
      if (readyResponse_ == "None") {
        // Pushed before the phase changes, because setPhaseLocked resets the ready state and sends
        // the Delete; subscribers would otherwise never see the expiry.
        readyState_ = "Error";
        pushReadyLocked();
      }
      setPhaseLocked("Lobby");
    }
  } else if (phase_ == "ChampSelect" && champSelectStage_ == 0) {
    champSelectStage_ = 1;
    logLocked("champions picked");
    pushLocked(kChampTopic, kChampUri, "Update", champSelectLocked());
  } else if (phase_ == "ChampSelect") {
    setPhaseLocked("GameStart");
  } else if (phase_ == "GameStart" || phase_ == "Reconnect") {
    setPhaseLocked("InProgress");
  } else if (phase_ == "InProgress") {
    setPhaseLocked("WaitingForStats");
  } else if (phase_ == "WaitingForStats") {
    setPhaseLocked("PreEndOfGame");
  } else if (phase_ == "PreEndOfGame") {
    setPhaseLocked("EndOfGame");
  } else {
    setPhaseLocked("Lobby");
  }
}

// Steps until the phase is reached, doing nothing if it already is. The longest way from Lobby, to
// EndOfGame, takes nine steps, so 14 leaves room for a detour. The limit ends the loop for a phase
// that stepping never enters, such as Reconnect; the client then stays wherever the last step left
// it.
void SimClient::StepTo(const std::string& phase) {
  std::lock_guard lock(mu_);
  for (int i = 0; i < 14 && phase_ != phase; ++i) {
    // An unanswered ready check is accepted here, or the step would fall back to the lobby and the
    // loop would never get past it.
    if (phase_ == "ReadyCheck" && readyResponse_ == "None" && readyState_ == "InProgress") {
      readyResponse_ = "Accepted";
      readyState_ = "EveryoneReady";
      pushReadyLocked();
    }
    stepLocked();
  }
}

// Jumps directly, running only the entry and exit work of this one change. Skipping ChampSelect,
// for instance, means no new game id is drawn.
void SimClient::SetPhase(const std::string& phase) {
  std::lock_guard lock(mu_);
  setPhaseLocked(phase);
}

// Signs in as another main account; the index wraps around, so with 3 main players index 4 becomes
// 1. Tokens of the former account are revoked and the user is alone in the party and leading it.
// The phase is left as it is.
void SimClient::SwitchAccount(int index) {
  std::lock_guard lock(mu_);
  account_ = index % options_.world->mainPlayers();
  tokens_->RevokeAll();
  members_.clear();
  invitations_.clear();
  leader_ = true;
  logLocked("signed in as " + options_.world->players()[size_t(account_)].gameName);
  pushLobbyLocked();
}

// Accepting settles the check at once, but declining leaves its state InProgress, so the phase
// changes only with the next step, which then goes to the lobby.
void SimClient::AnswerReadyCheck(SimReadyAnswer answer) {
  std::lock_guard lock(mu_);
  if (phase_ != "ReadyCheck" || readyState_ != "InProgress") return;
  if (answer == SimReadyAnswer::kAccept) {
    readyResponse_ = "Accepted";
    readyState_ = "EveryoneReady";
  } else {
    readyResponse_ = "Declined";
  }
  logLocked("user answered the ready check: " + readyResponse_);
  pushReadyLocked();
}

// Sends the StrangerNotReady update before the phase change resets it. The user goes back to
// Matchmaking, not to the lobby, because someone else declined.
void SimClient::OtherPlayerDeclines() {
  std::lock_guard lock(mu_);
  if (phase_ != "ReadyCheck") return;
  readyState_ = "StrangerNotReady";
  logLocked("another player declined the ready check");
  pushReadyLocked();
  setPhaseLocked("Matchmaking");
}

// player is an index into the world's players. Adding the user or a present member does nothing,
// which keeps members_ free of duplicates. Pending invitations to the player turn to Accepted
// before the push, so the event shows both changes together.
void SimClient::AddLobbyMember(int player) {
  std::lock_guard lock(mu_);
  if (player == account_ || std::count(members_.begin(), members_.end(), player) > 0) return;
  members_.push_back(player);
  for (auto& [who, state] : invitations_) {
    if (who == player && state == "Pending") state = "Accepted";
  }
  logLocked(options_.world->players()[size_t(player)].gameName + " joined the lobby");
  pushLobbyLocked();
}

// Removing someone who isn't a member changes nothing but still logs and pushes. Invitations keep
// their state.
void SimClient::RemoveLobbyMember(int player) {
  std::lock_guard lock(mu_);
  members_.erase(std::remove(members_.begin(), members_.end(), player), members_.end());
  logLocked(options_.world->players()[size_t(player)].gameName + " left the lobby");
  pushLobbyLocked();
}

void SimClient::InviteToLobby(int player) {
  std::lock_guard lock(mu_);
  invitations_.emplace_back(player, "Pending");
  pushLobbyLocked();
}

// Without the lead, searches are refused, and the first other member is shown as leader.
void SimClient::SetLocalLeader(bool leader) {
  std::lock_guard lock(mu_);
  leader_ = leader;
  pushLobbyLocked();
}

void SimClient::SetLobbyQueue(int queueId) {
  std::lock_guard lock(mu_);
  queueId_ = queueId;
  pushLobbyLocked();
}

// Read on entering PreEndOfGame, so a change made during that phase counts from the next game on.
void SimClient::SetMissions(bool shown) {
  std::lock_guard lock(mu_);
  missions_ = shown;
}

// The list is kept across rounds until it is set again.
void SimClient::SetBallotHonors(std::vector<std::string> puuids) {
  std::lock_guard lock(mu_);
  honored_ = std::move(puuids);
}

// Has the effect of submitting the ballot over HTTP, but at once and without the delay.
void SimClient::FinishHonorVote() {
  std::lock_guard lock(mu_);
  ballotOpen_ = false;
  voteDone_ = currentGameId_;
}

// Sets how many of the next accepted searches go nowhere, replacing what was left of an earlier
// count. Refused searches don't use any up.
void SimClient::FailSearches(int count) {
  std::lock_guard lock(mu_);
  failSearches_ = count;
}

void SimClient::SetChatState(std::string state) {
  std::lock_guard lock(mu_);
  chatState_ = std::move(state);
}

void SimClient::SetSecondChampSelectConversation(bool on) {
  std::lock_guard lock(mu_);
  secondConversation_ = on;
}

std::string SimClient::ChampSelectConversation() const {
  std::lock_guard lock(mu_);
  return phase_ == "ChampSelect" ? ChampSelectConversationLocked() : std::string();
}

void SimClient::SetChampSelectConversationId(std::string id) {
  std::lock_guard lock(mu_);
  conversationOverride_ = std::move(id);
}

// Describes the game in progress as JSON, or returns an empty string when no game is running or
// the player isn't in it. The stats and end-of-game phases count as not running.
std::string SimClient::RunningGame(const std::string& puuid) const {
  std::lock_guard lock(mu_);
  if (phase_ != "GameStart" && phase_ != "InProgress" && phase_ != "Reconnect") return {};
  const SimWorld& w = *options_.world;
  const std::vector<size_t> roster = rosterLocked();
  if (std::none_of(roster.begin(), roster.end(),
                   [&](size_t i) { return w.players()[i].puuid == puuid; })) {
    return {};
  }
  // Marks who plays together. The user's party shares group 1. If it has three players or fewer,
  // roster slots 3 and 4 form group 2; the other team splits into groups 3 and 4. With a party of
  // two, slots 0 and 1 get id 101, slot 2 none, 3 and 4 get 102, 5 to 7 get 203, and 8 and 9 get
  // 204.
  const size_t party = 1 + std::min<size_t>(members_.size(), 4);
  ordered_json one = ordered_json::array();
  ordered_json two = ordered_json::array();
  for (size_t i = 0; i < roster.size(); ++i) {
    const SimPlayer& p = w.players()[roster[i]];
    int group = 0;
    if (i < 5) {
      if (party > 1 && i < party) {
        group = 1;
      } else if (party <= 3 && (i == 3 || i == 4)) {
        group = 2;
      }
    } else {
      group = i <= 7 ? 3 : 4;
    }
    ordered_json e = {{"puuid", p.puuid},
                      {"gameName", p.gameName},
                      {"tagLine", p.tagLine},
                      {"championId", kPicks[i]},
                      {"teamId", i < 5 ? 100 : 200},
                      {"selectedPosition", kRosterPositions[i % 5]}};
    // Players without a group lack the field altogether, so readers have to cope with its absence.
    if (group != 0) e["teamParticipantId"] = (i < 5 ? 100 : 200) + group;
    (i < 5 ? one : two).push_back(e);
  }
  return ordered_json{{"id", currentGameId_}, {"teamOne", one}, {"teamTwo", two}}.dump();
}

// The generated id changes with each champ select: with champSelects_ at 2 it is
// "sim-champ-select-2@champ-select.sim". An id set by the test wins and stays the same across
// rounds.
std::string SimClient::ChampSelectConversationLocked() const {
  if (!conversationOverride_.empty()) return conversationOverride_;
  return "sim-champ-select-" + std::to_string(champSelects_) + "@champ-select.sim";
}

// Returns at once if a live peer is already subscribed, and false when limit passes without one.
// Waiting releases mu_, which lets the socket handlers record the subscription. The limit is real
// time and doesn't follow the simulated clock.
bool SimClient::WaitForSubscriber(const std::string& topic, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  return subscribed_.wait_for(lock, limit, [&] {
    for (const auto& [weak, topics] : peers_) {
      if (!weak.expired() && topics.count(topic) > 0) return true;
    }
    return false;
  });
}

// Replaces the server and its password but keeps the phase, lobby and round. Clients have to read
// the lockfile again, reconnect, subscribe anew and fetch new tokens.
void SimClient::Restart() {
  std::unique_ptr<TlsServer> old;
  {
    std::lock_guard lock(mu_);
    old = std::move(server_);
    peers_.clear();
    logLocked("client restarts");
    tokens_->RevokeAll();
    // The new server is bound while the old one still holds its port, so the port always
    // changes and a client left on the old address can never reach the new server.
    startServerLocked();
  }
  old.reset();  // joins the old server thread outside the lock its handlers take
}

// Takes the server and timers out under the lock, then stops them without it, because their
// callbacks and handlers lock mu_ themselves. The destructor calls this again after an explicit
// Exit; that second run finds no server or timers left.
void SimClient::Exit() {
  std::unique_ptr<TlsServer> old;
  std::map<uint64_t, std::unique_ptr<Timer>> timers;
  {
    std::lock_guard lock(mu_);
    old = std::move(server_);
    timers = std::move(timers_);
    peers_.clear();
  }
  for (auto& [id, t] : timers) t->Stop();
  old.reset();
  std::error_code ec;
  // The error_code form reports failure without throwing, so a lockfile that is already gone
  // doesn't raise an exception inside the destructor.
  std::filesystem::remove(options_.lockfile, ec);
}

// The lobby document lasts through champ select. It therefore vanishes at GameStart, which makes
// pushLobbyLocked send a Delete, and comes back as a Create on the return to Lobby.
bool SimClient::lobbyExistsLocked() const {
  return phase_ == "Lobby" || phase_ == "Matchmaking" || phase_ == "ReadyCheck" ||
         phase_ == "ChampSelect";
}

bool SimClient::canStartLocked() const {
  // members_ leaves out the user, so fewer than 5 means a party of at most five.
  return phase_ == "Lobby" && leader_ && members_.size() < 5;
}

// Lists up to ten player indices: the user, then up to four party members, then strangers. The
// order is a contract: slots 0 to 4 are the user's team, and callers take cell, champion and
// position from the slot. champSelectLocked reads the first five unchecked, so the world must have
// enough players to fill them.
std::vector<size_t> SimClient::rosterLocked() const {
  const SimWorld& w = *options_.world;
  std::vector<size_t> out{size_t(account_)};
  for (int m : members_) {
    if (out.size() < 5) out.push_back(size_t(m));
  }
  // The other players come from the rest of the world; with new players each round, each
  // champ select meets the next nine of them.
  const size_t first = size_t(w.mainPlayers()) + 1;
  const size_t pool = w.players().size() > first ? w.players().size() - first : 0;
  // Before the first champ select the counter may be 0, and max keeps the round from going
  // negative.
  const size_t round = !options_.newPlayersEachRound ? 0 : size_t(std::max(0, champSelects_ - 1));
  for (size_t k = 0; out.size() < 10 && k < pool; ++k) {
    // Each round starts nine further on and wraps at the end of the pool. With a pool of 20 and
    // round 2, a user playing alone meets offsets 18 and 19, then 0 to 6. Limiting k to pool tries
    // each candidate once and, for an empty pool, keeps the modulo from dividing by zero.
    const size_t f = first + (round * 9 + k) % pool;
    if (std::find(out.begin(), out.end(), f) == out.end()) out.push_back(f);
  }
  return out;
}

std::string SimClient::lobbyLocked() const {
  const SimWorld& w = *options_.world;
  // The summoner id is 1000 plus the world index, so player 3 is 1003. Invitations below use the
  // same rule, which lets a reader match an invitation to a member.
  auto member = [&](int index, bool leader) {
    return ordered_json{{"puuid", w.players()[size_t(index)].puuid},
                        {"summonerId", 1000 + index},
                        {"isLeader", leader}};
  };
  ordered_json members = ordered_json::array();
  members.push_back(member(account_, leader_));
  for (size_t i = 0; i < members_.size(); ++i) {
    // When the user does not lead, the first other member does.
    members.push_back(member(members_[i], !leader_ && i == 0));
  }
  ordered_json invitations = ordered_json::array();
  for (const auto& [who, state] : invitations_) {
    invitations.push_back({{"toSummonerId", 1000 + who},
                           {"invitationId", "sim-invite-" + std::to_string(who)},
                           {"state", state}});
  }
  return ordered_json{{"partyId", "sim-party-" + std::to_string(account_)},
                      {"gameConfig",
                       {{"isCustom", false},
                        {"queueId", queueId_},
                        {"gameMode", queueId_ == 450 ? "ARAM" : "CLASSIC"},
                        {"mapId", queueId_ == 450 ? 12 : 11}}},
                      {"members", members},
                      {"localMember", member(account_, leader_)},
                      {"canStartActivity", canStartLocked()},
                      {"invitations", invitations}}
      .dump();
}

// Shows the session from the user's side: the user is always cell 0, since the roster starts with
// them. championId is 0 until stepLocked raises champSelectStage_, then all five picks appear
// together.
std::string SimClient::champSelectLocked() const {
  const SimWorld& w = *options_.world;
  const std::vector<size_t> roster = rosterLocked();
  ordered_json mine = ordered_json::array();
  ordered_json theirs = ordered_json::array();
  ordered_json actions = ordered_json::array();
  for (int i = 0; i < 5; ++i) {
    const SimPlayer& p = w.players()[roster[size_t(i)]];
    int pick = champSelectStage_ >= 1 ? kPicks[i] : 0;
    mine.push_back({{"cellId", i},
                    {"puuid", p.puuid},
                    {"gameName", p.gameName},
                    {"tagLine", p.tagLine},
                    {"championId", pick},
                    {"assignedPosition", kRosterPositions[i]},
                    {"team", 1}});
    // Enemies stay hidden: no identity, no pick.
    theirs.push_back({{"cellId", 5 + i}, {"puuid", ""}, {"championId", 0}, {"team", 2}});
    // Each action sits in an inner array of its own, because actions is a list of lists; completed
    // follows from the pick and can't disagree with it.
    actions.push_back(ordered_json::array(
        {{{"actorCellId", i}, {"championId", pick}, {"type", "pick"}, {"completed", pick != 0}}}));
  }
  return ordered_json{{"gameId", currentGameId_},
                      {"queueId", queueId_},
                      {"localPlayerCellId", 0},
                      {"chatDetails", {{"multiUserChatId", ChampSelectConversationLocked()}}},
                      {"myTeam", mine},
                      {"theirTeam", theirs},
                      {"actions", actions}}
      .dump();
}

std::string SimClient::readyCheckLocked() const {
  return ordered_json{{"state", readyState_}, {"playerResponse", readyResponse_}}.dump();
}

// The map, queue and mode are filled in every phase, but the game id and teams only while InGame
// holds. Before that the id is 0 and both team arrays are empty, even in champ select, where the
// champ select session already carries the id.
std::string SimClient::gameflowSessionLocked() const {
  const SimWorld& w = *options_.world;
  ordered_json one = ordered_json::array();
  ordered_json two = ordered_json::array();
  const bool inGame = InGame(phase_);
  if (inGame) {
    const std::vector<size_t> roster = rosterLocked();
    for (size_t i = 0; i < roster.size(); ++i) {
      const SimPlayer& p = w.players()[roster[i]];
      ordered_json e = {{"puuid", p.puuid},
                        {"championId", kPicks[i]},
                        {"teamId", i < 5 ? 100 : 200},
                        {"selectedPosition", kRosterPositions[i % 5]}};
      (i < 5 ? one : two).push_back(e);
    }
  }
  const int mapId = queueId_ == 450 ? 12 : 11;
  const char* mode = queueId_ == 450 ? "ARAM" : "CLASSIC";
  return ordered_json{{"phase", phase_},
                      {"map", {{"id", mapId}, {"gameMode", mode}}},
                      {"gameData",
                       {{"gameId", inGame ? currentGameId_ : 0},
                        {"queue", {{"id", queueId_}, {"gameMode", mode}, {"mapId", mapId}}},
                        {"gameMode", mode},
                        {"map", {{"id", mapId}}},
                        {"mapId", mapId},
                        {"gameVersion", "15.24.1"},
                        {"teamOne", one},
                        {"teamTwo", two}}}}
      .dump();
}

}  // namespace mq::testing
