// Browsed history pages, match details and timelines through the real engine, its real
// discovery and the client-backed source, against the simulated game client and regional
// service on the fake clock.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "apperrors/apperrors.h"
#include "engine/engine.h"
#include "engine/engine_internal.h"
#include "engine/sim_engine_test_support.h"
#include "engine/test_support.h"
#include "source/tencent_lcu.h"
#include "testing/certificates.h"
#include "testing/sim_client.h"
#include "testing/sim_regional.h"

namespace mq::engine {
namespace {

namespace ae = apperrors;
using std::chrono::seconds;

// The simulated client (signed in as the world's first main player) and regional service,
// and one running engine that follows them.
class Browsing : public ::testing::Test {
 protected:
  void SetUp() override {
    running.emplace(w);
    core::Snapshot ready =
        running->WaitFor([](const core::Snapshot& s) { return s.connected && Prepared(s); }, "ready");
    engine = &**running;
    self = ready.selfKey;
    connection = ready.connectionId;
    ASSERT_TRUE(Eventually([&] { return !engine->core().preparation.Running(); }));
  }
  void TearDown() override { running.reset(); }
  Context ctx() const { return Context::Background(clock); }
  // Only the signed-in player's pages: the pre-game preparation reads the lobby's other players.
  int historyReads() const { return regional->HistoryRequestsOf(sim->Account().puuid); }
  // Reads of one game, from the client and the regional service together.
  int gameReads(int64_t gameId) {
    int n = regional->Requests("detail");
    for (const testing::ServerRequest& r : sim->server().Requests()) {
      n += r.path.find("/" + std::to_string(gameId)) != std::string::npos;
    }
    return n;
  }
  bool refreshesDone() {
    std::lock_guard lk(engine->core().pageRefreshMu);
    return engine->core().pageRefreshes.empty();
  }
  std::vector<int64_t> gamesOfQueue(int queue) const {
    std::vector<int64_t> ids;
    for (int64_t id : world->GamesOf(self)) {
      if (world->Game(id)->queueId == queue) ids.push_back(id);
    }
    return ids;
  }

