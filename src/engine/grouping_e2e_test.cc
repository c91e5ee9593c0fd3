// The premade groups of the running game and the champ-select readiness measurements, through
// the real engine with the real discovery and the client-backed source over the simulated
// client and regional service, on the fake clock.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "engine/engine.h"
#include "engine/engine_internal.h"
#include "engine/sim_discoverer_test_support.h"
#include "engine/sim_engine_test_support.h"
#include "engine/snapshot_recorder_test_support.h"
#include "engine/test_support.h"
#include "lcu/discovery.h"
#include "lcu/event_filters.h"
#include "source/tencent_lcu.h"
#include "testing/certificates.h"
#include "testing/sim_client.h"
#include "testing/sim_regional.h"

namespace mq::engine {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr std::string_view kGroupFamily = "group";

struct Session {
  std::shared_ptr<FakeClock> clock = FakeClock::Create();
  std::shared_ptr<testing::SimWorld> world = std::make_shared<testing::SimWorld>(41);
  std::filesystem::path lockfile;
  std::unique_ptr<testing::SimClient> sim;
  std::unique_ptr<testing::SimRegional> regional;
  SnapshotRecorder rec;
  std::unique_ptr<Engine> engine;
  CancelableContext root = WithCancel(Context::Background(clock));
  std::thread loop;

