#include "source/tencent_lcu.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "apperrors/apperrors.h"
#include "lcu/discovery.h"
#include "testing/client_routes.h"
#include "testing/tls_server.h"

namespace mq::source {
namespace {

constexpr char kPassword[] = "pw-Секрет:1";
constexpr char kSelf[] = "puuid-self-0001";
constexpr char kLobby[] = "/lol-lobby/v2/lobby";
constexpr char kChampSelect[] = "/lol-champ-select/v1/session";
constexpr char kGameflow[] = "/lol-gameflow/v1/session";
constexpr char kCurrentSummoner[] = "/lol-summoner/v1/current-summoner";

std::string fixture(const std::string& name) {
  auto p = std::filesystem::path(__FILE__).parent_path().parent_path() / "core" / "testdata" / name;
  std::ifstream in(p, std::ios::binary);
  EXPECT_TRUE(in.good()) << p;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string codeOf(const Error& err) { return apperrors::CodeOf(err); }

class TencentLCUTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = testing::TlsServer::Start();
    routes_ = std::make_unique<testing::ClientRoutes>(*server_, kPassword);
    lcu::DiscoveryOptions options;
    options.trustAnchorPem = testing::SharedPki().root.RootPem();
    auto client = lcu::NewClient(lcu::Credentials{server_->port(), kPassword, ""}, options);
    ASSERT_TRUE(client.ok()) << client.error().Text();
    source_ = std::make_unique<TencentLCU>(std::move(*client));
  }

  // Once, when the request for `path` arrives: reset the identity while the answer is still
  // on its way back.
  void resetWhenAsked(std::string path) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    server_->SetInterceptor(
        [this, path,
         done](const testing::ServerRequest& req) -> std::optional<testing::ServerResponse> {
          if (req.path == path && !done->exchange(true)) source_->ResetIdentity();
          return std::nullopt;
        });
  }

  Context ctx_ = Context::Background();
  // Declared before the server so that they outlive it: the server thread may still be
  // answering from the routes while the fixture is torn down.
  std::unique_ptr<testing::ClientRoutes> routes_;
  std::unique_ptr<TencentLCU> source_;
  std::unique_ptr<testing::TlsServer> server_;
};

TEST_F(TencentLCUTest, AccountIdentityCachesAndResets) {
  routes_->SetCurrentAccount({kSelf, "晨星", "1234"});
  EXPECT_EQ(source_->CachedAccountIdentity(), "");
  auto id = source_->AccountIdentity(ctx_);
  ASSERT_TRUE(id.ok()) << id.error().Text();
  EXPECT_EQ(*id, kSelf);
  EXPECT_EQ(source_->CachedAccountIdentity(), kSelf);

  // The own name comes from the cache without a request.
  auto name = source_->Name(ctx_, kSelf);
  ASSERT_TRUE(name.ok());
  EXPECT_EQ(*name, "晨星#1234");
  EXPECT_EQ(routes_->GetCount(std::string("/lol-summoner/v2/summoners/puuid/") + kSelf), 0);
  // A PUUID that differs by surrounding spaces is another player and is asked for.
  EXPECT_FALSE(source_->Name(ctx_, std::string(" ") + kSelf).ok());
  EXPECT_EQ(routes_->GetCount(std::string("/lol-summoner/v2/summoners/puuid/%20") + kSelf), 1);

  // currentPUUID uses the cache; AccountIdentity always asks.
  const int before = routes_->GetCount(kCurrentSummoner);
  EXPECT_EQ(*source_->currentPUUID(ctx_), kSelf);
  EXPECT_EQ(routes_->GetCount(kCurrentSummoner), before);

  // An answer that does not decode leaves the cached identity as it was.
  routes_->SetDocument(kCurrentSummoner, R"({"puuid":12})");
  auto bad = source_->AccountIdentity(ctx_);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Text(), "客户端当前账号身份暂不可核验");
  EXPECT_EQ(source_->CachedAccountIdentity(), kSelf);
  routes_->SetDocument(kCurrentSummoner, R"({"puuid":"00000000-0000-0000-0000-000000000000"})");
  EXPECT_FALSE(source_->AccountIdentity(ctx_).ok());

  // Reset forgets the identity and the remembered session facts.
  routes_->SetDocument(kLobby, fixture("roster_lobby.json"));
  ASSERT_TRUE(source_->Lobby(ctx_).ok());
  EXPECT_EQ(source_->CurrentQueue(), 420);
  source_->ResetIdentity();
  EXPECT_EQ(source_->CachedAccountIdentity(), "");
  EXPECT_EQ(source_->CurrentQueue(), 0);
  EXPECT_EQ(source_->RememberedSession(), SessionMetadata{});

  // The first read after a reset asks again; a body without a usable PUUID cannot place the
  // account in a game.
  auto unknown = source_->currentPUUID(ctx_);
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().Text(), "无法确认当前账号的阵营");
}

