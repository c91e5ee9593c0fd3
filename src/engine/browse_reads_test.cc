// Browsed pages, details and timelines through the engine with a scripted source: the cases
// the simulation cannot produce (answers about another game, a connection that changes
// during a read) and the exact cache ages.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "apperrors/apperrors.h"
#include "core/identity.h"
#include "engine/engine.h"
#include "engine/engine_internal.h"
#include "engine/test_support.h"
#include "source/fake_source.h"

namespace mq::engine {
namespace {

namespace ae = apperrors;
using std::chrono::seconds;

// Three leaves room on both sides: kConnection - 1 = 2 plays an earlier connection, and
// kConnection + 1 = 4 is the one changeConnection moves to.
constexpr uint64_t kConnection = 3;
// Serves as both the row's key and its puuid. browsePlayer accepts a snapshot row only if
// core::IsKnownPUUID holds for the puuid, so the value must pass that check.
const std::string kPuuid = "11111111-2222-3333-4444-555555555555";

// Answers each read at once unless a hook is set. A hook runs inside the read, after the count is
// raised, which lets a test block a read or change the connection halfway through it. The shifts
// make an answer name a game other than the one asked for.
class BrowseSource : public source::FakeSource,
                     public source::HistoryPager,
                     public source::QueueHistorySource,
                     public source::MatchDetailSource,
                     public source::MatchTimelineSource {
 public:
  Result<core::HistoryPage> HistoryPage(const Context& ctx, std::string_view, int offset) override {
    // Counted before the hook, so a test that sees pages == 1 knows the read has reached the
    // source even while onPage still blocks.
    ++pages;
    if (onPage) return onPage(ctx, offset);
    core::HistoryPage p;
    p.offset = offset;
    return p;
  }
  Result<core::HistoryPage> HistoryPageForQueue(const Context&, std::string_view, int,
                                                int) override {
    return ae::New(ae::kUnsupported);
  }
  bool SupportsHistoryQueue(int) override { return true; }
  Result<core::HistoryQueueVerification> VerifyHistoryQueue(const Context&, int queue) override {
    // Stays 0 until a call arrives, so a test can tell a refused check from one that reached the
    // source.
    verifiedQueue = queue;
    return core::HistoryQueueVerification{.queueId = queue, .state = "changed"};
  }
  Result<core::MatchDetail> MatchDetail(const Context&, int64_t gameId, std::string_view) override {
    ++details;
    // The hook may take the engine's write lock, as changeConnection does, so this works only
    // while the engine calls the source without holding that lock.
    if (onDetail) onDetail();
    core::MatchDetail d;
    // With detailShift 1, a request for game 7 is answered as game 8.
    d.gameId = gameId + detailShift;
    // Stamped from the fake clock, so tests age an answer with Advance instead of waiting.
    d.fetchedAt = clock->Now();
    return d;
  }
  Result<core::MatchTimeline> MatchTimeline(const Context&, const core::MatchDetail& detail,
                                            std::string_view) override {
    ++timelines;
    core::MatchTimeline t;
    // Added to the id of the detail passed in, not to a requested id: a detail of game 7 with
    // timelineShift 5 gives a timeline of game 12.
    t.gameId = detail.gameId + timelineShift;
    t.partial = partial;
    t.fetchedAt = clock->Now();
    if (ownDetail) {
      t.detail = detail;
      t.detail->partial = true;  // marks it as the timeline's own
    }
    return t;
  }

  // Must be set before the first detail or timeline read, which dereference it; Held does so in
  // its constructor.
  std::shared_ptr<FakeClock> clock;
  std::function<Result<core::HistoryPage>(const Context&, int)> onPage;
  std::function<void()> onDetail;
  // Atomic because a page read may run on a second thread while the test thread watches the count.
  std::atomic<int> pages{0}, details{0}, timelines{0};
  std::atomic<int> verifiedQueue{0};
  int64_t detailShift = 0, timelineShift = 0;
  bool partial = false, ownDetail = false;
};

// An engine holding the scripted source as connection 3, showing one player of that
// connection; its loop does not run, so only the calls under test touch it.
struct Held {
  // The order of these members matters: engine and ctx are built from clock, and engine is
  // destroyed before the source and clock declared above it.
  std::shared_ptr<FakeClock> clock = FakeClock::Create();
  std::shared_ptr<BrowseSource> src = std::make_shared<BrowseSource>();
  Engine engine{nullptr, nullptr, {.clock = clock, .controllers = {}}};
  Context ctx = Context::Background(clock);

