// The group state's labelling, its merge of grouping answers, the engine's check of an answer
// against the live snapshot, and the readiness observation of a champ-select roster.
#include "engine/grouping.h"

#include <gtest/gtest.h>

#include <mutex>

#include "base/crypto.h"
#include "core/identity.h"
#include "engine/engine_internal.h"

namespace mq::engine {
namespace {

core::Participant Row(std::string puuid, std::string team, std::string token = "") {
  core::Participant p = core::NewParticipant();
  p.puuid = p.key = std::move(puuid);
  p.team = std::move(team);
  p.identityState = std::string(core::kIdentityKnown);
  p.groupToken = std::move(token);
  return p;
}

// Ten rows a0..a4 (allies) and e0..e4 (enemies) of an active ranked game.
core::Snapshot Game(const std::vector<std::string>& tokens, int64_t gameId = 9,
                    uint64_t connection = 1) {
  core::Snapshot s;
  s.connectionId = connection;
  s.selfKey = "a0";
  s.gameId = gameId;
  s.queueId = 420;
  s.connected = true;
  s.phase = "InProgress";
  for (int i = 0; i < 10; ++i) {
    const bool ally = i < 5;
    s.participants.push_back(Row((ally ? "a" : "e") + std::to_string(i % 5),
                                 ally ? "ally" : "enemy",
                                 tokens.size() > size_t(i) ? tokens[i] : ""));
  }
  return s;
}

std::vector<std::string> Labels(const core::Snapshot& s) {
  std::vector<std::string> out;
  for (const core::Participant& p : s.participants) out.push_back(p.premadeLabel);
  return out;
}

TEST(GroupingStateTest, LettersPerSideInRosterOrderAndKeptForTheGame) {
  GroupingState g;
  // Allies: a pair with "x", a pair with "y"; enemies: a pair with "x" too.
  core::Snapshot s = Game({"", "y", "x", "y", "x", "x", "x"});
  GroupingState::Applied applied = g.Apply(s);
  EXPECT_TRUE(applied.active);
  EXPECT_EQ(applied.scope, "1:a0:9");
  EXPECT_EQ(Labels(s), (std::vector<std::string>{"", "A", "B", "A", "B", "A", "A", "", "", ""}));
  EXPECT_EQ(s.participants[1].premadeGroup, s.participants[3].premadeGroup);
  EXPECT_NE(s.participants[2].premadeGroup, s.participants[5].premadeGroup);
  EXPECT_EQ(s.participants[2].premadeGroup, "ally-" + Sha256Hex("1:a0:9:x"));
  EXPECT_EQ(s.participants[1].premadeSize, 2);
  EXPECT_EQ(s.groupCoverage, 6);
  EXPECT_EQ(s.groupStatus, "partial");

  // A group formed later ahead of them in roster order takes the next letter; the old keep theirs.
  core::Snapshot next = Game({"z", "y", "x", "y", "x", "x", "x", "", "", "z"});
  next.participants[9].team = "ally";
  g.Apply(next);
  EXPECT_EQ(next.participants[0].premadeLabel, "C");
  EXPECT_EQ(next.participants[1].premadeLabel, "A");
  EXPECT_EQ(next.participants[2].premadeLabel, "B");

  // A side's letters end at "Z": a 27th group of a game goes unlabelled.
  for (int i = 0; i < 30; ++i) {
    core::Snapshot churn = Game({"c" + std::to_string(i), "c" + std::to_string(i)});
    g.Apply(churn);
    EXPECT_EQ(churn.participants[0].premadeLabel, i < 23 ? std::string(1, char('D' + i)) : "") << i;
    EXPECT_FALSE(churn.participants[0].premadeGroup.empty());
  }

  // The same token in another game gives another id.
  core::Snapshot other = Game({"", "y", "x", "y", "x"}, 10);
  g.Apply(other);
  EXPECT_NE(other.participants[2].premadeGroup, s.participants[2].premadeGroup);
  EXPECT_EQ(other.participants[1].premadeLabel, "A");
}

TEST(GroupingStateTest, InactiveOrOtherQueues) {
  struct Case {
    const char* name;
    std::function<void(core::Snapshot&)> change;
    bool active;
    bool cleared;
  };
  const std::vector<Case> cases = {
      {"ranked game", [](core::Snapshot&) {}, true, false},
      {"queue 900", [](core::Snapshot& s) { s.queueId = 900; }, false, true},
      {"reconnect phase", [](core::Snapshot& s) { s.phase = "Reconnect"; }, false, false},
      {"disconnected", [](core::Snapshot& s) { s.connected = false; }, false, false},
      {"no game", [](core::Snapshot& s) { s.gameId = 0; }, false, false},
      {"no self", [](core::Snapshot& s) { s.selfKey.clear(); }, false, false},
  };
  for (const Case& c : cases) {
    GroupingState g;
    core::Snapshot s = Game({"x", "x"});
    s.participants[0].premadeLabel = "A";
    s.participants[0].groupSource = "lcu";
    s.participants[0].premadeSize = 2;
    c.change(s);
    EXPECT_EQ(g.Apply(s).active, c.active) << c.name;
    if (c.cleared) {
      EXPECT_EQ(s.participants[0].premadeLabel, "") << c.name;
      EXPECT_EQ(s.participants[0].premadeSize, 0) << c.name;
      EXPECT_EQ(s.participants[0].groupToken, "x") << c.name;  // the token stays
      EXPECT_EQ(s.groupCoverage, 0) << c.name;
      EXPECT_EQ(s.groupStatus, "unavailable") << c.name;
    }
  }
}

TEST(GroupingStateTest, OneReadPerScopeAndMergesThatAgree) {
  GroupingState g;
  core::Snapshot s = Game({});
  const std::string scope = g.Apply(s).scope;
  EXPECT_FALSE(g.Begin(std::nullopt, scope));
  const Context parent = Context::Background(FakeClock::Create());
  EXPECT_FALSE(g.Begin(parent, "other"));
  auto started = g.Begin(parent, scope);
  ASSERT_TRUE(started);
  EXPECT_FALSE(g.Begin(parent, scope));
  g.Stop();
  EXPECT_TRUE(started->ctx.Done());
  EXPECT_FALSE(g.Begin(parent, scope)) << "a stop does not give the scope a second read";

  // The answer: tokens for seven players, a position for one.
  std::vector<core::Participant> answer =
      Game({"", "", "", "p", "p", "q", "q", "q", "r", "r"}).participants;
  answer[0].position = "mid";
  EXPECT_FALSE(g.Merge("other", answer).accepted);
  GroupingState::Merged merged = g.Merge(scope, answer);
  EXPECT_TRUE(merged.accepted);
  EXPECT_FALSE(merged.complete);
  g.Apply(s);
  EXPECT_EQ(s.participants[0].position, "mid");
  EXPECT_EQ(s.participants[3].groupSource, "sgp");
  EXPECT_EQ(s.participants[3].premadeLabel, "A");
  EXPECT_EQ(s.participants[8].premadeLabel, "B");
  EXPECT_EQ(s.groupCoverage, 7);

  // A later answer that moves a player to the other side, or changes a token, is refused.
  std::vector<core::Participant> moved = answer;
  moved[3].team = "enemy";
  EXPECT_FALSE(g.Merge(scope, moved).accepted);
  std::vector<core::Participant> retoken = answer;
  retoken[5].groupToken = "other";
  EXPECT_FALSE(g.Merge(scope, retoken).accepted);
  // One that completes it is taken.
  std::vector<core::Participant> rest = Game({"s", "t", "u"}).participants;
  rest.resize(3);
  merged = g.Merge(scope, rest);
  EXPECT_TRUE(merged.accepted);
  EXPECT_TRUE(merged.complete);
  g.Apply(s);
  EXPECT_EQ(s.groupCoverage, 10);
  EXPECT_EQ(s.groupStatus, "observed");

  // A new connection is a new scope: everything learned is gone, and a read may start.
  core::Snapshot again = Game({}, 9, 2);
  const std::string fresh = g.Apply(again).scope;
  EXPECT_EQ(again.groupCoverage, 0);
  EXPECT_EQ(again.participants[0].position, "");
  EXPECT_TRUE(g.Begin(parent, fresh));
}

// --- The engine's side, on an engine core without a client ---

struct Core {
  std::shared_ptr<FakeClock> clock = FakeClock::Create();
  EngineCore core{[]() -> Result<std::shared_ptr<source::Source>> { return NewError("none"); },
                  nullptr, EngineOptions{.clock = clock, .controllers = {}}};
};

TEST(EngineGroupingCheckTest, AnAnswerMustStillFitTheLiveGame) {
  Core c;
  const Context ctx = Context::Background(c.clock);
  std::string scope;
  core::Snapshot copy;
  {
    std::unique_lock lk(c.core.mu);
    c.core.clientVersion = 1;
    c.core.snapshot = Game({});
    c.core.publishLocked();
    scope = "1:a0:9";
    copy = c.core.snapshot;
  }
  std::vector<core::Participant> answer = Game({"p", "p"}).participants;

  struct Case {
    const char* name;
    std::function<void(EngineCore&, core::Snapshot&, std::vector<core::Participant>&)> change;
    bool retry;
  };
  const std::vector<Case> refused = {
      {"other connection", [](EngineCore& e, auto&, auto&) { e.clientVersion = 2; }, false},
      {"other game", [](EngineCore&, core::Snapshot& s, auto&) { s.gameId = 8; }, false},
      {"game over", [](EngineCore& e, auto&, auto&) { e.snapshot.phase = "EndOfGame"; }, false},
      {"side contradicts roster",
       [](EngineCore&, auto&, std::vector<core::Participant>& m) { m[0].team = "enemy"; }, false},
      {"bad side", [](EngineCore&, auto&, std::vector<core::Participant>& m) { m[1].team = "x"; },
       false},
  };
  for (const Case& cs : refused) {
    core::Snapshot theCopy = copy;
    std::vector<core::Participant> members = answer;
    {
      std::unique_lock lk(c.core.mu);
      cs.change(c.core, theCopy, members);
    }
    EngineCore::GroupingVerdict v = c.core.acceptGrouping(ctx, scope, theCopy, members, {});
    EXPECT_EQ(v.retry, cs.retry) << cs.name;
    std::unique_lock lk(c.core.mu);
    EXPECT_EQ(c.core.snapshot.groupCoverage, 0) << cs.name;
    c.core.clientVersion = 1;
    c.core.snapshot.phase = "InProgress";
  }

  // A failed read is worth a retry; a good answer is applied and published.
  EXPECT_TRUE(c.core.acceptGrouping(ctx, scope, copy, {}, NewError("down")).retry);
  EngineCore::GroupingVerdict v = c.core.acceptGrouping(ctx, scope, copy, answer, {});
  EXPECT_TRUE(v.retry);
  EXPECT_FALSE(v.complete);
  std::shared_lock lk(c.core.mu);
  EXPECT_EQ(c.core.snapshot.participants[0].premadeLabel, "A");
  EXPECT_EQ(c.core.snapshot.participants[0].groupSource, "sgp");
  EXPECT_EQ(c.core.snapshot.groupCoverage, 2);
}

TEST(EngineReadinessObservationTest, FirstAllyDataAndTheRatingCounts) {
  Core c;
  const WallTime start = c.clock->Now();
  auto scout = [&](std::string state, int read) {
    auto r = std::make_shared<core::ScoutReport>();
    r->state = std::move(state);
    r->read = read;
    r->fetchedAt = start;
    return r;
  };
  auto rated = std::make_shared<core::TeamRating>();
  core::Snapshot s;
  s.connected = true;
  s.phase = "ChampSelect";
  s.participants = {Row("a0", "ally"), Row("a1", "ally"), Row("a2", "ally"),
                    Row("a3", "ally"), Row("a4", "ally"), Row("e0", "enemy")};
  s.participants[0].teamRating = rated;
  s.participants[1].teamRating = rated;
  s.participants[2].scout = scout("partial", 3);  // finished, no rating
  s.participants[3].scout = scout("loading", 0);  // still reading, no data yet
  s.participants[4].identityState = "unavailable";
  // Only the enemy has a history.
  s.participants[5].historyState = "ready";
  s.participants[5].historyMeta.fetchedAt = start - std::chrono::minutes(1);

  std::unique_lock lk(c.core.mu);
  c.core.readiness.Phase("ChampSelect", start);
  c.core.snapshot = s;
  c.core.phaseHint = "InProgress";  // the event stream has moved on
  c.clock->Advance(std::chrono::milliseconds(300));
  c.core.observeReadinessLocked();
  EXPECT_EQ(c.core.readiness.Ratings().lastVisible, 0);

  c.core.phaseHint = "ChampSelect";
  c.core.observeReadinessLocked();
  diagnostics::TeamReadinessMetric team = c.core.readiness.Ratings();
  EXPECT_EQ((std::vector<int>{team.lastVisible, team.lastKnown, team.lastRated,
                              team.lastInsufficient, team.lastReading}),
            (std::vector<int>{5, 4, 2, 1, 1}));
  EXPECT_EQ(team.lastFirstRatedMs, 300);
  // The finished report of a2 is the first ally data (the rated rows carry none).
  EXPECT_EQ(c.core.readiness.Snapshot().completed, 1u);
  EXPECT_EQ(c.core.readiness.Snapshot().lastMs, 300);
  EXPECT_EQ(c.core.readiness.Snapshot().preexistingResults, 0u);

  // Enemy data alone and a loading report with nothing read leave the measurement open; a
  // report that has read one game completes it.
  c.core.readiness.Phase("Lobby", c.clock->Now());
  c.core.readiness.Phase("ChampSelect", c.clock->Now());
  c.core.snapshot.participants[2].scout.reset();
  c.core.observeReadinessLocked();
  EXPECT_TRUE(c.core.readiness.Snapshot().pending);
  c.core.snapshot.participants[3].scout = scout("loading", 1);
  c.core.observeReadinessLocked();
  EXPECT_FALSE(c.core.readiness.Snapshot().pending);
  EXPECT_EQ(c.core.readiness.Snapshot().completed, 2u);
  // That report was read before this champ select began: prepared beforehand, as is a history.
  EXPECT_EQ(c.core.readiness.Snapshot().preexistingResults, 1u);
  c.core.readiness.Phase("Lobby", c.clock->Now());
  c.core.readiness.Phase("ChampSelect", c.clock->Now());
  c.core.snapshot.participants[1].historyState = "ready";
  c.core.snapshot.participants[1].historyMeta.fetchedAt = start;
  c.core.observeReadinessLocked();
  EXPECT_EQ(c.core.readiness.Snapshot().preexistingResults, 2u);
  // Outside champ select nothing is observed.
  c.core.readiness.Phase("Lobby", c.clock->Now());
  c.core.readiness.Phase("ChampSelect", c.clock->Now());
  c.core.snapshot.phase = "Lobby";
  c.core.observeReadinessLocked();
  EXPECT_TRUE(c.core.readiness.Snapshot().pending);
}

}  // namespace
}  // namespace mq::engine
