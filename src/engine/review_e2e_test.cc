// The post-game match review through the real engine (real discovery, the client-backed
// source) over the simulated client and regional service, on the fake clock: captured while
// the game runs, frozen once the client leaves it, completed from the game's match detail.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "apperrors/apperrors.h"
#include "engine/engine.h"
#include "engine/review.h"
#include "engine/sim_engine_test_support.h"
#include "engine/test_support.h"
#include "lcu/event_filters.h"

namespace mq::engine {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The world and an engine whose loop the test can end while the engine itself stays to be
// read, in the party with the phase events subscribed.
class ReviewSession {
 public:
  ReviewSession() {
    engine.WaitFor([](const core::Snapshot& s) { return s.connected && s.stage == "party"; },
                   "party");
    EXPECT_TRUE(w.sim->WaitForSubscriber(std::string(lcu::kPhaseTopic)));
  }

  // Moves time on in steps of at most a quarter second, each to an instant the settled code
  // waits for, until pred holds.
  core::Snapshot DriveUntil(const SnapshotPred& pred, const char* what, int steps = 80) {
    DriveClock(
        *w.clock, [&] { return engine.WaitForWithin(pred, milliseconds(0)).has_value(); },
        milliseconds(250), steps * milliseconds(250));
    return engine.WaitFor(pred, what);
  }
  // Lets time pass, a settled step at a time.
  void Pass(int steps, Duration step) {
    DriveClock(*w.clock, [] { return false; }, step, steps * step);
    EXPECT_TRUE(Settle());
  }
  void StepTo(const std::string& target) {
    StepPublishedTo(*w.sim, target,
                    [this](const SnapshotPred& published, const std::string& phase) {
                      DriveUntil(published, phase.c_str());
                    });
  }
  // Plays into the game until the engine has published it in progress; returns its id. The
  // regional service never has the game, so a read finds it only once the client has it.
  int64_t PlayIntoGame() {
    StepTo("InProgress");
    const int64_t game = w.sim->CurrentGameId();
    testing::SimFault hidden;
    hidden.pathPrefix =
        "/match-history-query/v1/products/lol/" + w.world->platform() + "_" + std::to_string(game);
    hidden.status = 404;
    w.regional->faults().Add(std::move(hidden));
    engine.WaitFor(
        [&](const core::Snapshot& s) {
          return s.phase == "InProgress" && s.gameId == game && s.participants.size() == 10;
        },
        "in game");
    return game;
  }
  // The reads of the game's detail the client received.
  int detailReads(int64_t game) {
    const std::string path = "/lol-match-history/v1/games/" + std::to_string(game);
    int n = 0;
    for (const auto& r : w.sim->server().Requests()) n += r.method == "GET" && r.path == path;
    return n;
  }
  // A read of the detail has had the client's answer: only a missing game is asked of the
  // regional service, after the client.
  bool clientAnswered(int64_t game, int reads) {
    const std::string prefix = "/match-history-query/v1/products/lol/" + w.world->platform() + "_" +
                               std::to_string(game) + "/";
    return Eventually([&] {
      int n = 0;
      for (const auto& r : w.regional->server().Requests()) n += r.path.starts_with(prefix);
      return n == reads;
    });
  }
  // From now on the client answers the game's detail with one enemy missing.
  void ServePartialDetail(int64_t game) {
    nlohmann::json doc = nlohmann::json::parse(w.world->ClientGame(game));
    doc["participants"].erase(doc["participants"].size() - 1);
    doc["participantIdentities"].erase(doc["participantIdentities"].size() - 1);
    testing::SimFault fault;
    fault.pathPrefix = "/lol-match-history/v1/games/" + std::to_string(game);
    fault.exact = true;
    fault.body = doc.dump();
    w.sim->faults().Add(std::move(fault));
  }