  World w{19};  // 100 games
  std::shared_ptr<FakeClock>& clock = w.clock;
  std::shared_ptr<testing::SimWorld>& world = w.world;
  std::unique_ptr<testing::SimClient>& sim = w.sim;
  std::unique_ptr<testing::SimRegional>& regional = w.regional;
  std::optional<RunningEngine> running;
  Engine* engine = nullptr;
  std::string self;
  uint64_t connection = 0;
};

TEST_F(Browsing, PagesThroughTheWholeMixedHistoryAndServesFreshPagesFromTheCache) {
  const std::vector<int64_t> all = world->GamesOf(self);
  ASSERT_EQ(all.size(), 100u);
  std::vector<int64_t> seen;
  int offset = 0;
  for (int pages = 0; pages < 60; ++pages) {
    Result<core::HistoryPage> page = engine->HistoryPage(ctx(), self, connection, offset);
    ASSERT_TRUE(page.ok()) << page.error().Text();
    EXPECT_EQ(page->offset, offset);
    for (int64_t id : GameIds(page->matches)) seen.push_back(id);
    if (!page->hasMore) break;
    offset = page->nextOffset;
  }
  EXPECT_EQ(seen, all);
  const int reads = historyReads();

  // Read again within 300 s: every page comes from the history cache.
  Result<core::HistoryPage> again = engine->HistoryPage(ctx(), self, connection, 20);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(GameIds(again->matches), std::vector<int64_t>(all.begin() + 20, all.begin() + 40));
  EXPECT_EQ(historyReads(), reads);

  // Out of range, and a player the engine does not show.
  for (int bad : {-20, 1000}) {
    EXPECT_EQ(ae::CodeOf(engine->HistoryPage(ctx(), self, connection, bad).error()),
              ae::kInvalidPage)
        << bad;
  }
  EXPECT_EQ(ae::CodeOf(engine->HistoryPage(ctx(), self, connection + 1, 0).error()),
            ae::kStaleData);
  EXPECT_EQ(ae::CodeOf(engine->HistoryPage(ctx(), "nobody", connection, 0).error()),
            ae::kStaleData);
}

TEST_F(Browsing, AnOldCachedPageComesAtOnceAndIsRefreshedOnceInTheBackground) {
  const std::vector<int64_t> all = world->GamesOf(self);
  ASSERT_GE(all.size(), 60u);
  const int before = historyReads();  // the lobby's preparation read the first page
  // An old copy of page 40 that holds only its first game.
  core::HistoryPage old;
  old.offset = 40;
  old.nextOffset = 60;
  old.hasMore = true;
  old.matches.push_back(core::Match{});
  old.matches.back().gameId = all[40];
  old.meta.fetchedAt = clock->Now() - seconds(400);
  old.meta.returned = old.meta.parsed = 1;
  engine->core().historyStore->Put(self, old);
  ASSERT_TRUE(engine->core().historyStore->Get(self, 40, Duration::zero()).has_value());

  // A user request holds the request slot, so both views find the refresh still waiting.
  Result<Release> user = engine->core().scheduler.AcquireRequest(ctx(), true, std::nullopt);
  ASSERT_TRUE(user.ok());
  for (int view = 0; view < 2; ++view) {
    Result<core::HistoryPage> shown = engine->HistoryPage(ctx(), self, connection, 40);
    ASSERT_TRUE(shown.ok()) << shown.error().Text();
    EXPECT_EQ(GameIds(shown->matches), std::vector<int64_t>{all[40]});
  }
  {
    std::lock_guard lk(engine->core().pageRefreshMu);
    EXPECT_EQ(engine->core().pageRefreshes.size(), 1u);  // one refresh for both views
  }
  EXPECT_EQ(historyReads() - before, 0);
  (*user)();
  ASSERT_TRUE(Eventually([&] { return refreshesDone(); }));
  EXPECT_EQ(historyReads() - before, 1);

  Result<core::HistoryPage> fresh = engine->HistoryPage(ctx(), self, connection, 40);
  ASSERT_TRUE(fresh.ok());
  EXPECT_EQ(GameIds(fresh->matches), std::vector<int64_t>(all.begin() + 40, all.begin() + 60));
  EXPECT_EQ(historyReads() - before, 1);
}

TEST_F(Browsing, QueuePagesAreMixedUntilTheFilterIsVerifiedAndThenFiltered) {
  const int queue = 2400;
  const std::vector<int64_t> all = world->GamesOf(self);
  core::HistoryPageRequest request{
      .mixedOnly = false, .queueId = queue, .offset = 0, .mixedOffset = 20, .remainingPages = 3};
  // Not verified yet: the mixed page at the mixed offset stands in, as one request.
  Result<core::HistoryPage> mixed = engine->HistoryPageForQueue(ctx(), self, connection, request);
  ASSERT_TRUE(mixed.ok()) << mixed.error().Text();
  EXPECT_EQ(mixed->queueId, 0);
  EXPECT_EQ(mixed->requests, 1);
  EXPECT_EQ(mixed->offset, 20);
  EXPECT_EQ(GameIds(mixed->matches), std::vector<int64_t>(all.begin() + 20, all.begin() + 40));

  Result<core::HistoryQueueVerification> verified = engine->VerifyHistoryQueue(ctx());
  ASSERT_TRUE(verified.ok()) << verified.error().Text();
  EXPECT_EQ(verified->queueId, queue);
  EXPECT_EQ(verified->state, "verified");

  // Now the filtered history, page by page, each one request and never cached.
  const std::vector<int64_t> expected = gamesOfQueue(queue);
  ASSERT_GT(expected.size(), 20u);
  std::vector<int64_t> seen;
  for (int pages = 0; pages < 10; ++pages) {
    Result<core::HistoryPage> page = engine->HistoryPageForQueue(ctx(), self, connection, request);
    ASSERT_TRUE(page.ok()) << page.error().Text();
    EXPECT_EQ(page->queueId, queue);
    EXPECT_EQ(page->requests, 1);
    for (int64_t id : GameIds(page->matches)) seen.push_back(id);
    if (!page->hasMore) break;
    request.offset = page->nextOffset;
  }
  EXPECT_EQ(seen, expected);
  Result<core::HistoryPage> first = engine->HistoryPage(ctx(), self, connection, 0);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(GameIds(first->matches), std::vector<int64_t>(all.begin(), all.begin() + 20));

  // mixedOnly, the mixed limit, and requests out of range or outside the catalog.
  request.mixedOnly = true;
  request.mixedOffset = 1000;
  const int reads = historyReads();
  Result<core::HistoryPage> limit = engine->HistoryPageForQueue(ctx(), self, connection, request);
  ASSERT_TRUE(limit.ok());
  EXPECT_TRUE(limit->matches.empty());
  EXPECT_FALSE(limit->hasMore);
  EXPECT_EQ(limit->nextOffset, 1000);
  EXPECT_FALSE(limit->limitReason.empty());
  EXPECT_EQ(historyReads(), reads);
  struct Case {
    int queue, offset, mixedOffset, remaining;
    std::string_view code;
  };
  for (const Case& c :
       {Case{queue, 1000, 0, 1, ae::kInvalidPage}, Case{queue, 0, 1001, 1, ae::kInvalidPage},
        Case{queue, 0, 0, 0, ae::kInvalidPage}, Case{queue, 0, 0, 51, ae::kInvalidPage},
        Case{queue, 0, 990, 1, ae::kInvalidPage}, Case{12345, 0, 0, 1, ae::kUnsupported}}) {
    core::HistoryPageRequest bad{.mixedOnly = true,
                                 .queueId = c.queue,
                                 .offset = c.offset,
                                 .mixedOffset = c.mixedOffset,
                                 .remainingPages = c.remaining};
    EXPECT_EQ(ae::CodeOf(engine->HistoryPageForQueue(ctx(), self, connection, bad).error()), c.code)
        << c.queue << " " << c.offset << " " << c.mixedOffset << " " << c.remaining;
  }
}

TEST_F(Browsing, AQueueWhoseFilterTheServiceDropsFallsBackToMixedPages) {
  const int queue = 2400;
  const std::vector<int64_t> all = world->GamesOf(self);
  ASSERT_TRUE(engine->VerifyHistoryQueue(ctx()).ok());
  regional->IgnoreQueueFilter(true);

  // On its last page the refusal is the answer.
  core::HistoryPageRequest last{
      .mixedOnly = false, .queueId = queue, .offset = 0, .mixedOffset = 40, .remainingPages = 1};
  EXPECT_EQ(ae::CodeOf(engine->HistoryPageForQueue(ctx(), self, connection, last).error()),
            ae::kUnsupported);

  // With pages still to read, the mixed page stands in for two requests.
  regional->IgnoreQueueFilter(false);
  ASSERT_EQ(engine->VerifyHistoryQueue(ctx())->state, "verified");
  regional->IgnoreQueueFilter(true);
  core::HistoryPageRequest more = last;
  more.remainingPages = 2;
  Result<core::HistoryPage> page = engine->HistoryPageForQueue(ctx(), self, connection, more);
  ASSERT_TRUE(page.ok()) << page.error().Text();
  EXPECT_EQ(page->queueId, 0);
  EXPECT_EQ(page->requests, 2);
  EXPECT_EQ(GameIds(page->matches), std::vector<int64_t>(all.begin() + 40, all.begin() + 60));

  // The source no longer offers the queue: the next page falls back at once.
  const int reads = historyReads();
  Result<core::HistoryPage> next = engine->HistoryPageForQueue(ctx(), self, connection, more);
  ASSERT_TRUE(next.ok());
  EXPECT_EQ(next->requests, 1);
  EXPECT_EQ(historyReads(), reads);  // page 40 is cached now
}

TEST_F(Browsing, ADetailAndATimelineOpenedTwiceAreReadOnce) {
  const int64_t gameId = world->GamesOf(self)[3];
  Result<core::MatchDetail> detail = engine->MatchDetail(ctx(), self, connection, gameId);
  ASSERT_TRUE(detail.ok()) << detail.error().Text();
  EXPECT_EQ(detail->gameId, gameId);
  EXPECT_EQ(detail->connectionId, connection);
  const int afterDetail = gameReads(gameId);
  EXPECT_GE(afterDetail, 1);
  Result<core::MatchDetail> again = engine->MatchDetail(ctx(), self, connection, gameId);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *detail);
  EXPECT_EQ(gameReads(gameId), afterDetail);

