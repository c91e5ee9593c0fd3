// The bound service as the page calls it: JSON in, JSON out, through the dispatch table, in
// front of the real engine following the simulated client and regional service on the fake
// clock, the guide service reading the simulated guide service, and the overlay controller on
// a UI thread of its own.
#include <gtest/gtest.h>

#include <future>
#include <set>

#include "app/service/app_service.h"
#include "app/service/service_test_support.h"
#include "apperrors/apperrors.h"
#include "engine/engine.h"
#include "engine/engine_internal.h"
#include "engine/sim_engine_test_support.h"
#include "engine/test_support.h"
#include "guides/service.h"
#include "guides/service_test_support.h"
#include "platform/fake/fake_overlay_window.h"

namespace mq::app {
namespace {

namespace ae = apperrors;
using engine::Eventually;
using engine::GameIds;
using engine::Prepared;

// Encodes a C++ string as a quoted and escaped JSON literal, so that Riot IDs and keys can be
// joined into an argument array by plain concatenation and still parse.
std::string jsonStr(const std::string& s) { return json::Dump(json::Out(s)); }

// Builds the whole stack anew for each test: simulated world, running engine, settings store,
// guide service, overlay and, on top of them, the service under test. The service holds plain
// pointers to the others, so they are made before it in SetUp and outlive it in TearDown.
class Bound : public ::testing::Test {
 protected:
  void SetUp() override {
    running.emplace(w);
    // The key and the connection id are taken from the same snapshot, one that is connected and
    // prepared. Calls that read player data carry both, and an id from another connection is
    // answered as stale data.
    const core::Snapshot ready = running->WaitFor(
        [](const core::Snapshot& s) { return s.connected && Prepared(s); }, "ready");
    engine = &**running;
    self = ready.selfKey;
    connection = ready.connectionId;
    // A prepared snapshot does not yet mean that the background run has ended. Waiting for it
    // keeps its reads out of the counts the tests take before and after a call.
    ASSERT_TRUE(Eventually([&] { return !engine->core().preparation.Running(); }));

    settings::Opened opened = settings::Store::Open(w.dir / "settings.json");
    store = std::move(opened.store);
    guideService.emplace(gw.Options(false));
    OverlayControllerOptions oo;
    oo.state.pinned = true;
    // The starting width differs from the 420 and 300 that the tests configure later, so a change
    // that never arrived would show.
    oo.state.sidebarWidth = 320;
    oo.managed = false;
    // Overlay changes are handed to the UI thread, while the tests call from their own threads.
    // The emit callback checks that it really runs there.
    oo.dispatch = ui.Dispatch();
    oo.emit = [this](const OverlayState& s) {
      EXPECT_TRUE(ui.OnUIThread());
      // The callback appends on the UI thread while a test reads the list from another, so both
      // sides take this mutex.
      std::lock_guard lk(mu);
      emitted.push_back(s);
    };
    oo.create = [] { return std::make_shared<platform::fake::FakeOverlayWindow>(); };
    // This reads the engine through the fixture's pointer whenever the overlay asks, so the
    // overlay must be gone before the engine is.
    oo.currentSnapshot = [this] { return engine->Snapshot(); };
    oo.clock = w.clock;
    overlay.emplace(std::move(oo));
    service.emplace(AppServiceOptions{.engine = engine,
                                      .guides = &*guideService,
                                      .overlay = &*overlay,
                                      .settings = store.get(),
                                      .configDir = w.dir / "config",
                                      .clock = w.clock,
                                      .responses = &responses,
                                      .metrics = &metrics});
  }
  // Takes things down from the top: the service first, as it points at everything else, then the
  // overlay, whose callbacks use the engine, the mutex and the list, and the engine last. A failed
  // assertion can end SetUp early, hence the test on the guide service; resetting an empty
  // optional does nothing.
  void TearDown() override {
    service.reset();
    overlay.reset();
    if (guideService) guideService->Shutdown();
    running.reset();
  }

  Context ctx() const { return Context::Background(w.clock); }
  // Makes one call as the page would and notes the method name, so that a test can compare what it
  // called with the table. The set of names has no lock, so code running on other threads goes to
  // the service directly.
  platform::CallReply call(std::string_view method, const std::string& args,
                           const Context* c = nullptr) {
    called.insert(std::string(method));
    return service->Call(c ? *c : ctx(), method, args);
  }
  // Builds the arguments shared by the player reads: key, connection id, then an optional tail
  // that must bring its own leading comma. With connection 5 and the tail ",20" the result is
  // ["<key>",5,20].
  std::string keyArgs(const std::string& tail = "") const {
    return "[" + jsonStr(self) + "," + std::to_string(connection) + tail + "]";
  }

