#include "hold/hold.h"

#include <gtest/gtest.h>

#include <condition_variable>

#include "apperrors/apperrors.h"
#include "platform/fake/fake_platform.h"
#include "processstats/callback.h"

namespace mq::hold {
namespace {

using namespace std::chrono_literals;
constexpr uint32_t kBq = platform::kKeyBackquote;

uint64_t Low(uint64_t w) { return w & kLowBits; }
uint64_t Gen(uint64_t w) { return w >> 16; }

// Enabled and allowed, with the key down after the configuration's latch went with a release.
void HeldAfterABounce(State& s) {
  s.Configure(true, kBq);
  s.Allow(true);
  s.Capture(kBq, true);
  s.Capture(kBq, false);
  s.Capture(kBq, true);
}

struct Counter {
  std::atomic<int> n{0};
  std::function<void()> fn() {
    return [this] { n.fetch_add(1); };
  }
};

TEST(Key, Names) {
  EXPECT_EQ(Key("Backquote"), 0xC0u);
  EXPECT_EQ(Key("F8"), 0x77u);
  EXPECT_EQ(Key("F9"), 0x78u);
  EXPECT_EQ(Key("F10"), 0x79u);
  EXPECT_EQ(Key("backquote"), 0u);
  EXPECT_EQ(Key("F11"), 0u);
  EXPECT_EQ(Key(""), 0u);
}

TEST(Word, ReviseKeepsGenerationMovingAndReplacesLowBits) {
  EXPECT_EQ(Revise(0x8C0, 0x3C0), 0x103C0u);
  EXPECT_EQ(Revise(0x5FFFF, 0), 0x60000u);
  EXPECT_EQ(Revise(0x10000, 0x1F0000), 0x20000u);  // only 16 low bits are taken
}

TEST(Word, NewStateIsLatchedBackquoteShowingNothing) {
  Counter c;
  State s(c.fn());
  EXPECT_EQ(s.Word(), 0x8C0u);
  EXPECT_FALSE(s.Desired());
  EXPECT_FALSE(s.Capture(kBq, true));  // not enabled
  EXPECT_EQ(s.Word(), 0x8C0u);
}

TEST(Word, ConfigureCases) {
  struct Case {
    std::string name;
    std::function<void(State&)> before;
    bool enabled;
    uint32_t key;
    uint64_t wantLow;
  };
  const Case cases[] = {
      {"enable Backquote", [](State&) {}, true, kBq, kBq | kEnabled | kLatch},
      {"disabled keeps the key", [](State&) {}, false, platform::kKeyF9, 0x78 | kLatch},
      {"unsupported key: key 0, never enabled", [](State&) {}, true, 0x41, kLatch},
      {"allowed bit survives", [](State& s) { s.Allow(true); }, true, platform::kKeyF8,
       0x77 | kEnabled | kAllowed | kLatch},
      {"same key while held keeps down and latches",
       [](State& s) {
         s.Configure(true, kBq);
         s.Allow(true);
         s.Capture(kBq, false);
         s.Capture(kBq, true);
       },
       true, kBq, kBq | kEnabled | kAllowed | kDown | kLatch},
      {"another key drops the down bit",
       [](State& s) {
         s.Configure(true, kBq);
         s.Capture(kBq, true);
       },
       true, platform::kKeyF10, 0x79 | kEnabled | kLatch},
  };
  for (const Case& c : cases) {
    Counter n;
    State s(n.fn());
    c.before(s);
    uint64_t before = s.Word();
    int notes = n.n;
    s.Configure(c.enabled, c.key);
    EXPECT_EQ(Low(s.Word()), c.wantLow) << c.name;
    EXPECT_EQ(Gen(s.Word()), Gen(before) + 1) << c.name;
    EXPECT_EQ(n.n, notes + 1) << c.name;
  }
}

TEST(Word, AllowTwiceChangesNothingTheSecondTime) {
  Counter n;
  State s(n.fn());
  s.Configure(true, kBq);
  s.Allow(true);
  uint64_t w = s.Word();
  int notes = n.n;
  s.Allow(true);
  EXPECT_EQ(s.Word(), w);
  EXPECT_EQ(n.n, notes);
  s.Allow(false);
  EXPECT_EQ(Low(s.Word()), kBq | kEnabled | kLatch);
  EXPECT_EQ(n.n, notes + 1);
}

// A key held while the gate opens (pressed in the lobby, held into the game) is latched by the
// opening itself: that press shows nothing, however the worker's pass reads it.
TEST(Word, OpeningTheGateLatchesAKeyAlreadyHeld) {
  State s(nullptr);
  s.Configure(true, kBq);
  s.Capture(kBq, true);
  s.Capture(kBq, false);  // the configuration's latch goes with a release
  s.Capture(kBq, true);
  ASSERT_EQ(Low(s.Word()), kBq | kEnabled | kDown);
  s.Allow(true);
  EXPECT_EQ(Low(s.Word()), kBq | kEnabled | kAllowed | kDown | kLatch);
  const bool active = s.Reconcile(
      s.Word(), false, [](uint32_t) { return true; }, [] { return true; });
  EXPECT_TRUE(active);
  EXPECT_FALSE(s.Desired());
}

// The timed re-check asks the keyboard again after the foreground question: a key let go in
// between is not shown.
TEST(Word, TimedRecheckReadsTheKeyAgain) {
  State s(nullptr);
  HeldAfterABounce(s);
  int reads = 0;
  const bool active = s.Reconcile(
      s.Word(), /*checkPhysical=*/true, [&](uint32_t) { return ++reads == 1; },
      [] { return true; });
  EXPECT_EQ(reads, 2);
  EXPECT_FALSE(active);
  EXPECT_FALSE(s.Desired());
  EXPECT_EQ(Low(s.Word()), kBq | kEnabled | kAllowed);
}

TEST(Word, CaptureAndInterrupt) {
  State s(nullptr);
  s.Configure(true, kBq);
  // A press before the gate opens is remembered.
  EXPECT_TRUE(s.Capture(kBq, true));
  EXPECT_EQ(Low(s.Word()), kBq | kEnabled | kDown | kLatch);
  // Auto-repeat: recognised, nothing changes.
  uint64_t w = s.Word();
  EXPECT_TRUE(s.Capture(kBq, true));
  EXPECT_EQ(s.Word(), w);
  // Other keys are not the hold key.
  EXPECT_FALSE(s.Capture(platform::kKeyF8, true));
  EXPECT_FALSE(s.Capture(0, false));
  EXPECT_EQ(s.Word(), w);
  // A release clears down and latch.
  EXPECT_TRUE(s.Capture(kBq, false));
  EXPECT_EQ(Low(s.Word()), kBq | kEnabled);
  // Interrupt while up: nothing; while down: latch.
  w = s.Word();
  s.Interrupt();
  EXPECT_EQ(s.Word(), w);
  s.Capture(kBq, true);
  s.Interrupt();
  EXPECT_EQ(Low(s.Word()), kBq | kEnabled | kDown | kLatch);
}

TEST(Word, PublishOnlyTheCurrentWord) {
  Counter n;
  State s(n.fn());
  s.Configure(true, kBq);
  uint64_t w = s.Word();
  int notes = n.n;
  s.Publish(w - kGenerationStep, true);  // stale
  EXPECT_FALSE(s.Desired());
  s.Publish(w, true);
  EXPECT_TRUE(s.Desired());
  EXPECT_EQ(n.n, notes + 1);
  s.Publish(w, true);  // unchanged decision: no notify
  EXPECT_EQ(n.n, notes + 1);
  s.Capture(kBq, true);  // any change makes the published word stale
  EXPECT_FALSE(s.Desired());
}

// Reconcile as one table: the word before, the physical key and the foreground, and what the
// pass leaves.
TEST(Word, ReconcileTable) {
  // Ways to reach the words the cases start from, through the public operations.
  auto ready = [](State& s) {  // enabled, allowed, latched
    s.Configure(true, kBq);
    s.Allow(true);
  };
  auto held = HeldAfterABounce;  // enabled, allowed, down
  struct Case {
    std::string name;
    std::function<void(State&)> setup;
    uint64_t low;  // the word the setup reaches (key is Backquote)
    bool checkPhysical, physical, foreground;
    bool wantDesired, wantActive;
    uint64_t wantLow;
  };
  const uint64_t base = kBq | kEnabled | kAllowed;
  const Case cases[] = {
      {"held in front", held, base | kDown, false, false, true, true, true, base | kDown},
      {"held, game not in front: latched", held, base | kDown, false, false, false, false, true,
       base | kDown | kLatch},
      {"timed re-check finds the key up", held, base | kDown, true, false, true, false, false,
       base},
      {"timed re-check finds it still down", held, base | kDown, true, true, true, true, true,
       base | kDown},
      {"latched and still down: hidden",
       [&](State& s) {
         held(s);
         s.Interrupt();
       },
       base | kDown | kLatch, false, true, true, false, true, base | kDown | kLatch},
      {"latched and up: the latch clears",
       [&](State& s) {
         held(s);
         s.Interrupt();
       },
       base | kDown | kLatch, false, false, true, false, false, base},
      {"a press seen only by the keyboard is latched", ready, base | kLatch, false, true, true,
       false, true, base | kDown | kLatch},
      {"not allowed",
       [](State& s) {
         s.Configure(true, kBq);
         s.Capture(kBq, true);
         s.Capture(kBq, false);
         s.Capture(kBq, true);
       },
       kBq | kEnabled | kDown, false, true, true, false, false, kBq | kEnabled | kDown},
      {"not enabled",
       [&](State& s) {
         held(s);
         s.Configure(false, kBq);
       },
       kBq | kAllowed | kDown | kLatch, false, true, true, false, false,
       kBq | kAllowed | kDown | kLatch},
      {"idle",
       [&](State& s) {
         held(s);
         s.Capture(kBq, false);
       },
       base, false, false, true, false, false, base},
  };
  for (const Case& c : cases) {
    State s(nullptr);
    c.setup(s);
    ASSERT_EQ(Low(s.Word()), c.low) << c.name;
    bool active = s.Reconcile(
        s.Word(), c.checkPhysical, [&](uint32_t) { return c.physical; },
        [&] { return c.foreground; });
    EXPECT_EQ(active, c.wantActive) << c.name;
    EXPECT_EQ(s.Desired(), c.wantDesired) << c.name;
    EXPECT_EQ(Low(s.Word()), c.wantLow) << c.name;
  }
}

TEST(Word, ReconcileNeverPublishesAWordChangedUnderIt) {
  State s(nullptr);
  HeldAfterABounce(s);
  uint64_t seen = s.Word();
  // The key goes up while the pass runs (inside the foreground query).
  bool active = s.Reconcile(
      seen, false, [](uint32_t) { return true; },
      [&] {
        s.Capture(kBq, false);
        return true;
      });
  EXPECT_FALSE(s.Desired());
  EXPECT_FALSE(active);
}

// The worker on the fake clock with a fake keyboard and foreground.
class Worker : public ::testing::Test {
 protected:
  void SetUp() override {
    clock = FakeClock::Create();
    auto kb = std::make_unique<platform::fake::FakeKeyboard>();
    keyboard = kb.get();
    state.Configure(true, kBq);
    auto m = Monitor::Start(
        state, std::move(kb), [this] { return front.load(); }, Context::Background(clock));
    ASSERT_TRUE(m.ok());
    monitor = std::move(*m);
    settle();  // the first pass, for the configuration
  }