TEST_F(TencentLCUTest, ResetDoesNotWaitForAnAccountReadInFlight) {
  routes_->SetResponse(kCurrentSummoner, testing::ServerResponse::Silent());
  CancelableContext call = WithCancel(ctx_);
  Result<std::string> got = Error(NewError("not run"));
  std::thread reader([&] { got = source_->currentPUUID(call.ctx); });
  ASSERT_TRUE(server_->WaitForRequests(1));
  // Neither the reset nor the cached reads wait on the silent request.
  source_->ResetIdentity();
  EXPECT_EQ(source_->CachedAccountIdentity(), "");
  EXPECT_FALSE(source_->Name(ctx_, "").ok());
  call.cancel();
  reader.join();
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(codeOf(got.error()), "RequestCanceled");
}

TEST_F(TencentLCUTest, AnswersThatCrossAResetAreNotStored) {
  routes_->SetCurrentAccount({kSelf, "晨星", "1234"});
  // The caller still gets the answer it asked for; the cache does not keep the old account.
  resetWhenAsked(kCurrentSummoner);
  auto id = source_->AccountIdentity(ctx_);
  ASSERT_TRUE(id.ok()) << id.error().Text();
  EXPECT_EQ(*id, kSelf);
  EXPECT_EQ(source_->CachedAccountIdentity(), "");
  const int asked = routes_->GetCount(kCurrentSummoner);
  EXPECT_EQ(*source_->currentPUUID(ctx_), kSelf);
  EXPECT_EQ(routes_->GetCount(kCurrentSummoner), asked + 1);

  // The same for the first read of currentPUUID.
  source_->ResetIdentity();
  resetWhenAsked(kCurrentSummoner);
  EXPECT_EQ(*source_->currentPUUID(ctx_), kSelf);
  EXPECT_EQ(source_->CachedAccountIdentity(), "");

  // A lobby read in flight across a reset leaves no queue remembered.
  routes_->SetDocument(kLobby, fixture("roster_lobby.json"));
  resetWhenAsked(kLobby);
  ASSERT_TRUE(source_->Lobby(ctx_).ok());
  EXPECT_EQ(source_->CurrentQueue(), 0);
  ASSERT_TRUE(source_->Lobby(ctx_).ok());
  EXPECT_EQ(source_->CurrentQueue(), 420);
}

TEST_F(TencentLCUTest, ConcurrentFirstReadsShareOneRequest) {
  const std::string account = R"({"puuid":"puuid-self-0001","gameName":"晨星","tagLine":"1"})";
  server_->Route("GET", kCurrentSummoner, [&](const auto&) {
    auto r = testing::ServerResponse::Json(account);
    r.delay = std::chrono::milliseconds(300);  // long enough for the second caller to join
    return r;
  });
  Result<std::string> first = Error(NewError("not run"));
  std::thread leader([&] { first = source_->currentPUUID(ctx_); });
  ASSERT_TRUE(server_->WaitForRequests(1));
  auto second = source_->currentPUUID(ctx_);
  leader.join();
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(*first, kSelf);
  EXPECT_EQ(*second, kSelf);
  EXPECT_EQ(server_->RequestCount(), 1u);
}

