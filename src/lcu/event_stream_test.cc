/*
 * Runs the watchers against a TLS WebSocket test server. A typical test starts a watcher, waits
 * until the server has its subscriptions, sends events through the peer, then compares the
 * recorded callbacks and the end text. Watchers block, so they run on another thread unless
 * opening or subscribing fails by itself. The timeout tests use a fake clock, advanced only after
 * the awaited timer exists. End texts are spelled out here and not taken from the constants, so a
 * changed text is noticed.
 */
#include "lcu/event_stream.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "diagnostics/request_metrics.h"
#include "lcu/discovery.h"
#include "lcu/event_filters.h"
#include "testing/client_routes.h"
#include "testing/tls_server.h"

namespace mq::lcu {
namespace {

using ::testing::ElementsAre;

constexpr char kPassword[] = "stream-pw";
constexpr std::string_view kPhaseUri = "/lol-gameflow/v1/gameflow-phase";
constexpr std::string_view kLobbyUri = "/lol-lobby/v2/lobby";
constexpr std::string_view kChampUri = "/lol-champ-select/v1/session";

std::string phase(std::string_view type, std::string_view name) {
  return testing::EventMessage(kPhaseTopic, kPhaseUri, type, "\"" + std::string(name) + "\"");
}

std::string lobby(std::string_view type, std::string_view data) {
  return testing::EventMessage(kLobbyTopic, kLobbyUri, type, data);
}

// A client of the test server's root, made as discovery makes it.
Client makeClient(int port, std::string password) {
  // The server's root goes in as the trust anchor, so the watcher's handshake can verify the test
  // certificate. The password is a parameter so that a test can log in wrongly.
  DiscoveryOptions options;
  options.trustAnchorPem = testing::SharedPki().root.RootPem();
  auto client = NewClient(Credentials{port, std::move(password), ""}, options);
  EXPECT_TRUE(client.ok());
  return std::move(*client);
}

// A watcher running on its own thread against the test server; what its callbacks saw is
// recorded in order.
class EventStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = testing::TlsServer::Start();
    testing::WebSocketRoute route;
    route.onUpgrade =
        [this](const testing::ServerRequest& req) -> std::optional<testing::ServerResponse> {
      // Read when the request arrives, so a test sets it after SetUp and before starting its
      // watcher. It wins over the password check.
      if (refuseWith_) return *refuseWith_;
      if (req.Header("Authorization") != testing::ClientRoutes::BasicAuthorization(kPassword)) {
        return testing::ServerResponse::Text(401, "no");
      }
      return std::nullopt;
    };
    server_->WebSocket("/", route);
    client_ = std::make_unique<Client>(makeClient(server_->port(), kPassword));
  }

  void TearDown() override {
    // Still joinable when a test left early through a failed ASSERT. Cancelling ends the watcher's
    // blocking read; destroying a joinable std::thread would terminate the process.
    if (watcher_.joinable()) {
      call_.cancel();
      watcher_.join();
    }
    // The server thread may still be answering with routes that use this fixture's members:
    // stop it before any of them is destroyed.
    if (server_) server_->Stop();
  }

  // Called on the watcher's thread while the test may be reading, hence the lock; seen returns a
  // copy for the same reason.
  void record(std::string what) {
    std::lock_guard lk(mu_);
    seen_.push_back(std::move(what));
  }
  std::vector<std::string> seen() {
    std::lock_guard lk(mu_);
    return seen_;
  }

  // Call at most once before finish: assigning to watcher_ while it is joinable would terminate
  // the process. fn is copied into the thread, but what it captures by reference must outlive the
  // watcher.
  template <class Fn>
  void start(Fn fn, std::shared_ptr<Clock> clock = nullptr) {
    call_ = WithCancel(clock ? Context::Background(clock) : Context::Background());
    watcher_ = std::thread([this, fn] { result_ = fn(call_.ctx); });
  }
  // Waits for the watcher to return and gives its end text.
  std::string finish() {
    // After join the thread's write to result_ is visible here, and TearDown finds nothing left to
    // join.
    watcher_.join();
    return result_.ok() ? "" : result_.error().Text();
  }