  // Waits (in real time, bounded) until a pass that read the word after every wake-up sent so
  // far has finished. Each step below waits so, and the worker then sleeps until the next one:
  // no pass is under way and none is left over when a step begins.
  void settle() {
    const uint64_t target = state.Wakes();
    auto end = std::chrono::steady_clock::now() + 10s;
    while (state.Seen() < target && std::chrono::steady_clock::now() < end) {
      std::this_thread::yield();
    }
    ASSERT_GE(state.Seen(), target) << "the worker did not run";
  }
  // Presses or releases the key like the source would, and waits for the worker's pass.
  void key(bool down) {
    keyboard->SetDown(kBq, down);
    ASSERT_TRUE(keyboard->Press(kBq, down));
    settle();
  }
  void allow(bool allowed) {
    state.Allow(allowed);
    settle();
  }
  // With the key up the change wakes nobody and there is nothing to wait for.
  void switchForeground(bool toGame) {
    front = toGame;
    keyboard->ForegroundChanged();
    settle();
  }
  // Moves the clock one re-check and waits for that pass: the worker is asleep, so the pass
  // that follows is the timer's.
  void recheck() {
    ASSERT_TRUE(clock->WaitForTimerAt(clock->Monotonic() + kRecheck));
    const uint64_t before = state.Passes();
    clock->Advance(kRecheck);
    auto end = std::chrono::steady_clock::now() + 10s;
    while (state.Passes() <= before && std::chrono::steady_clock::now() < end) {
      std::this_thread::yield();
    }
    ASSERT_GT(state.Passes(), before) << "the re-check did not run";
  }

