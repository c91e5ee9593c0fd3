// The hold key end to end on X: XInput 2 raw key events from xdotool (XTEST, admitted only
// with the test option), the foreground from _NET_ACTIVE_WINDOW and the game recognised by its
// image name.
#include <gtest/gtest.h>

#include <mutex>

#include "apperrors/apperrors.h"
#include "hold/hold.h"
#include "platform/linux/proc_processes.h"
#include "platform/linux/x_desktop.h"
#include "platform/linux/x_keyboard.h"
#include "processstats/callback.h"
#include "testing/x11/x_server.h"

namespace mq::platform::x11 {
namespace {

using namespace std::chrono_literals;
using testing::StandIn;
using testing::XServer;

constexpr char kGamePath[] = R"(C:\Riot Games\League of Legends\Game\League of Legends.exe)";

class HoldX : public ::testing::Test {
 protected:
  void SetUp() override {
    auto x = XServer::Start();
    ASSERT_TRUE(x.ok()) << x.error().Text();
    x_ = std::move(*x);
    auto d = XDesktop::Open(x_->display().c_str());
    ASSERT_TRUE(d.ok());
    desktop_ = std::move(*d);
    game_ = start("game", 1280, 720, kGamePath);
    other_ = start("other", 500, 400, "/usr/bin/xterm");
    activate(game_.window);
  }

  // Returns a value, so it cannot use ASSERT: a failed start is recorded by EXPECT and gives an
  // empty StandIn.
  StandIn start(const std::string& title, int w, int h, const std::string& argv0) {
    testing::StandInOptions o;
    o.title = title;
    o.width = w;
    o.height = h;
    o.argv0 = argv0;
    auto s = x_->StartStandIn(o);
    EXPECT_TRUE(s.ok());
    return s.ok() ? std::move(*s) : StandIn{};
  }
  // A failed ASSERT here leaves this helper alone; the calling test is marked failed but runs on.
  void xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    auto r = x_->RunToEnd(args);
    ASSERT_TRUE(r.ok()) << r.error().Text();
  }
  // Waits twice: --sync makes xdotool wait for the activation, then the loop waits until desktop_
  // reads the same window, because the hold's foreground check goes through desktop_.
  void activate(uint32_t w) {
    xdotool({"windowactivate", "--sync", std::to_string(w)});
    ASSERT_TRUE(XServer::WaitFor([&] { return desktop_->Foreground() == w; }));
  }
  // The state must be configured and allowed before this call, as the wait below is for the latch
  // which that leaves behind. The monitor works with the caller's state, so the tests declare the
  // state first and the monitor is destroyed before it. Null means the start failed.
  std::unique_ptr<hold::Monitor> startHold(hold::State& state, bool admitInjected) {
    KeyboardOptions o;
    o.display = x_->display().c_str();
    o.admitInjected = admitInjected;
    auto m = hold::Monitor::Start(state, std::make_unique<XKeyboardSource>(o),
                                  [this] { return hold::GameForeground(*desktop_, processes_); });
    EXPECT_TRUE(m.ok()) << (m.ok() ? "" : m.error().Text());
    // Opening the gate latched the word; the worker's first pass, with the key up, clears it.
    // A press before that pass would rightly stay latched.
    EXPECT_TRUE(XServer::WaitFor([&] { return !(state.Word() & hold::kLatch); }));
    return m.ok() ? std::move(*m) : nullptr;
  }

