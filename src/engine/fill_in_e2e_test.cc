// The in-game initial fill-in through the real engine and its client-backed source, against
// the simulated client and regional service on the fake clock.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "apperrors/apperrors.h"
#include "core/identity.h"
#include "engine/engine.h"
#include "engine/engine_internal.h"
#include "engine/scouting_rounds.h"
#include "engine/sim_engine_test_support.h"
#include "engine/test_support.h"
#include "testing/sim_client.h"
#include "testing/sim_regional.h"

namespace mq::engine {
namespace {

using std::chrono::seconds;

bool HasHistory(const core::Participant& p) {
  return p.historyState == core::kHistoryReady || p.historyState == core::kHistoryEmpty;
}

// Every row of known identity (at least `rows` of them) has a history, a usable name and a
// profile.
bool Filled(const core::Snapshot& s, size_t rows = 10) {
  size_t known = 0;
  for (const core::Participant& p : s.participants) {
    if (!core::IsKnownPUUID(p.puuid)) continue;
    ++known;
    if (!HasHistory(p) || core::IsPlaceholderName(p.displayName) || !p.profile) return false;
  }
  return known >= rows;
}

bool AnyLoading(const core::Snapshot& s) {
  for (const core::Participant& p : s.participants) {
    if (p.historyState == core::kHistoryLoading) return true;
  }
  return false;
}

// The rows as a failure shows them.
std::string Rows(const core::Snapshot& s) {
  std::string out = s.stage + "/" + s.phase;
  for (const core::Participant& p : s.participants) {
    out += "\n  " + p.team + " " + p.displayName + " history " + p.historyState + " " + p.error +
           (p.profile ? " profile" : " no profile");
  }
  return out;
}

// Roster scouting reads the same history pages on its own. On the still clock its readers
// read a page each and then wait for their pace (or for a read of their own): once the test
// has settled, nothing reads until the clock moves.
void ScoutingParked(World&) { ASSERT_TRUE(Settle()); }

// A solo player's session up to a prepared champ select, then into the game's first phase.
// With `scoutingParked`, the game's scouting task has read its first pages and parked too, so
// from then on every history read is the fill-in's or the user's. With `holdGame`, every
// history read from the game's start on is held (on a clock moved only by the test): roster
// scouting's first pages stay in flight, so its readers read nothing more while the test moves
// the clock.
void ToChampSelect(World& w, RunningEngine& e) {
  // A preparation commit that an event overtook waits for the loop's next instant: the clock
  // moves to those only.
  ASSERT_TRUE(
      e.DriveUntil([](const core::Snapshot& s) { return s.stage == "party" && Filled(s, 1); }))
      << "lobby prepared: " << Rows(e.Last());
  ASSERT_TRUE(Eventually([&] { return !e->core().preparation.Running(); }));
  w.sim->StepTo("ChampSelect");
  ASSERT_TRUE(e.DriveUntil(
      [](const core::Snapshot& s) { return s.stage == "preparing" && Filled(s, 5); }))
      << "champ select prepared: " << Rows(e.Last());
  ASSERT_TRUE(Eventually([&] { return !e->core().preparation.Running(); }));
}

void ToGameStart(World& w, RunningEngine& e, bool scoutingParked = false, bool holdGame = false) {
  ToChampSelect(w, e);
  if (::testing::Test::HasFatalFailure()) return;
  if (scoutingParked) ScoutingParked(w);  // champ select's task
  if (holdGame) w.HoldHistoryReads(seconds(60), -1);
  w.sim->StepTo("GameStart");
  e.WaitFor([](const core::Snapshot& s) { return s.phase == "GameStart"; }, "game start");
  // The game's task replaces champ select's: its readers' first pages, then their pace.
  if (scoutingParked) ScoutingParked(w);
  // Whatever the entry into the game started has run to where it waits.
  ASSERT_TRUE(Settle());
}

std::vector<std::string> Puuids(const core::Snapshot& s) {
  std::vector<std::string> out;
  for (const core::Participant& p : s.participants) {
    if (core::IsKnownPUUID(p.puuid)) out.push_back(p.puuid);
  }
  return out;
}

// The bearer tokens of the regional requests so far.
std::set<std::string> Bearers(World& w) {
  std::set<std::string> out;
  for (const mq::testing::ServerRequest& r : w.regional->server().Requests()) {
    if (std::optional<std::string> auth = r.Header("Authorization")) out.insert(*auth);
  }
  return out;
}

// History reads of one player made with one of `tokens`: a connection's own reads.
int HistoryRequestsWith(World& w, const std::string& puuid, const std::set<std::string>& tokens) {
  int n = 0;
  for (const mq::testing::ServerRequest& r : w.regional->server().Requests()) {
    const std::optional<std::string> auth = r.Header("Authorization");
    n += r.path.starts_with("/match-history-query/") && r.path.find(puuid) != std::string::npos &&
         auth && tokens.count(*auth) > 0;
  }
  return n;
}

std::map<std::string, int> HistoryRequests(const World& w, const std::vector<std::string>& ids) {
  std::map<std::string, int> out;
  for (const std::string& puuid : ids) out[puuid] = w.regional->HistoryRequestsOf(puuid);
  return out;
}

TEST(InitialFillInEndToEndTest, AGameIsFilledInOnceWhenItBegins) {
  World w;
  RunningEngine e(w);
  ToGameStart(w, e, true);
  // Nothing is filled in before the game has begun.
  EXPECT_FALSE(e->core().initialMatch.HasTask());
  EXPECT_NE(e->Snapshot().message, kFillInRunning);
  const std::map<std::string, int> before = HistoryRequests(w, Puuids(e->Snapshot()));

  w.sim->StepTo("InProgress");
  const core::Snapshot done = e.WaitFor(
      [](const core::Snapshot& s) {
        return s.phase == "InProgress" && s.message == kFillInFinished && Filled(s);
      },
      "game filled in");
  EXPECT_FALSE(AnyLoading(done));
  // The fill-in read every enemy once and no ally: their histories from champ select were
  // reused.
  const std::vector<std::string> players = Puuids(done);
  ASSERT_EQ(players.size(), 10u);
  const std::map<std::string, int> after = HistoryRequests(w, players);
  int enemies = 0;
  for (const core::Participant& p : done.participants) {
    if (!core::IsKnownPUUID(p.puuid)) continue;
    const int earlier = before.count(p.puuid) ? before.at(p.puuid) : 0;
    const bool ally = p.team == "ally";
    EXPECT_EQ(after.at(p.puuid) - earlier, ally ? 0 : 1) << p.puuid;
    enemies += !ally;
  }
  EXPECT_EQ(enemies, 5);

  // A later roster commit of the same game starts no second fill-in.
  ASSERT_TRUE(Eventually([&] { return !e->core().initialMatch.HasTask(); }));
  ASSERT_TRUE(Settle());
  auto [refreshed, err] = e->RefreshRoster(e.ctx());
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(refreshed.gameId, done.gameId);
  // Whatever the commit started has run to where it waits. Roster scouting's readers may read a
  // page on the commit, so the reads are not counted here: the task and the message tell.
  ASSERT_TRUE(Settle());
  EXPECT_FALSE(e->core().initialMatch.HasTask());
  EXPECT_NE(e->Snapshot().message, kFillInRunning);
}

TEST(InitialFillInEndToEndTest, TheNextGameWithTheSamePlayersReusesWhatWasRead) {
  World w;
  RunningEngine e(w);
  ToGameStart(w, e);
  w.sim->StepTo("InProgress");
  const core::Snapshot first =
      e.WaitFor([](const core::Snapshot& s) { return s.message == kFillInFinished && Filled(s); },
                "first game filled in");
  ASSERT_TRUE(Eventually([&] { return !e->core().initialMatch.HasTask(); }));

  // The simulated client plays every round with the same players.
  w.sim->StepTo("Lobby");
  ASSERT_TRUE(e.DriveUntil([](const core::Snapshot& s) { return s.stage == "party"; }))
      << "back in the lobby";
  ToGameStart(w, e, true);
  const int reads = w.historyReads();
  w.sim->StepTo("InProgress");
  const core::Snapshot second = e.WaitFor(
      [&](const core::Snapshot& s) {
        return s.phase == "InProgress" && s.gameId != first.gameId && s.message == kFillInReused;
      },
      "second game reused");
  EXPECT_TRUE(Filled(second));
  EXPECT_FALSE(e->core().initialMatch.HasTask());
  EXPECT_EQ(w.historyReads(), reads);
}

TEST(InitialFillInEndToEndTest, AUserLookupInterruptsTheFillIn) {
  World w;
  RunningEngine e(w);
  ToGameStart(w, e, true);
  const std::map<std::string, int> readBefore = HistoryRequests(w, Puuids(e->Snapshot()));
  w.HoldHistoryReads(seconds(60));  // the first read of the game, on a clock moved only here
  const int before = w.historyReads();
  w.sim->StepTo("InProgress");
  const core::Snapshot loading = e.WaitFor(
      [](const core::Snapshot& s) { return s.message == kFillInRunning && AnyLoading(s); },
      "fill-in running");
  ASSERT_TRUE(Eventually([&] { return w.historyReads() > before; }));
  // The first target is the one being read: the worker goes in roster order.
  std::string interrupted;
  for (const core::Participant& p : loading.participants) {
    if (p.historyState == core::kHistoryLoading && interrupted.empty()) interrupted = p.puuid;
  }

  Result<core::Participant> found = e->Lookup(e.ctx(), w.riotId(5));
  ASSERT_TRUE(found.ok()) << found.error().Text();
  EXPECT_EQ(found->historyState, "ready");

  // The interrupted player failed for this game and is not read again. The look-up's later
  // requests may interrupt another automatic read the same way; every other player is read.
  const std::string canceled = apperrors::Message("RequestCanceled");
  const core::Snapshot done = e.WaitFor(
      [](const core::Snapshot& s) { return s.message == kFillInFinished; }, "fill-in finished");
  int read = 0;
  for (const core::Participant& p : done.participants) {
    if (!core::IsKnownPUUID(p.puuid)) continue;
    if (p.puuid == interrupted || !HasHistory(p)) {
      EXPECT_EQ(p.historyState, core::kHistoryFailed) << p.puuid;
      EXPECT_EQ(p.error, canceled) << p.puuid;
    } else {
      ++read;
    }
  }
  EXPECT_GE(read, 6) << "the allies from champ select and the enemies read after the look-up";
  const int earlier = readBefore.count(interrupted) ? readBefore.at(interrupted) : 0;
  EXPECT_EQ(w.regional->HistoryRequestsOf(interrupted) - earlier, 1);
}

// The roster names in the allies' histories: how many are there and how many there are.
struct RosterNames {
  int named = 0;
  int all = 0;
};
RosterNames AllyRosterNames(const core::Snapshot& s) {
  RosterNames n;
  for (const core::Participant& p : s.participants) {
    if (p.team != "ally") continue;
    for (const core::Match& m : p.history) {
      for (const core::MatchPeer& peer : m.roster) {
        ++n.all;
        n.named += !peer.displayName.empty();
      }
    }
  }
  return n;
}

// The allies' histories read in champ select are kept into the game; the history cache, which
// an earlier run left with the same players' pages as the file keeps them (without names),
// never puts its copies in their place: from champ select on, through the game's start and its
// fill-in, every snapshot names every player of every game of the allies' histories.
TEST(InitialFillInEndToEndTest, TheAlliesKeptHistoriesKeepEveryRosterNameThroughTheGame) {
  World w;
  {
    RunningEngine earlier(w);
    ToChampSelect(w, earlier);
    if (HasFatalFailure()) return;
  }
  // The earlier run's pages are no longer fresh, so this run reads the allies again.
  w.clock->Advance(std::chrono::minutes(6));
  w.sim->StepTo("Lobby");
  RunningEngine e(w, {.keepAll = true});
  ToGameStart(w, e, true);
  if (HasFatalFailure()) return;
  w.sim->StepTo("InProgress");
  const core::Snapshot done = e.WaitFor(
      [](const core::Snapshot& s) {
        return s.phase == "InProgress" && s.message == kFillInFinished && Filled(s);
      },
      "game filled in");
  ASSERT_TRUE(Filled(done));

  const std::vector<core::Snapshot> all = e.All();
  bool inChampSelect = false, started = false, filling = false;
  int checked = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    const core::Snapshot& s = all[i];
    inChampSelect |= s.stage == "preparing" && Filled(s, 5);
    if (!inChampSelect) continue;
    started |= s.phase == "GameStart";
    filling |= s.message == kFillInRunning;
    const RosterNames n = AllyRosterNames(s);
    EXPECT_GT(n.all, 0) << "snapshot " << i << " " << s.phase;
    EXPECT_EQ(n.named, n.all) << "snapshot " << i << " " << s.phase << ": " << s.message;
    ++checked;
  }
  EXPECT_TRUE(started && filling) << checked << " snapshots; the game's start and its fill-in";
}

// What ends a running fill-in: the game's end, or a new connection.
enum class Ending { kGameOver, kRestart };

class InitialFillInStopTest : public ::testing::TestWithParam<Ending> {};

TEST_P(InitialFillInStopTest, LeavesNoLoadingRowAndNoRowOfAnOldConnection) {
  World w;
  RunningEngine e(w);
  ToGameStart(w, e, false, true);
  const int before = w.historyReads();
  w.sim->StepTo("InProgress");
  const core::Snapshot loading = e.WaitFor(
      [](const core::Snapshot& s) { return s.message == kFillInRunning && AnyLoading(s); },
      "fill-in running");
  ASSERT_TRUE(Eventually([&] { return w.historyReads() > before; }));
  const uint64_t old = loading.connectionId;
  const int64_t game = loading.gameId;
  // The stopped connection's tokens (a new connection's fill-in reads with its own), and its
  // reads so far of the players the fill-in has yet to read: roster scouting's first pages.
  ASSERT_TRUE(Settle());
  const std::set<std::string> oldTokens = Bearers(w);
  std::vector<std::string> waiting;
  std::map<std::string, int> readBefore;
  for (const core::Participant& p : loading.participants) {
    if (p.historyState != core::kHistoryLoading) continue;
    waiting.push_back(p.puuid);
    readBefore[p.puuid] = HistoryRequestsWith(w, p.puuid, oldTokens);
  }
  ASSERT_GE(waiting.size(), 2u);

  std::optional<core::Snapshot> after;
  if (GetParam() == Ending::kGameOver) {
    w.sim->StepTo("WaitingForStats");
    after = e.WaitFor(
        [](const core::Snapshot& s) { return s.phase == "WaitingForStats" && !AnyLoading(s); },
        "the game's end");
    EXPECT_NE(after->message, kFillInFinished);
  } else {
    w.sim->Restart();
    DriveClock(
        *w.clock,
        [&] {
          after = e.WaitForWithin(
              [old](const core::Snapshot& s) {
                return s.connected && s.connectionId != old && s.phase == "InProgress" &&
                       !s.participants.empty();
              },
              std::chrono::milliseconds(0));
          return after.has_value();
        },
        seconds(1), seconds(120));
    ASSERT_TRUE(after.has_value()) << Rows(e.Last());
  }
  ASSERT_TRUE(Eventually([&] { return !e->core().initialMatch.Running(game); }));
  const core::Snapshot last = e->Snapshot();
  EXPECT_FALSE(AnyLoading(last));
  for (const core::Participant& p : last.participants) {
    if (GetParam() == Ending::kRestart) {
      EXPECT_NE(p.connectionId, old) << p.puuid;
    }
  }
  // The stopped fill-in read no one after the held player.
  for (size_t i = 1; i < waiting.size(); ++i) {
    EXPECT_EQ(HistoryRequestsWith(w, waiting[i], oldTokens), readBefore[waiting[i]]) << waiting[i];
  }
}

INSTANTIATE_TEST_SUITE_P(Endings, InitialFillInStopTest,
                         ::testing::Values(Ending::kGameOver, Ending::kRestart));

}  // namespace
}  // namespace mq::engine