TEST_F(TencentLCUTest, FindByRiotID) {
  routes_->AddAccount({"puuid-ann", "Ann", "CN1"});
  routes_->AddAccount({"puuid-twin-a", "Twin", "7"});
  routes_->AddAccount({"puuid-twin-b", "twin", "7"});
  routes_->AddAccount({"0", "Ghost", "1"});

  // Case-folded match: the row shows the client's spelling.
  auto ann = source_->FindByRiotID(ctx_, " ann #cn1 ");
  ASSERT_TRUE(ann.ok()) << ann.error().Text();
  EXPECT_EQ(ann->key, "puuid-ann");
  EXPECT_EQ(ann->puuid, "puuid-ann");
  EXPECT_EQ(ann->displayName, "Ann#CN1");
  EXPECT_EQ(ann->identityState, "known");
  EXPECT_EQ(ann->privacyState, "unknown");
  EXPECT_EQ(ann->historyState, "pending");
  EXPECT_EQ(ann->team, "");

  struct Case {
    std::string riotId;
    std::string code;
  };
  for (const Case& c : std::vector<Case>{{"Nobody#0000", "PlayerNotFound"},
                                         {"TWIN#7", "PlayerIdentityUnavailable"},
                                         {"Ghost#1", "PlayerIdentityUnavailable"},
                                         {"NoTag", "InvalidRiotID"},
                                         {"a#b#c", "InvalidRiotID"}}) {
    auto r = source_->FindByRiotID(ctx_, c.riotId);
    ASSERT_FALSE(r.ok()) << c.riotId;
    EXPECT_EQ(codeOf(r.error()), c.code) << c.riotId;
  }

  // The body sent is the one-element array; a reply of the wrong shape is unusable.
  bool sawBody = false;
  for (const auto& req : server_->Requests()) {
    if (req.method == "POST" && req.body == R"([{"gameName":"ann","tagLine":"cn1"}])")
      sawBody = true;
  }
  EXPECT_TRUE(sawBody);
  for (const char* body : {"null", R"({"puuid":"x"})", R"([{"puuid":7}])"}) {
    server_->Route("POST", "/lol-summoner/v1/summoners/aliases",
                   [body](const auto&) { return testing::ServerResponse::Json(body); });
    auto r = source_->FindByRiotID(ctx_, "Ann#CN1");
    ASSERT_FALSE(r.ok()) << body;
    EXPECT_EQ(codeOf(r.error()), "InvalidResponse") << body;
  }
}

TEST_F(TencentLCUTest, PhaseAndNames) {
  routes_->SetDocument("/lol-gameflow/v1/gameflow-phase", R"("SomethingNew")");
  EXPECT_EQ(*source_->Phase(ctx_), "SomethingNew");
  routes_->SetDocument("/lol-gameflow/v1/gameflow-phase", R"({"phase":"Lobby"})");
  auto bad = source_->Phase(ctx_);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(codeOf(bad.error()), "InvalidResponse");
  EXPECT_EQ(source_->Region(), "CN");

  routes_->AddAccount({"puuid-bo", "Bo", "22"});
  EXPECT_EQ(*source_->Name(ctx_, "puuid-bo"), "Bo#22");
  auto missing = source_->Name(ctx_, "0");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Text(), "玩家名称不可用");
  // Outside text reaches the path as one escaped segment, never as a path step.
  EXPECT_FALSE(source_->Name(ctx_, "..").ok());
  EXPECT_FALSE(source_->Name(ctx_, "a/../b").ok());
  std::vector<std::string> targets;
  for (const auto& req : server_->Requests()) targets.push_back(req.target);
  EXPECT_THAT(targets, ::testing::Contains("/lol-summoner/v2/summoners/puuid/%2E%2E"));
  EXPECT_THAT(targets, ::testing::Contains("/lol-summoner/v2/summoners/puuid/a%2F..%2Fb"));
}