  engine::World w{19};
  guides::GuideWorld gw;
  std::optional<engine::RunningEngine> running;
  engine::Engine* engine = nullptr;
  std::string self;
  uint64_t connection = 0;
  // Declared before the overlay, so that even without TearDown the thread that runs the overlay's
  // work is destroyed after it.
  UIThread ui;
  std::unique_ptr<settings::Store> store;
  std::optional<guides::Service> guideService;
  std::optional<OverlayController> overlay;
  diagnostics::ResponseRegistry responses{w.clock, [](std::string_view, Duration, int, bool) {}};
  diagnostics::Collector metrics;
  std::optional<AppService> service;
  std::mutex mu;
  std::vector<OverlayState> emitted;
  // Method names passed to call() during the current test, refused calls included.
  std::set<std::string> called;
};

json::Value parsed(const platform::CallReply& r) { return ReplyJson(r); }

// Every method of the table, called as the page calls it, answers what its component answers.
TEST_F(Bound, EveryMethodAnswersThroughTheTable) {
  const testing::SimPlayer& otherPlayer = w.world->players()[3];
  const std::string other = w.riotId(3);
  // The player's games in the order the history pages are expected to serve them. The page read at
  // offset 20 is compared with entries 20 to 39, so the world must hold at least 40 games for this
  // player.
  const std::vector<int64_t> games = w.world->GamesOf(self);
  const int64_t game = games.front();
  const std::string gameArg = "," + std::to_string(game);
  // The same request goes through the table as JSON and to the engine directly, so the two answers
  // can be compared.
  const core::HistoryPageRequest queueRequest{false, 420, 0, 0, 1};
  const std::string queueArg = "," + json::Dump(core::ToJson(queueRequest));
  // Both variables are captured by reference and change while the rows run: the look-up stores its
  // span here, and the loop renews the generation just before the roster refresh.
  uint64_t lookupSpan = 0;
  uint64_t generation = engine->Snapshot().generation;

  using Check = std::function<void(const json::Value&)>;
  // One call with its expected outcome. The check is run for successful calls alone, so rows that
  // expect an error leave it null.
  struct Row {
    std::string method;
    std::string args;
    std::string_view code;  // empty: succeeds
    Check check;
  };
  // Makes a check for replies that describe a player. The flag works both ways: a traced call must
  // carry a positive response id, and an untraced one must carry none, so a span opened by mistake
  // fails too.
  auto isPlayer = [](const std::string& key, bool traced) -> Check {
    return [key, traced](const json::Value& v) {
      EXPECT_EQ(v["key"], key);
      EXPECT_EQ(v["historyState"], "ready");
      EXPECT_EQ(v.contains("responseId") && v["responseId"].get<uint64_t>() > 0, traced);
    };
  };
  const Row rows[] = {
      {"Snapshot", "[]", "",
       [&](const json::Value& v) {
         // Both sides are parsed and dumped again, so the comparison is about content and not
         // about how either text was laid out.
         EXPECT_EQ(v.dump(), json::Value::parse(core::ToJsonText(engine->Snapshot())).dump());
         EXPECT_EQ(v["selfKey"], self);
         EXPECT_EQ(v["connectionId"], connection);
       }},
      {"RefreshReview", "[" + std::to_string(game) + "]", ae::kMatchNotReady, nullptr},
      {"SetScoutQueue", "[450]", "", [](const json::Value& v) { EXPECT_EQ(v["scoutQueue"], 450); }},
      {"SetScoutQueue", "[7]", ae::kInvalidQueue, nullptr},
      {"SetScoutQueue", "[0]", "",
       [&](const json::Value& v) { EXPECT_EQ(v["scoutQueue"], engine->Snapshot().scoutQueue); }},
      {"RefreshRoster", "[]", "",
       [&](const json::Value& v) {
         EXPECT_EQ(v["connected"], true);
         // The old value was read immediately before this call, so the growth belongs to the
         // refresh and not to an earlier row.
         EXPECT_GT(v["generation"].get<uint64_t>(), generation);
       }},
      {"CurrentPlayer", "[" + std::to_string(connection) + "]", "", isPlayer(self, true)},
      {"Lookup", "[" + jsonStr(other) + "]", "",
       [&](const json::Value& v) {
         EXPECT_EQ(v["puuid"], otherPlayer.puuid);
         // Kept for two later rows: the refresh must answer with a higher id, and the
         // acknowledgement names this very span.
         lookupSpan = v["responseId"].get<uint64_t>();
         EXPECT_GT(lookupSpan, 0u);
       }},
      {"RefreshLookup", "[" + jsonStr(other) + "]", "",
       [&](const json::Value& v) {
         EXPECT_EQ(v["puuid"], otherPlayer.puuid);
         // A higher id shows that the forced read opened a span of its own instead of reusing that
         // of the look-up.
         EXPECT_GT(v["responseId"].get<uint64_t>(), lookupSpan);
         EXPECT_EQ(v["privacyState"], "public");  // the forced read brought the profile
       }},
      {"LookupPlayer", "[" + jsonStr(self) + "]", "", isPlayer(self, true)},
      {"RefreshPlayer", "[" + jsonStr(self) + "]", "", isPlayer(self, true)},
      {"PrioritizePlayer", R"(["second"])", "",
       [&](const json::Value& v) {
         // The reply carries nothing, so the effect has to be observed in the engine's preparation
         // queue.
         EXPECT_TRUE(v.is_null());
         // The preparation now takes that player first among rows of equal attempts.
         std::vector<core::Participant> rows(2);
         // The two rows differ in their identity alone, and "first" stands earlier in the list. If
         // the priority were lost, nothing else in the rows would favour "second".
         rows[0].key = "first";
         rows[0].puuid = "aaaaaaaa-0000-0000-0000-000000000001";
         rows[1].key = "second";
         rows[1].puuid = "aaaaaaaa-0000-0000-0000-000000000002";
         for (core::Participant& p : rows) {
           // Both rows belong to the current connection and still wait for their history, which
           // makes them candidates for the next read.
           p.connectionId = connection;
           p.historyState = core::kHistoryPending;
         }
         EXPECT_EQ(engine->core().preparation.NextHistory(rows, connection, w.clock->Now()).key,
                   "second");
       }},
      {"WaitForQueryIdle", "[]", "", [](const json::Value& v) { EXPECT_TRUE(v.is_null()); }},
      {"RefreshHistory", keyArgs(), "", isPlayer(self, true)},
      // The history is served; the engine has nothing to retry.
      {"RetryHistory", keyArgs(), ae::kRecoveryExhausted, nullptr},
      {"RefreshData", keyArgs(), "", isPlayer(self, true)},
      {"LoadProfile", keyArgs(), "",
       [&](const json::Value& v) {
         // The untraced form of the shared check: loading a profile opens no response span.
         isPlayer(self, false)(v);
         EXPECT_TRUE(v["profile"].is_object());
       }},
      {"EnsureProfile", keyArgs(), "", isPlayer(self, false)},
      {"LoadRanks", keyArgs(), "",
       [&](const json::Value& v) { EXPECT_EQ(v["profile"]["rankState"], "ready"); }},
      {"HistoryPage", keyArgs(",20"), "",
       [&](const json::Value& v) {
         EXPECT_EQ(v["offset"], 20);
         std::vector<int64_t> ids;
         for (const auto& m : v["matches"]) ids.push_back(m["gameId"].get<int64_t>());
         // Offset 20 with a page of 20 means the entries at index 20 up to and including 39; the
         // end iterator at 40 is exclusive.
         EXPECT_EQ(ids, std::vector<int64_t>(games.begin() + 20, games.begin() + 40));
         EXPECT_GT(v["responseId"].get<uint64_t>(), 0u);
       }},
      {"HistoryPage", keyArgs(",1000"), ae::kInvalidPage, nullptr},
      {"HistoryPageForQueue", keyArgs(queueArg), "",
       [&](const json::Value& v) {
         // The engine is asked again with the same request, and the game ids must agree in content
         // and in order. The assertion below leaves this lambda alone, not the whole test.
         Result<core::HistoryPage> direct =
             engine->HistoryPageForQueue(ctx(), self, connection, queueRequest);
         ASSERT_TRUE(direct.ok());
         std::vector<int64_t> ids;
         for (const auto& m : v["matches"]) ids.push_back(m["gameId"].get<int64_t>());
         EXPECT_EQ(ids, GameIds(direct->matches));
         EXPECT_GT(v["responseId"].get<uint64_t>(), 0u);
       }},
      {"VerifyHistoryQueue", "[]", "",
       [&](const json::Value& v) {
         EXPECT_EQ(v["state"], "verified");
         // A verification that compared nothing could also end as verified, so the count must be
         // above zero.
         EXPECT_GT(v["compared"].get<int>(), 0);
       }},
      {"MatchDetail", keyArgs(gameArg), "",
       [&](const json::Value& v) {
         EXPECT_EQ(v["gameId"], game);
         EXPECT_EQ(v["connectionId"], connection);
         EXPECT_EQ(v["players"].size(), 10u);
       }},
      {"MatchTimeline", keyArgs(gameArg), "",
       [&](const json::Value& v) {
         // A const value's operator[] does not check the key, so a reply in the wrong shape
         // (the match detail, say) is caught only by looking the keys up.
         ASSERT_TRUE(v.contains("frames")) << v.dump().substr(0, 200);
         EXPECT_EQ(v.at("gameId"), game);
         EXPECT_TRUE(v.at("frames").is_array());
         EXPECT_FALSE(v.at("frames").empty());
         EXPECT_TRUE(v.at("events").is_array());
         EXPECT_FALSE(v.contains("players")) << "the match detail's shape";
       }},
      {"GuideStatus", "[]", "",
       [&](const json::Value& v) {
         // The expected text comes from the guide service itself and takes the same parse and dump
         // as the reply.
         EXPECT_EQ(v.dump(), json::Value::parse(json::Dump(ToJson(guideService->Snapshot()))).dump());
       }},
      {"GuideCandidates", R"(["",0,[]])", ae::kInvalidCandidates, nullptr},
      {"SelectGuide", R"(["middle",0,false])", ae::kInvalidPosition, nullptr},
      {"SelectGuide", R"(["mid",0,false])", "",
       [](const json::Value& v) {
         EXPECT_EQ(v["query"]["position"], "mid");
         EXPECT_EQ(v["positionExplicit"], true);
       }},
      {"ToggleOverlay", "[]", "", [](const json::Value& v) { EXPECT_EQ(v, true); }},
      {"OverlayStatus", "[]", "",
       [](const json::Value& v) {
         // Visible because the row before this one toggled the overlay on; these rows cannot be
         // reordered freely.
         EXPECT_EQ(v["visible"], true);
         EXPECT_EQ(v["mode"], kModePersistent);
       }},
      {"AuxiliaryReady", "[]", "", [](const json::Value& v) { EXPECT_TRUE(v.is_null()); }},
      {"OverlayDrawn", "[1]", "", [](const json::Value& v) { EXPECT_TRUE(v.is_null()); }},
      {"SetSidebarCollapsed", "[true]", "",
       [](const json::Value& v) { EXPECT_EQ(v["collapsed"], true); }},
      {"HideOverlay", "[]", "", [](const json::Value& v) { EXPECT_EQ(v["visible"], false); }},
      {"SetOverlayPinned", "[false]", "",
       [&](const json::Value& v) {
         EXPECT_EQ(v["pinned"], false);
         // The file is opened a second time, so this sees what was written to disk and not the
         // value held by the running store.
         EXPECT_FALSE(settings::Store::Open(store->path()).store->Snapshot().pinned);
       }},
      {"AutoAcceptStatus", "[]", "", [](const json::Value& v) { EXPECT_EQ(v["status"], "off"); }},
      {"ConfigureAutoAccept", "[true,3]", "",
       [&](const json::Value& v) {
         EXPECT_EQ(v["autoAcceptDelay"], 3);
         EXPECT_TRUE(engine->AutoAcceptStatus().Enabled);  // applied to the controller
         EXPECT_EQ(engine->AutoAcceptStatus().DelaySeconds, 3);
       }},
      // Nothing to skip or cancel outside a ready check and a post-game: the controllers' plain
      // errors reach the page as "Unexpected".
      {"SkipAutoAccept", "[]", ae::kUnexpected, nullptr},
      {"PostGameStatus", "[]", "", [](const json::Value& v) { EXPECT_EQ(v["status"], "off"); }},
      {"ConfigurePostGame", "[true,false,15,true]", "",
       [&](const json::Value& v) {
         EXPECT_EQ(v["autoQueueDelay"], 15);
         // The reply shows what was stored. Reading the engine's state as well shows that the
         // controller was given the new choice.
         const postgame::State pg = engine->PostGameStatus();
         EXPECT_TRUE(pg.ReturnEnabled);
         EXPECT_EQ(pg.DelaySeconds, 15);
         EXPECT_TRUE(pg.SkipHonor);
       }},
      {"CancelPostGame", "[]", ae::kUnexpected, nullptr},
      {"PreviewAnalysisBrief", "[]", "",
       [&](const json::Value& v) {
         EXPECT_EQ(v, engine->PreviewAnalysisBrief());
         EXPECT_FALSE(v.get<std::string>().empty());
       }},
      {"ConfigureAnalysisBrief", R"([true,"self",true])", "",
       [&](const json::Value& v) {
         EXPECT_EQ(v["analysisAudience"], "self");
         EXPECT_EQ(store->Snapshot().analysisAudience, "self");
       }},
      {"ConfigureGuides", "[false]", "",
       [&](const json::Value& v) {
         EXPECT_EQ(v["guidesEnabled"], false);
         // Turning guides off must reach the running guide service, not just the settings.
         EXPECT_EQ(guideService->Snapshot().status, guides::kStatusDisabled);
       }},
      {"ConfigureCompanion", "[true,true,420]", "",
       [&](const json::Value& v) {
         EXPECT_EQ(v["sidebarWidth"], 420);
         // The call has returned, but the list belongs to the UI thread's callback too, so it is
         // still read under the lock. The comparison below also needs the publication to have
         // happened before the reply was given.
         std::lock_guard lk(mu);
         ASSERT_FALSE(emitted.empty());
         EXPECT_EQ(emitted.back().sidebarWidth, 420);
         EXPECT_EQ(emitted.back(), overlay->Snapshot());
       }},
      {"ConfigureHold", R"([true,"F9"])", ae::kAppNotReady, nullptr},
      {"ConfigureShortcut", R"(["Ctrl+Shift+L"])", ae::kAppNotReady, nullptr},
      {"RecordUIResponse", R"(["history-feedback",25])", "",
       [&](const json::Value&) {
         // The Info row further down looks for this same category, so this report has to come
         // first.
         EXPECT_EQ(metrics.Snapshot()[diagnostics::Category("/ui/history-feedback")].calls, 1u);
       }},
      {"AcknowledgeResponse", "", "",  // args filled in below, once the span is known
       [&](const json::Value&) { EXPECT_EQ(responses.Counts().acknowledged, 1u); }},
      {"Info", "[]", "",
       [&](const json::Value& v) {
         // The fixture passes no build data to the service, so this is the version it reports by
         // default.
         EXPECT_EQ(v["version"], "0.2.0-dev");
         EXPECT_GE(v["taskCount"].get<int>(), 1);
         EXPECT_TRUE(v["requests"].contains(diagnostics::Category("/ui/history-feedback")));
         EXPECT_EQ(v["performanceScope"], kPerformanceScope);
       }},
      {"ExportDiagnostics", "[]", "",
       [&](const json::Value& v) {
         // The limit is 1 << 22 bytes, which is 4 MiB.
         const std::string text = ReadFileLimited(v.get<std::string>(), 1 << 22).value();
         const json::Value doc = json::Value::parse(text);
         EXPECT_EQ(doc["companion"]["phase"], "Lobby");
         // These counters are above zero thanks to the engine's start and the traced reads of
         // earlier rows, so the export is shown to carry live figures.
         EXPECT_GT(doc["performance"]["snapshotPublications"]["sent"].get<uint64_t>(), 0u);
         EXPECT_GT(doc["performance"]["responses"]["started"].get<uint64_t>(), 0u);
         // Nothing that identifies the user or opens the client.
         for (const std::string& secret :
              {w.sim->password(), self, otherPlayer.puuid, other, otherPlayer.gameName}) {
           EXPECT_EQ(text.find(secret), std::string::npos) << secret;
         }
       }},
  };
  // The rows share one service and run in order, each on the state left by those before it: toggle
  // before status before hide, look-up before refresh, timing report before Info.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.method + " " + row.args);
    // The table was built while the span was still 0, so the real arguments are put together here.
    // A look-up that got span 7 gives [7,30].
    const std::string args = row.method == "AcknowledgeResponse"
                                 ? "[" + std::to_string(lookupSpan) + ",30]"
                                 : row.args;
    if (row.method == "RefreshRoster") generation = engine->Snapshot().generation;
    // Each call comes from the page that makes it: the overlay's drawing from the overlay's.
    const Context page =
        platform::WithPage(ctx(), row.method == "OverlayDrawn" ? "overlay" : "main");
    const platform::CallReply r = call(row.method, args, &page);
    if (!row.code.empty()) {
      EXPECT_EQ(ReplyCode(r), row.code) << r.json;
      // An expected error must also carry the catalog's text for its code, since that is what the
      // page has to show.
      EXPECT_EQ(parsed(r)["message"], ae::Message(row.code));
      continue;
    }
    // A failure here ends the test, because later rows build on what this call should have done.
    ASSERT_TRUE(r.ok) << r.json;
    if (row.check) row.check(parsed(r));
  }
  // The overlay's drawing reported by another window's page, or by a call that names none, is
  // refused before it reaches the overlay.
  for (const char* from : {"main", ""}) {
    SCOPED_TRACE(from);
    const Context page = platform::WithPage(ctx(), from);
    EXPECT_EQ(ReplyCode(call("OverlayDrawn", "[2]", &page)), ae::kUnexpected);
  }
  // The plain context names no page at all, which is a different case from naming an empty one.
  EXPECT_EQ(ReplyCode(call("OverlayDrawn", "[2]")), ae::kUnexpected);
  const std::vector<std::string> all = AppService::Methods();
  // Equality works in both directions: a method added to the table without a row here fails, and
  // so does a row for a method the table does not have.
  EXPECT_EQ(called, std::set<std::string>(all.begin(), all.end()));
}

// The failures a page meets, each reaching it as its catalog error; traced reads that fail
// drop their span, and calls the table refuses never reach the engine.
TEST_F(Bound, FailuresReachThePageAsCatalogErrors) {
  const std::string other = w.riotId(3);
  // Spans dropped so far. Tests compare the value before and after a call, so earlier drops do not
  // matter.
  auto unobserved = [&] { return responses.Counts().unobserved; };
  // Requests the simulated client has received so far, used to show that a refused call caused
  // none.
  auto clientReads = [&] { return w.sim->server().Requests().size(); };

  struct Row {
    const char* what;
    std::string method;
    std::string args;
    std::string_view code;
    bool traced;  // a span was opened and dropped
  };
  // The stale rows use the current connection id plus one, which is well formed but not the
  // connection in force. They pass the table's decoding and are refused behind it, unlike the
  // malformed rows.
  const Row rows[] = {
      {"invalid Riot ID", "Lookup", R"(["no tag here"])", ae::kInvalidRiotID, true},
      {"stale connection id", "HistoryPage",
       "[" + jsonStr(self) + "," + std::to_string(connection + 1) + ",0]", ae::kStaleData, true},
      {"stale connection id", "MatchDetail",
       "[" + jsonStr(self) + "," + std::to_string(connection + 1) + ",1]", ae::kStaleData, false},
      {"argument of the wrong type", "HistoryPage", "[" + jsonStr(self) + ",\"1\",0]",
       ae::kInvalidResponse, false},
      {"negative connection id", "RefreshHistory", "[" + jsonStr(self) + ",-1]",
       ae::kInvalidResponse, false},
      {"request that is no object", "HistoryPageForQueue", keyArgs(",[420]"),
       ae::kInvalidResponse, false},
      {"missing argument", "Lookup", "[]", ae::kInvalidResponse, false},
      {"unknown method", "DropEverything", "[]", ae::kUnexpected, false},
      {"hold before the start", "ConfigureHold", R"([true,"F8"])", ae::kAppNotReady, false},
  };
  // A call the page has cancelled by the time the read returns fails with "RequestCanceled",
  // even for an answer the engine has at hand, and its span goes unobserved.
  {
    CancelableContext page = WithCancel(ctx());
    // Cancelled before the call is even made, so the outcome does not depend on timing.
    page.cancel();
    const uint64_t dropped = unobserved();
    EXPECT_EQ(ReplyCode(call("LookupPlayer", "[" + jsonStr(self) + "]", &page.ctx)),
              ae::kRequestCanceled);
    EXPECT_EQ(unobserved(), dropped + 1);
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // All baselines are taken anew for each row, so each difference belongs to this one call.
    const uint64_t dropped = unobserved();
    const size_t reads = clientReads();
    const int histories = w.historyReads();
    const platform::CallReply r = call(row.method, row.args);
    EXPECT_EQ(ReplyCode(r), row.code) << r.json;
    EXPECT_EQ(unobserved(), dropped + (row.traced ? 1 : 0));
    // These two codes mean that the call was turned away before any component saw it, so neither
    // the client nor the history source may record a read. The other codes come from further in
    // and are not held to this.
    if (row.code == ae::kInvalidResponse || row.code == ae::kUnexpected) {
      EXPECT_EQ(clientReads(), reads);  // never reached the engine
      EXPECT_EQ(w.historyReads(), histories);
    }
  }

  // An automatic read holds the request slot: a user read waits behind it holding the query
  // gate, so another user query is refused, and the page's cancel ends the waiting one.
  Result<engine::Admission> automatic = engine->core().scheduler.AcquireAutomatic(ctx());
  ASSERT_TRUE(automatic.ok());
  CancelableContext page = WithCancel(ctx());
  // Runs on its own thread because it blocks. It uses the service directly, as the set of called
  // names has no lock, and it borrows the page context, which is declared earlier and therefore
  // outlives it.
  auto waiting = std::async(std::launch::async, [&] {
    return service->Call(page.ctx, "RefreshHistory", keyArgs());
  });
  // Without this wait the look-up below could take the query gate first, and then it would not be
  // refused.
  ASSERT_TRUE(Eventually([&] { return engine->core().scheduler.Waiting() == 1; }));
  // Read while the waiting call's span is open but not yet dropped, so that its later drop is
  // included in the difference.
  const uint64_t dropped = unobserved();
  EXPECT_EQ(ReplyCode(call("Lookup", "[" + jsonStr(other) + "]")), ae::kQueryBusy);
  page.cancel();
  // The slot is still held at this point, so the wait can end through the cancel alone.
  const platform::CallReply canceled = waiting.get();
  EXPECT_EQ(ReplyCode(canceled), ae::kRequestCanceled);
  EXPECT_EQ(unobserved(), dropped + 2);  // the refused look-up and the cancelled read
  automatic->release();
  // With the slot released and the cancelled read gone, the same call succeeds, which shows that
  // neither the slot nor the query gate was left taken.
  EXPECT_TRUE(call("RefreshHistory", keyArgs()).ok);
}

// Calls from several windows at once: the overlay's changes run on the UI thread, the
// settings and the engine lock for themselves.
TEST_F(Bound, CallsFromSeveralWindowsAtOnce) {
  // Each of these calls must succeed whatever the others have just done, so any failure counts as
  // an error and no order has to be assumed.
  const std::vector<std::pair<std::string, std::string>> mix = {
      {"Snapshot", "[]"},          {"OverlayStatus", "[]"},
      {"ToggleOverlay", "[]"},     {"ConfigureCompanion", "[true,true,300]"},
      {"Info", "[]"},              {"HistoryPage", keyArgs(",0")},
      {"SetSidebarCollapsed", "[false]"}, {"GuideStatus", "[]"},
      {"RecordUIResponse", R"(["room-render",5])"}, {"SetOverlayPinned", "[true]"},
  };
  std::vector<std::future<int>> windows;
  // Three threads make 20 calls each, 60 in all.
  for (int t = 0; t < 3; ++t) {
    windows.push_back(std::async(std::launch::async, [&, t] {
      int failed = 0;
      for (int i = 0; i < 20; ++i) {
        // Each thread starts three entries further on, so that different calls overlap. The list
        // has ten entries, so thread 2 begins at index 6, wraps to index 0 on its fifth call, and
        // goes through the list twice.
        const auto& [m, a] = mix[(i + t * 3) % mix.size()];
        // Failures are counted and returned, so that the assertions run on the test's own thread.
        failed += !service->Call(ctx(), m, a).ok;
      }
      return failed;
    }));
  }
  // Getting each result also waits for its thread, so no call is still running when the published
  // states are examined.
  for (auto& f : windows) EXPECT_EQ(f.get(), 0);
  std::lock_guard lk(mu);
  ASSERT_FALSE(emitted.empty());
  EXPECT_EQ(emitted.back(), overlay->Snapshot());  // revisions in the order they were made
  // Each revision must be exactly one above the one before: a gap would mean a lost publication, a
  // repeat a double one, and a step back a wrong order.
  for (size_t i = 1; i < emitted.size(); ++i) EXPECT_EQ(emitted[i].revision, emitted[i - 1].revision + 1);
}

}  // namespace
}  // namespace mq::app
