/*
 * Checks the brief's exact text, since users read it as it stands, along with its ready flag and
 * rated count. Most tests build rows from compact player fixtures, pass them through snapshot(),
 * which applies the real team ratings, and compare the resulting lines. Places and labels in the
 * expected texts therefore depend on the rating code too. The rating text test is the exception:
 * it fixes the rating by hand and varies only the player's numbers.
 */
#include "analysis/analysis_brief.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "analysis/rating_fixtures.h"
#include "analysis/team_rating.h"

namespace mq::analysis {
namespace {

using core::Participant;
using core::Snapshot;
using testing::Player;
using testing::players;

// The defaults describe a solo queue game with "s" as the user's key, so a test names only what it
// changes. Ratings are applied after the rows are moved in, because the brief reads them from the
// snapshot's own participants.
Snapshot snapshot(std::vector<Participant> rows, int queue = 420, int map = 11,
                  std::string mode = "CLASSIC", std::string self = "s") {
  Snapshot s;
  s.queueId = queue;
  s.mapId = map;
  s.gameMode = std::move(mode);
  s.selfKey = std::move(self);
  s.participants = std::move(rows);
  ApplyTeamRatings(s.participants, queue);
  return s;
}

// Seats 1..5: p1 6.1 provisional (3 games, 33.3%, KDA 1.5), p2 8.0 (23 games, 13 of 23 won
// = 56.5%, KDA 4.24), the user s at seat 3 with 9.0, p4 known but still loading with no score,
// p5 without a known identity. Ratings: s 1st, p2 2nd, p1 3rd of 3.
// Without the user: heading, then the rated seats by place (2, 1), then the others in seat
// order; p4 makes the brief not ready, p5 does not.
TEST(AnalysisBriefTest, HandWorkedBrief) {
  const Snapshot s = snapshot(players({
      {.key = "x1", .team = "enemy", .score = 5},
      {.key = "p1",
       .score = 6.1,
       .provisional = true,
       .scored = 3,
       .winRate = 100.0 / 3,
       .kda = 1.5},
      {.key = "p2", .score = 8.0, .scored = 23, .winRate = 1300.0 / 23, .kda = 4.24},
      {.key = "s", .score = 9.0, .scored = 40, .winRate = 50, .kda = 3},
      {.key = "p4", .state = "loading"},
      {.key = "p5", .known = false},
  }));
  const AnalysisBrief brief = AnalysisBriefLines(s, false);
  // The enemy row comes first in the input but takes no seat, so p1 is seat 1. The win rates 56.52
  // and 33.33 print as 57 and 33, and the KDA 4.24 prints as 4.2. The user is left out of the
  // lines but still holds place 1, so the others read 2/3 and 3/3.
  EXPECT_EQ(brief.lines, (std::vector<std::string>{
                             "单双排 近30天",
                             "2楼 主力2/3 23场 57% 4.2KDA",
                             "1楼 中坚暂3/3 3场 33% 1.5KDA",
                             "4楼 资料不足",
                             "5楼 资料不足",
                         }));
  EXPECT_FALSE(brief.ready);
  EXPECT_EQ(brief.rated, 2);
  EXPECT_EQ(AnalysisBriefBody(brief.lines),
            "单双排 近30天 | 2楼 主力2/3 23场 57% 4.2KDA | 1楼 中坚暂3/3 3场 33% 1.5KDA | "
            "4楼 资料不足 | 5楼 资料不足");

  const AnalysisBrief withSelf = AnalysisBriefLines(s, true);
  // The heading plus all five allies. The user's score of 9.0 is the best, so that line comes
  // directly after the heading although the seat is 3.
  ASSERT_EQ(withSelf.lines.size(), 6u);
  EXPECT_EQ(withSelf.lines[1], "3楼 大腿1/3 40场 50% 3.0KDA");
  EXPECT_EQ(withSelf.rated, 3);
}

TEST(AnalysisBriefTest, ReadyWhenNoKnownAllyIsPending) {
  // `unrated` is the second ally, next to one who always has a score.
  struct Case {
    const char* name;
    Player unrated;
    bool ready;
  };
  const Case cases[] = {
      {"known, no report", {.key = "p", .report = false}, false},
      {"known, report loading", {.key = "p", .state = "loading"}, false},
      {"known, report partial", {.key = "p", .state = "partial"}, true},
      {"known, report ready without a score", {.key = "p"}, true},
      {"not known, no report", {.key = "p", .known = false, .report = false}, true},
      {"not known, report loading",
       {.key = "p", .score = 7, .known = false, .state = "loading"},
       true},
  };
  for (const Case& c : cases) {
    // The first ally is the only one rated, hence 1/1 in each case. The second stays without a
    // rating even in the last case, which has a score of 7 but no known identity, so the lines are
    // the same throughout and only ready differs.
    const Snapshot s = snapshot(players({{.key = "a", .score = 7}, c.unrated}));
    const AnalysisBrief brief = AnalysisBriefLines(s, true);
    EXPECT_EQ(brief.ready, c.ready) << c.name;
    EXPECT_EQ(brief.lines,
              (std::vector<std::string>{"单双排 近30天", "1楼 大腿1/1 10场", "2楼 资料不足"}))
        << c.name;
  }
}

TEST(AnalysisBriefTest, WhichSessionsGetABrief) {
  // A line count of 2 is the heading plus the single ally, and 0 means that the session gets no
  // brief. Ready is true even then, because there is nothing to wait for.
  struct Case {
    const char* name;
    int queue;
    int map;
    const char* mode;
    size_t lines;
    bool ready;
  };
  const Case cases[] = {
      {"solo queue", 420, 11, "CLASSIC", 2, true},
      {"queue not in the catalog", 700, 11, "CLASSIC", 0, true},
      {"Arena", 1700, 30, "CHERRY", 0, true},
      {"ARAM on map 12", 450, 12, "ARAM", 2, true},
      {"ARAM without a map", 450, 0, "ARAM", 2, true},
      {"ARAM in lower case", 450, 12, "aram", 2, true},
      {"ARAM without a mode", 450, 12, "", 2, true},
      {"ARAM on map 11", 450, 11, "ARAM", 0, true},
      {"ARAM with another mode", 450, 12, "CLASSIC", 0, true},
  };
  for (const Case& c : cases) {
    const Snapshot s =
        snapshot(players({{.key = "a", .score = 7, .queue = c.queue}}), c.queue, c.map, c.mode);
    const AnalysisBrief brief = AnalysisBriefLines(s, true);
    EXPECT_EQ(brief.lines.size(), c.lines) << c.name;
    EXPECT_EQ(brief.ready, c.ready) << c.name;
  }
  const AnalysisBrief aram = AnalysisBriefLines(
      snapshot(players({{.key = "a", .score = 7, .queue = 450}}), 450, 12, "ARAM"), true);
  EXPECT_EQ(aram.lines[0], "极地大乱斗 近30天");
}

TEST(AnalysisBriefTest, SeatsAndTheUser) {
  const std::vector<Participant> five = players({
      {.key = "a", .score = 5},
      {.key = "b", .score = 6},
      {.key = "s", .score = 9},
      {.key = "d", .score = 7},
      {.key = "e", .score = 8},
  });
  // The user sits third: the others keep seats 1, 2, 4, 5.
  AnalysisBrief brief = AnalysisBriefLines(snapshot(five), false);
  // Scores 8, 7, 6 and 5 take places 2 to 5 behind the user's 9, and each line keeps its ally's
  // seat: the 8 sits fifth, so its line starts with seat 5.
  EXPECT_EQ(brief.lines,
            (std::vector<std::string>{"单双排 近30天", "5楼 主力2/5 10场", "4楼 中坚3/5 10场",
                                      "2楼 待起势4/5 10场", "1楼 需支援5/5 10场"}));

  // Matched by PUUID when the key differs.
  std::vector<Participant> byPuuid = five;
  // Row 2 is the user. Only the key changes, so the match has to come from the PUUID; five lines
  // are the heading and the four other allies.
  byPuuid[2].key = "s-cell-3";
  EXPECT_EQ(AnalysisBriefLines(snapshot(byPuuid), false).lines.size(), 5u);
  // Without a self key every ally has a line.
  EXPECT_EQ(AnalysisBriefLines(snapshot(five, 420, 11, "CLASSIC", ""), false).lines.size(), 6u);

  // Only the user, left out: nothing to say, and not ready.
  brief = AnalysisBriefLines(snapshot(players({{.key = "s", .score = 9}})), false);
  // The user counts as one ally, but no seat is left to write, which gives the same empty result
  // as an oversized team.
  EXPECT_TRUE(brief.lines.empty());
  EXPECT_FALSE(brief.ready);
  // Six allies: no lines, not ready.
  std::vector<Participant> six = five;
  // The sixth ally exceeds the team size, so the whole brief is dropped rather than cut to five
  // lines.
  six.push_back(testing::player({.key = "f", .score = 1}));
  brief = AnalysisBriefLines(snapshot(six), true);
  EXPECT_TRUE(brief.lines.empty());
  EXPECT_FALSE(brief.ready);
  EXPECT_EQ(brief.rated, 0);
}

TEST(AnalysisBriefTest, RatingText) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    Player player;
    const char* text;
  };
  // Cases that set no game count show 10, the fixture's default. 12.5 is exact in binary, so
  // printf has a true tie and rounds it to the even 12. 999.94 still rounds to 999.9, while 999.95
  // equals the limit itself and switches to "999+".
  const Case cases[] = {
      {"full", {.key = "p", .scored = 23, .winRate = 57, .kda = 4.2}, "大腿1/5 23场 57% 4.2KDA"},
      {"provisional",
       {.key = "p", .provisional = true, .scored = 3, .winRate = 33.3, .kda = 1.5},
       "大腿暂1/5 3场 33% 1.5KDA"},
      {"999 games", {.key = "p", .scored = 999}, "大腿1/5 999场"},
      {"1000 games", {.key = "p", .scored = 1000}, "大腿1/5 999+场"},
      {"no win rate", {.key = "p", .kda = 2}, "大腿1/5 10场 2.0KDA"},
      {"no KDA", {.key = "p", .winRate = 0}, "大腿1/5 10场 0%"},
      {"win rate 100", {.key = "p", .winRate = 100}, "大腿1/5 10场 100%"},
      {"win rate rounds half to even", {.key = "p", .winRate = 12.5}, "大腿1/5 10场 12%"},
      {"win rate not a number", {.key = "p", .winRate = nan}, "大腿1/5 10场"},
      {"win rate above 100", {.key = "p", .winRate = 100.5}, "大腿1/5 10场"},
      {"KDA 0", {.key = "p", .kda = 0}, "大腿1/5 10场 0.0KDA"},
      {"KDA negative", {.key = "p", .kda = -1}, "大腿1/5 10场"},
      {"KDA infinite",
       {.key = "p", .kda = std::numeric_limits<double>::infinity()},
       "大腿1/5 10场"},
      {"KDA 999.94", {.key = "p", .kda = 999.94}, "大腿1/5 10场 999.9KDA"},
      {"KDA 999.95", {.key = "p", .kda = 999.95}, "大腿1/5 10场 999+KDA"},
      {"KDA 1000", {.key = "p", .kda = 1000}, "大腿1/5 10场 999+KDA"},
  };
  // Place 1 of 5 for each case, so differences in the text come only from the player's entry.
  const core::TeamRating rating{420, 1, 5, "大腿", ""};
  for (const Case& c : cases) {
    const Participant p = testing::player(c.player);
    EXPECT_EQ(analysisBriefRating(rating, p.scout->queues[0]), c.text) << c.name;
  }
}

TEST(AnalysisBriefTest, Body) {
  // No lines give an empty message, and a single line gets no separator.
  EXPECT_EQ(AnalysisBriefBody({}), "");
  EXPECT_EQ(AnalysisBriefBody({"a"}), "a");
  EXPECT_EQ(AnalysisBriefBody({"a", "b", "c"}), "a | b | c");
}

}  // namespace
}  // namespace mq::analysis