TEST_F(TencentLCUTest, ReadLobbyRosterAndFacts) {
  routes_->SetCurrentAccount({kSelf, "新名字", "9"});
  ASSERT_TRUE(source_->AccountIdentity(ctx_).ok());
  routes_->SetDocument(kLobby, fixture("roster_lobby.json"));
  auto lobby = source_->ReadLobby(ctx_);
  ASSERT_TRUE(lobby.ok()) << lobby.error().Text();
  ASSERT_EQ(lobby->participants.size(), 3u);
  EXPECT_EQ(lobby->participants[0].displayName, "新名字#9");
  EXPECT_EQ(lobby->participants[1].displayName, "Ann#01");
  EXPECT_EQ(lobby->session, (SessionMetadata{"party-7f3a", "", 420, "CLASSIC", 11, ""}));

  struct Case {
    std::string config;
    SessionMetadata want;
  };
  for (const Case& c : std::vector<Case>{
           {R"({"isCustom":true,"queueId":420,"gameMode":"CLASSIC","mapId":11})",
            {"p", "", 0, "", 0, ""}},
           {R"({"isCustom":false,"queueId":450,"gameMode":"ARAM","mapId":12})",
            {"p", "", 450, "ARAM", 0, ""}},
           {R"({"isCustom":false,"queueId":420,"gameMode":"CLASSIC","mapId":-3})",
            {"p", "", 420, "CLASSIC", 0, ""}},
           {R"({"isCustom":false,"queueId":0,"gameMode":"CLASSIC","mapId":11})",
            {"p", "", 0, "", 0, ""}},
       }) {
    routes_->SetDocument(kLobby, R"({"partyId":"p","members":[],"gameConfig":)" + c.config + "}");
    auto r = source_->ReadLobby(ctx_);
    ASSERT_TRUE(r.ok()) << c.config;
    EXPECT_EQ(r->session, c.want) << c.config;
  }

  // Lobby remembers the facts of a good read only.
  routes_->SetDocument(kLobby, fixture("roster_lobby.json"));
  ASSERT_TRUE(source_->Lobby(ctx_).ok());
  routes_->SetDocument(kLobby, R"({"message":"gone"})", 404);
  auto gone = source_->Lobby(ctx_);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(codeOf(gone.error()), "DataUnavailable");
  EXPECT_EQ(source_->CurrentQueue(), 420);
  routes_->SetDocument(kLobby, R"({"partyId":"p"})");
  auto shapeless = source_->Lobby(ctx_);
  ASSERT_FALSE(shapeless.ok());
  EXPECT_EQ(shapeless.error().Text(), "房间成员格式不可用");
  EXPECT_EQ(source_->CurrentQueue(), 420);
}

// A game-flow session with the account alone in teamOne and the given map and queue parts.
std::string gameflowDoc(const std::string& map, const std::string& queue) {
  return R"({"phase":"InProgress","map":)" + map + R"(,"gameData":{"gameId":55,"queue":)" + queue +
         R"(,"gameVersion":"v1","teamOne":[{"puuid":"puuid-self-0001"}],"teamTwo":[]}})";
}