  std::unique_ptr<testing::TlsServer> server_;
  std::unique_ptr<Client> client_;
  std::optional<testing::ServerResponse> refuseWith_;
  CancelableContext call_ = WithCancel(Context::Background());
  std::thread watcher_;
  Status result_;
  std::mutex mu_;
  std::vector<std::string> seen_;
};

TEST_F(EventStreamTest, PhaseFiresOnlyOnChange) {
  start([this](const Context& ctx) {
    return WatchPhase(ctx, *client_, [this](const std::string& p) { record(p); });
  });
  auto peer = server_->WaitForPeer();
  ASSERT_TRUE(peer);
  ASSERT_TRUE(peer->WaitForMessages(1));
  EXPECT_THAT(peer->Messages(),
              ElementsAre(R"([5,"OnJsonApiEvent_lol-gameflow_v1_gameflow-phase"])"));
  EXPECT_THAT(peer->Handshake().Header("Authorization"),
              ::testing::Optional(testing::ClientRoutes::BasicAuthorization(kPassword)));

  // Callbacks come from the 1st, 7th and 8th event: the 2nd repeats, the 3rd has the wrong type,
  // the 4th and 5th are unknown names and the 6th is not JSON. Lobby counts again at the end
  // because only the last phase is remembered.
  for (const std::string& m :
       {phase("Update", "Lobby"), phase("Update", "Lobby"), phase("Delete", "Matchmaking"),
        phase("Update", "matchmaking"), phase("Update", "Queueing"), std::string("garbage"),
        phase("Update", "Matchmaking"), phase("Create", "Lobby")}) {
    peer->SendText(m);
  }
  // A valid phase in a binary frame, so that only the frame type keeps it out of seen.
  peer->SendBinary(phase("Update", "InProgress"));
  peer->Close();
  EXPECT_EQ(finish(), "本地阶段通知已断开，继续有限轮询");
  EXPECT_THAT(seen(), ElementsAre("Lobby", "Matchmaking", "Lobby"));
}

TEST_F(EventStreamTest, SessionWatchesPhaseAndLobby) {
  start([this](const Context& ctx) {
    return WatchSession(
        ctx, *client_, [this](const std::string& p) { record("phase:" + p); },
        [this] { record("lobby"); });
  });
  auto peer = server_->WaitForPeer();
  ASSERT_TRUE(peer && peer->WaitForMessages(2));
  EXPECT_THAT(peer->Messages(),
              ElementsAre(R"([5,"OnJsonApiEvent_lol-gameflow_v1_gameflow-phase"])",
                          R"([5,"OnJsonApiEvent_lol-lobby_v2_lobby"])"));
  const std::string config =
      R"({"partyId":"p1","gameConfig":{"queueId":420,"mapId":11,"gameMode":"CLASSIC","isCustom":false}})";
  // The three lobby calls come from the first full configuration, the first deletion and the
  // creation. The creation has the same signature as the first configuration, but "deleted" has
  // replaced it as the remembered value.
  for (const std::string& m : {
           phase("Update", "Lobby"),
           lobby("Update", R"({"partyId":"p1"})"),  // no configuration: nothing
           lobby("Update", config),
           lobby("Update", config),  // unchanged
           lobby("Delete", "null"),
           lobby("Delete", "null"),  // still deleted
           lobby("Create", config),  // the same party again after the deletion
           phase("Update", "Matchmaking"),
       }) {
    peer->SendText(m);
  }
  peer->Close();
  EXPECT_EQ(finish(), "本地阶段通知已断开，继续有限轮询");
  EXPECT_THAT(seen(), ElementsAre("phase:Lobby", "lobby", "lobby", "lobby", "phase:Matchmaking"));
}

