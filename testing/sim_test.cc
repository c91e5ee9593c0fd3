/*
 * Drives the simulated client, regional service, fault injector, world and TLS server through real
 * HTTP and WebSocket connections, and feeds the served documents to the project's own parsers. Sim
 * joins one world, one fake clock, both services and an HTTP client; EventReader adds a subscribed
 * event stream. Tests move the client through its phases with Step, StepTo and SetPhase. Actions
 * posted over HTTP take effect two seconds later on the fake clock, so a test must advance the
 * clock before it checks their result.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "apperrors/apperrors.h"
#include "base/base64.h"
#include "base/http_client.h"
#include "base/url.h"
#include "base/websocket_client.h"
#include "core/history_parser.h"
#include "core/match_detail_parser.h"
#include "core/sgp_parser.h"
#include "core/timeline_parser.h"
#include "lcu/client.h"
#include "lcu/discovery.h"
#include "testing/sim_client.h"
#include "testing/sim_regional.h"

namespace mq::lcu {
// The local API client's one request path, for the POST actions it has no method for yet.
struct ClientTestAccess {
  static Result<std::string> Post(const Client& c, const Context& ctx, std::string_view path,
                                  std::optional<std::string> body = std::nullopt) {
    return c.request(ctx, "POST", path, body);
  }
};
}  // namespace mq::lcu

namespace mq::testing {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Member order matters. Members are destroyed in reverse, so regional goes before client, and its
// token check, which reads client through this, never meets a destroyed one. That captured pointer
// is also why a Sim must stay where it was built.
struct Sim {
  std::shared_ptr<SimWorld> world = std::make_shared<SimWorld>(7);
  std::shared_ptr<FakeClock> clock = FakeClock::Create();
  std::unique_ptr<SimClient> client;
  std::unique_ptr<SimRegional> regional;
  std::unique_ptr<HttpClient> http;

  explicit Sim(bool newPlayersEachRound = false) {
    // The two services need each other: the client is given the regional origin at its start, and
    // the regional service asks the client about tokens. The regional service starts first, and
    // the null test refuses tokens until the client exists.
    regional = SimRegional::Start(world, [this](const std::string& t) {
      return client != nullptr && client->IssuedToken(t);
    });
    // The client shares the world with the regional service, so both serve the same games. Its
    // action delay runs on the fake clock, so an accepted POST changes nothing until a test
    // advances the clock by two seconds.
    client = SimClient::Start({.world = world,
                               .clock = clock,
                               .actionDelay = std::chrono::seconds(2),
                               .lockfile = {},
                               .regionalOrigin = regional->Origin(),
                               .newPlayersEachRound = newPlayersEachRound});
    HttpClientOptions o;
    o.trust = {TrustAnchor::Kind::kPemText, SharedPki().root.RootPem()};
    http = std::move(HttpClient::Create(o).value());
  }
  // A request that fails without an answer comes back as a default HttpResponse instead of failing
  // the test. The dropped connection test relies on this and expects status 0 from it.
  HttpResponse Call(const std::string& method, const std::string& url, std::string auth,
                    std::optional<std::string> body = std::nullopt) {
    HttpRequest r;
    r.method = method;
    r.url = url;
    r.headers = {{"Authorization", auth}};
    r.body = body;
    auto res = http->Do(Context::Background(), r);
    return res.ok() ? *res : HttpResponse{};
  }
  std::string Basic() { return "Basic " + Base64Encode("riot:" + client->password()); }
  // Port and password are read from the client at each call, so this keeps working after Restart()
  // has changed both. A POST carries an empty JSON object as its body; other methods carry none.
  HttpResponse Local(const std::string& path, const std::string& method = "GET") {
    return Call(method, "https://127.0.0.1:" + std::to_string(client->port()) + path, Basic(),
                method == "POST" ? std::optional<std::string>("{}") : std::nullopt);
  }

  // The project's local API client, found through the lockfile and trusting the test root.
  lcu::Client Lcu() {
    lcu::DiscoveryOptions options;
    options.trustAnchorPem = SharedPki().root.RootPem();
    auto c = lcu::DiscoverFromPaths({client->lockfilePath().string()}, options);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and so does not compile in
    // a function that returns one.
    EXPECT_TRUE(c.ok()) << c.error().Text();
    return std::move(*c);
  }
};

// GET through the local API client, decoded; null when the request failed.
json Read(const lcu::Client& c, const std::string& path) {
  // Meant for documents whose content matters; a test that needs the status of a refusal calls
  // Get() and StatusOf() instead. A body that is not JSON makes json::parse throw, which fails the
  // test.
  auto body = c.Get(Context::Background(), path);
  return body.ok() ? json::parse(*body) : json();
}

// The HTTP status of a local API call; 200 stands for every status the client accepts.
int StatusOf(const Result<std::string>& r) { return r.ok() ? 200 : apperrors::Status(r.error()); }

// Success is flattened to 200: the ready-check accept answers 204 when sent through Sim::Local(),
// yet reads as 200 here. Refusals keep their own status, such as 400, 403 or 404.
int PostStatus(const lcu::Client& c, const std::string& path,
               std::optional<std::string> body = std::nullopt) {
  return StatusOf(lcu::ClientTestAccess::Post(c, Context::Background(), path, std::move(body)));
}

// The event stream through the project's WebSocket client, subscribed to the four topics.
struct EventReader {
  std::unique_ptr<WebSocketClient> ws;

  // Opens the stream with the credentials the client has at this moment, then subscribes topic by
  // topic. When the constructor returns, the four subscriptions are in place and the test may
  // start moving the client.
  explicit EventReader(SimClient& sim) {
    WebSocketOptions o;
    o.trust = {TrustAnchor::Kind::kPemText, SharedPki().root.RootPem()};
    o.handshakeHeaders = {{"Authorization", "Basic " + Base64Encode("riot:" + sim.password())}};
    auto opened = WebSocketClient::Open(Context::Background(),
                                        "wss://127.0.0.1:" + std::to_string(sim.port()) + "/", o);
    EXPECT_TRUE(opened.ok()) << opened.error().Text();
    ws = std::move(*opened);
    for (const char* topic :
         {"OnJsonApiEvent_lol-gameflow_v1_gameflow-phase", "OnJsonApiEvent_lol-lobby_v2_lobby",
          "OnJsonApiEvent_lol-champ-select_v1_session",
          "OnJsonApiEvent_lol-matchmaking_v1_ready-check"}) {
      EXPECT_TRUE(ws->SendText(Context::Background(), json::array({5, topic}).dump()).ok());
      // A successful send does not mean that the server has handled the frame. Without this wait,
      // a Step() right after construction could push its event before the subscription exists, and
      // the expected lists would lack it.
      EXPECT_TRUE(sim.WaitForSubscriber(topic));
    }
  }
  // "<uri> <eventType>" of each event, plus " <phase>" for phase events, until `last` (at
  // most 40 events).
  std::vector<std::string> Until(const std::string& last) {
    // Reading consumes the stream, so a second call goes on where the first one stopped. A phase
    // event has a string as its data and gives "/lol-gameflow/v1/gameflow-phase Update Lobby"; a
    // lobby event has an object and gives "/lol-lobby/v2/lobby Update".
    std::vector<std::string> out;
    // One deadline for the whole call, not for each read. When it passes, the lines gathered so
    // far are returned, so a missing event shows up as a difference in the caller's comparison
    // instead of a hang.
    auto ctx = WithTimeout(Context::Background(), seconds(10));
    while (out.size() < 40 && (out.empty() || out.back() != last)) {
      auto m = ws->Read(ctx.ctx);
      if (!m.ok()) break;
      json e = json::parse(m->data);
      std::string line =
          e[2]["uri"].get<std::string>() + " " + e[2]["eventType"].get<std::string>();
      if (e[2]["data"].is_string()) line += " " + e[2]["data"].get<std::string>();
      out.push_back(line);
    }
    return out;
  }
};

TEST(SimWorldTest, SameSeedSameWorldWithHistoriesInRange) {
  SimWorld a(3), b(3), c(4);
  // Compares the served text of the first twenty games, so any difference in generated content
  // between two worlds of one seed fails here, not just a difference in identifiers.
  EXPECT_EQ(a.ClientHistory(a.players()[0].puuid, 0, 19),
            b.ClientHistory(b.players()[0].puuid, 0, 19));
  EXPECT_NE(a.players()[0].puuid, c.players()[0].puuid);
  for (int i = 0; i < a.mainPlayers(); ++i) {
    EXPECT_GE(a.players()[size_t(i)].games.size(), 20u);
    EXPECT_LE(a.players()[size_t(i)].games.size(), 100u);
  }
}

// What a player's generated games show of them: games on Summoner's Rift, and how many of
// those were won, played in their own position and on one of their three best champions.
struct PlayerGames {
  int rift = 0, won = 0, ownPosition = 0, ownChampion = 0;
  double kda = 0;  // (kills + assists) / deaths, averaged over the rift games
};

// `records` keeps each game's parsed record: ten players share a game.
PlayerGames GamesOfPlayer(const SimWorld& w, const SimPlayer& p, std::map<int64_t, json>& records) {
  // Indexed by SimPlayer::position, so the order must stay the world's own: position 0 is compared
  // with TOP and position 4 with UTILITY.
  constexpr const char* kPositions[] = {"TOP", "JUNGLE", "MIDDLE", "BOTTOM", "UTILITY"};
  PlayerGames out;
  for (int64_t id : p.games) {
    const SimGame* g = w.Game(id);
    if (g->mapId != 11) continue;
    ++out.rift;
    // try_emplace leaves an existing entry alone and otherwise inserts a null one, which the next
    // line fills. The summary is thus parsed once per game, however many of its players are
    // examined.
    auto [it, added] = records.try_emplace(id);
    if (added) it->second = json::parse(w.SGPSummary(id));
    const json& record = it->second;
    for (const json& part : record["json"]["participants"]) {
      if (part["puuid"] != p.puuid) continue;
      out.won += part["win"].get<bool>();
      out.ownPosition += part["teamPosition"] == kPositions[p.position];
      for (size_t m = 0; m < 3; ++m) out.ownChampion += part["championId"] == p.masteries[m].championId;
      // Deaths count as at least one, so a deathless game does not divide by zero: 7 kills, 5
      // assists and no deaths give 12. Until the loop ends, kda holds the sum over the games.
      out.kda += (part["kills"].get<double>() + part["assists"].get<double>()) /
                 std::max(1.0, part["deaths"].get<double>());
    }
  }
  // Turns the sum into the average. A player without a game on this map keeps 0.
  if (out.rift > 0) out.kda /= out.rift;
  return out;
}

TEST(SimWorldTest, PlayersDifferTheWayRealOnesDo) {
  const SimWorld w(7);
  // Ranked records and win rates of their own.
  std::set<std::pair<int, int>> records;
  // The starting values lie at the far ends of the range of a rate, so the first player's rate
  // replaces them.
  double lowest = 1, highest = 0;
  for (const SimPlayer& p : w.players()) {
    records.insert({p.soloWins, p.soloLosses});
    const double rate = double(p.soloWins) / (p.soloWins + p.soloLosses);
    lowest = std::min(lowest, rate);
    highest = std::max(highest, rate);
    json ranked = json::parse(w.SGPRanked(p));
    // Queue 0 of the document is solo and queue 1 is flex. One number of each is compared, which
    // would also show the two queues being swapped.
    EXPECT_EQ(ranked["queues"][0]["wins"], p.soloWins);
    EXPECT_EQ(ranked["queues"][1]["losses"], p.flexLosses);
    // Mastery levels follow the points: five from 21,600 points, the best champion first.
    for (size_t m = 0; m < p.masteries.size(); ++m) {
      // Compares two conditions, so the rule is checked both ways: a champion with 21,600 points
      // must have level 5 or more, and one with 21,599 must be below it.
      EXPECT_EQ(p.masteries[m].championLevel >= 5, p.masteries[m].championPoints >= 21600);
      if (m > 0) {
        EXPECT_GE(p.masteries[m - 1].championPoints, p.masteries[m].championPoints);
        EXPECT_GE(p.masteries[m - 1].championLevel, p.masteries[m].championLevel);
      }
    }
  }
  // More than half of the players must have a wins and losses pair of their own; among 100 players
  // that takes at least 51 different pairs.
  EXPECT_GT(records.size(), w.players().size() / 2);
  EXPECT_LT(lowest, 0.47);
  EXPECT_GT(highest, 0.53);

  // The main players mostly play their own position and champions; the strong ones win more
  // and score better than the weak ones.
  std::map<int64_t, json> parsed;
  double strongKda = 0, weakKda = 0;
  int strongWon = 0, strongGames = 0, weakWon = 0, weakGames = 0;
  for (int i = 0; i < w.mainPlayers(); ++i) {
    const SimPlayer& p = w.players()[size_t(i)];
    const PlayerGames g = GamesOfPlayer(w, p, parsed);
    // The two majority checks below mean little for a handful of games, so at least six on this
    // map are required first.
    ASSERT_GT(g.rift, 5) << p.gameName;
    // Doubling the count avoids integer division. Four games of seven pass, as 8 > 7, and three of
    // seven fail, as 6 is not above 7.
    EXPECT_GT(g.ownPosition * 2, g.rift) << p.gameName;
    EXPECT_GT(g.ownChampion * 2, g.rift) << p.gameName;
  }
  for (const SimPlayer& p : w.players()) {
    // Players of middling skill are left out, so the comparison is between clearly strong and
    // clearly weak ones. A skill of 0.4 or -0.4 still counts.
    if (std::abs(p.skill) < 0.4) continue;
    const PlayerGames g = GamesOfPlayer(w, p, parsed);
    (p.skill > 0 ? strongKda : weakKda) += g.kda;
    (p.skill > 0 ? strongWon : weakWon) += g.won;
    (p.skill > 0 ? strongGames : weakGames) += g.rift;
  }
  // Both groups must have games, since the win rates below divide by these counts.
  ASSERT_GT(strongGames, 0);
  ASSERT_GT(weakGames, 0);
  // The margin is three percentage points: if the weak group wins 48% of its games, the strong one
  // must win more than 51%.
  EXPECT_GT(double(strongWon) / strongGames, double(weakWon) / weakGames + 0.03);
  EXPECT_GT(strongKda, weakKda);

  // Games last from 15 to 45 minutes, and what grows with time grows with them.
  std::set<int> lengths;
  double shortGold = 0, longGold = 0;
  int shortGames = 0, longGames = 0;
  for (int64_t id : w.players()[0].games) {
    const SimGame* g = w.Game(id);
    lengths.insert(g->durationSeconds);
    for (const SimParticipant& sp : g->participants) {
      // Short means under 21 minutes 40 seconds and long means over 38 minutes 20 seconds; games
      // in between count for neither. The counters rise once per participant, not per game, so the
      // averages below are gold per participant.
      if (g->durationSeconds < 1300) shortGold += sp.gold, ++shortGames;
      if (g->durationSeconds > 2300) longGold += sp.gold, ++longGames;
    }
  }
  EXPECT_GT(lengths.size(), 10u);
  ASSERT_GT(shortGames, 0);
  ASSERT_GT(longGames, 0);
  // Requires more than half as much again: an average of 8,000 gold in short games asks for over
  // 12,000 in long ones.
  EXPECT_GT(longGold / longGames, 1.5 * shortGold / shortGames);
}

// Plays two rounds with each setting and compares who took part. The user stays the same in both
// settings; what changes is whether the other nine return.
TEST(SimClientTest, RoundsMeetNewPlayersWhenAskedAndLastDifferentLengths) {
  for (bool fresh : {false, true}) {
    Sim sim(fresh);
    std::vector<std::vector<std::string>> rosters;
    std::vector<int> lengths;
    for (int round = 0; round < 2; ++round) {
      sim.client->StepTo("InProgress");
      // Read while the game runs and kept, because the game's record is looked up after the client
      // has gone back to the lobby.
      const int64_t game = sim.client->CurrentGameId();
      json session = json::parse(sim.Local("/lol-gameflow/v1/session").body);
      std::vector<std::string> roster;
      for (const char* team : {"teamOne", "teamTwo"}) {
        // The first team is added first, and the user leads it, so entry 0 of a roster is the
        // user. The comparisons below skip that entry for this reason.
        for (const json& p : session["gameData"][team]) roster.push_back(p["puuid"]);
      }
      rosters.push_back(roster);
      sim.client->StepTo("Lobby");
      // The next line dereferences this pointer, so the test stops here if the finished round left
      // no record in the world.
      ASSERT_NE(sim.world->Game(game), nullptr);
      lengths.push_back(sim.world->Game(game)->durationSeconds);
    }
    ASSERT_EQ(rosters[0].size(), 10u);
    EXPECT_EQ(rosters[0][0], rosters[1][0]);  // the user
    std::set<std::string> first(rosters[0].begin() + 1, rosters[0].end());
    int again = 0;
    // count() gives 0 or 1 for a set, so the sum is the number of second-round players who were
    // also in the first. The same nine give 9, and entirely new ones give 0.
    for (size_t i = 1; i < rosters[1].size(); ++i) again += int(first.count(rosters[1][i]));
    EXPECT_EQ(again, fresh ? 0 : 9) << (fresh ? "new players" : "the same players");
    // Rounds played in no simulated time still last a game's length, each its own.
    for (int s : lengths) {
      // The bounds are in seconds, so a round counts as 15 to 40 minutes long although the fake
      // clock never moved.
      EXPECT_GE(s, 900);
      EXPECT_LE(s, 2400);
    }
    EXPECT_NE(lengths[0], lengths[1]);
  }
}

// Checks the lockfile text against the port and password the client reports, then tries the right,
// a wrong and an empty credential on one route.
TEST(SimClientTest, LockfileAndAuth) {
  Sim sim;
  std::ifstream in(sim.client->lockfilePath());
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "LeagueClient:4001:" + std::to_string(sim.client->port()) + ":" +
                            sim.client->password() + ":https");
  const std::string url =
      "https://127.0.0.1:" + std::to_string(sim.client->port()) + "/lol-gameflow/v1/gameflow-phase";
  // The phase is served as a JSON string, so the quotes are part of the body.
  EXPECT_EQ(sim.Call("GET", url, sim.Basic()).body, "\"Lobby\"");
  EXPECT_EQ(sim.Call("GET", url, "Basic " + Base64Encode("riot:wrong")).status, 401);
  EXPECT_EQ(sim.Call("GET", url, "").status, 401);

  // A restart moves the port and the password; the old credentials stop working.
  std::string oldPassword = sim.client->password();
  // The old password was copied beforehand because this call replaces it. Afterwards Local() works
  // by reading the new port and password, while the old password is refused even on the new port.
  sim.client->Restart();
  EXPECT_NE(sim.client->password(), oldPassword);
  EXPECT_EQ(sim.Local("/lol-gameflow/v1/gameflow-phase").status, 200);
  EXPECT_EQ(sim.Call("GET",
                     "https://127.0.0.1:" + std::to_string(sim.client->port()) +
                         "/lol-gameflow/v1/gameflow-phase",
                     "Basic " + Base64Encode("riot:" + oldPassword))
                .status,
            401);
}

TEST(SimClientTest, ServedDocumentsParse) {
  Sim sim;
  const SimPlayer& me = sim.client->Account();
  auto page = sim.Local("/lol-match-history/v1/products/lol/" + me.puuid +
                        "/matches?begIndex=0&endIndex=19");
  core::ParsedHistory h = core::ParseHistory(page.body, me.puuid);
  ASSERT_TRUE(h.ok()) << h.error.Text();
  // The range 0 to 19 includes both ends, so a full page holds 20 games. A player with fewer games
  // gets all of them.
  EXPECT_EQ(h.history.matches.size(), std::min<size_t>(20, me.games.size()));

  int64_t id = me.games[3];
  auto detailDoc = sim.Local("/lol-match-history/v1/games/" + std::to_string(id));
  // The timeline parser below takes this parsed detail as input, so the test stops if the detail
  // does not parse.
  auto detail = core::ParseMatchDetail(detailDoc.body, id, me.puuid);
  ASSERT_TRUE(detail.ok()) << detail.error().Text();
  auto tl = core::ParseMatchTimeline(
      sim.Local("/lol-match-history/v1/game-timelines/" + std::to_string(id)).body, *detail);
  EXPECT_TRUE(tl.ok()) << tl.error().Text();

  auto summoner = nlohmann::json::parse(sim.Local("/lol-summoner/v1/current-summoner").body);
  EXPECT_EQ(summoner["puuid"], me.puuid);
  // The route takes a list of name and tag pairs and answers with a list. One pair is asked for,
  // so entry 0 is the one to compare.
  auto aliases = sim.Call(
      "POST",
      "https://127.0.0.1:" + std::to_string(sim.client->port()) +
          "/lol-summoner/v1/summoners/aliases",
      sim.Basic(),
      nlohmann::json::array({{{"gameName", me.gameName}, {"tagLine", me.tagLine}}}).dump());
  EXPECT_EQ(nlohmann::json::parse(aliases.body)[0]["puuid"], me.puuid);
}

// Walks the way a token takes: the client hands it out on its entitlements route, and the regional
// service then accepts it by asking that same client through Sim's callback. A made-up token must
// be refused first.
TEST(SimRegionalTest, TokensFromTheClientOnlyAndRecordsParse) {
  Sim sim;
  const SimPlayer& me = sim.client->Account();
  const std::string path =
      "/match-history-query/v1/products/lol/player/" + me.puuid + "/SUMMARY?count=20&startIndex=20";
  EXPECT_EQ(sim.Call("GET", sim.regional->Origin() + path, "Bearer made-up").status, 401);

  std::string token =
      nlohmann::json::parse(sim.Local("/entitlements/v1/token").body)["accessToken"];
  auto page = sim.Call("GET", sim.regional->Origin() + path, "Bearer " + token);
  core::ParsedHistory h = core::ParseSGPHistory(page.body, me.puuid, "HN1");
  ASSERT_TRUE(h.ok()) << h.error.Text();
  // The page starts at index 20, so it holds what is left after the first twenty: 33 games give
  // 13, and 50 give a full 20. The subtraction is unsigned and relies on the player having at
  // least 20 games.
  EXPECT_EQ(h.history.matches.size(), std::min<size_t>(20, me.games.size() - 20));

  int64_t id = me.games[0];
  // The regional service names a game by platform and id together, such as HN1_ followed by the
  // number. SUMMARY and DETAILS are two documents under that one name.
  const std::string game = "/match-history-query/v1/products/lol/HN1_" + std::to_string(id);
  auto detail = core::ParseSGPMatchDetail(
      sim.Call("GET", sim.regional->Origin() + game + "/SUMMARY", "Bearer " + token).body, id,
      me.puuid, "HN1");
  ASSERT_TRUE(detail.ok()) << detail.error().Text();
  auto tl = core::ParseSGPTimeline(
      sim.Call("GET", sim.regional->Origin() + game + "/DETAILS", "Bearer " + token).body, me.puuid,
      "HN1", *detail);
  EXPECT_TRUE(tl.ok()) << tl.error().Text();
}

TEST(SimFaultsTest, InjectedFaultsPerRoute) {
  Sim sim;
  sim.client->faults().Add({.pathPrefix = "/lol-gameflow/",
                            .status = 429,
                            .retryAfter = "3",
                            .delay = {},
                            .drop = false,
                            .malformed = false,
                            .oversized = false,
                            .times = 1});
  // The fault was added with times set to 1, so this request takes it and the same request
  // afterwards gets the real answer.
  auto r = sim.Local("/lol-gameflow/v1/gameflow-phase");
  EXPECT_EQ(r.status, 429);
  EXPECT_EQ(r.headers.Get("Retry-After").value_or(""), "3");
  EXPECT_EQ(sim.Local("/lol-gameflow/v1/gameflow-phase").status, 200);  // used up

  sim.client->faults().Add(
      {.pathPrefix = "/lol-chat/", .status = 0, .retryAfter = {}, .delay = {}, .drop = true});
  // A dropped connection yields no response at all, so Call() returns its default one with status
  // 0.
  EXPECT_EQ(sim.Local("/lol-chat/v1/session").status, 0);
  sim.client->faults().Add({.pathPrefix = "/lol-ranked/",
                            .status = 0,
                            .retryAfter = {},
                            .delay = {},
                            .drop = false,
                            .malformed = true});
  auto bad = sim.Local("/lol-ranked/v1/ranked-stats/x");
  // accept() reports whether the text is JSON without throwing, so a broken body can be checked
  // directly.
  EXPECT_FALSE(nlohmann::json::accept(bad.body));
}

TEST(SimFaultsTest, LatencyDistributionStaysInRangeAndRepeatsForASeed) {
  // Builds a new injector for each run, so the jitter sequence starts from the seed again. The
  // delay is taken from the answer that Apply() returns.
  auto delays = [](uint64_t seed) {
    SimFaults faults(seed);
    faults.Add({.pathPrefix = "/lol-",
                .status = 0,
                .retryAfter = {},
                .delay = std::chrono::milliseconds(20),
                .jitter = std::chrono::milliseconds(30)});
    std::vector<int64_t> out;
    for (int i = 0; i < 64; ++i) {
      auto r = faults.Apply("/lol-x", [] { return ServerResponse::Json("{}"); });
      out.push_back(r.value().delay.count());
    }
    return out;
  };
  std::vector<int64_t> first = delays(5);
  EXPECT_EQ(first, delays(5));
  EXPECT_NE(first, delays(6));
  std::set<int64_t> distinct(first.begin(), first.end());
  // The delays run from 20, the fixed part, to 50, with the full jitter of 30 added. More than
  // eight different values in 64 draws shows that the jitter really varies.
  EXPECT_GT(distinct.size(), 8u);
  EXPECT_GE(*distinct.begin(), 20);
  EXPECT_LE(*distinct.rbegin(), 50);
}

// Follows one round from lobby to lobby on a socket subscribed to the phase topic alone. The
// events pile up on the stream during the test and are compared as one list at its end.
TEST(SimClientTest, WholeSessionPushesEventsAndActionsWaitForTheClock) {
  Sim sim;
  WebSocketOptions o;
  o.trust = {TrustAnchor::Kind::kPemText, SharedPki().root.RootPem()};
  o.handshakeHeaders = {{"Authorization", sim.Basic()}};
  Context ctx = Context::Background();
  auto ws =
      WebSocketClient::Open(ctx, "wss://127.0.0.1:" + std::to_string(sim.client->port()) + "/", o);
  ASSERT_TRUE(ws.ok()) << ws.error().Text();
  const std::string phaseTopic = "OnJsonApiEvent_lol-gameflow_v1_gameflow-phase";
  ASSERT_TRUE((*ws)->SendText(ctx, "[5,\"" + phaseTopic + "\"]").ok());
  // The subscription must be in place before the first Step(), or Matchmaking could be missing
  // from the list checked at the end.
  ASSERT_TRUE(sim.client->WaitForSubscriber(phaseTopic));

  sim.client->Step();  // Matchmaking
  sim.client->Step();  // ReadyCheck
  auto accept = sim.Local("/lol-matchmaking/v1/ready-check/accept", "POST");
  EXPECT_EQ(accept.status, 204);
  auto ready = nlohmann::json::parse(sim.Local("/lol-matchmaking/v1/ready-check").body);
  EXPECT_EQ(ready["playerResponse"], "None");  // not before the delay
  // The accept was posted at the present fake time, so advancing by exactly the action delay is
  // enough to make it count.
  sim.clock->Advance(std::chrono::seconds(2));
  ready = nlohmann::json::parse(sim.Local("/lol-matchmaking/v1/ready-check").body);
  EXPECT_EQ(ready["playerResponse"], "Accepted");

  sim.client->Step();  // ChampSelect, allies only
  auto cs = nlohmann::json::parse(sim.Local("/lol-champ-select/v1/session").body);
  EXPECT_EQ(cs["myTeam"].size(), 5u);
  // Opponents are listed without their identity during champion select, while the user's own team
  // is complete.
  EXPECT_EQ(cs["theirTeam"][0]["puuid"], "");
  EXPECT_EQ(cs["myTeam"][0]["championId"], 0);
  // This step stays in champion select and fills in the champions. It therefore adds no second
  // ChampSelect entry to the phase list below.
  sim.client->Step();  // picks
  cs = nlohmann::json::parse(sim.Local("/lol-champ-select/v1/session").body);
  EXPECT_NE(cs["myTeam"][0]["championId"], 0);
  std::string chat = "/lol-chat/v1/conversations/" +
                     cs["chatDetails"]["multiUserChatId"].get<std::string>() + "/messages";
  EXPECT_EQ(sim.Call("POST", "https://127.0.0.1:" + std::to_string(sim.client->port()) + chat,
                     sim.Basic(), R"({"body":"hello","type":"chat"})")
                .status,
            200);
  EXPECT_EQ(sim.client->ChatMessages(), std::vector<std::string>{"hello"});

  sim.client->StepTo("EndOfGame");
  // Compared as raw text, because outside the end-of-game screen the route answers with the JSON
  // document null.
  EXPECT_NE(sim.Local("/lol-honor-v2/v1/ballot").body, "null");
  EXPECT_EQ(sim.Local("/lol-lobby/v2/play-again", "POST").status, 204);
  sim.clock->Advance(std::chrono::seconds(2));
  EXPECT_EQ(sim.client->Phase(), "Lobby");

  std::vector<std::string> phases;
  // The client was already in the lobby when the subscription began, so the first Lobby event on
  // the stream is the return after the game and ends the loop.
  while (phases.empty() || phases.back() != "Lobby") {
    auto m = (*ws)->Read(ctx);
    ASSERT_TRUE(m.ok());
    auto e = nlohmann::json::parse(m->data);
    ASSERT_EQ(e[0], 8);
    ASSERT_EQ(e[1], phaseTopic);
    phases.push_back(e[2]["data"]);
  }
  EXPECT_EQ(phases, (std::vector<std::string>{"Matchmaking", "ReadyCheck", "ChampSelect",
                                              "GameStart", "InProgress", "WaitingForStats",
                                              "PreEndOfGame", "EndOfGame", "Lobby"}));
}

TEST(SimFaultsTest, MatchExactlyOrByPrefixAndCarryABody) {
  struct Case {
    SimFault fault;
    std::string path;
    int status;        // 0: the fault did not match
    std::string body;  // expected body when it matched
  };
  // Fills a fault field by field and leaves the others at their defaults. Status 0 here means that
  // the fault sets no status of its own: with a body the answer is 200, and without one the
  // route's own answer passes through.
  auto fault = [](std::string path, bool exact, int status, std::optional<std::string> body) {
    SimFault f;
    f.pathPrefix = std::move(path);
    f.exact = exact;
    f.status = status;
    f.body = std::move(body);
    return f;
  };
  const Case cases[] = {
      {fault("/lol-chat/v1/conversations", true, 503, {}), "/lol-chat/v1/conversations", 503,
       R"({"message":"fault"})"},
      {fault("/lol-chat/v1/conversations", true, 503, {}), "/lol-chat/v1/conversations/x/messages",
       0, ""},
      {fault("/lol-chat/v1/conversations", false, 503, {}), "/lol-chat/v1/conversations/x/messages",
       503, R"({"message":"fault"})"},
      {fault("/lol-chat/", false, 0, R"({"made":"up"})"), "/lol-chat/v1/session", 200,
       R"({"made":"up"})"},
      {fault("/lol-chat/", false, 404, "[]"), "/lol-chat/v1/session", 404, "[]"},
      // No status and no body: the route's own answer, untouched.
      {fault("/lol-chat/", false, 0, {}), "/lol-chat/v1/session", 200, "real"},
  };
  for (const Case& c : cases) {
    // A new injector for each case keeps an earlier fault from matching a later path.
    SimFaults faults;
    faults.Add(c.fault);
    // The second argument stands for the route's real handler. A path that no fault matches gives
    // an empty result, which is how the cases expecting status 0 are told apart.
    auto r = faults.Apply(c.path, [] { return ServerResponse::Json("real"); });
    EXPECT_EQ(r.has_value(), c.status != 0) << c.path;
    if (!r) continue;
    EXPECT_EQ(r->status, c.status) << c.path;
    EXPECT_EQ(r->body, c.body) << c.path;
  }
}

TEST(SimFaultsTest, LatencyRunsOnTheInjectedClockAndServesTheRealDocument) {
  Sim sim;
  lcu::Client lcu = sim.Lcu();
  SimFault slow;
  slow.pathPrefix = "/lol-gameflow/v1/gameflow-phase";
  slow.exact = true;
  slow.delay = seconds(3);
  sim.client->faults().Add(slow);

  // The request blocks until the fake clock moves, so it runs on another thread while the test
  // advances the clock.
  auto phase = std::async(std::launch::async, [&] {
    return lcu.Get(Context::Background(), "/lol-gameflow/v1/gameflow-phase");
  });
  // Advancing too soon would be lost: the timer would then start from the later time, and the
  // answer would never fall due. The wait makes sure that the server has begun its delay.
  ASSERT_TRUE(sim.clock->WaitForTimers(1));
  sim.clock->Advance(milliseconds(2999));
  EXPECT_EQ(sim.clock->PendingTimers(), 1u);  // still waiting: not one millisecond early
  // 2999 and 1 milliseconds make up the full 3 seconds, so the timer fires exactly here.
  sim.clock->Advance(milliseconds(1));
  auto answer = phase.get();
  ASSERT_TRUE(answer.ok()) << answer.error().Text();
  EXPECT_EQ(*answer, "\"Lobby\"");
  // The exact fault leaves the neighbouring route alone.
  EXPECT_EQ(Read(lcu, "/lol-gameflow/v1/session")["phase"], "Lobby");

  // The regional service's faults run on the same clock once given it.
  sim.regional->faults().SetClock(sim.clock);
  SimFault regionalSlow;
  regionalSlow.pathPrefix = "/match-history-query/";
  regionalSlow.delay = seconds(2);
  sim.regional->faults().Add(regionalSlow);
  const std::string me = sim.client->Account().puuid;
  const std::string token = Read(lcu, "/entitlements/v1/token")["accessToken"];
  auto page = std::async(std::launch::async, [&] {
    return sim.Call("GET",
                    sim.regional->Origin() + "/match-history-query/v1/products/lol/player/" + me +
                        "/SUMMARY?count=20&startIndex=0",
                    "Bearer " + token);
  });
  // The earlier timer has already fired, so the one awaited here belongs to the regional request.
  ASSERT_TRUE(sim.clock->WaitForTimers(1));
  sim.clock->Advance(seconds(2));
  core::ParsedHistory h = core::ParseSGPHistory(page.get().body, me, "HN1");
  EXPECT_TRUE(h.ok()) << h.error.Text();
}

TEST(TlsServerTest, RecordingIsBoundedOrOff) {
  for (size_t keep : {size_t(0), size_t(3)}) {
    TlsServerOptions o;
    o.recordRequests = keep > 0;
    o.maxRecordedRequests = keep;
    auto server = TlsServer::Start(o);
    server->Route("GET", "/*", [](const ServerRequest&) { return ServerResponse::Json("{}"); });
    HttpClientOptions ho;
    ho.trust = {TrustAnchor::Kind::kPemText, SharedPki().root.RootPem()};
    auto http = std::move(HttpClient::Create(ho).value());
    for (int i = 0; i < 5; ++i) {
      HttpRequest r;
      r.url = server->Origin() + "/r" + std::to_string(i);
      ASSERT_TRUE(http->Do(Context::Background(), r).ok());
    }
    // The count covers the requests that were not kept, so it is 5 both with recording off and
    // with a limit of three.
    EXPECT_EQ(server->RequestCount(), 5u);
    std::vector<std::string> paths;
    for (const ServerRequest& r : server->Requests()) paths.push_back(r.path);
    // Five requests, r0 to r4, with a limit of three leave the newest three in order of arrival:
    // the oldest are discarded first.
    const std::vector<std::string> want =
        keep == 0 ? std::vector<std::string>() : std::vector<std::string>({"/r2", "/r3", "/r4"});
    EXPECT_EQ(paths, want);
  }
}

TEST(SimClientTest, EventStreamUpgradeNeedsTheCredentials) {
  Sim sim;
  const std::string url = "wss://127.0.0.1:" + std::to_string(sim.client->port()) + "/";
  // Tries no header, a wrong password and the right credentials; the upgrade must succeed for the
  // last one alone.
  for (std::string auth : {std::string(), "Basic " + Base64Encode("riot:wrong"), sim.Basic()}) {
    WebSocketOptions o;
    o.trust = {TrustAnchor::Kind::kPemText, SharedPki().root.RootPem()};
    if (!auth.empty()) o.handshakeHeaders = {{"Authorization", auth}};
    auto ws = WebSocketClient::Open(Context::Background(), url, o);
    EXPECT_EQ(ws.ok(), auth == sim.Basic()) << auth;
  }
}

// Takes the ready check through its different endings on one client. Each part starts from the
// phase the one before left behind, so the order of the parts matters.
TEST(SimClientTest, ReadyChecksDeclinedExpiredOrEndedByAnotherPlayer) {
  Sim sim;
  lcu::Client lcu = sim.Lcu();
  EventReader events(*sim.client);
  const std::string accept = "/lol-matchmaking/v1/ready-check/accept";
  EXPECT_EQ(PostStatus(lcu, accept), 400);  // no ready check in the lobby

  // Nobody accepts: the ready check expires and the user is back in the lobby.
  sim.client->StepTo("ReadyCheck");
  EXPECT_EQ(Read(lcu, "/lol-matchmaking/v1/ready-check"),
            json({{"state", "InProgress"}, {"playerResponse", "None"}}));
  sim.client->Step();
  EXPECT_EQ(sim.client->Phase(), "Lobby");
  // The reader subscribed while the client was already in the lobby, so this line first occurs on
  // the return. The list also shows that the ready check is updated before the phase goes back.
  EXPECT_EQ(events.Until("/lol-gameflow/v1/gameflow-phase Update Lobby"),
            (std::vector<std::string>{
                "/lol-gameflow/v1/gameflow-phase Update Matchmaking", "/lol-lobby/v2/lobby Update",
                "/lol-gameflow/v1/gameflow-phase Update ReadyCheck", "/lol-lobby/v2/lobby Update",
                "/lol-matchmaking/v1/ready-check Create", "/lol-matchmaking/v1/ready-check Update",
                "/lol-gameflow/v1/gameflow-phase Update Lobby"}));

  // The user declines in the client.
  sim.client->StepTo("ReadyCheck");
  // Answers as if the user had clicked in the client: it counts at once, unlike an accept posted
  // over HTTP, which waits for the clock.
  sim.client->AnswerReadyCheck(SimReadyAnswer::kDecline);
  EXPECT_EQ(Read(lcu, "/lol-matchmaking/v1/ready-check")["playerResponse"], "Declined");
  EXPECT_EQ(PostStatus(lcu, accept), 200);  // still open: the client takes the request...
  // The posted accept falls due now and must not replace the earlier refusal.
  sim.clock->Advance(seconds(2));
  EXPECT_EQ(Read(lcu, "/lol-matchmaking/v1/ready-check")["playerResponse"], "Declined");
  sim.client->Step();
  EXPECT_EQ(sim.client->Phase(), "Lobby");  // ...but a declined one ends in the lobby

  // Accepted, then another player declines: back to matchmaking, and a new ready check opens.
  sim.client->StepTo("ReadyCheck");
  EXPECT_EQ(PostStatus(lcu, accept), 200);
  EXPECT_EQ(Read(lcu, "/lol-matchmaking/v1/ready-check")["playerResponse"], "None");
  sim.clock->Advance(seconds(2));
  EXPECT_EQ(Read(lcu, "/lol-matchmaking/v1/ready-check"),
            json({{"state", "EveryoneReady"}, {"playerResponse", "Accepted"}}));
  // The user's own acceptance does not save the round. The client goes back to searching instead
  // of the lobby, and the next Step() opens a ready check with no answer carried over.
  sim.client->OtherPlayerDeclines();
  EXPECT_EQ(sim.client->Phase(), "Matchmaking");
  sim.client->Step();
  EXPECT_EQ(Read(lcu, "/lol-matchmaking/v1/ready-check"),
            json({{"state", "InProgress"}, {"playerResponse", "None"}}));
  // No clock advance is needed before the next step, because this answer does not go through the
  // delayed HTTP action.
  sim.client->AnswerReadyCheck(SimReadyAnswer::kAccept);
  sim.client->Step();
  EXPECT_EQ(sim.client->Phase(), "ChampSelect");
}

TEST(SimClientTest, LobbyMembersInvitationsLeaderAndQueue) {
  Sim sim;
  lcu::Client lcu = sim.Lcu();
  const auto& players = sim.world->players();
  json lobby = Read(lcu, "/lol-lobby/v2/lobby");
  EXPECT_EQ(lobby["members"].size(), 1u);
  EXPECT_EQ(lobby["canStartActivity"], true);

  // The argument is an index into the world's players, so member 3 is compared with players[3]
  // further down.
  sim.client->AddLobbyMember(3);
  sim.client->InviteToLobby(4);
  sim.client->SetLobbyQueue(440);
  lobby = Read(lcu, "/lol-lobby/v2/lobby");
  ASSERT_EQ(lobby["members"].size(), 2u);
  EXPECT_EQ(lobby["members"][1]["puuid"], players[3].puuid);
  EXPECT_EQ(
      lobby["invitations"],
      json::array(
          {{{"toSummonerId", 1004}, {"invitationId", "sim-invite-4"}, {"state", "Pending"}}}));
  EXPECT_EQ(lobby["gameConfig"]["queueId"], 440);
  // Player 4 had a pending invitation. Joining makes three members with the user and player 3, and
  // turns the invitation to Accepted instead of removing it.
  sim.client->AddLobbyMember(4);
  lobby = Read(lcu, "/lol-lobby/v2/lobby");
  EXPECT_EQ(lobby["members"].size(), 3u);
  EXPECT_EQ(lobby["invitations"][0]["state"], "Accepted");

  // Lobby members sit with the user in champ select.
  sim.client->StepTo("ChampSelect");
  json cs = Read(lcu, "/lol-champ-select/v1/session");
  EXPECT_EQ(cs["queueId"], 440);
  // The user holds the first seat and the members follow in the order they joined.
  EXPECT_EQ(cs["myTeam"][1]["puuid"], players[3].puuid);
  EXPECT_EQ(cs["myTeam"][2]["puuid"], players[4].puuid);
  sim.client->SetPhase("Lobby");

  // Someone else leads: the user cannot start, and a search is refused.
  sim.client->RemoveLobbyMember(4);
  sim.client->SetLocalLeader(false);
  lobby = Read(lcu, "/lol-lobby/v2/lobby");
  // The user and player 3 remain. With the user no longer leading, the lead passes to the other
  // member, so the search below is refused with 403.
  EXPECT_EQ(lobby["members"].size(), 2u);
  EXPECT_EQ(lobby["localMember"]["isLeader"], false);
  EXPECT_EQ(lobby["members"][1]["isLeader"], true);
  EXPECT_EQ(lobby["canStartActivity"], false);
  EXPECT_EQ(PostStatus(lcu, "/lol-lobby/v2/lobby/matchmaking/search"), 403);

  // A search the client takes but that never starts matchmaking; then one that does.
  sim.client->SetLocalLeader(true);
  // The next search is answered like any other but has no effect. Five seconds go well past the
  // two-second action delay, so the unchanged phase shows that it is not merely late.
  sim.client->FailSearches(1);
  EXPECT_EQ(PostStatus(lcu, "/lol-lobby/v2/lobby/matchmaking/search"), 200);
  sim.clock->Advance(seconds(5));
  EXPECT_EQ(sim.client->Phase(), "Lobby");
  EXPECT_EQ(PostStatus(lcu, "/lol-lobby/v2/lobby/matchmaking/search"), 200);
  sim.clock->Advance(seconds(2));
  EXPECT_EQ(sim.client->Phase(), "Matchmaking");
  // The user leads the lobby again, but a search is already running, so another cannot be started.
  EXPECT_EQ(Read(lcu, "/lol-lobby/v2/lobby")["canStartActivity"], false);
}

// Goes through the screens after a game twice, first with the missions screen and then without it.
// The posted actions are checked again only after the clock has moved.
TEST(SimClientTest, PostGameScreensInOrderWithMissionsBallotAndPlayAgain) {
  Sim sim;
  lcu::Client lcu = sim.Lcu();
  const std::string sequence = "/lol-pre-end-of-game/v1/currentSequenceEvent";
  EXPECT_EQ(PostStatus(lcu, "/lol-lobby/v2/play-again"), 400);  // not after a game

  sim.client->StepTo("PreEndOfGame");
  // Kept for the rest of the test: the ballot and the vote record must name this game, and the
  // next round must have a different one.
  const int64_t game = sim.client->CurrentGameId();
  EXPECT_EQ(Read(lcu, sequence), json({{"name", "missions-celebration"}}));
  EXPECT_TRUE(Read(lcu, "/lol-honor-v2/v1/ballot").is_null());
  // Continuing past the missions moves the client on to the end-of-game screen and its ballot.
  EXPECT_EQ(PostStatus(lcu, "/lol-pre-end-of-game/v1/complete/missions-celebration"), 200);
  sim.clock->Advance(seconds(2));
  EXPECT_EQ(sim.client->Phase(), "EndOfGame");
  EXPECT_TRUE(Read(lcu, sequence).is_null());
  EXPECT_EQ(Read(lcu, "/lol-honor-v2/v1/ballot"),
            json({{"gameId", game}, {"honoredPlayers", json::array()}}));
  // Game 0 means that no vote has been completed yet; the real id appears once the ballot has been
  // handed in.
  EXPECT_EQ(Read(lcu, "/lol-honor-v2/v1/vote-completion"), json({{"gameId", 0}}));
  sim.client->SetBallotHonors({sim.world->players()[20].puuid});
  EXPECT_EQ(Read(lcu, "/lol-honor-v2/v1/ballot")["honoredPlayers"][0]["puuid"],
            sim.world->players()[20].puuid);
  // The vote goes to a different path from the one the ballot is read from. Once it takes effect,
  // the vote record names the game and the ballot reads as null.
  EXPECT_EQ(PostStatus(lcu, "/lol-honor/v1/ballot"), 200);
  sim.clock->Advance(seconds(2));
  EXPECT_EQ(Read(lcu, "/lol-honor-v2/v1/vote-completion"), json({{"gameId", game}}));
  EXPECT_TRUE(Read(lcu, "/lol-honor-v2/v1/ballot").is_null());

  // Play again from the end-of-game screen returns to the lobby of the same party and queue.
  EXPECT_EQ(PostStatus(lcu, "/lol-lobby/v2/play-again"), 200);
  // The request has been accepted, but its effect is still waiting for the clock.
  EXPECT_EQ(sim.client->Phase(), "EndOfGame");
  sim.clock->Advance(seconds(2));
  EXPECT_EQ(sim.client->Phase(), "Lobby");
  EXPECT_EQ(Read(lcu, "/lol-lobby/v2/lobby")["partyId"], "sim-party-0");

  // Without the missions screen, PreEndOfGame has no sequence event and play-again works there.
  sim.client->SetMissions(false);
  sim.client->StepTo("PreEndOfGame");
  EXPECT_NE(sim.client->CurrentGameId(), game);
  EXPECT_TRUE(Read(lcu, sequence).is_null());
  // With the missions switched off there is nothing to complete, so the same request that worked
  // above is now refused.
  EXPECT_EQ(PostStatus(lcu, "/lol-pre-end-of-game/v1/complete/missions-celebration"), 400);
  EXPECT_EQ(PostStatus(lcu, "/lol-lobby/v2/play-again"), 200);
  sim.clock->Advance(seconds(2));
  EXPECT_EQ(sim.client->Phase(), "Lobby");
}

TEST(SimClientTest, OtherPhasesAndLobbyCreateAndDelete) {
  Sim sim;
  lcu::Client lcu = sim.Lcu();
  EventReader events(*sim.client);
  sim.client->SetPhase("None");
  // Uses Get() directly, because Read() turns a failed request into null and would lose the 404.
  auto lobby = lcu.Get(Context::Background(), "/lol-lobby/v2/lobby");
  EXPECT_EQ(StatusOf(lobby), 404);
  sim.client->Step();
  EXPECT_EQ(Read(lcu, "/lol-lobby/v2/lobby")["partyId"], "sim-party-0");
  // The phase event comes before the lobby event in both directions: the lobby is deleted after
  // the phase becomes None and created after it becomes Lobby.
  EXPECT_EQ(events.Until("/lol-lobby/v2/lobby Create"),
            (std::vector<std::string>{
                "/lol-gameflow/v1/gameflow-phase Update None", "/lol-lobby/v2/lobby Delete",
                "/lol-gameflow/v1/gameflow-phase Update Lobby", "/lol-lobby/v2/lobby Create"}));

  // These phases are not part of the usual round, so the test sets them by name and checks that
  // the route serves them unchanged.
  for (const char* phase : {"Reconnect", "TerminatedInError", "WatchInProgress"}) {
    sim.client->SetPhase(phase);
    EXPECT_EQ(Read(lcu, "/lol-gameflow/v1/gameflow-phase"), phase);
  }
  sim.client->SetPhase("Reconnect");
  sim.client->Step();  // reconnected
  EXPECT_EQ(sim.client->Phase(), "InProgress");

  // Champ select appears with a Create and goes with a Delete; the lobby goes with the game.
  sim.client->SetPhase("Lobby");
  // Reads away everything up to the new lobby, so the list gathered below starts with the next
  // round's own events.
  events.Until("/lol-gameflow/v1/gameflow-phase Update Lobby");
  events.Until("/lol-lobby/v2/lobby Create");
  sim.client->StepTo("GameStart");
  std::vector<std::string> seen = events.Until("/lol-champ-select/v1/session Delete");
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "/lol-champ-select/v1/session Create"), 1);
  // The single update comes from the step that fills in the picks.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "/lol-champ-select/v1/session Update"), 1);
  // The last entry is the deletion of the champion select session, so the one before it must be
  // the lobby's, which goes first.
  EXPECT_EQ(seen[seen.size() - 2], "/lol-lobby/v2/lobby Delete");
}

TEST(SimClientTest, ChatStateConversationsPerChampSelectAndEscapedPosts) {
  Sim sim;
  lcu::Client lcu = sim.Lcu();
  sim.client->SetChatState("connecting");
  EXPECT_EQ(Read(lcu, "/lol-chat/v1/session"), json({{"sessionState", "connecting"}}));
  sim.client->SetChatState("loaded");

  sim.client->StepTo("ChampSelect");
  const std::string first = sim.client->ChampSelectConversation();
  EXPECT_EQ(Read(lcu, "/lol-champ-select/v1/session")["chatDetails"]["multiUserChatId"], first);
  // The id goes escaped as one path segment, "@" as "%40" included.
  std::string escaped = EscapePathSegment(first);
  // An "@" may stand unescaped in a path segment, so it can be left over from EscapePathSegment().
  // The loop ends because the replacement contains no "@": a@b becomes a%40b.
  for (size_t at; (at = escaped.find('@')) != std::string::npos;) escaped.replace(at, 1, "%40");
  EXPECT_EQ(PostStatus(lcu, "/lol-chat/v1/conversations/" + escaped + "/messages",
                       R"({"body":"队伍简报","type":"chat"})"),
            200);
  // The text arrives unchanged, which shows that the client matched the escaped id to its
  // conversation and kept the UTF-8 characters.
  EXPECT_EQ(sim.client->ChatMessages(), std::vector<std::string>{"队伍简报"});
  EXPECT_EQ(PostStatus(lcu, "/lol-chat/v1/conversations/other%40x/messages",
                       R"({"body":"x","type":"chat"})"),
            404);

  sim.client->SetSecondChampSelectConversation(true);
  int champSelect = 0;
  for (const json& c : Read(lcu, "/lol-chat/v1/conversations")) {
    // Adds 1 for each conversation of this type, so other conversations in the list do not disturb
    // the count.
    champSelect += c["type"] == "championSelect";
  }
  EXPECT_EQ(champSelect, 2);

  sim.client->StepTo("Lobby");
  // Leaving champion select ends its conversation, and the next one gets a new id, so an id must
  // not be kept from one round to another.
  EXPECT_EQ(sim.client->ChampSelectConversation(), "");
  sim.client->StepTo("ChampSelect");
  EXPECT_NE(sim.client->ChampSelectConversation(), first);
}

// Checks that whoever appears in a running game can also be looked up on the other routes, then
// that the finished game reaches the histories of both teams.
TEST(SimClientTest, RosterPlayersHaveHistoriesRanksAndProfilesAndRoundsAreRecorded) {
  Sim sim;
  lcu::Client lcu = sim.Lcu();
  sim.client->StepTo("InProgress");
  json session = Read(lcu, "/lol-gameflow/v1/session");
  std::vector<std::string> roster;
  for (const char* team : {"teamOne", "teamTwo"}) {
    for (const json& p : session["gameData"][team]) roster.push_back(p["puuid"]);
  }
  ASSERT_EQ(roster.size(), 10u);
  for (const std::string& puuid : roster) {
    auto page = lcu.Get(Context::Background(), "/lol-match-history/v1/products/lol/" + puuid +
                                                   "/matches?begIndex=0&endIndex=19");
    ASSERT_TRUE(page.ok());
    core::ParsedHistory h = core::ParseHistory(*page, puuid);
    ASSERT_TRUE(h.ok()) << h.error.Text();
    // Each of the ten must fill a whole page of 20, the players picked to complete the teams
    // included.
    EXPECT_EQ(h.history.matches.size(), 20u) << puuid;
    json ranked = Read(lcu, "/lol-ranked/v1/ranked-stats/" + puuid);
    EXPECT_EQ(ranked["queueMap"].size(), 2u);
    EXPECT_TRUE(ranked["queueMap"].contains("RANKED_FLEX_SR"));
    EXPECT_FALSE(Read(lcu, "/lol-champion-mastery/v1/" + puuid + "/champion-mastery").empty());
  }
  // Some profiles are private.
  int privateProfiles = 0;
  for (const SimPlayer& p : sim.world->players()) {
    json summoner = Read(lcu, "/lol-summoner/v2/summoners/puuid/" + p.puuid);
    privateProfiles += summoner["privacy"] == "PRIVATE";
    // Checks both directions for each player, so a private profile served as public fails as well
    // as the opposite.
    EXPECT_EQ(summoner["privacy"] == "PRIVATE", p.privateProfile);
  }
  EXPECT_GT(privateProfiles, 0);

  // The season holds the clock's now and the world's games.
  json season = Read(lcu, "/lol-seasons/v1/season/product/LOL");
  // The season bounds and creation times are in milliseconds, so the fake clock's time is
  // converted to the same unit.
  const int64_t now =
      std::chrono::duration_cast<milliseconds>(sim.clock->Now().time_since_epoch()).count();
  EXPECT_LT(season["seasonStart"].get<int64_t>(), now);
  EXPECT_GT(season["seasonEnd"].get<int64_t>(), now);
  // Histories run from newest to oldest, so the first entry is the latest game.
  const SimGame* newest = sim.world->Game(sim.client->Account().games.front());
  EXPECT_GT(newest->creationMs, season["seasonStart"].get<int64_t>());
  EXPECT_LT(newest->creationMs, now);

  // The finished game is in everyone's history, and its detail and timeline parse.
  const int64_t game = sim.client->CurrentGameId();
  EXPECT_EQ(sim.world->Game(game), nullptr);  // not before its statistics exist
  // Stepping on passes WaitingForStats, after which the world has the record that was still
  // missing above.
  sim.client->StepTo("PreEndOfGame");
  const std::string me = sim.client->Account().puuid;
  auto detail = core::ParseMatchDetail(
      lcu.Get(Context::Background(), "/lol-match-history/v1/games/" + std::to_string(game)).value(),
      game, me);
  ASSERT_TRUE(detail.ok()) << detail.error().Text();
  auto tl = core::ParseMatchTimeline(
      lcu.Get(Context::Background(), "/lol-match-history/v1/game-timelines/" + std::to_string(game))
          .value(),
      *detail);
  EXPECT_TRUE(tl.ok()) << tl.error().Text();
  // Looks at the user and at the last player of the other team. The range 0 to 0 asks for one
  // game, the newest, which must be the one just finished.
  for (const std::string& puuid : {me, roster[9]}) {
    json page =
        Read(lcu, "/lol-match-history/v1/products/lol/" + puuid + "/matches?begIndex=0&endIndex=0");
    EXPECT_EQ(page["games"]["games"][0]["gameId"], game);
  }
}

}  // namespace
}  // namespace mq::testing