  explicit Held(std::string identity = std::string(core::kIdentityKnown),
                std::string phase = "Lobby") {
    src->clock = clock;
    EngineCore& c = engine.core();
    std::unique_lock lk(c.mu);
    c.client = src;
    c.clientVersion = kConnection;
    c.snapshot.phase = std::move(phase);
    core::Participant row;
    // Key and puuid are the same string, so the tests can pass kPuuid wherever a player key is
    // wanted.
    row.key = row.puuid = kPuuid;
    row.identityState = std::move(identity);
    // browsePlayer compares the requested id with both clientVersion and the row's connectionId,
    // so both have to be kConnection for a read to get through.
    row.connectionId = kConnection;
    c.snapshot.participants.push_back(row);
  }
  // What a new connection does to what the engine holds.
  void changeConnection() {
    // The snapshot row is left alone on purpose of the tests: after the version goes from 3 to 4,
    // id 3 fails the version check, and id 4 passes it but finds no row, since the row still says
    // 3.
    EngineCore& c = engine.core();
    std::unique_lock lk(c.mu);
    ++c.clientVersion;
    c.players.Reset();
  }
  // Has to match the key the engine stores details under, such as "7:" followed by the puuid. If
  // the two drifted apart, the checks that nothing was stored would pass without proving anything.
  std::string key(int64_t game) const { return std::to_string(game) + ":" + kPuuid; }
};

TEST(BrowsedGameTest, ADetailIsReusedForLessThan300SecondsOfItsOwnConnection) {
  Held h;
  ASSERT_TRUE(h.engine.MatchDetail(h.ctx, kPuuid, kConnection, 7).ok());
  // The limit is exclusive: at an age of 299 s the detail is reused, and the one further second
  // below makes it exactly 300 s, which is read again.
  h.clock->Advance(seconds(299));
  Result<core::MatchDetail> reused = h.engine.MatchDetail(h.ctx, kPuuid, kConnection, 7);
  ASSERT_TRUE(reused.ok());
  EXPECT_EQ(reused->connectionId, kConnection);
  EXPECT_EQ(h.src->details, 1);
  h.clock->Advance(seconds(1));
  ASSERT_TRUE(h.engine.MatchDetail(h.ctx, kPuuid, kConnection, 7).ok());
  EXPECT_EQ(h.src->details, 2);

  // An entry stamped with an earlier connection is read again.
  core::MatchDetail earlier;
  earlier.gameId = 9;
  earlier.connectionId = kConnection - 1;
  // Fresh by age, so only the connection stamp can cause the new read.
  earlier.fetchedAt = h.clock->Now();
  h.engine.core().players.RememberDetail(h.key(9), earlier);
  Result<core::MatchDetail> read = h.engine.MatchDetail(h.ctx, kPuuid, kConnection, 9);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read->connectionId, kConnection);
  EXPECT_EQ(h.src->details, 3);
}

TEST(BrowsedGameTest, ADetailOrTimelineOfAnotherGameIsRefusedAndNotStored) {
  Held h;
  h.src->detailShift = 1;
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(ae::CodeOf(h.engine.MatchDetail(h.ctx, kPuuid, kConnection, 7).error()),
              ae::kInvalidResponse);
  }
  EXPECT_EQ(h.src->details, 2);  // nothing was kept to answer the second time
  EXPECT_FALSE(h.engine.core().players.Detail(h.key(7)).has_value());
  // The answer called itself game 8, so it must be missing under that id as well as under the
  // requested one.
  EXPECT_FALSE(h.engine.core().players.Detail(h.key(8)).has_value());

  EXPECT_EQ(ae::CodeOf(h.engine.MatchTimeline(h.ctx, kPuuid, kConnection, 7).error()),
            ae::kInvalidResponse);
  EXPECT_EQ(h.src->timelines, 0);  // refused at the detail already
  h.src->detailShift = 0;
  // The detail is now right and only the timeline is wrong, answering as game 12, so this refusal
  // comes from the timeline's own check.
  h.src->timelineShift = 5;
  EXPECT_EQ(ae::CodeOf(h.engine.MatchTimeline(h.ctx, kPuuid, kConnection, 7).error()),
            ae::kInvalidResponse);
  // The refused timeline must leave neither part in the analysis, even though the detail was of
  // the right game.
  PlayerCache::Analysis kept = h.engine.core().players.AnalysisFor(h.key(7));
  EXPECT_FALSE(kept.timeline.has_value());
  EXPECT_FALSE(kept.detail.has_value());
}