  World w;
  RunningEngine engine{w, {.keepAll = true}};
};

std::function<bool(const core::Snapshot&)> ReviewIs(int64_t game, std::string_view state) {
  return [game, state](const core::Snapshot& s) {
    return s.review && s.review->gameId == game && s.review->state == state;
  };
}

// Frozen when the client leaves the game, before the client has the game's statistics: the
// first read finds nothing, the one 5 s later reads the whole game. The user's re-read then
// replaces the result; a re-read of another game is refused.
TEST(ReviewEngineTest, AReviewFrozenAtTheEndOfTheGameIsReadyOnceTheResultIsRead) {
  ReviewSession t;
  const int64_t game = t.PlayIntoGame();
  const core::Snapshot playing = t.engine.Last();
  EXPECT_EQ(playing.review, nullptr);  // the candidate is never published

  t.StepTo("WaitingForStats");
  const core::Snapshot frozen = t.engine.WaitFor(ReviewIs(game, kReviewWaiting), "frozen review");
  const core::MatchReview& r = *frozen.review;
  EXPECT_EQ(r.modelVersion, 3);
  EXPECT_EQ(r.connectionId, frozen.connectionId);
  EXPECT_EQ(r.selfKey, frozen.selfKey);
  EXPECT_EQ(r.queueId, playing.queueId);
  EXPECT_EQ(r.region, playing.region);
  EXPECT_GE(r.capturedAt, playing.updatedAt);
  EXPECT_FALSE(r.result.has_value());
  ASSERT_EQ(r.participants.size(), 10u);
  for (const core::Participant& p : r.participants) EXPECT_TRUE(p.cached) << p.key;
  ASSERT_TRUE(t.clientAnswered(game, 1));
  EXPECT_EQ(t.detailReads(game), 1);

  t.StepTo("PreEndOfGame");  // the client now has the game
  const core::Snapshot ready = t.DriveUntil(ReviewIs(game, kReviewReady), "ready review");
  ASSERT_TRUE(ready.review->result.has_value());
  const core::MatchDetail& result = *ready.review->result;
  EXPECT_EQ(result.gameId, game);
  EXPECT_EQ(result.connectionId, ready.connectionId);
  EXPECT_FALSE(result.partial);
  EXPECT_EQ(result.players.size(), 10u);
  EXPECT_EQ(t.detailReads(game), 2);
  EXPECT_EQ(frozen.review->state, kReviewWaiting);  // a published review never changes

  // Nothing more is read once the review is ready.
  t.Pass(15, seconds(1));
  EXPECT_EQ(t.detailReads(game), 2);
  EXPECT_EQ(t.engine.Last().review->state, kReviewReady);

  auto [refused, notReady] = t.engine->RefreshReview(t.engine.ctx(), game + 1);
  EXPECT_EQ(apperrors::CodeOf(notReady), "MatchNotReady");
  EXPECT_EQ(refused.review, nullptr);
  EXPECT_EQ(t.detailReads(game), 2);

  t.ServePartialDetail(game);
  auto [reread, err] = t.engine->RefreshReview(t.engine.ctx(), game);
  EXPECT_TRUE(err.IsNull()) << err.Text();
  ASSERT_NE(reread.review, nullptr);
  EXPECT_EQ(reread.review->state, kReviewPartial);  // a partial manual read shows as such
  EXPECT_EQ(reread.review->result->players.size(), 9u);
  EXPECT_EQ(t.detailReads(game), 3);
}

// A partial result read automatically keeps the review waiting for a whole one; what settles
// it as "partial" is the program's shutdown, or the completion's own end after three reads.
TEST(ReviewEngineTest, AReviewWithOnlyAPartialResultEndsPartial) {
  for (const bool shutdown : {true, false}) {
    SCOPED_TRACE(shutdown ? "shutdown" : "completion ends");
    ReviewSession t;
    const int64_t game = t.PlayIntoGame();
    t.StepTo("WaitingForStats");
    t.engine.WaitFor(ReviewIs(game, kReviewWaiting), "frozen review");
    ASSERT_TRUE(t.clientAnswered(game, 1));
    EXPECT_EQ(t.detailReads(game), 1);
    t.StepTo("PreEndOfGame");
    t.ServePartialDetail(game);
    const core::Snapshot merged = t.DriveUntil(
        [&](const core::Snapshot& s) {
          return s.review && s.review->gameId == game && s.review->result.has_value();
        },
        "partial result");
    EXPECT_EQ(merged.review->state, kReviewWaiting);
    EXPECT_TRUE(merged.review->result->partial);
    EXPECT_EQ(t.detailReads(game), 2);

    if (shutdown) {
      t.engine.EndLoop();
      const core::Snapshot after = t.engine->Snapshot();
      ASSERT_NE(after.review, nullptr);
      EXPECT_EQ(after.review->state, kReviewPartial);
      EXPECT_EQ(after.review->result->players.size(), 9u);
      EXPECT_EQ(merged.review->state, kReviewWaiting);
      EXPECT_EQ(t.detailReads(game), 2);
    } else {
      const core::Snapshot ended = t.DriveUntil(ReviewIs(game, kReviewPartial), "partial review");
      EXPECT_EQ(ended.review->result->players.size(), 9u);
      EXPECT_EQ(t.detailReads(game), 3);
    }
  }
}

// A client that never gets the game's statistics: three reads within 15 s, then "unavailable".
TEST(ReviewEngineTest, AReviewWithoutAnyResultEndsUnavailable) {
  ReviewSession t;
  const int64_t game = t.PlayIntoGame();
  t.StepTo("WaitingForStats");
  t.engine.WaitFor(ReviewIs(game, kReviewWaiting), "frozen review");
  const core::Snapshot ended = t.DriveUntil(ReviewIs(game, kReviewUnavailable), "unavailable");
  EXPECT_FALSE(ended.review->result.has_value());
  EXPECT_EQ(t.detailReads(game), 3);
  // Timed by the engine's own stamps (the freeze, the publication that ended it): the drive
  // may have moved the clock on before it saw either.
  const std::vector<core::Snapshot> all = t.engine.All();
  const auto first = std::find_if(all.begin(), all.end(), ReviewIs(game, kReviewUnavailable));
  ASSERT_NE(first, all.end());
  const auto took = first->updatedAt - ended.review->capturedAt;
  EXPECT_GE(took, seconds(10));
  EXPECT_LE(took, seconds(16));
}

// The user's re-read while the completion waits for its next read: the completion stops (no
// further automatic read) and the re-read, made as a user request, completes the review.
TEST(ReviewEngineTest, ARereadDuringTheCompletionStopsIt) {
  ReviewSession t;
  const int64_t game = t.PlayIntoGame();
  t.StepTo("WaitingForStats");
  t.engine.WaitFor(ReviewIs(game, kReviewWaiting), "frozen review");
  ASSERT_TRUE(t.clientAnswered(game, 1));
  t.StepTo("PreEndOfGame");
  auto [snapshot, err] = t.engine->RefreshReview(t.engine.ctx(), game);
  EXPECT_TRUE(err.IsNull()) << err.Text();
  ASSERT_NE(snapshot.review, nullptr);
  EXPECT_EQ(snapshot.review->state, kReviewReady);
  EXPECT_EQ(t.detailReads(game), 2);
  t.Pass(20, seconds(1));
  EXPECT_EQ(t.detailReads(game), 2);
  EXPECT_EQ(t.engine->Snapshot().review->state, kReviewReady);
}

}  // namespace
}  // namespace mq::engine