  // The timeline reuses the cached detail: only the timeline itself is read.
  Result<core::MatchTimeline> timeline = engine->MatchTimeline(ctx(), self, connection, gameId);
  ASSERT_TRUE(timeline.ok()) << timeline.error().Text();
  EXPECT_EQ(timeline->gameId, gameId);
  EXPECT_EQ(timeline->connectionId, connection);
  ASSERT_TRUE(timeline->detail.has_value());
  EXPECT_EQ(timeline->detail->connectionId, connection);
  const int afterTimeline = gameReads(gameId);
  EXPECT_GT(afterTimeline, afterDetail);
  Result<core::MatchTimeline> timelineAgain =
      engine->MatchTimeline(ctx(), self, connection, gameId);
  ASSERT_TRUE(timelineAgain.ok());
  EXPECT_EQ(*timelineAgain, *timeline);
  EXPECT_EQ(gameReads(gameId), afterTimeline);

  // A timeline first: its detail is then served without a read.
  const int64_t other = world->GamesOf(self)[5];
  ASSERT_TRUE(engine->MatchTimeline(ctx(), self, connection, other).ok());
  const int reads = gameReads(other);
  Result<core::MatchDetail> stored = engine->MatchDetail(ctx(), self, connection, other);
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored->connectionId, connection);
  EXPECT_EQ(gameReads(other), reads);

  // Bad ids and another connection.
  EXPECT_EQ(ae::CodeOf(engine->MatchDetail(ctx(), self, connection, 0).error()), ae::kInvalidMatch);
  EXPECT_EQ(ae::CodeOf(engine->MatchTimeline(ctx(), self, connection, -1).error()),
            ae::kInvalidMatch);
  EXPECT_EQ(ae::CodeOf(engine->MatchDetail(ctx(), self, connection + 1, gameId).error()),
            ae::kStaleData);
}

}  // namespace
}  // namespace mq::engine
