// Roster scouting and the team brief through the real engine, with the real discovery and the
// client-backed source, against the simulated client and regional service on the fake clock.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <shared_mutex>

#include "core/identity.h"
#include "engine/automation.h"
#include "engine/engine.h"
#include "engine/engine_internal.h"
#include "engine/sim_engine_test_support.h"
#include "engine/test_support.h"
#include "lcu/event_filters.h"
#include "testing/sim_client.h"
#include "testing/sim_regional.h"

namespace mq::engine {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

bool Settled(const core::Participant& p) {
  return p.scout && p.scout->state != "loading" && p.scout->fetchedAt != WallTime{};
}

bool InGame(const core::Snapshot& s) {
  if (!s.connected || s.phase != "InProgress" || s.participants.size() != 10) return false;
  for (const core::Participant& p : s.participants) {
    if (!core::IsKnownPUUID(p.puuid)) return false;
  }
  return true;
}

bool AllScouted(const core::Snapshot& s) {
  return std::all_of(s.participants.begin(), s.participants.end(), Settled);
}

// The world, and one engine following it that records every publication; the brief controller
// is the real one when asked for. The loop starts with Start().
struct Scouting {
  World w;
  std::shared_ptr<TeamBrief> brief;
  RunningEngine engine;

  explicit Scouting(bool withBrief = false)
      : brief(withBrief ? std::make_shared<TeamBrief>(w.clock) : nullptr),
        engine(w, {.controllers = {.readyCheck = {}, .postGame = {}, .brief = brief},
                   .deferStart = true,
                   .keepAll = true}) {}
  void Start() {
    engine.Start();
    ASSERT_TRUE(Within([](const core::Snapshot& s) { return s.stage == "party" && s.connected; },
                       kPublicationWait));
    ASSERT_TRUE(w.sim->WaitForSubscriber(std::string(lcu::kPhaseTopic)));
  }
  bool Within(const SnapshotPred& pred, milliseconds limit) {
    return engine.WaitForWithin(pred, limit).has_value();
  }
  // At most one pause between pages at a time, each to an instant the settled code waits for,
  // until pred holds on the newest publication. `each` runs before every step.
  bool Drive(const SnapshotPred& pred, int steps = 1200,
             const std::function<void()>& each = nullptr) {
    return DriveClock(
        *w.clock,
        [&] {
          if (Within(pred, milliseconds(0))) return true;
          if (each) each();
          return false;
        },
        kScoutPace, steps * kScoutPace);
  }
  void StepTo(const std::string& target) {
    StepPublishedTo(*w.sim, target,
                    [this](const SnapshotPred& published, const std::string& phase) {
                      ASSERT_TRUE(Drive(published, 200)) << phase;
                    });
  }
  // A new champ select straight from the lobby: a new room unless the test fixed its id.
  void NewChampSelect() {
    w.sim->SetPhase("Lobby");
    ASSERT_TRUE(Drive([](const core::Snapshot& s) { return s.phase == "Lobby"; }, 200));
    w.sim->SetPhase("ChampSelect");
    ASSERT_TRUE(Drive([](const core::Snapshot& s) { return s.phase == "ChampSelect"; }, 200));
  }
  std::string BriefStatus() {
    core::Snapshot s = engine->Snapshot();
    return s.analysisBrief ? s.analysisBrief->status : "";
  }
  // The conversations the program posted to, in order.
  std::vector<std::string> ChatPosts() { return w.sim->ChatConversations(); }
  ScoutPreparation& scouting() { return engine->core().scouting; }
};

TEST(ScoutingEndToEndTest, ATenPlayerGameIsScoutedToItsBudgetInPacedRounds) {
  Scouting t;
  t.Start();
  t.StepTo("GameStart");
  t.w.sim->Step();  // InProgress

  // Pages of the in-game scope against the fake time since it began: each of the two readers
  // pauses between pages of a walk that goes on, so a walk never runs ahead of the clock.
  MonoTime begun{};
  bool started = false;
  int64_t maxOver = 0;
  auto watch = [&] {
    const bool inGame = t.scouting().Scope().find(":in-game:") != std::string::npos;
    if (!inGame) {
      begun = t.w.clock->Monotonic();
      return;
    }
    started = true;
    const int64_t paces = (t.w.clock->Monotonic() - begun) / kScoutPace;
    // Two readers, one page each before the first pause; a reader whose walk ended takes the
    // next one at once, at most once per player.
    const int64_t allowed = 2 * (paces + 1) + 10;
    maxOver = std::max(maxOver, t.scouting().PageCount() - allowed);
  };
  ASSERT_TRUE(t.Drive(
      [&](const core::Snapshot& s) {
        return InGame(s) && AllScouted(s) && !t.scouting().HasTask() &&
               t.scouting().Scope().find(":in-game:") != std::string::npos;
      },
      2000, watch));
  EXPECT_TRUE(started);
  EXPECT_LE(maxOver, 0) << "pages read ahead of the pauses";

  // Every player of the scope was attempted and within the page budget; the last report of
  // every row is the one published.
  EXPECT_EQ(t.scouting().Attempted(), 10u);
  EXPECT_LE(t.scouting().PageCount(), kScoutPageLimit);
  EXPECT_GT(t.scouting().PageCount(), 10);
  const core::Snapshot last = t.engine.Last();
  {
    std::shared_lock lk(t.engine->core().mu);
    const auto& rows = t.engine->core().snapshot.participants;
    ASSERT_EQ(rows.size(), last.participants.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].scout.get(), last.participants[i].scout.get()) << rows[i].puuid;
    }
  }
  int read = 0, rated = 0;
  for (const core::Participant& p : last.participants) {
    EXPECT_TRUE(p.scout->state == "ready" || p.scout->state == "partial") << p.scout->state;
    EXPECT_GT(p.scout->pagesRead + p.scout->read, 0) << p.puuid;
    read += p.scout->read > 0;
    rated += p.teamRating != nullptr;
  }
  EXPECT_EQ(read, 10);
  EXPECT_GT(rated, 0);

  // Reports grew page by page: some player was published with more than one page count.
  std::map<std::string, std::set<int>> pageCounts;
  for (const core::Snapshot& s : t.engine.All()) {
    if (s.phase != "InProgress") continue;
    for (const core::Participant& p : s.participants) {
      if (p.scout && p.scout->state == "loading") pageCounts[p.puuid].insert(p.scout->pagesRead);
    }
  }
  bool grew = false;
  for (const auto& [puuid, counts] : pageCounts) grew |= counts.size() >= 2;
  EXPECT_TRUE(grew);

  // Leaving the game ends the scope; nothing is read for it any more.
  const int64_t pages = t.scouting().PageCount();
  t.w.sim->Step();  // WaitingForStats
  ASSERT_TRUE(t.Drive([](const core::Snapshot& s) { return s.phase == "WaitingForStats"; }, 200));
  EXPECT_FALSE(t.scouting().HasTask());
  // The ended task forgets its walks on its own thread, after the phase was published.
  EXPECT_TRUE(Eventually([&] { return t.scouting().RememberedWalks() == 0u; }));
  EXPECT_EQ(t.scouting().PageCount(), pages);
}