TEST_F(TencentLCUTest, ReadGameRosterAndFacts) {
  routes_->SetCurrentAccount({kSelf, "晨星", "1234"});
  routes_->SetDocument(kGameflow, fixture("roster_gameflow.json"));
  auto game = source_->ReadGame(ctx_);
  ASSERT_TRUE(game.ok()) << game.error().Text();
  EXPECT_EQ(game->gameId, 7012345678);
  ASSERT_EQ(game->participants.size(), 10u);
  EXPECT_EQ(game->participants[0].key, kSelf);
  EXPECT_EQ(game->participants[0].team, "ally");
  EXPECT_EQ(game->session, (SessionMetadata{"", "", 420, "CLASSIC", 11, "14.23.626.1234"}));
  // Ten known players need no champ-select read.
  EXPECT_EQ(routes_->GetCount(kChampSelect), 0);

  struct Case {
    std::string map, queue;
    std::string mode;
    int mapId;
  };
  for (const Case& c : std::vector<Case>{
           {R"({"id":12})", R"({"id":450,"mapId":11,"gameMode":"ARAM"})", "CONFLICT", 12},
           {R"({"id":11,"gameMode":"classic"})", R"({"id":420,"gameMode":"CLASSIC"})", "classic",
            11},
           {R"({"id":11,"gameMode":"ARAM"})", R"({"id":420,"gameMode":"CLASSIC"})", "CONFLICT", 11},
           {R"(null)", R"({"id":420})", "", 0},
       }) {
    routes_->SetDocument(kGameflow, gameflowDoc(c.map, c.queue));
    auto r = source_->ReadGame(ctx_);
    ASSERT_TRUE(r.ok()) << c.map << c.queue;
    EXPECT_EQ(r->session.GameMode, c.mode) << c.map << c.queue;
    EXPECT_EQ(r->session.MapID, c.mapId) << c.map << c.queue;
  }
}

// Ten members of a champ-select session, all with PUUIDs, the account among them.
std::string fullSelection() {
  nlohmann::json mine = nlohmann::json::array(), theirs = nlohmann::json::array();
  for (int i = 0; i < 5; ++i) {
    mine.push_back(
        {{"cellId", i}, {"puuid", i == 0 ? std::string(kSelf) : "ally-" + std::to_string(i)}});
    theirs.push_back({{"cellId", 5 + i}, {"puuid", "enemy-" + std::to_string(i)}});
  }
  return nlohmann::json{{"gameId", 0}, {"queueId", 420}, {"myTeam", mine}, {"theirTeam", theirs}}
      .dump();
}

TEST_F(TencentLCUTest, ReadGameFallsBackToChampSelect) {
  routes_->SetCurrentAccount({kSelf, "晨星", "1234"});
  // Ten game-flow members, one without a PUUID: the champ-select roster knows more.
  nlohmann::json flow = nlohmann::json::parse(fixture("roster_gameflow.json"));
  flow["gameData"]["teamOne"][4]["puuid"] = "";
  routes_->SetDocument(kGameflow, flow.dump());
  routes_->SetDocument(kChampSelect, fullSelection());
  auto game = source_->ReadGame(ctx_);
  ASSERT_TRUE(game.ok()) << game.error().Text();
  EXPECT_EQ(game->gameId, 7012345678);
  EXPECT_EQ(knownCount(game->participants), 10);
  EXPECT_EQ(game->participants[1].key, "ally-1");
  EXPECT_EQ(game->session.Version, "14.23.626.1234");

  // Without the game-flow session the champ-select roster stands alone.
  routes_->ClearDocument(kGameflow);
  auto alone = source_->Roster(ctx_);
  ASSERT_TRUE(alone.ok()) << alone.error().Text();
  EXPECT_EQ(alone->gameId, 0);
  EXPECT_EQ(alone->participants.size(), 10u);
  EXPECT_EQ(source_->RememberedSession(), SessionMetadata{});

  // Neither document: the game-flow failure.
  routes_->ClearDocument(kChampSelect);
  auto none = source_->ReadGame(ctx_);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(codeOf(none.error()), "DataUnavailable");

  // An account outside the game's teams, with no better roster, fails with the parser's text.
  routes_->SetDocument(kGameflow, gameflowDoc("null", "null"));
  routes_->SetCurrentAccount({"puuid-other", "Other", "1"});
  source_->ResetIdentity();
  auto outside = source_->ReadGame(ctx_);
  ASSERT_FALSE(outside.ok());
  EXPECT_EQ(outside.error().Text(), "当前账号不在本局名单中，无法确认双方阵营");
}

