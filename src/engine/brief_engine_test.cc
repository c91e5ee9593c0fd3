// The team brief through the real engine: a scripted champ select on the fake clock, the real
// team-brief controller behind the engine's seam, and a chat that records every post.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "analysis/analysis_brief.h"
#include "analysis/rating_fixtures.h"
#include "analysis/team_rating.h"
#include "apperrors/apperrors.h"
#include "engine/automation.h"
#include "engine/engine.h"
#include "engine/test_support.h"
#include "source/fake_source.h"

namespace mq::engine {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// A client in champ select: five rated allies, the chat room of the selection, and a session
// check that passes only for the room the client is in now.
class ChampSelectSource : public source::FakeSource,
                          public source::AccountSource,
                          public source::SessionRosterSource,
                          public source::AnalysisBriefSource,
                          public source::SelectionVerifier {
 public:
  // The phase is set before the engine exists, so a test starts in champ select, in room-1 with
  // queue 420, unless it changes them.
  ChampSelectSource() { SetPhase(std::string("ChampSelect")); }

  Result<std::string> AccountIdentity(const Context&) override { return std::string("me-puuid"); }
  Result<source::SessionRoster> ReadGame(const Context&) override {
    return source::SessionRoster{};
  }
  // Reads the queue through queue(), which takes mu itself. The mutex is not recursive, so this
  // method must not hold it around that call.
  Result<source::SessionRoster> ReadLobby(const Context&) override {
    source::SessionRoster r;
    r.participants.push_back(analysis::testing::player({.key = "me-puuid", .report = false}));
    r.session.QueueID = queue();
    return r;
  }
  Result<source::SessionRoster> ReadSelection(const Context&,
                                              const source::SessionMetadata&) override {
    // Five players scored 5.0 to 9.0, the first being the signed-in player. The roster is local
    // until the lock below, so the ratings are computed without holding mu.
    source::SessionRoster r;
    for (int i = 0; i < 5; ++i) {
      r.participants.push_back(analysis::testing::player(
          {.key = i == 0 ? "me-puuid" : "ally-" + std::to_string(i),
           .score = 5.0 + i,
           .queue = 420,
           .winRate = 50,
           .kda = 3}));
    }
    analysis::ApplyTeamRatings(r.participants, 420);
    // Room and queue are copied under one lock, so a concurrent Enter cannot pair one room's key
    // with another room's queue.
    std::lock_guard lk(mu);
    r.session.SelectionKey = room;
    r.session.QueueID = queueId;
    // Queue 420 yields map 11 and CLASSIC; any other queue, such as the 1700 of the arena test,
    // yields map 30 and CHERRY.
    r.session.MapID = queueId == 420 ? 11 : 30;
    r.session.GameMode = queueId == 420 ? "CLASSIC" : "CHERRY";
    return r;
  }
  Result<std::string> ChampSelectConversation(const Context&) override {
    std::lock_guard lk(mu);
    return room;
  }
  Result<bool> SendAnalysisBrief(const Context&, std::string_view id, std::string_view text,
                                 std::string_view) override {
    std::lock_guard lk(mu);
    posts.emplace_back(id, text);
    return true;
  }
  // Compares the key with the current room alone. A key taken in room-1 fails with kStaleData once
  // Enter has moved the client to room-2.
  Status VerifySelection(const Context&, std::string_view key, int64_t, int) override {
    std::lock_guard lk(mu);
    if (key != room) return apperrors::New(apperrors::kStaleData);
    return {};
  }

  void Enter(std::string r, int q = 420) {
    std::lock_guard lk(mu);
    room = std::move(r);
    queueId = q;
  }
  int queue() {
    std::lock_guard lk(mu);
    return queueId;
  }
  // Returns a copy made under the lock, so the test can inspect the posts while the engine's
  // thread may still be adding one.
  std::vector<std::pair<std::string, std::string>> Posts() {
    std::lock_guard lk(mu);
    return posts;
  }

  // Guards the three fields below, which the engine's thread and the test's thread both use.
  std::mutex mu;
  std::string room = "room-1";
  int queueId = 420;
  std::vector<std::pair<std::string, std::string>> posts;
};

// The clock is declared first because the brief and the root context are initialised from it.
struct BriefEngine {
  std::shared_ptr<FakeClock> clock = FakeClock::Create();
  std::shared_ptr<ChampSelectSource> src = std::make_shared<ChampSelectSource>();
  std::shared_ptr<TeamBrief> brief = std::make_shared<TeamBrief>(clock);
  std::unique_ptr<Engine> engine;
  CancelableContext root = WithCancel(Context::Background(clock));
  std::thread loop;