TEST(ScoutingEndToEndTest, AConnectionChangeStopsScoutingAndKeepsOldReportsOff) {
  Scouting t;
  t.Start();
  t.StepTo("GameStart");
  t.w.sim->Step();  // InProgress
  // Scouting has begun and some report shows its first page.
  ASSERT_TRUE(t.Drive(
      [](const core::Snapshot& s) {
        if (!InGame(s)) return false;
        return std::any_of(
            s.participants.begin(), s.participants.end(), [](const core::Participant& p) {
              return p.scout && p.scout->state == "loading" && p.scout->pagesRead > 0;
            });
      },
      400));
  ASSERT_TRUE(t.scouting().HasTask());
  const uint64_t before = t.engine.Last().connectionId;
  const WallTime restarted = t.w.clock->Now();

  t.w.sim->Restart();
  ASSERT_TRUE(t.Drive(
      [&](const core::Snapshot& s) {
        return InGame(s) && s.connectionId > before && AllScouted(s);
      },
      2000));
  // The old task's reports never reach a row of the new connection: whatever the new rows
  // carry was read after the change.
  bool lostShown = false;
  for (const core::Snapshot& s : t.engine.All()) {
    if (s.connectionId == before && !s.connected) {
      lostShown = true;
      for (const core::Participant& p : s.participants) {
        if (p.scout) {
          EXPECT_NE(p.scout->state, "loading") << "a stopped report still loading";
        }
      }
    }
    if (s.connectionId <= before) continue;
    for (const core::Participant& p : s.participants) {
      EXPECT_EQ(p.connectionId, s.connectionId);
      if (p.scout && p.scout->fetchedAt != WallTime{}) {
        EXPECT_GE(p.scout->fetchedAt, restarted) << "an old report on the new connection";
      }
    }
  }
  EXPECT_TRUE(lostShown);
  EXPECT_EQ(
      t.scouting().Scope().rfind(std::to_string(t.engine.Last().connectionId) + ":in-game:", 0),
      0u);
}

