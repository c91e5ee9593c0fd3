/*
 * Checks the phase rules, the preview bookkeeping and the sidebar geometry with plain values:
 * snapshots come from Snap and times are passed in, so no clock or window is needed. The preview
 * scenarios replay short scripts of steps, while separate tests look at the key, entry time and
 * used set inside Preview. Place is checked by a table of rectangles.
 */
#include "companion/companion.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace mq::companion {
namespace {

using namespace std::chrono_literals;

// The region is fixed, so game 4 has the key "CN:4". The participants are default-made entries:
// Eligible asks just whether there are any.
core::Snapshot Snap(std::string phase, int64_t gameId = 0, bool connected = true,
                    int participants = 10) {
  core::Snapshot s;
  s.connected = connected;
  s.phase = std::move(phase);
  s.region = "CN";
  s.gameId = gameId;
  s.participants.resize(participants);
  return s;
}

TEST(Phases, InGameAndPregame) {
  struct Case {
    std::string phase;
    bool connected, inGame, pregame;
  };
  // Reconnect belongs to neither group, and a disconnected snapshot counts for neither, whatever
  // its phase says.
  const Case cases[] = {
      {"GameStart", true, true, false},   {"InProgress", true, true, false},
      {"Lobby", true, false, true},       {"ReadyCheck", true, false, true},
      {"ChampSelect", true, false, true}, {"Matchmaking", true, false, true},
      {"Reconnect", true, false, false},  {"EndOfGame", true, false, false},
      {"None", true, false, false},       {"InProgress", false, false, false},
      {"Lobby", false, false, false},
  };
  for (const Case& c : cases) {
    core::Snapshot s = Snap(c.phase, 1, c.connected);
    EXPECT_EQ(InGame(s), c.inGame) << c.phase << " connected=" << c.connected;
    EXPECT_EQ(Pregame(s), c.pregame) << c.phase << " connected=" << c.connected;
  }
}

TEST(GameKeys, RegionAndDecimalId) {
  EXPECT_EQ(GameKey(Snap("InProgress", 42)), "CN:42");
  // The id below is 2^53 + 1, which a double cannot hold, so a conversion through floating point
  // would change its last digit. An empty region still leaves the colon in place.
  core::Snapshot s = Snap("InProgress", 9007199254740993);
  s.region = "";
  EXPECT_EQ(GameKey(s), ":9007199254740993");
}

// One step of a preview scenario: at `at` seconds, Observe the snapshot (op 'O'), Consume
// ('C'), or check Eligible for the snapshot ('E', expecting `eligible`).
struct Step {
  // Seconds after the scenario's start. Steps may go back in time, as the first scenario does from
  // 55.001 to 20, because Eligible compares just the time it is given with the entry time.
  double at;
  char op;
  std::string phase;
  int64_t gameId;
  bool eligible = false;
  int participants = 10;
};

struct Scenario {
  std::string name;
  std::vector<Step> steps;
};

TEST(Preview, Scenarios) {
  // Ids matter as much as phases here. In the reset scenario game 2 is entered at 40, so 84 is 44
  // seconds in and still eligible, while 86 is 46 seconds in and too late. Where a first id
  // arrives at 40, the count runs from 0 instead, and 46 is already too late.
  const Scenario scenarios[] = {
      {"one preview per game, up to 45 s after entering",
       {{0, 'O', "ChampSelect", 0},
        {0, 'E', "ChampSelect", 0, false},
        {10, 'O', "GameStart", 7},
        {10, 'E', "GameStart", 7, true},
        {55, 'E', "GameStart", 7, true},  // exactly 45 s still counts
        {55.001, 'E', "GameStart", 7, false},
        {20, 'C', "", 0},
        {20, 'E', "GameStart", 7, false}}},
      {"a snapshot without participants is never eligible",
       {{0, 'O', "InProgress", 7}, {1, 'E', "InProgress", 7, false, 0}}},
      {"game id 0 on entering: the 45 s count from entering, not from the id",
       {{0, 'O', "GameStart", 0},
        {0, 'E', "GameStart", 0, false},
        {30, 'O', "GameStart", 8},
        {30, 'E', "GameStart", 8, true},
        {45, 'E', "GameStart", 8, true},
        {46, 'E', "GameStart", 8, false}}},
      {"a reconnect suppresses the game's preview for good",
       {{0, 'O', "Reconnect", 9}, {1, 'O', "InProgress", 9}, {1, 'E', "InProgress", 9, false}}},
      {"a reconnect within a game consumes its key",
       {{0, 'O', "InProgress", 9},
        {1, 'E', "InProgress", 9, true},
        {2, 'O', "Reconnect", 9},
        {3, 'O', "InProgress", 9},
        {3, 'E', "InProgress", 9, false}}},
      {"a new game id straight after another game resets the entry time",
       {{0, 'O', "InProgress", 1},
        {40, 'O', "GameStart", 2},
        {84, 'E', "GameStart", 2, true},
        {86, 'E', "GameStart", 2, false}}},
      {"a first game id arriving after entering keeps the entry time",
       {{0, 'O', "GameStart", 0},
        {0, 'O', "GameStart", 0},
        {40, 'O', "GameStart", 3},
        {44, 'E', "GameStart", 3, true},
        {46, 'E', "GameStart", 3, false}}},
      {"leaving the game uses the game up; the next game gets its own preview",
       {{0, 'O', "InProgress", 4},
        {5, 'O', "EndOfGame", 4},
        {6, 'O', "InProgress", 4},
        {6, 'E', "InProgress", 4, false},
        {7, 'O', "Lobby", 0},
        {8, 'O', "GameStart", 5},
        {9, 'E', "GameStart", 5, true}}},
      {"a snapshot of another game than the observed one is not eligible",
       {{0, 'O', "InProgress", 4}, {1, 'E', "InProgress", 6, false}}},
      {"a clock before the entry time is not eligible",
       {{10, 'O', "InProgress", 4}, {9, 'E', "InProgress", 4, false}}},
  };
  // The start must not be the zero WallTime, which Preview takes to mean that no game has been
  // entered.
  const WallTime t0 = WallTime{} + 1000h;
  for (const Scenario& sc : scenarios) {
    // A new Preview for each scenario keeps used keys from carrying over: several scenarios reuse
    // the same game ids.
    Preview p;
    for (size_t i = 0; i < sc.steps.size(); ++i) {
      const Step& st = sc.steps[i];
      WallTime now =
          t0 + std::chrono::duration_cast<Duration>(std::chrono::duration<double>(st.at));
      core::Snapshot s = Snap(st.phase, st.gameId, true, st.participants);
      switch (st.op) {
        case 'O':
          p.Observe(s, now);
          break;
        case 'C':
          p.Consume();
          break;
        case 'E':
          EXPECT_EQ(p.Eligible(s, now), st.eligible) << sc.name << ", step " << i;
          break;
      }
    }
  }
}

TEST(Preview, DisconnectedSnapshotLeavesTheGame) {
  Preview p;
  const WallTime t0 = WallTime{} + 1000h;
  p.Observe(Snap("InProgress", 4), t0);
  // The phase still says InProgress, so it is the lost connection alone that ends the game and
  // uses up its key.
  p.Observe(Snap("InProgress", 4, /*connected=*/false), t0 + 1s);
  EXPECT_EQ(p.entered(), WallTime{});
  EXPECT_FALSE(p.suppressed());
  EXPECT_TRUE(p.used("CN:4"));
}

TEST(Preview, ConsumeWithEmptyKeyOnlySuppresses) {
  Preview p;
  const WallTime t0 = WallTime{} + 1000h;
  p.Consume();  // outside a game with no key: nothing at all
  EXPECT_FALSE(p.suppressed());
  // Without an id, Observe sets the entry time and leaves the key empty, so Consume has a game to
  // suppress but no key to store.
  p.Observe(Snap("GameStart", 0), t0);
  p.Consume();
  EXPECT_TRUE(p.suppressed());
  EXPECT_EQ(p.key(), "");
  // The id arrives: the suppressed game's key goes straight into the used set.
  p.Observe(Snap("GameStart", 5), t0 + 1s);
  EXPECT_TRUE(p.used("CN:5"));
  EXPECT_FALSE(p.Eligible(Snap("GameStart", 5), t0 + 2s));
}

TEST(Preview, ThirtyThirdKeyEvictsTheFirst) {
  Preview p;
  WallTime now = WallTime{} + 1000h;
  for (int id = 1; id <= 33; ++id) {
    p.Observe(Snap("InProgress", id), now);
    // This snapshot has game id 0, yet the right key is used up because Preview keeps the key of
    // the game just left.
    p.Observe(Snap("Lobby"), now + 1s);  // leaving uses the game up
    now += 1min;
    EXPECT_TRUE(p.used(fmt::format("CN:{}", id)));
    // At 32 the set is full and still holds the first key; game 33 then pushes out the oldest,
    // CN:1.
    if (id == 32) {
      EXPECT_TRUE(p.used("CN:1"));
    }
  }
  EXPECT_FALSE(p.used("CN:1"));
  EXPECT_TRUE(p.used("CN:2"));
  EXPECT_TRUE(p.used("CN:33"));
  // The forgotten key is eligible again when its game is entered anew.
  p.Observe(Snap("InProgress", 1), now);
  EXPECT_TRUE(p.Eligible(Snap("InProgress", 1), now + 1s));
}

TEST(Place, Table) {
  struct Case {
    std::string name;
    Rect client, work;
    int width;
    bool collapsed, expanded;
    Placement want;
  };
  const Rect work{0, 0, 1920, 1040};
  // Worked with a gap of 6: in the first row 1920 - 100 - 1280 leaves 540 on the right against 100
  // on the left, so x is 100 + 1280 + 6 = 1386. On the monitor at negative x, -1500 + 1920 leaves
  // 420 on the left, and x is -1500 - 320 - 6 = -1826. A client at y 900 with height 600 gives y =
  // 1040 - 600 = 440.
  const Case cases[] = {
      {"room on the right only",
       {100, 50, 1280, 720},
       work,
       320,
       false,
       false,
       {{1386, 50, 320, 720}, "right", false}},
      {"collapsed on the right",
       {100, 50, 1280, 720},
       work,
       320,
       true,
       false,
       {{1386, 50, 28, 720}, "right", true}},
      {"room on the left wins",
       {330, 100, 1280, 720},
       work,
       320,
       false,
       false,
       {{4, 100, 320, 720}, "left", false}},
      {"maximised: the rail over the left edge",
       {0, 0, 1920, 1040},
       work,
       320,
       false,
       false,
       {{0, 0, 28, 1040}, "left", true}},
      {"maximised and expanded: the panel over the client",
       {0, 0, 1920, 1040},
       work,
       320,
       false,
       true,
       {{0, 0, 320, 1040}, "left", false}},
      {"collapsed wins over expanded",
       {0, 0, 1920, 1040},
       work,
       320,
       true,
       true,
       {{0, 0, 28, 1040}, "left", true}},
      {"exactly the width free on the left, and on the right too: left",
       {320, 0, 1280, 720},
       work,
       320,
       false,
       false,
       {{0, 0, 320, 720}, "left", false}},
      {"the gap shrinks to the space left",
       {322, 0, 1280, 720},
       work,
       320,
       false,
       false,
       {{0, 0, 320, 720}, "left", false}},
      {"a width above the work area is cut to it",
       {0, 0, 800, 600},
       {0, 0, 1000, 800},
       5000,
       false,
       true,
       {{0, 0, 1000, 600}, "left", false}},
      {"a client taller than the work area is cut and kept inside",
       {1400, -30, 300, 2000},
       {1280, 0, 1920, 1040},
       320,
       false,
       false,
       {{1706, 0, 320, 1040}, "right", false}},
      {"a client below the work area pulls the panel up",
       {200, 900, 800, 600},
       work,
       320,
       false,
       false,
       {{1006, 440, 320, 600}, "right", false}},
      {"a monitor to the left at negative x",
       {-1500, 100, 1280, 720},
       {-1920, 0, 1920, 1040},
       320,
       false,
       false,
       {{-1826, 100, 320, 720}, "left", false}},
  };
  for (const Case& c : cases) {
    // The rail width of 28 and the gap of 6 are the same for all rows. The first two rows differ
    // just in collapsed, which changes the width and the rail flag but not the side or x.
    EXPECT_EQ(Place(c.client, c.work, c.width, 28, 6, c.collapsed, c.expanded), c.want) << c.name;
  }
}

}  // namespace
}  // namespace mq::companion