  Session() {
    lockfile = std::filesystem::path(testing::WriteTempFile("engine-grouping-lockfile", ""));
    std::filesystem::remove(lockfile);
    const std::string origin = "https://hn1" + std::string(testing::kSimRegionalSuffix) + ":21019";
    sim = testing::SimClient::Start({.world = world,
                                     .clock = clock,
                                     .actionDelay = seconds(1),
                                     .lockfile = lockfile,
                                     .regionalOrigin = origin});
    testing::SimTokens* tokens = &sim->tokens();
    testing::SimClient* client = sim.get();
    regional = testing::SimRegional::Start(
        {.world = world,
         .tokenValid = [tokens](const std::string& t,
                                testing::SimTokenKind k) { return tokens->Valid(t, k); },
         .hostSuffix = std::string(testing::kSimRegionalSuffix),
         .currentGame = {},
         .runningGame = [client](const std::string& puuid,
                                 const std::string&) { return client->RunningGame(puuid); }});
    regional->faults().SetClock(clock);
    source::RegionalOptions options;
    options.hostSuffix = std::string(testing::kSimRegionalSuffix);
    options.trust = TrustAnchor::PemText(testing::SharedPki().root.RootPem());
    options.connectTo = regional->Connect();
    auto built = Engine::NewWithHistoryCache(LockfileDiscoverer(lockfile.string(), options),
                                             [this](const core::Snapshot& s) { rec.Add(s); },
                                             lockfile.string() + ".cache",
                                             {.clock = clock, .controllers = {}});
    EXPECT_TRUE(built.ok());
    engine = std::move(built->engine);
  }
  ~Session() {
    root.cancel();
    if (loop.joinable()) loop.join();
    engine.reset();
    if (sim) sim->Exit();
    std::filesystem::remove(lockfile.string() + ".cache");
  }
  void Start() {
    loop = std::thread([this] { engine->Run(root.ctx); });
    rec.WaitFor([](const core::Snapshot& s) { return s.stage == "party" && s.connected; }, "party");
    ASSERT_TRUE(sim->WaitForSubscriber(std::string(lcu::kPhaseTopic)));
  }
  // Moves time on in steps (each once the loop has parked) until pred holds.
  void DriveUntil(const std::function<bool(const core::Snapshot&)>& pred, Duration step,
                  const char* what) {
    DriveClock(*clock, [&] { return rec.Within(pred, milliseconds(0)); }, step, 40 * step);
    rec.WaitFor(pred, what);
  }
  void StepTo(const std::string& target) {
    StepPublishedTo(*sim, target, [this](const SnapshotPred& published, const std::string& phase) {
      DriveUntil(published, milliseconds(250), phase.c_str());
    });
  }
  // Half a second at a time until the service has had n grouping reads.
  void AdvanceUntilReads(int n) {
    DriveClock(*clock, [&] { return groupReads() >= n; }, milliseconds(500), seconds(10));
  }
  // A second at a time: polls and republications of the same game.
  // A quarter of a second at a time, each after a short chance for a publication: one jump of
  // seconds past a poll in flight would expire its reads on a loaded machine.
  void AdvanceSeconds(int n) {
    DriveClock(*clock, [] { return false; }, milliseconds(250), seconds(n));
    EXPECT_TRUE(Settle());
  }
  int groupReads() const { return regional->Requests(std::string(kGroupFamily)); }
};

bool InGame(const core::Snapshot& s) {
  return s.connected && s.phase == "InProgress" && s.participants.size() == 10;
}

// Side, label and size of every row, keyed by PUUID, with the row's group source.
struct Grouped {
  std::string team, label, group, source;
  int size = 0;
};
std::map<std::string, Grouped> Groups(const core::Snapshot& s) {
  std::map<std::string, Grouped> out;
  for (const core::Participant& p : s.participants) {
    out[p.puuid] = {p.team, p.premadeLabel, p.premadeGroup, p.groupSource, p.premadeSize};
  }
  return out;
}

// The roster in slot order: the simulated game seats the user's party first, then fills the
// ally side, then the enemy side.
std::vector<std::string> Slots(const core::Snapshot& s) {
  std::vector<std::string> allies, enemies;
  for (const core::Participant& p : s.participants) {
    (p.team == "ally" ? allies : enemies).push_back(p.puuid);
  }
  allies.insert(allies.end(), enemies.begin(), enemies.end());
  return allies;
}

TEST(EngineGroupingTest, LabelsBothSidesFromOneReadAndRetriesAnIncompleteAnswerOnce) {
  Session t;
  t.Start();
  t.StepTo("InProgress");
  // The solo user: two allies queued together, the enemies as a three and a two.
  core::Snapshot labelled = t.rec.WaitFor(
      [](const core::Snapshot& s) { return InGame(s) && s.groupCoverage > 0; }, "groups");
  EXPECT_LE(t.groupReads(), 2);
  EXPECT_EQ(labelled.groupCoverage, 7);
  EXPECT_EQ(labelled.groupStatus, "partial");
  auto groups = Groups(labelled);
  std::vector<std::string> slots = Slots(labelled);
  ASSERT_EQ(slots.size(), 10u);
  // Slots: three solo allies, an ally pair, an enemy three and an enemy pair.
  for (int i : {0, 1, 2}) {
    EXPECT_EQ(groups[slots[i]].label, "") << i;
    EXPECT_EQ(groups[slots[i]].source, "") << i;
  }
  const std::vector<std::pair<std::vector<int>, std::string>> expected = {
      {{3, 4}, "A"}, {{5, 6, 7}, "A"}, {{8, 9}, "B"}};
  std::set<std::string> ids;
  for (const auto& [members, letter] : expected) {
    const std::string id = groups[slots[members[0]]].group;
    ids.insert(id);
    for (int i : members) {
      const Grouped& g = groups[slots[i]];
      EXPECT_EQ(g.label, letter) << i;
      EXPECT_EQ(g.group, id) << i;
      EXPECT_EQ(g.size, static_cast<int>(members.size())) << i;
      EXPECT_EQ(g.source, "sgp") << i;
      EXPECT_TRUE(g.group.starts_with(g.team + "-")) << g.group;
      EXPECT_EQ(g.group.size(), g.team.size() + 1 + 64) << g.group;
    }
  }
  EXPECT_EQ(ids.size(), 3u);

  // Seven of ten tokens: one more attempt a second later, and never a third.
  t.AdvanceUntilReads(2);
  EXPECT_EQ(t.groupReads(), 2);
  t.AdvanceSeconds(12);
  core::Snapshot later =
      t.rec.WaitFor([](const core::Snapshot& s) { return InGame(s); }, "still in game");
  EXPECT_EQ(t.groupReads(), 2);
  // What the read taught stays for the whole game.
  EXPECT_EQ(later.groupCoverage, 7);
  auto again = Groups(later);
  for (const auto& [puuid, g] : groups) {
    EXPECT_EQ(again[puuid].label, g.label);
    EXPECT_EQ(again[puuid].group, g.group);
  }
}

TEST(EngineGroupingTest, ACompleteAnswerIsReadOnceAndAReconnectStartsOver) {
  Session t;
  for (int m = 1; m <= 4; ++m) t.sim->AddLobbyMember(m);
  t.Start();
  t.StepTo("InProgress");
  core::Snapshot observed = t.rec.WaitFor(
      [](const core::Snapshot& s) { return InGame(s) && s.groupStatus == "observed"; },
      "all groups");
  EXPECT_EQ(observed.groupCoverage, 10);
  std::vector<std::string> slots = Slots(observed);
  auto groups = Groups(observed);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(groups[slots[i]].label, "A") << i;
    EXPECT_EQ(groups[slots[i]].size, 5) << i;
  }
  EXPECT_EQ(groups[slots[5]].label, "A");
  EXPECT_EQ(groups[slots[9]].label, "B");
  // Every later publication of this game reuses the answer.
  t.AdvanceSeconds(8);
  t.rec.WaitFor([](const core::Snapshot& s) { return InGame(s); }, "still in game");
  EXPECT_EQ(t.groupReads(), 1);

