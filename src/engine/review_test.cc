// The review state alone: capture and freeze rules, the frozen copy, merges and settlement.
#include "engine/review.h"

#include <gtest/gtest.h>

namespace mq::engine {
namespace {

using std::chrono::seconds;

// A fixed instant, 438000 hours past the default WallTime, that tests offset by whole seconds. No
// case reads the real clock, so capture times can be compared exactly.
const WallTime kT0 = WallTime{} + std::chrono::hours(24 * 365 * 50);

// Builds a participant whose identity is known and whose history holds `games` default entries.
// The history state and the entry count are set independently, so a row can be "loading" with none
// or "pending" with two.
core::Participant Row(std::string puuid, std::string history = "ready", int games = 1) {
  core::Participant p = core::NewParticipant();
  // Copied before the next statement moves puuid away; in the other order the key would be read
  // from a moved-from string.
  p.key = puuid;
  p.puuid = std::move(puuid);
  p.identityState = std::string(core::kIdentityKnown);
  p.historyState = std::move(history);
  p.history.resize(games);
  return p;
}

// A connected snapshot with two rows. `self` sets selfKey alone: the rows keep their fixed puuids,
// so Game("None", "") still lists "self-puuid" as a participant.
core::Snapshot Game(std::string phase, std::string self = "self-puuid", int64_t game = 7) {
  core::Snapshot s = core::NewSnapshot(kT0);
  s.connected = true;
  s.connectionId = 3;
  s.selfKey = std::move(self);
  s.phase = std::move(phase);
  s.gameId = game;
  s.queueId = 420;
  s.region = "HN1";
  s.participants = {Row("self-puuid"), Row("other-puuid")};
  return s;
}

// `partial` is taken as given and not worked out from the player count. `players` must be at least
// 1, because the first entry is marked as the target.
core::MatchDetail Detail(int64_t game, int players, bool partial) {
  core::MatchDetail d;
  d.gameId = game;
  d.partial = partial;
  d.players.resize(players);
  d.players[0].target = true;
  return d;
}

// Each case starts from a fresh state that has seen the game in progress, which captures a
// candidate but publishes no review. The second snapshot then decides whether that candidate is
// frozen.
TEST(ReviewStateTest, FreezesOnlyWhenAConnectedClientHasLeftTheGame) {
  struct Case {
    const char* name;
    core::Snapshot after;
    bool freezes;
  };
  // The same phase as the first case, which freezes, so the lost connection is the one difference
  // that holds the candidate back.
  core::Snapshot disconnected = Game("EndOfGame");
  disconnected.connected = false;
  const std::vector<Case> cases = {
      {"end of game", Game("EndOfGame"), true},
      {"waiting for stats", Game("WaitingForStats"), true},
      {"back in the lobby", Game("Lobby", "self-puuid", 0), true},
      {"none with the same account", Game("None"), true},
      {"none without an account", Game("None", ""), false},
      {"reconnect", Game("Reconnect"), false},
      {"watching", Game("WatchInProgress"), false},
      {"terminated", Game("TerminatedInError"), false},
      {"connection lost", disconnected, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReviewState state;
    EXPECT_EQ(state.Observe(Game("InProgress"), kT0), nullptr);
    EXPECT_EQ(state.Current().review, nullptr);
    auto frozen = state.Observe(c.after, kT0 + seconds(30));
    EXPECT_EQ(frozen != nullptr, c.freezes);
    // Observe hands out the very object that Current publishes; in the cases that do not freeze,
    // both are null.
    EXPECT_EQ(state.Current().review, frozen);
    if (frozen) {
      EXPECT_EQ(frozen->state, kReviewWaiting);
      // The game comes from the candidate: the lobby snapshot carries game 0, yet its review must
      // still say 7.
      EXPECT_EQ(frozen->gameId, 7);
      // The time of the snapshot that froze it, not kT0, when the candidate was seen in progress.
      EXPECT_EQ(frozen->capturedAt, kT0 + seconds(30));
      // Frozen once: the next publication of the same phase freezes nothing more.
      EXPECT_EQ(state.Observe(c.after, kT0 + seconds(31)), nullptr);
    } else {
      // The candidate waits for a snapshot that may freeze it.
      EXPECT_NE(state.Observe(Game("EndOfGame"), kT0 + seconds(40)), nullptr);
    }
  }
}

// The four rows settle differently: a has no games and becomes failed, b has two and becomes
// ready, c fails but keeps its own error text, and d is left alone because its identity is not
// known.
TEST(ReviewStateTest, TheFrozenCopySettlesWhatWasStillLoading) {
  core::MatchReview candidate;
  candidate.gameId = 7;
  candidate.participants = {Row("a", "loading", 0), Row("b", "pending", 2), Row("c", "loading", 0),
                            Row("d", "loading", 0)};
  candidate.participants[2].error = "已有说明";
  candidate.participants[3].identityState = "unavailable";
  candidate.participants[0].groupToken = "party-token";
  // Held through a shared pointer that a plain copy of the participant would share. Freezing
  // therefore has to put a new record in the copy instead of writing through this one.
  auto scout = std::make_shared<core::ScoutReport>();
  scout->state = "loading";
  candidate.participants[1].scout = scout;

  const core::MatchReview r = FreezeReview(candidate, kT0);
  EXPECT_EQ(r.state, kReviewWaiting);
  EXPECT_EQ(r.capturedAt, kT0);
  EXPECT_EQ(r.participants[0].historyState, "failed");
  EXPECT_EQ(r.participants[0].error, kReviewHistoryLost);
  EXPECT_EQ(r.participants[0].groupToken, "");
  EXPECT_EQ(r.participants[1].historyState, "ready");
  EXPECT_EQ(r.participants[1].scout->state, "partial");
  EXPECT_EQ(scout->state, "loading");  // the candidate's record is not changed
  EXPECT_EQ(r.participants[2].historyState, "failed");
  EXPECT_EQ(r.participants[2].error, "已有说明");
  EXPECT_EQ(r.participants[3].historyState, "loading");  // identity unknown: left as it was
  // Holds for row d too, although its history state was not settled.
  for (const core::Participant& p : r.participants) EXPECT_TRUE(p.cached);
}

// Each case freezes a review and merges one detail into it. A whole detail gives ready; a partial
// one gives waiting when read automatically and partial when read manually. Queue 3140 with a
// single participant is the exception: one target is enough for ready.
TEST(ReviewStateTest, MergesSetTheStateByPartialityAndWhoRead) {
  struct Case {
    const char* name;
    int queue;
    int participants;
    core::MatchDetail detail;
    bool manual;
    std::string_view want;
  };
  const std::vector<Case> cases = {
      {"whole, automatic", 420, 2, Detail(7, 10, false), false, kReviewReady},
      {"partial, automatic", 420, 2, Detail(7, 9, true), false, kReviewWaiting},
      {"partial, manual", 420, 2, Detail(7, 9, true), true, kReviewPartial},
      {"solo queue, one target", 3140, 1, Detail(7, 1, true), false, kReviewReady},
      {"solo queue, two rows", 3140, 2, Detail(7, 1, true), false, kReviewWaiting},
      {"other queue, one target", 420, 1, Detail(7, 1, true), true, kReviewPartial},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReviewState state;
    // Queue and rows are set on the in-progress snapshot because the review is built from it. The
    // later EndOfGame snapshot has queue 420 and two rows in every case, which must not affect the
    // outcome.
    core::Snapshot playing = Game("InProgress");
    playing.queueId = c.queue;
    playing.participants.resize(c.participants);
    state.Observe(playing, kT0);
    auto frozen = state.Observe(Game("EndOfGame"), kT0);
    ASSERT_NE(frozen, nullptr);
    const uint64_t token = state.Current().token;
    EXPECT_FALSE(state.Merge(8, token, 3, c.detail, c.manual));      // another game
    EXPECT_FALSE(state.Merge(7, token + 1, 3, c.detail, c.manual));  // another token
    // Connection 5 differs from the 3 in the snapshots, so the check on the result below shows
    // that the merge argument is what gets stored.
    ASSERT_TRUE(state.Merge(7, token, 5, c.detail, c.manual));
    auto merged = state.Current().review;
    EXPECT_EQ(merged->state, c.want);
    EXPECT_EQ(merged->result->connectionId, 5u);
    EXPECT_EQ(frozen->state, kReviewWaiting);  // replaced, never changed
  }
}

// Stop ends the context handed out by Begin and makes its token stale, so a read that returns late
// can neither finish nor merge, even with a whole detail.
TEST(ReviewStateTest, AStopSettlesAWaitingReviewAndInvalidatesItsReads) {
  ReviewState state;
  state.Observe(Game("InProgress"), kT0);
  state.Observe(Game("EndOfGame"), kT0);
  ReviewState::Started started = state.Begin(Context::Background());
  EXPECT_TRUE(state.Matches(7, started.token));
  // A partial automatic merge keeps the review waiting but stores its result. That stored result
  // is why the stop below settles on partial and not on unavailable.
  ASSERT_TRUE(state.Merge(7, started.token, 3, Detail(7, 9, true), false));
  state.Stop();
  EXPECT_TRUE(started.ctx.Done());
  EXPECT_EQ(state.Current().review->state, kReviewPartial);
  EXPECT_FALSE(state.Matches(7, started.token));
  EXPECT_FALSE(state.Finish(7, started.token));
  EXPECT_FALSE(state.Merge(7, started.token, 3, Detail(7, 10, false), false));

  // Without a result a stop leaves it unavailable; a ready review stays ready.
  ReviewState bare;
  bare.Observe(Game("InProgress"), kT0);
  bare.Observe(Game("EndOfGame"), kT0);
  bare.Stop();
  EXPECT_EQ(bare.Current().review->state, kReviewUnavailable);
  ReviewState ready;
  ready.Observe(Game("InProgress"), kT0);
  ready.Observe(Game("EndOfGame"), kT0);
  // No Begin is needed first: the token that Current reports after the freeze is accepted for a
  // merge.
  ASSERT_TRUE(ready.Merge(7, ready.Current().token, 3, Detail(7, 10, false), false));
  ready.Stop();
  EXPECT_EQ(ready.Current().review->state, kReviewReady);
  // The token is read after the stop, so it is the current one; Finish still returns false because
  // the review is already ready.
  EXPECT_FALSE(ready.Finish(7, ready.Current().token));
}

// A snapshot naming a different account clears the published review, while one with an empty
// selfKey leaves it in place.
TEST(ReviewStateTest, AnotherAccountDropsTheReview) {
  ReviewState state;
  state.Observe(Game("InProgress"), kT0);
  ASSERT_NE(state.Observe(Game("EndOfGame"), kT0), nullptr);
  state.Observe(Game("Lobby", ""), kT0);  // no account known: nothing changes
  EXPECT_NE(state.Current().review, nullptr);
  state.Observe(Game("Lobby", "another-puuid", 0), kT0);
  EXPECT_EQ(state.Current().review, nullptr);
  // A candidate of the old account goes too.
  state.Observe(Game("InProgress", "another-puuid"), kT0);
  state.Observe(Game("InProgress", "self-puuid"), kT0);
  // Phase "None" freezes only for the candidate's own account, so a candidate left from
  // "another-puuid" would give null here. The result is dereferenced unchecked, so that failure
  // would end the test program instead of reporting a mismatch.
  EXPECT_EQ(state.Observe(Game("None", "self-puuid"), kT0)->selfKey, "self-puuid");
}

}  // namespace
}  // namespace mq::engine