  std::shared_ptr<FakeClock> clock;
  Counter notes;
  State state{notes.fn()};
  platform::fake::FakeKeyboard* keyboard = nullptr;
  std::atomic<bool> front{true};
  std::unique_ptr<Monitor> monitor;
};

TEST_F(Worker, PressShowsReleaseHides) {
  allow(true);
  key(true);
  EXPECT_TRUE(state.Desired());
  key(false);
  EXPECT_FALSE(state.Desired());
}

TEST_F(Worker, PressInLobbyHeldIntoGameShowsNothingUntilPressedAgain) {
  key(true);  // not allowed yet
  EXPECT_FALSE(state.Desired());
  allow(true);
  EXPECT_FALSE(state.Desired());
  key(false);
  key(true);
  EXPECT_TRUE(state.Desired());
}

TEST_F(Worker, ForegroundChangeWhileHeldLatchesUntilRepressed) {
  allow(true);
  key(true);
  ASSERT_TRUE(state.Desired());
  switchForeground(false);
  EXPECT_FALSE(state.Desired());
  switchForeground(true);
  EXPECT_FALSE(state.Desired());
  key(false);
  key(true);
  EXPECT_TRUE(state.Desired());
}

TEST_F(Worker, PressWithGameNotInFrontIsLatched) {
  allow(true);
  front = false;
  key(true);
  EXPECT_FALSE(state.Desired());
  front = true;
  recheck();  // the re-check sees the game again, but this press stays latched
  EXPECT_FALSE(state.Desired());
}

TEST_F(Worker, LostKeyUpIsFoundByTheTimedRecheck) {
  allow(true);
  key(true);
  ASSERT_TRUE(state.Desired());
  keyboard->SetDown(kBq, false);  // the release never reaches the source
  int queries = keyboard->KeyDownQueries();
  recheck();  // nothing reported for 150 ms while held: the keyboard is asked
  EXPECT_GT(keyboard->KeyDownQueries(), queries);
  EXPECT_FALSE(state.Desired());
  EXPECT_EQ(Low(state.Word()), kBq | kEnabled | kAllowed);
  // Up and not active: the re-check timer is dropped.
  EXPECT_FALSE(clock->WaitForTimerAt(clock->Monotonic() + kRecheck, 1, 1ms));
}

TEST_F(Worker, HeldKeyKeepsOverlayThroughRechecks) {
  allow(true);
  key(true);
  for (int i = 0; i < 4; ++i) {
    recheck();
    EXPECT_TRUE(state.Desired()) << i;
  }
}

TEST_F(Worker, AutoRepeatChangesNothingButIsCounted) {
  allow(true);
  key(true);
  uint64_t w = state.Word();
  uint64_t calls = processstats::KeyboardCallback.Snapshot().calls;
  uint64_t wakes = state.Wakes();
  keyboard->Press(kBq, true);
  keyboard->Press(platform::kKeyF8, true);  // not the hold key: not counted
  EXPECT_EQ(state.Word(), w);
  EXPECT_EQ(processstats::KeyboardCallback.Snapshot().calls, calls + 1);
  EXPECT_EQ(state.Wakes(), wakes);  // nobody was woken
  EXPECT_TRUE(state.Desired());
}

TEST_F(Worker, StopClosesTheGateOnceAndEndsTheWorker) {
  allow(true);
  key(true);
  ASSERT_TRUE(state.Desired());
  monitor->Stop();
  monitor->Stop();
  EXPECT_FALSE(state.Desired());
  EXPECT_EQ(state.Word() & kAllowed, 0u);
  EXPECT_EQ(keyboard->Stops(), 1);
  monitor.reset();  // joins the worker
}

TEST(Monitor, SourceThatCannotListenIsHoldUnavailable) {
  State state(nullptr);
  state.Configure(true, kBq);
  state.Allow(true);
  auto kb = std::make_unique<platform::fake::FakeKeyboard>();
  kb->FailStart(NewError("no input extension"));
  auto m = Monitor::Start(state, std::move(kb), [] { return true; });
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(apperrors::CodeOf(m.error()), "HoldUnavailable");
  EXPECT_EQ(state.Word() & kAllowed, 0u);
}

TEST(GameForeground, ByTheForegroundWindowsProgram) {
  platform::fake::FakeDesktop desktop;
  platform::fake::FakeProcessTable processes;
  platform::fake::FakeWindow game;
  game.pid = 50;
  desktop.Add(1, game);
  processes.Set(50, {"/usr/bin/wine64-preloader", R"(C:\Riot\Game\League of Legends.exe)"});
  EXPECT_FALSE(GameForeground(desktop, processes));  // nothing in front
  desktop.SetForeground(1);
  EXPECT_TRUE(GameForeground(desktop, processes));
  processes.Remove(50);
  EXPECT_FALSE(GameForeground(desktop, processes));
}

}  // namespace
}  // namespace mq::hold