TEST_F(EventStreamTest, ChampSelectSignatures) {
  start([this](const Context& ctx) {
    return WatchChampSelect(ctx, *client_, [this] { record("champ"); });
  });
  auto peer = server_->WaitForPeer();
  ASSERT_TRUE(peer && peer->WaitForMessages(1));
  EXPECT_THAT(peer->Messages(), ElementsAre(R"([5,"OnJsonApiEvent_lol-champ-select_v1_session"])"));
  auto champ = [](std::string_view type, std::string_view data) {
    return testing::EventMessage(kChampSelectTopic, kChampUri, type, data);
  };
  // The signature changes at the 2nd, 4th and 6th event. The 1st has null for a team, the 3rd
  // differs only in its timer, and the 5th belongs to another topic.
  for (
      const std::string& m : {
          champ("Update", R"({"gameId":1,"myTeam":[{"cellId":0,"puuid":"a"}],"theirTeam":null})"),
          champ("Update", R"({"gameId":1,"myTeam":[{"cellId":0,"puuid":"a"}],"theirTeam":[]})"),
          champ(
              "Update",
              R"({"gameId":1,"timer":{"t":3},"myTeam":[{"cellId":0,"puuid":"a"}],"theirTeam":[]})"),
          champ(
              "Update",
              R"({"gameId":1,"myTeam":[{"cellId":0,"puuid":"a","championPickIntent":157}],"theirTeam":[]})"),
          phase("Update", "ChampSelect"),
          champ("Delete", "null"),
      }) {
    peer->SendText(m);
  }
  peer->Close();
  EXPECT_EQ(finish(), "本地阶段通知已断开，继续有限轮询");
  EXPECT_THAT(seen(), ElementsAre("champ", "champ", "champ"));
}

TEST_F(EventStreamTest, OversizedMessageClosesWith1009) {
  start([this](const Context& ctx) {
    return WatchPhase(ctx, *client_, [this](const std::string& p) { record(p); });
  });
  auto peer = server_->WaitForPeer();
  ASSERT_TRUE(peer && peer->WaitForMessages(1));
  peer->SendText(phase("Update", "Lobby"));
  // One byte over the limit: a valid event padded with spaces.
  std::string big = phase("Update", "InProgress");
  // The spaces go in before the last character, so the text stays valid JSON and only its length
  // can cause the rejection. The length ends at 262144 + 1 whatever the event's own size.
  big.insert(big.size() - 1, kEventReadLimit + 1 - big.size(), ' ');
  ASSERT_EQ(big.size(), 262145u);
  peer->SendText(big);
  peer->SendText(phase("Update", "EndOfGame"));
  EXPECT_EQ(finish(), "本地阶段通知已断开，继续有限轮询");
  EXPECT_EQ(peer->WaitClosed(), 1009);
  EXPECT_THAT(seen(), ElementsAre("Lobby"));
}

TEST_F(EventStreamTest, EndsWhenTheContextEnds) {
  // The first notification proves the watcher is past subscribing and reading.
  std::promise<void> reading;
  // set_value may be called only once, which holds because a single event is sent.
  start([this, &reading](const Context& ctx) {
    return WatchChampSelect(ctx, *client_, [&reading] { reading.set_value(); });
  });
  auto peer = server_->WaitForPeer();
  ASSERT_TRUE(peer && peer->WaitForMessages(1));
  peer->SendText(testing::EventMessage(kChampSelectTopic, kChampUri, "Delete", "null"));
  reading.get_future().wait();
  call_.cancel();
  EXPECT_EQ(finish(), "本地阶段通知已断开，继续有限轮询");
  EXPECT_NE(peer->WaitClosed(), -1);
}