  std::unique_ptr<XServer> x_;
  std::unique_ptr<XDesktop> desktop_;
  linux_procfs::ProcProcessTable processes_;
  StandIn game_, other_;
};

TEST_F(HoldX, GameIsRecognisedInTheForeground) {
  EXPECT_TRUE(hold::GameForeground(*desktop_, processes_));
  activate(other_.window);
  EXPECT_FALSE(hold::GameForeground(*desktop_, processes_));
}

TEST_F(HoldX, HoldingTheKeyOverTheGameShowsAndReleasingHides) {
  hold::State state(nullptr);
  state.Configure(true, hold::Key("Backquote"));
  state.Allow(true);
  auto m = startHold(state, true);
  ASSERT_TRUE(m);
  // The counter belongs to the whole process and may already have counted other tests' keys, so
  // its growth from here is compared, not its value.
  uint64_t calls = processstats::KeyboardCallback.Snapshot().calls;
  xdotool({"keydown", "grave"});
  EXPECT_TRUE(XServer::WaitFor([&] { return state.Desired(); }));
  EXPECT_GT(processstats::KeyboardCallback.Snapshot().calls, calls);
  xdotool({"keyup", "grave"});
  EXPECT_TRUE(XServer::WaitFor([&] { return !state.Desired(); }));
  // Passive: the game still got both (nothing was grabbed or swallowed).
  EXPECT_TRUE(XServer::WaitFor([&] {
    auto lines = game_.Lines();
    return std::find(lines.begin(), lines.end(), "key 49") != lines.end() &&
           std::find(lines.begin(), lines.end(), "release 49") != lines.end();
  }));
}

// Walks one key through press, loss of the foreground, return and a fresh press. Coming back to
// the game with the key still down must not show anything; the latch demands a release first.
TEST_F(HoldX, FocusChangeWhileHeldLatchesUntilPressedAgain) {
  hold::State state(nullptr);
  state.Configure(true, hold::Key("F9"));
  state.Allow(true);
  auto m = startHold(state, true);
  ASSERT_TRUE(m);
  xdotool({"keydown", "F9"});
  ASSERT_TRUE(XServer::WaitFor([&] { return state.Desired(); }));
  activate(other_.window);
  EXPECT_TRUE(XServer::WaitFor([&] { return !state.Desired(); }));
  activate(game_.window);
  // The latch is awaited before Desired is checked, so the check below sees the state after the
  // monitor has dealt with the change.
  EXPECT_TRUE(XServer::WaitFor([&] { return state.Word() & hold::kLatch; }));
  EXPECT_FALSE(state.Desired());
  // Each xdotool call runs to its end before the next starts, so the release reaches the server
  // before the new press.
  xdotool({"keyup", "F9"});
  xdotool({"keydown", "F9"});
  EXPECT_TRUE(XServer::WaitFor([&] { return state.Desired(); }));
  xdotool({"keyup", "F9"});
}

// The source's own deliveries, recorded; a foreground change is the marker that every event
// sent before it has been handled (the server delivers in order).
struct Recorder {
  // Guards keys and foregrounds: the source's handlers write them while the test's thread reads.
  std::mutex mu;
  std::vector<std::pair<uint32_t, bool>> keys;
  int foregrounds = 0;
  // The handlers hold a pointer to this recorder, so it must outlive the source; the tests declare
  // it first for that reason.
  KeyboardHandlers handlers() {
    KeyboardHandlers h;
    h.key = [this](uint32_t k, bool down) {
      std::lock_guard lk(mu);
      keys.emplace_back(k, down);
    };
    h.foreground = [this] {
      std::lock_guard lk(mu);
      ++foregrounds;
    };
    return h;
  }
  int fg() {
    std::lock_guard lk(mu);
    return foregrounds;
  }
  // Copies under the lock, so a test can compare the list while further events arrive.
  std::vector<std::pair<uint32_t, bool>> seen() {
    std::lock_guard lk(mu);
    return keys;
  }
};

TEST_F(HoldX, InjectedPressesAreIgnoredWithoutTheTestOption) {
  Recorder rec;
  KeyboardOptions o;
  o.display = x_->display().c_str();
  XKeyboardSource source(o);
  ASSERT_TRUE(source.Start(rec.handlers()).ok());
  xdotool({"key", "grave", "F8"});
  // Counted before the activation, so that the wait below needs a foreground change beyond those
  // already recorded.
  int before = rec.fg();
  activate(other_.window);
  ASSERT_TRUE(XServer::WaitFor([&] { return rec.fg() > before; }));
  EXPECT_TRUE(rec.seen().empty());
  // The keyboard state still answers (the re-check asks it directly).
  xdotool({"keydown", "grave"});
  EXPECT_TRUE(XServer::WaitFor([&] { return source.KeyDown(kKeyBackquote); }));
  // A second key, not pressed, shows that the answer is for the key asked about and not for the
  // keyboard as a whole.
  EXPECT_FALSE(source.KeyDown(kKeyF10));
  xdotool({"keyup", "grave"});
  EXPECT_TRUE(XServer::WaitFor([&] { return !source.KeyDown(kKeyBackquote); }));
}

TEST_F(HoldX, InjectedPressDoesNothingToTheStateWithoutTheOption) {
  hold::State state(nullptr);
  state.Configure(true, hold::Key("Backquote"));
  state.Allow(true);
  auto m = startHold(state, false);
  ASSERT_TRUE(m);
  // startHold has waited for the latch to clear, so this word is a settled baseline for the
  // comparison at the end.
  const uint64_t word = state.Word();
  const uint64_t calls = processstats::KeyboardCallback.Snapshot().calls;
  xdotool({"key", "grave"});
  // Something the source does see, after the press: a foreground change and back (with the
  // key up it changes nothing either).
  activate(other_.window);
  activate(game_.window);
  // Comparing the whole word also catches a latch or another bit left behind, which Desired alone
  // would not show.
  EXPECT_EQ(state.Word(), word);
  EXPECT_FALSE(state.Desired());
  // Must be exactly equal: neither the ignored press nor the two foreground changes may count as a
  // keyboard callback.
  EXPECT_EQ(processstats::KeyboardCallback.Snapshot().calls, calls);
}

TEST_F(HoldX, OnlyTheSupportedKeysAreReported) {
  Recorder rec;
  KeyboardOptions o;
  o.display = x_->display().c_str();
  o.admitInjected = true;
  XKeyboardSource source(o);
  ASSERT_TRUE(source.Start(rec.handlers()).ok());
  // Ten keys make twenty events. The six unsupported ones must drop out, leaving four presses and
  // four releases in the order typed.
  xdotool({"key", "a", "1", "F1", "F11", "Escape", "space", "grave", "F8", "F9", "F10"});
  int before = rec.fg();
  activate(other_.window);
  ASSERT_TRUE(XServer::WaitFor([&] { return rec.fg() > before; }));
  const std::vector<std::pair<uint32_t, bool>> want = {
      {kKeyBackquote, true}, {kKeyBackquote, false}, {kKeyF8, true},  {kKeyF8, false},
      {kKeyF9, true},        {kKeyF9, false},        {kKeyF10, true}, {kKeyF10, false}};
  EXPECT_EQ(rec.seen(), want);
}

TEST_F(HoldX, BackquoteIsThePhysicalKeyWhateverTheLayoutPrints) {
  // A layout whose key left of 1 prints "§" and puts "`" on another key.
  ASSERT_TRUE(
      x_->RunToEnd({"xmodmap", "-e", "keycode 49 = section", "-e", "keycode 38 = grave"}).ok());
  Recorder rec;
  KeyboardOptions o;
  o.display = x_->display().c_str();
  o.admitInjected = true;
  XKeyboardSource source(o);
  ASSERT_TRUE(source.Start(rec.handlers()).ok());
  // Serves both checks: the first press has to produce exactly this pair, and the second has to
  // add nothing to it.
  const std::vector<std::pair<uint32_t, bool>> want = {{kKeyBackquote, true},
                                                       {kKeyBackquote, false}};
  // Each press is followed by a foreground change, so each is known to be handled.
  xdotool({"key", "section"});
  int before = rec.fg();
  activate(other_.window);
  ASSERT_TRUE(XServer::WaitFor([&] { return rec.fg() > before; }));
  EXPECT_EQ(rec.seen(), want) << "the key left of 1";
  xdotool({"key", "grave"});
  before = rec.fg();
  // The other window is already in front from the step before, so the game is activated this time;
  // activating the same window again would bring no foreground change to wait for.
  activate(game_.window);
  ASSERT_TRUE(XServer::WaitFor([&] { return rec.fg() > before; }));
  EXPECT_EQ(rec.seen(), want) << "another key printing a backquote";
}

TEST_F(HoldX, StopEndsTheSourceAndClosesTheGate) {
  hold::State state(nullptr);
  state.Configure(true, hold::Key("Backquote"));
  state.Allow(true);
  auto m = startHold(state, true);
  ASSERT_TRUE(m);
  // Stopping twice must be harmless, and so must destroying the stopped monitor at the end.
  m->Stop();
  m->Stop();
  // Allow(true) had set this bit, so finding it clear shows that Stop closed the gate itself.
  EXPECT_EQ(state.Word() & hold::kAllowed, 0u);
  m.reset();
}

TEST(HoldXUnavailable, NoDisplayIsHoldUnavailable) {
  // Needs no fixture: the display number is one where no server is expected, so the source cannot
  // open it.
  KeyboardOptions o;
  o.display = ":65001";
  hold::State state(nullptr);
  // The foreground check is a dummy, as the start has to fail before its answer could matter.
  auto m = hold::Monitor::Start(state, std::make_unique<XKeyboardSource>(o), [] { return false; });
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(apperrors::CodeOf(m.error()), "HoldUnavailable");
}

}  // namespace
}  // namespace mq::platform::x11