TEST_F(TencentLCUTest, ReadSelectionFacts) {
  routes_->SetDocument(kChampSelect, fixture("roster_champ_select.json"));
  auto sel = source_->ReadSelection(ctx_, {});
  ASSERT_TRUE(sel.ok()) << sel.error().Text();
  EXPECT_EQ(sel->gameId, 7012345678);
  EXPECT_EQ(sel->participants.size(), 8u);
  EXPECT_EQ(sel->session,
            (SessionMetadata{"", "c1-champ-select-9a1b@champ-select.pvp.net", 420, "", 0, ""}));

  // No queue in the document: the previous facts of the same conversation serve.
  nlohmann::json doc = nlohmann::json::parse(fixture("roster_champ_select.json"));
  doc["queueId"] = 0;
  doc["gameId"] = 0;
  routes_->SetDocument(kChampSelect, doc.dump());
  auto kept = source_->ReadSelection(ctx_, {"room", "", 420, "CLASSIC", 11, "v"});
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(kept->session, (SessionMetadata{"", "c1-champ-select-9a1b@champ-select.pvp.net", 420,
                                            "CLASSIC", 11, ""}));
  EXPECT_EQ(routes_->GetCount(kGameflow), 0);

  // Another conversation: the game-flow session in champ select supplies them.
  routes_->SetDocument(kGameflow, R"({"phase":"ChampSelect","map":{"id":12,"gameMode":"ARAM"},
      "gameData":{"gameId":99,"queue":{"id":450,"gameMode":"ARAM","mapId":12}}})");
  auto fromFlow = source_->ReadSelection(ctx_, {"", "older-chat", 420, "CLASSIC", 11, ""});
  ASSERT_TRUE(fromFlow.ok());
  EXPECT_EQ(fromFlow->session, (SessionMetadata{"", "c1-champ-select-9a1b@champ-select.pvp.net",
                                                450, "ARAM", 12, ""}));

  // ...but not from a game-flow session in another phase.
  routes_->SetDocument(kGameflow,
                       R"({"phase":"InProgress","gameData":{"gameId":99,"queue":{"id":450}}})");
  auto other = source_->ReadSelection(ctx_, {});
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(other->session.QueueID, 0);

  // ChampSelectRoster passes the remembered facts back in.
  ASSERT_TRUE(source_->ChampSelectRoster(ctx_).ok());
  EXPECT_EQ(source_->CurrentQueue(), 0);

  routes_->SetDocument(kChampSelect, R"({"myTeam":[]})");
  auto broken = source_->ReadSelection(ctx_, {});
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().Text(), "选人名单格式不可用");
}

