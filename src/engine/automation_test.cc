// The engine's side of the automation controllers: the page's operations and what the
// post-game controller is handed on a publication.
#include "engine/automation.h"

#include <gtest/gtest.h>

#include <mutex>

#include "apperrors/apperrors.h"
#include "engine/engine.h"
#include "engine/engine_internal.h"

namespace mq::engine {
namespace {

// Each discovery attempt fails with ClientNotRunning, so no source comes from it; a test that
// needs a connection writes it into the core by hand.
Discoverer nothingRunning() {
  return []() -> Result<std::shared_ptr<source::Source>> {
    return apperrors::New("ClientNotRunning");
  };
}

TEST(AutomationEngineOpsTest, TheEngineBuildsBothControllersAndForwardsThePagesChoices) {
  auto clock = FakeClock::Create();
  // No controllers are passed in, so the answers below come from those the engine builds itself.
  Engine engine(nothingRunning(), nullptr, EngineOptions{.clock = clock, .controllers = {}});

  // A delay of 2 is refused and 3 is accepted, which shows that the controller's own validation
  // error reaches the caller.
  Status bad = engine.ConfigureAutoAccept(true, 2);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Text(), readycheck::kErrInvalidDelay);
  ASSERT_TRUE(engine.ConfigureAutoAccept(true, 3).ok());
  readycheck::State accept = engine.AutoAcceptStatus();
  EXPECT_TRUE(accept.Enabled);
  EXPECT_EQ(accept.DelaySeconds, 3);
  EXPECT_EQ(accept.Status, readycheck::kStatusWaiting);  // no connection yet
  // The value must exist before the next line dereferences it; it then has to equal the state that
  // the status call returns.
  ASSERT_TRUE(engine.AutoAcceptChanges().Get());
  EXPECT_EQ(engine.AutoAcceptChanges().Get()->value, accept);
  EXPECT_EQ(engine.SkipAutoAccept().second.Text(), readycheck::kErrNothingToSkip);

  // The delay of 7 is refused here, while 15 is accepted below. Leaving out skipHonor uses the
  // parameter's default.
  bad = engine.ConfigurePostGame(true, true, 7);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Text(), postgame::kErrInvalidDelay);
  ASSERT_TRUE(engine.ConfigurePostGame(true, false, 15, true).ok());
  postgame::State post = engine.PostGameStatus();
  EXPECT_TRUE(post.ReturnEnabled);
  EXPECT_FALSE(post.QueueEnabled);
  EXPECT_EQ(post.DelaySeconds, 15);
  EXPECT_TRUE(post.SkipHonor);
  EXPECT_EQ(post.Status, postgame::kStatusArmed);
  engine.ConfigureSkipHonor(false);
  EXPECT_FALSE(engine.PostGameStatus().SkipHonor);
  ASSERT_TRUE(engine.PostGameChanges().Get());
  EXPECT_EQ(engine.PostGameChanges().Get()->value, engine.PostGameStatus());
  // With no job to cancel, the error comes with the current state, not with an empty one.
  auto [state, err] = engine.CancelPostGame();
  EXPECT_EQ(err.Text(), postgame::kErrNothingToCancel);
  EXPECT_EQ(state, engine.PostGameStatus());
}

// What a post-game controller is handed, publication by publication.
class RecordingPostGame final : public PostGameController {
 public:
  void Run(const Context& ctx) override { ctx.Wait(); }
  void Hint(uint64_t, const std::string&) override {}
  void Observe(std::shared_ptr<source::Source>, const core::Snapshot* snapshot) override {
    // Recording 0 for a null snapshot works because the test uses only the non-zero ids 1 and 2.
    seen.push_back(snapshot ? snapshot->connectionId : 0);
  }
  std::vector<uint64_t> seen;  // the snapshot's connection id, 0 for none
};

TEST(AutomationEngineOpsTest, ASnapshotOfAReplacedConnectionIsNeverObserved) {
  auto clock = FakeClock::Create();
  auto post = std::make_shared<RecordingPostGame>();
  Engine engine(nothingRunning(), nullptr,
                EngineOptions{.clock = clock, .controllers = {nullptr, post, nullptr}});
  EngineCore& c = engine.core();
  // Held to the end of the test, since publishLocked expects it. Engine operations that take this
  // mutex themselves must not be called from here on.
  std::unique_lock lk(c.mu);
  c.snapshot.connected = true;
  c.snapshot.connectionId = 1;
  c.clientVersion = 1;
  c.publishLocked();
  // The connection was replaced; its snapshot stays until the new connection's first commit.
  c.clientVersion = 2;
  c.publishLocked();
  // The ids now agree at 2, so only the connected flag can keep this snapshot back.
  c.snapshot.connectionId = 2;
  c.snapshot.connected = false;
  c.publishLocked();
  // The first publication matches and records 1. The second has snapshot 1 against client 2, and
  // the third is disconnected, so both record 0.
  EXPECT_EQ(post->seen, (std::vector<uint64_t>{1, 0, 0}));
}

TEST(AutomationEngineOpsTest, ControllersWithoutThePagesSideRefuseItsChoices) {
  auto clock = FakeClock::Create();
  auto post = std::make_shared<RecordingPostGame>();
  // The recorder overrides only Run, Hint and Observe, so its configuration, status and cancel
  // answers come from the base class.
  Engine engine(nothingRunning(), nullptr,
                EngineOptions{.clock = clock, .controllers = {std::make_shared<OffReadyCheck>(),
                                                             post, nullptr}});
  EXPECT_EQ(apperrors::CodeOf(engine.ConfigureAutoAccept(true, 1).error()), "Unsupported");
  // A controller without the page's side reports a default state, not an error.
  EXPECT_EQ(engine.AutoAcceptStatus(), readycheck::State{});
  EXPECT_EQ(apperrors::CodeOf(engine.ConfigurePostGame(true, true, 10).error()), "Unsupported");
  EXPECT_EQ(apperrors::CodeOf(engine.CancelPostGame().second), "Unsupported");
  EXPECT_EQ(engine.PostGameStatus(), postgame::State{});
  // ObservePostGameLocked calls Observe in both of its branches, and the recorder would log even a
  // null snapshot as 0. An empty list therefore shows that it was not called at all.
  EXPECT_TRUE(post->seen.empty());  // a refused configuration observes nothing
}

}  // namespace
}  // namespace mq::engine