  // The client restarts: the old connection's groups go, the new connection reads its own.
  const uint64_t before = observed.connectionId;
  t.sim->Restart();
  t.DriveUntil([&](const core::Snapshot& s) { return InGame(s) && s.connectionId > before; },
               seconds(1), "reconnected");
  core::Snapshot relabelled = t.rec.WaitFor(
      [&](const core::Snapshot& s) {
        return InGame(s) && s.connectionId > before && s.groupStatus == "observed";
      },
      "groups of the new connection");
  EXPECT_EQ(t.groupReads(), 2);
  std::set<std::string> oldIds, newIds;
  for (const auto& [puuid, g] : groups) {
    if (!g.group.empty()) oldIds.insert(g.group);
  }
  for (const auto& [puuid, g] : Groups(relabelled)) newIds.insert(g.group);
  EXPECT_EQ(newIds.size(), 3u);
  for (const std::string& id : newIds) EXPECT_EQ(oldIds.count(id), 0u) << id;
  bool sawEmpty = false;
  for (const core::Snapshot& s : t.rec.All()) {
    if (s.connectionId <= before || !InGame(s)) continue;
    for (const core::Participant& p : s.participants) {
      EXPECT_EQ(oldIds.count(p.premadeGroup), 0u)
          << "old group on the new connection " << s.generation << " " << s.connectionId << " "
          << s.groupStatus << " " << p.premadeLabel << " " << p.groupSource << " "
          << p.premadeGroup;
    }
    sawEmpty |= s.groupCoverage == 0 && s.groupStatus == "unavailable";
  }
  EXPECT_TRUE(sawEmpty) << "the new connection began without groups";
}