TEST_F(EventStreamTest, RefusedUpgradeFailsOpeningAndIsMeasured) {
  refuseWith_ = testing::ServerResponse::Redirect(302, "/elsewhere");
  Status s = WatchPhase(Context::Background(), *client_, [](const std::string&) {});
  EXPECT_EQ(s.error().Text(), "本地阶段通知暂不可用，继续有限轮询");
  auto metrics = diagnostics::Default().Snapshot();
  // Asserted first because operator[] below would insert a missing entry. The key is the category
  // without its leading slash.
  ASSERT_TRUE(metrics.count("phase-events"));
  EXPECT_EQ(metrics["phase-events"].lastStatus, 302);
  EXPECT_GE(metrics["phase-events"].failed, 1u);

  // A wrong password is refused the same way.
  refuseWith_.reset();
  Client other = makeClient(server_->port(), "wrong");
  EXPECT_EQ(WatchChampSelect(Context::Background(), other, [] {}).error().Text(),
            "本地阶段通知暂不可用，继续有限轮询");
  EXPECT_EQ(diagnostics::Default().Snapshot()["champ-select-events"].lastStatus, 401);
}

TEST_F(EventStreamTest, OpeningGivesUpAfterFiveSeconds) {
  // The upgrade is never answered; only the opening's own 5 s limit ends the wait.
  refuseWith_ = testing::ServerResponse::Silent();
  auto clock = FakeClock::Create();
  const MonoTime begin = clock->Monotonic();
  Status s;
  std::thread watcher(
      [&] { s = WatchPhase(Context::Background(clock), *client_, [](const std::string&) {}); });
  ASSERT_TRUE(server_->WaitForRequests(1));
  // Advancing before the timer exists would set its deadline from the later time, and the watcher
  // would wait for a tick that never comes.
  ASSERT_TRUE(clock->WaitForTimerAt(begin + std::chrono::seconds(5)));
  clock->Advance(std::chrono::seconds(5));
  watcher.join();
  EXPECT_EQ(s.error().Text(), "本地阶段通知暂不可用，继续有限轮询");
  // No answer arrived, so there is no HTTP status to record.
  EXPECT_EQ(diagnostics::Default().Snapshot()["phase-events"].lastStatus, 0);
}

// A subscription larger than the sockets' buffers: it goes out only while the server reads.
const std::vector<std::string> kHugeTopic{std::string(size_t{16} << 20, 'x')};

TEST_F(EventStreamTest, SubscribeGivesUpAfterThreeSeconds) {
  // The server stops reading after the upgrade, so the subscription waits; only its own 3 s
  // limit ends the wait.
  testing::WebSocketRoute stalled;
  stalled.neverRead = true;
  // Takes the place of the SetUp route before the watcher connects; this one has no onUpgrade, so
  // the password is not checked.
  server_->WebSocket("/", stalled);
  auto clock = FakeClock::Create();
  const MonoTime begin = clock->Monotonic();
  start(
      [this](const Context& ctx) {
        return watchTopics(ctx, *client_, kHugeTopic, "/phase-events", kEventReadLimit,
                           [this](std::string_view) { record("message"); });
      },
      clock);
  ASSERT_TRUE(server_->WaitForPeer());
  // The fake clock has not moved since begin, so the subscription's deadline is exactly begin + 3
  // s.
  ASSERT_TRUE(clock->WaitForTimerAt(begin + std::chrono::seconds(3)));
  clock->Advance(std::chrono::seconds(3));
  EXPECT_EQ(finish(), "本地阶段通知订阅失败，继续有限轮询");
  EXPECT_THAT(seen(), ::testing::IsEmpty());
}

TEST_F(EventStreamTest, SubscribeFailsWhenTheServerDropsTheStream) {
  testing::WebSocketRoute dropping;
  // With a short topic the send could end in the socket's buffer before the drop is noticed, and
  // the watcher would then report an ended stream instead. The huge one cannot fit there.
  dropping.onOpen = [](const std::shared_ptr<testing::WebSocketPeer>& peer) { peer->Drop(); };
  server_->WebSocket("/", dropping);
  Status s = watchTopics(Context::Background(), *client_, kHugeTopic, "/phase-events",
                         kEventReadLimit, [](std::string_view) {});
  EXPECT_EQ(s.error().Text(), "本地阶段通知订阅失败，继续有限轮询");
  // The opening itself worked and is measured so.
  EXPECT_EQ(diagnostics::Default().Snapshot()["phase-events"].lastStatus, 101);
}

}  // namespace
}  // namespace mq::lcu