TEST_F(TencentLCUTest, SessionFactsAcrossReads) {
  routes_->SetCurrentAccount({kSelf, "晨星", "1234"});
  nlohmann::json sel = nlohmann::json::parse(fixture("roster_champ_select.json"));
  const std::string chat = "c1-champ-select-9a1b@champ-select.pvp.net";

  // A queue of its own: nothing of the previous facts is copied.
  routes_->SetDocument(kChampSelect, sel.dump());
  auto own = source_->ReadSelection(ctx_, {"room", "", 400, "ARAM", 12, "v"});
  ASSERT_TRUE(own.ok());
  EXPECT_EQ(own->session, (SessionMetadata{"", chat, 420, "", 0, ""}));

  // No queue: the game-flow session counts only when it is the same game.
  sel["queueId"] = 0;
  sel["gameId"] = 77;
  routes_->SetDocument(kChampSelect, sel.dump());
  for (int flowGame : {78, 77}) {
    routes_->SetDocument(kGameflow, R"({"phase":"InProgress","gameData":{"gameId":)" +
                                        std::to_string(flowGame) +
                                        R"(,"queue":{"id":450,"gameMode":"ARAM","mapId":12}}})");
    auto r = source_->ReadSelection(ctx_, {});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->session.QueueID, flowGame == 77 ? 450 : 0) << flowGame;
  }

  // ChampSelectRoster reads with the facts the lobby left behind.
  routes_->SetDocument(kLobby, fixture("roster_lobby.json"));
  ASSERT_TRUE(source_->Lobby(ctx_).ok());
  routes_->ClearDocument(kGameflow);
  ASSERT_TRUE(source_->ChampSelectRoster(ctx_).ok());
  EXPECT_EQ(source_->RememberedSession(), (SessionMetadata{"", chat, 420, "CLASSIC", 11, ""}));

  // A failed wrapper read keeps every remembered fact.
  const SessionMetadata kept = source_->RememberedSession();
  routes_->SetDocument(kChampSelect, R"({"myTeam":[]})");
  EXPECT_FALSE(source_->ChampSelectRoster(ctx_).ok());
  EXPECT_FALSE(source_->Roster(ctx_).ok());
  EXPECT_EQ(source_->RememberedSession(), kept);

  // Neither map part names the map: gameData.mapId does.
  routes_->SetDocument(kGameflow, R"({"phase":"InProgress","map":null,"gameData":{"gameId":5,
      "mapId":21,"queue":{"id":1700},"teamOne":[{"puuid":"puuid-self-0001"}],"teamTwo":[]}})");
  auto game = source_->ReadGame(ctx_);
  ASSERT_TRUE(game.ok()) << game.error().Text();
  EXPECT_EQ(game->session.MapID, 21);
}

TEST_F(TencentLCUTest, FindByRiotIDKeepsTheRequestsOwnCode) {
  struct Case {
    std::string name;
    testing::ServerResponse answer;
    std::string code;
    int status;
  };
  for (const Case& c : std::vector<Case>{
           {"401", testing::ServerResponse::Json(R"({"message":"no"})", 401), "NotLoggedIn", 401},
           {"429", testing::ServerResponse::Json("{}", 429), "RateLimited", 429},
           {"503", testing::ServerResponse::Json("{}", 503), "ServiceBusy", 503},
           {"404", testing::ServerResponse::Json("{}", 404), "DataUnavailable", 404},
           {"dropped", testing::ServerResponse::Drop(), "ClientUnavailable", 0},
       }) {
    server_->Route("POST", "/lol-summoner/v1/summoners/aliases",
                   [answer = c.answer](const auto&) { return answer; });
    auto r = source_->FindByRiotID(ctx_, "Ann#CN1");
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(codeOf(r.error()), c.code) << c.name;
    EXPECT_EQ(apperrors::Status(r.error()), c.status) << c.name;
  }
  CancelableContext ended = WithCancel(ctx_);
  ended.cancel();
  auto canceled = source_->FindByRiotID(ended.ctx, "Ann#CN1");
  ASSERT_FALSE(canceled.ok());
  EXPECT_EQ(codeOf(canceled.error()), "RequestCanceled");
}

// A game-flow session whose teamOne is the account and `others` members without a PUUID, all
// on champion 1.
std::string partialGameflow(int others) {
  nlohmann::json team = nlohmann::json::array({{{"puuid", kSelf}, {"championId", 1}}});
  for (int i = 0; i < others; ++i) team.push_back({{"puuid", ""}, {"championId", 1}});
  return nlohmann::json{
      {"phase", "InProgress"},
      {"gameData", {{"gameId", 55}, {"teamOne", team}, {"teamTwo", nlohmann::json::array()}}}}
      .dump();
}

// A champ-select session of `known` members with a PUUID and `hidden` without, all on
// champion 2.
std::string partialSelection(int known, int hidden) {
  nlohmann::json team = nlohmann::json::array();
  for (int i = 0; i < known + hidden; ++i) {
    team.push_back({{"cellId", i},
                    {"puuid", i >= known ? std::string()
                              : i == 0   ? std::string(kSelf)
                                         : "ally-" + std::to_string(i)},
                    {"championId", 2}});
  }
  return nlohmann::json{
      {"gameId", 55}, {"queueId", 420}, {"myTeam", team}, {"theirTeam", nlohmann::json::array()}}
      .dump();
}