TEST(EngineGroupingTest, NoGroupsOutsideAGameAndAFailedReadStaysSilent) {
  Session t;
  t.Start();
  t.StepTo("ChampSelect");
  t.rec.WaitFor([](const core::Snapshot& s) { return s.stage == "preparing"; }, "champ select");
  for (const core::Snapshot& s : t.rec.All()) {
    EXPECT_EQ(s.groupCoverage, 0) << s.phase;
    EXPECT_EQ(s.groupStatus, "unavailable") << s.phase;
    for (const core::Participant& p : s.participants) EXPECT_EQ(p.premadeLabel, "");
  }
  EXPECT_EQ(t.groupReads(), 0);

  // In the game the service does not know it (404): both attempts fail, nothing is shown.
  testing::SimFault notInGame;
  notInGame.pathPrefix = "/gsm/v1/ledge/region/";
  notInGame.status = 404;
  t.regional->faults().Add(notInGame);
  t.StepTo("InProgress");
  // Compared once the game's initial fill-in, which changes rows and the message, is over.
  core::Snapshot game = t.rec.WaitFor(
      [](const core::Snapshot& s) { return InGame(s) && s.message == kFillInFinished; }, "game");
  ASSERT_TRUE(Eventually([&] { return t.groupReads() >= 1; }));
  t.AdvanceUntilReads(2);
  t.AdvanceSeconds(8);
  core::Snapshot last = t.rec.WaitFor([](const core::Snapshot& s) { return InGame(s); }, "game");
  EXPECT_EQ(t.groupReads(), 2);
  EXPECT_EQ(last.groupCoverage, 0);
  EXPECT_EQ(last.groupStatus, "unavailable");
  EXPECT_EQ(last.rosterError, game.rosterError);
  EXPECT_EQ(last.message, game.message);
  // The failed read adds no text to any row (a row may still carry what the preparation of
  // champ select left on it).
  for (const core::Participant& p : last.participants) {
    EXPECT_EQ(p.premadeLabel, "");
    for (const core::Participant& before : game.participants) {
      if (before.key == p.key) {
        EXPECT_EQ(p.error, before.error) << p.key;
      }
    }
  }
}

TEST(EngineReadinessTest, ChampSelectMeasuresFirstAllyDataAndCountsTheAllies) {
  Session t;
  const std::string me = t.sim->Account().puuid;
  // The user's history was read before this champ select began: it is in the history cache.
  const WallTime readBefore = t.clock->Now() - std::chrono::hours(1);
  {
    core::HistoryPage page;
    core::Match m;
    m.gameId = 77;
    m.queueId = 420;
    page.matches.push_back(m);
    page.meta.fetchedAt = readBefore;
    page.nextOffset = 1;
    t.engine->core().historyStore->Put(me, page);
  }
  t.Start();
  EXPECT_EQ(t.engine->ReadinessMetrics().started, 0u);
  // The lobby's preparation has finished, and a second passes before champ select: every
  // history in hand was read before it began.
  t.rec.WaitFor(Prepared, "lobby prepared");
  ASSERT_TRUE(Eventually([&] { return !t.engine->core().preparation.Running(); }));
  t.AdvanceSeconds(1);
  t.StepTo("ChampSelect");
  core::Snapshot select =
      t.rec.WaitFor([](const core::Snapshot& s) { return s.stage == "preparing"; }, "select");
  // A poll that read the phase just before the change may still land after the phase event, so
  // a champ select can be counted as begun twice; only one of them completes.
  diagnostics::ReadinessMetric first = t.engine->ReadinessMetrics();
  EXPECT_GE(first.started, 1u);
  EXPECT_EQ(first.started, first.completed + first.abandoned);
  EXPECT_EQ(first.completed, 1u);
  EXPECT_EQ(first.preexistingResults, 1u);
  EXPECT_EQ(first.lastMs, 0);
  EXPECT_FALSE(first.pending);
  diagnostics::TeamReadinessMetric team = t.engine->TeamReadinessMetrics();
  int allies = 0;
  for (const core::Participant& p : select.participants) allies += p.team == "ally";
  EXPECT_EQ(team.started, first.started);
  EXPECT_EQ(team.lastVisible, allies);
  EXPECT_EQ(team.lastKnown, allies);
  // Roster scouting rates the allies as their reports arrive; every ally is counted once.
  EXPECT_EQ(team.lastRated + team.lastReading + team.lastInsufficient, allies);
  EXPECT_LE(team.firstRated, team.started);

  // Leaving champ select closes the rating measurement.
  t.StepTo("InProgress");
  t.rec.WaitFor([](const core::Snapshot& s) { return InGame(s); }, "game");
  EXPECT_EQ(t.engine->TeamReadinessMetrics().exited, team.started);
  EXPECT_EQ(t.engine->ReadinessMetrics().completed, 1u);
  EXPECT_FALSE(t.engine->ReadinessMetrics().pending);
}

}  // namespace
}  // namespace mq::engine