TEST(BrowsedGameTest, TimelinesKeepTheirDetailAndAPartialOneIsReadAgain) {
  Held h;
  h.src->ownDetail = true;
  Result<core::MatchTimeline> first = h.engine.MatchTimeline(h.ctx, kPuuid, kConnection, 7);
  ASSERT_TRUE(first.ok()) << first.error().Text();
  ASSERT_TRUE(first->detail.has_value());
  EXPECT_TRUE(first->detail->partial);  // the timeline's own detail took the read one's place
  EXPECT_EQ(first->detail->connectionId, kConnection);
  // The source never sets partial on a detail it answers itself, so a partial one here can only be
  // the timeline's detail coming from the cache.
  Result<core::MatchDetail> detail = h.engine.MatchDetail(h.ctx, kPuuid, kConnection, 7);
  ASSERT_TRUE(detail.ok());
  EXPECT_TRUE(detail->partial);
  EXPECT_EQ(h.src->details, 1);

  // A partial timeline is never served from the cache; its fresh detail is reused.
  h.src->ownDetail = false;
  h.src->partial = true;
  ASSERT_TRUE(h.engine.MatchTimeline(h.ctx, kPuuid, kConnection, 8).ok());
  ASSERT_TRUE(h.engine.MatchTimeline(h.ctx, kPuuid, kConnection, 8).ok());
  // One timeline for game 7 and two for game 8 make 3; one detail for each game makes 2.
  EXPECT_EQ(h.src->timelines, 3);
  EXPECT_EQ(h.src->details, 2);
}

TEST(BrowsedGameTest, ReadsThatOutliveTheirConnectionStoreNothing) {
  Held h;
  // Runs in the middle of the read, so the request starts with a valid connection id and is
  // outdated by the time its answer arrives.
  h.src->onDetail = [&] { h.changeConnection(); };
  EXPECT_EQ(ae::CodeOf(h.engine.MatchDetail(h.ctx, kPuuid, kConnection, 7).error()),
            ae::kStaleData);
  EXPECT_EQ(ae::CodeOf(h.engine.MatchTimeline(h.ctx, kPuuid, kConnection + 1, 7).error()),
            ae::kStaleData);  // the shown row still carries the old connection
  EXPECT_FALSE(h.engine.core().players.Detail(h.key(7)).has_value());

  // The connection matches here and only the identity state differs, so the error is about the
  // identity and not about staleness.
  Held unavailable("unavailable");
  EXPECT_EQ(
      ae::CodeOf(unavailable.engine.MatchTimeline(unavailable.ctx, kPuuid, kConnection, 7).error()),
      ae::kPlayerIdentityUnavailable);
}

TEST(BrowsedPageTest, APageReadLosesTheSlotToAUserRequest) {
  Held h;
  // Returns only once its context ends, so the reader thread finishes only if the user's request
  // cancels the page read.
  h.src->onPage = [](const Context& ctx, int) -> Result<core::HistoryPage> {
    ctx.Wait();
    return ctx.Err();
  };
  // Starts as a success, so the failure checked below must have been written by the reader thread.
  Result<core::HistoryPage> page = core::HistoryPage{};
  std::thread reader([&] { page = h.engine.HistoryPage(h.ctx, kPuuid, kConnection, 0); });
  // The page read has to be inside the source before the user's request starts; otherwise that
  // request could finish first and leave nothing to cancel the page.
  ASSERT_TRUE(Eventually([&] { return h.src->pages == 1; }));
  EXPECT_TRUE(h.engine.MatchDetail(h.ctx, kPuuid, kConnection, 7).ok());
  // Joined before page is looked at, because the reader thread writes it.
  reader.join();
  ASSERT_FALSE(page.ok());
  EXPECT_TRUE(Is(page.error(), ErrorKind::kCanceled)) << page.error().Text();

  // A read during which the connection changed is dropped.
  h.src->onPage = [&](const Context&, int offset) -> Result<core::HistoryPage> {
    h.changeConnection();
    core::HistoryPage p;
    p.offset = offset;
    return p;
  };
  EXPECT_EQ(ae::CodeOf(h.engine.HistoryPage(h.ctx, kPuuid, kConnection, 20).error()),
            ae::kStaleData);
}

TEST(BrowsedPageTest, TheQueueFilterIsCheckedOnlyInIdlePhases) {
  for (const char* phase : {"ChampSelect", "Matchmaking", "InProgress"}) {
    Held h("known", phase);
    EXPECT_EQ(ae::CodeOf(h.engine.VerifyHistoryQueue(h.ctx).error()), ae::kQueryBusy) << phase;
    // The refusal comes before the source is asked.
    EXPECT_EQ(h.src->verifiedQueue, 0);
  }
  Held h;
  Result<core::HistoryQueueVerification> v = h.engine.VerifyHistoryQueue(h.ctx);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->state, "changed");  // an answer, not an error
  EXPECT_EQ(h.src->verifiedQueue, 2400);

  Engine none(nullptr, nullptr, {.clock = h.clock, .controllers = {}});
  EXPECT_EQ(ae::CodeOf(none.VerifyHistoryQueue(h.ctx).error()), ae::kClientNotRunning);
  // browsePlayer tests for a client before it compares connection ids, so an engine without one
  // reports kClientNotRunning rather than kStaleData.
  EXPECT_EQ(ae::CodeOf(none.HistoryPage(h.ctx, kPuuid, kConnection, 0).error()),
            ae::kClientNotRunning);
}

}  // namespace
}  // namespace mq::engine