TEST_F(TencentLCUTest, ReadGamePrefersTheRosterThatKnowsMore) {
  routes_->SetCurrentAccount({kSelf, "晨星", "1234"});
  // The game-flow roster: two members, one of them known.
  routes_->SetDocument(kGameflow, partialGameflow(1));
  struct Case {
    std::string name;
    int known, hidden;  // of the champ-select roster
    size_t size;        // of the roster returned
    int champion;       // 1: the game-flow roster, 2: the champ-select one
  };
  for (const Case& c : std::vector<Case>{
           {"as many known, more members", 1, 2, 3, 2},
           {"as many known, as many members", 1, 1, 2, 1},
           {"as many known, fewer members", 1, 0, 2, 1},
           {"more known", 2, 0, 2, 2},
           {"fewer known, more members", 0, 5, 2, 1},
       }) {
    routes_->SetDocument(kChampSelect, partialSelection(c.known, c.hidden));
    auto r = source_->ReadGame(ctx_);
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().Text();
    EXPECT_EQ(r->gameId, 55) << c.name;
    ASSERT_EQ(r->participants.size(), c.size) << c.name;
    EXPECT_EQ(r->participants[0].championId, c.champion) << c.name;
  }

  // Without a game-flow session, a roster of players the client does not name yet still
  // counts: any member found clears the failure.
  routes_->ClearDocument(kGameflow);
  routes_->SetDocument(kChampSelect, partialSelection(0, 3));
  auto hidden = source_->ReadGame(ctx_);
  ASSERT_TRUE(hidden.ok()) << hidden.error().Text();
  EXPECT_EQ(hidden->gameId, 0);
  EXPECT_EQ(hidden->participants.size(), 3u);
  EXPECT_EQ(knownCount(hidden->participants), 0);
  EXPECT_EQ(hidden->session, SessionMetadata{});
  // An empty champ-select roster is no roster: the game-flow failure stands.
  routes_->SetDocument(kChampSelect, partialSelection(0, 0));
  auto none = source_->ReadGame(ctx_);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(codeOf(none.error()), "DataUnavailable");
}

TEST_F(TencentLCUTest, ReadSelectionReusesTheFactsOfTheSameConversation) {
  nlohmann::json doc = nlohmann::json::parse(fixture("roster_champ_select.json"));
  const std::string chat = doc["chatDetails"]["multiUserChatId"].get<std::string>();
  doc["queueId"] = 0;
  doc["gameId"] = 0;
  routes_->SetDocument(kChampSelect, doc.dump());
  // The game-flow session would name other facts: it must not be asked.
  routes_->SetDocument(kGameflow, R"({"phase":"ChampSelect","map":{"id":12,"gameMode":"ARAM"},
      "gameData":{"gameId":99,"queue":{"id":450,"gameMode":"ARAM","mapId":12}}})");
  auto same = source_->ReadSelection(ctx_, {"room", chat, 420, "CLASSIC", 11, "v"});
  ASSERT_TRUE(same.ok()) << same.error().Text();
  EXPECT_EQ(same->session, (SessionMetadata{"", chat, 420, "CLASSIC", 11, ""}));
  EXPECT_EQ(routes_->GetCount(kGameflow), 0);

  // Facts of a conversation that has no queue of its own are not reused either way.
  auto noQueue = source_->ReadSelection(ctx_, {"", chat, 0, "CLASSIC", 11, ""});
  ASSERT_TRUE(noQueue.ok());
  EXPECT_EQ(noQueue->session, (SessionMetadata{"", chat, 450, "ARAM", 12, ""}));
  EXPECT_EQ(routes_->GetCount(kGameflow), 1);
}

}  // namespace
}  // namespace mq::source