  BriefEngine() {
    engine = std::make_unique<Engine>(
        [this]() -> Result<std::shared_ptr<source::Source>> { return src; }, nullptr,
        EngineOptions{.clock = clock, .controllers = {nullptr, nullptr, brief}});
    loop = std::thread([this] { engine->Run(root.ctx); });
  }
  // Cancelling must come before the join, since Run works on root.ctx and would otherwise keep the
  // join waiting. The join must come before the members go, because the loop still uses the
  // engine.
  ~BriefEngine() {
    root.cancel();
    if (loop.joinable()) loop.join();
  }
  std::string status() {
    core::Snapshot s = engine->Snapshot();
    return s.analysisBrief ? s.analysisBrief->status : "";
  }
  // Gives up after steps times step of fake time; the defaults allow 200 × 250 ms = 50 s.
  bool DriveUntil(const std::function<bool()>& pred, Duration step = milliseconds(250),
                  int steps = 200) {
    return DriveClock(*clock, pred, step, steps * step);
  }
  void Step(std::string phase) {
    src->SetPhase(std::move(phase));
    // The poll that sees the new phase.
    EXPECT_TRUE(Settle());
    clock->Advance(seconds(5));
  }
};

TEST(BriefEngineTest, PostsOncePerRoomThroughTheEngine) {
  BriefEngine t;
  ASSERT_TRUE(t.DriveUntil([&] {
    core::Snapshot s = t.engine->Snapshot();
    return s.connected && s.phase == "ChampSelect" && s.participants.size() == 5;
  }));
  EXPECT_EQ(t.status(), "off");
  // An unknown scope is refused with an error, and the brief can still be configured properly
  // afterwards.
  EXPECT_EQ(apperrors::CodeOf(t.engine->ConfigureAnalysisBrief(true, "all", true).error()),
            apperrors::kInvalidResponse);
  ASSERT_TRUE(t.engine->ConfigureAnalysisBrief(true, "team", true).ok());
  ASSERT_TRUE(t.DriveUntil([&] { return t.status() == "sent"; }));
  ASSERT_EQ(t.src->Posts().size(), 1u);
  EXPECT_EQ(t.src->Posts()[0].first, "room-1");
  EXPECT_EQ(t.src->Posts()[0].second, t.engine->PreviewAnalysisBrief());
  EXPECT_NE(t.src->Posts()[0].second.find(" | "), std::string::npos);

  // More polls of the same champ select, then leaving it and coming back to the same room.
  t.DriveUntil([] { return false; }, seconds(1), 20);
  t.Step("Lobby");
  ASSERT_TRUE(t.DriveUntil([&] { return t.status() == "idle"; }));
  t.Step("ChampSelect");
  // The predicate is never true, so this simply plays 20 s of fake time. Only then does an
  // unchanged post count show that nothing was sent.
  t.DriveUntil([] { return false; }, seconds(1), 20);
  EXPECT_EQ(t.src->Posts().size(), 1u);

  // A new champ select in a new room posts again.
  t.Step("Lobby");
  // The room changes while the phase is Lobby, so the next champ select starts with the new key.
  t.src->Enter("room-2");
  t.Step("ChampSelect");
  ASSERT_TRUE(t.DriveUntil([&] { return t.src->Posts().size() == 2; }));
  EXPECT_EQ(t.src->Posts()[1].first, "room-2");

  // Switched off: a third room gets nothing.
  ASSERT_TRUE(t.engine->ConfigureAnalysisBrief(false, "team", true).ok());
  EXPECT_EQ(t.status(), "off");
  t.Step("Lobby");
  t.src->Enter("room-3");
  t.Step("ChampSelect");
  t.DriveUntil([] { return false; }, seconds(1), 20);
  EXPECT_EQ(t.src->Posts().size(), 2u);
  EXPECT_EQ(t.status(), "off");
}

TEST(BriefEngineTest, ArenaCarriesNoBrief) {
  BriefEngine t;
  // The arena room is in place before the brief is switched on.
  t.src->Enter("room-arena", 1700);
  ASSERT_TRUE(t.engine->ConfigureAnalysisBrief(true, "team", true).ok());
  ASSERT_TRUE(t.DriveUntil([&] { return t.status() == "unsupported"; }));
  t.DriveUntil([] { return false; }, seconds(1), 20);
  EXPECT_TRUE(t.src->Posts().empty());
}

}  // namespace
}  // namespace mq::engine