TEST(ScoutingEndToEndTest, TheBriefIsPostedOncePerRoomToTheRoomOfTheChampSelect) {
  Scouting t(true);
  t.Start();
  ASSERT_TRUE(t.engine->ConfigureAnalysisBrief(true, "team", true).ok());
  t.StepTo("ChampSelect");
  const std::string first = t.w.sim->ChampSelectConversation();
  ASSERT_TRUE(t.Drive([&](const core::Snapshot&) { return t.BriefStatus() == "sent"; }));
  ASSERT_EQ(t.ChatPosts(), std::vector<std::string>{first});
  // The lines as they stood when the brief went out (the reports may have grown since).
  EXPECT_TRUE(t.w.sim->ChatMessages().back().starts_with("单双排 近30天 | "))
      << t.w.sim->ChatMessages().back();
  // The rated allies were measured for the performance report.
  EXPECT_GE(t.engine->TeamReadinessMetrics().firstRated, 1u);
  // More publications of the same champ select post nothing more.
  t.Drive([](const core::Snapshot&) { return false; }, 60);
  EXPECT_EQ(t.ChatPosts().size(), 1u);

  // A second champ select is a new room: posted again, there.
  t.NewChampSelect();
  const std::string second = t.w.sim->ChampSelectConversation();
  ASSERT_NE(second, first);
  ASSERT_TRUE(t.Drive([&](const core::Snapshot&) { return t.ChatPosts().size() == 2; }));
  EXPECT_EQ(t.ChatPosts().back(), second);

  // Two champ selects in one room (the client reuses its id): only the first posts.
  t.w.sim->SetChampSelectConversationId("room-again@champ-select.sim");
  t.NewChampSelect();
  ASSERT_TRUE(t.Drive([&](const core::Snapshot&) { return t.ChatPosts().size() == 3; }));
  t.NewChampSelect();
  t.Drive([](const core::Snapshot& s) { return AllScouted(s); }, 400);
  t.Drive([](const core::Snapshot&) { return false; }, 80);
  EXPECT_NE(t.BriefStatus(), "waiting");
  EXPECT_EQ(t.ChatPosts(),
            (std::vector<std::string>{first, second, "room-again@champ-select.sim"}));

  // Switched off: a new room gets nothing.
  ASSERT_TRUE(t.engine->ConfigureAnalysisBrief(false, "team", true).ok());
  t.w.sim->SetChampSelectConversationId("");
  t.NewChampSelect();
  t.Drive([](const core::Snapshot& s) { return AllScouted(s); }, 400);
  t.Drive([](const core::Snapshot&) { return false; }, 80);
  EXPECT_EQ(t.ChatPosts().size(), 3u);
  EXPECT_EQ(t.BriefStatus(), "off");
}

}  // namespace
}  // namespace mq::engine
