#include "app/overlay_controller.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "apperrors/apperrors.h"
#include "core/session.h"
#include "platform/fake/fake_overlay_window.h"

namespace mq::app {
namespace {

using namespace std::chrono_literals;
using platform::fake::FakeOverlayWindow;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

core::Snapshot Snap(std::string_view phase, int64_t gameId = 42, size_t players = 2) {
  core::Snapshot s;
  s.connected = true;
  s.phase = std::string(phase);
  s.region = "CN";
  s.gameId = gameId;
  s.participants.resize(players);
  return s;
}

// A client window with room on its right for the sidebar; at scale 1 the sidebar of width 320
// goes to (1386, 50, 320, 720) and the rail to (1386, 50, 28, 720).
ClientFrame RoomyClient() {
  return {.Handle = 7,
          .Client = {100, 50, 1280, 720},
          .Work = {0, 0, 1920, 1040},
          .Scale = 1,
          .Active = true};
}
// A maximised client: no room beside it.
ClientFrame FullClient() {
  return {.Handle = 7,
          .Client = {0, 0, 1920, 1040},
          .Work = {0, 0, 1920, 1040},
          .Scale = 1,
          .Active = true};
}

// The controller with fakes for every collaborator; the page is ready unless a test says not.
struct Harness {
  std::shared_ptr<FakeClock> clock = FakeClock::Create();
  std::shared_ptr<FakeOverlayWindow> window;
  std::vector<OverlayState> emitted;
  int wakes = 0;
  int creates = 0;
  int focuses = 0;
  bool desired = false;
  std::vector<bool> answers;  // answered first, one per question, before `desired`
  bool foreground = true;
  core::Snapshot current = Snap("None");
  bool canCreate = true;
  std::unique_ptr<OverlayController> c;

  // Timers of `after`, run by Advance when their time comes.
  std::vector<std::pair<WallTime, std::function<void()>>> timers;

  explicit Harness(bool ready = true, bool sidebar = true, bool preview = true,
                   bool drawnRequired = false, bool parking = false) {
    OverlayControllerOptions o;
    o.drawnRequired = drawnRequired;
    o.after = [this](Duration d, std::function<void()> fn) {
      timers.emplace_back(clock->Now() + d, std::move(fn));
    };
    o.state.pinned = true;
    o.state.shortcut = "Ctrl+Shift+P";
    o.state.holdEnabled = true;
    o.state.holdKey = "Backquote";
    o.state.sidebarEnabled = sidebar;
    o.state.previewEnabled = preview;
    o.state.sidebarWidth = 320;
    o.dispatch = [](const std::function<void()>& fn) { fn(); };
    o.emit = [this](const OverlayState& s) { emitted.push_back(s); };
    o.wake = [this] { wakes++; };
    o.holdDesired = [this] {
      if (answers.empty()) return desired;
      bool a = answers.front();
      answers.erase(answers.begin());
      return a;
    };
    o.gameForeground = [this] { return foreground; };
    o.currentSnapshot = [this] { return current; };
    o.focusClient = [this] { focuses++; };
    o.clock = clock;
    o.create = [this, parking]() -> std::shared_ptr<platform::OverlayWindow> {
      if (!canCreate) return nullptr;
      creates++;
      window = parking ? std::make_shared<platform::fake::FakeParkingWindow>()
                       : std::make_shared<FakeOverlayWindow>();
      return window;
    };
    c = std::make_unique<OverlayController>(std::move(o));
    if (ready) c->FrontendReady();
    emitted.clear();
    wakes = 0;
  }

  // One companion pass at the fake clock's time with the current snapshot.
  void Pass(const ClientFrame& frame = {}) {
    c->ReconcileCompanion(current, frame, foreground, clock->Now());
  }
  OverlayState State() { return c->Snapshot(); }
  // Moves the fake clock and runs the timers that are due, in their order.
  void Advance(Duration d) {
    clock->Advance(d);
    for (bool ran = true; ran;) {
      ran = false;
      for (size_t i = 0; i < timers.size(); ++i) {
        if (timers[i].first > clock->Now()) continue;
        auto fn = std::move(timers[i].second);
        timers.erase(timers.begin() + static_cast<std::ptrdiff_t>(i));
        fn();
        ran = true;
        break;
      }
    }
  }
  // The page reports the newest published revision drawn.
  void PageDraws() { c->Drawn(State().revision); }
  std::vector<std::string> TakeCalls() {
    if (!window) return {};
    auto calls = window->calls;
    window->calls.clear();
    return calls;
  }
};

TEST(OverlayStateTest, WritesEverySixteenKeysInOrder) {
  OverlayState s;
  s.revision = 3;
  s.mode = "rail";
  s.sidebarWidth = 320;
  s.sidebarSide = "right";
  std::vector<std::string> keys;
  json::Out o = ToJson(s);
  for (auto it = o.begin(); it != o.end(); ++it) keys.push_back(it.key());
  EXPECT_THAT(keys, ElementsAre("revision", "visible", "pinned", "shortcutAvailable", "warning",
                                "shortcut", "mode", "holdEnabled", "holdKey", "holdAvailable",
                                "holdWarning", "sidebarEnabled", "previewEnabled", "sidebarWidth",
                                "sidebarSide", "collapsed"));
  EXPECT_EQ(
      o.dump(),
      R"({"revision":3,"visible":false,"pinned":false,"shortcutAvailable":false,)"
      R"("warning":"","shortcut":"","mode":"rail","holdEnabled":false,"holdKey":"",)"
      R"("holdAvailable":false,"holdWarning":"","sidebarEnabled":false,)"
      R"("previewEnabled":false,"sidebarWidth":320,"sidebarSide":"right","collapsed":false})");
}

// Every operation publishes exactly one revision, emits once and wakes the watcher once,
// even when no field changed; a status read publishes nothing.
TEST(OverlayControllerTest, EachOperationPublishesOneRevision) {
  Harness h;
  const std::vector<std::pair<std::string, std::function<OverlayState(OverlayController&)>>> ops = {
      {"hide", [](OverlayController& c) { return c.Hide(); }},
      {"toggle", [](OverlayController& c) { return c.Toggle(); }},
      {"collapse", [](OverlayController& c) { return c.Collapse(true); }},
      {"setPinned", [](OverlayController& c) { return c.SetPinned(false); }},
      {"reconcileHold", [](OverlayController& c) { return c.ReconcileHold(); }},
      {"update", [](OverlayController& c) { return c.Update([](OverlayState&) {}); }},
  };
  for (const auto& [name, op] : ops) {
    SCOPED_TRACE(name);
    uint64_t before = h.State().revision;
    h.emitted.clear();
    h.wakes = 0;
    OverlayState got = op(*h.c);
    EXPECT_EQ(got.revision, before + 1);
    ASSERT_EQ(h.emitted.size(), 1u);
    EXPECT_EQ(h.emitted[0], got);
    EXPECT_EQ(h.wakes, 1);
    EXPECT_EQ(h.State(), got);
  }
  h.emitted.clear();
  EXPECT_EQ(h.c->Snapshot().revision, h.State().revision);
  EXPECT_THAT(h.emitted, IsEmpty());
}

TEST(OverlayControllerTest, PassPublishesOnlyRealChanges) {
  Harness h;
  h.current = Snap("ChampSelect");
  uint64_t start = h.State().revision;
  h.Pass(RoomyClient());
  ASSERT_EQ(h.emitted.size(), 1u);
  EXPECT_EQ(h.emitted[0].mode, "sidebar");
  EXPECT_EQ(h.emitted[0].revision, start + 1);
  h.TakeCalls();

  // The same client in the same place: no event, no revision, no window call.
  h.Pass(RoomyClient());
  h.Pass(RoomyClient());
  EXPECT_EQ(h.emitted.size(), 1u);
  EXPECT_EQ(h.State().revision, start + 1);
  EXPECT_THAT(h.TakeCalls(), IsEmpty());
  EXPECT_EQ(h.wakes, 0);  // a pass never wakes the watcher that runs it
}

TEST(OverlayControllerTest, PregameToggleCollapsesAndExpands) {
  Harness h;
  h.current = Snap("Lobby");
  h.Pass(RoomyClient());
  EXPECT_THAT(h.TakeCalls(), ElementsAre("ShowSidebar(1386,50,320,720)"));
  OverlayState s = h.State();
  EXPECT_TRUE(s.visible);
  EXPECT_EQ(s.mode, "sidebar");
  EXPECT_EQ(s.sidebarSide, "right");

  // Shown expanded: toggle hides it collapsed, the next pass shows the rail.
  s = h.c->Toggle();
  EXPECT_FALSE(s.visible);
  EXPECT_TRUE(s.collapsed);
  EXPECT_EQ(h.focuses, 0);
  h.TakeCalls();
  h.Pass(RoomyClient());
  EXPECT_THAT(h.TakeCalls(), ElementsAre("ShowSidebar(1386,50,28,720)"));
  EXPECT_EQ(h.State().mode, "rail");

  // Rail shown: toggle expands and brings the client forward; the next pass shows the full
  // sidebar even over a maximised client that leaves no room.
  s = h.c->Toggle();
  EXPECT_FALSE(s.collapsed);
  EXPECT_EQ(h.focuses, 1);
  h.TakeCalls();
  h.Pass(FullClient());
  EXPECT_THAT(h.TakeCalls(), ElementsAre("ShowSidebar(0,0,320,1040)"));
  EXPECT_EQ(h.State().mode, "sidebar");
}

TEST(OverlayControllerTest, PregameWithoutRoomShowsRailUnlessExpanded) {
  Harness h;
  h.current = Snap("ReadyCheck");
  h.Pass(FullClient());
  EXPECT_THAT(h.TakeCalls(), ElementsAre("ShowSidebar(0,0,28,1040)"));
  EXPECT_EQ(h.State().mode, "rail");
  EXPECT_EQ(h.State().sidebarSide, "left");
  h.c->Collapse(false);
  EXPECT_EQ(h.focuses, 1);
  h.TakeCalls();
  h.Pass(FullClient());
  EXPECT_THAT(h.TakeCalls(), ElementsAre("ShowSidebar(0,0,320,1040)"));
}

TEST(OverlayControllerTest, SidebarFollowsScaleAndClientFrame) {
  Harness h;
  h.current = Snap("ChampSelect");
  ClientFrame f = RoomyClient();
  f.Scale = 1.5;  // width 480, rail 42, gap 9
  h.Pass(f);
  EXPECT_THAT(h.TakeCalls(), ElementsAre("ShowSidebar(1389,50,480,720)"));
  h.c->Collapse(true);
  h.Pass(f);
  EXPECT_THAT(h.TakeCalls(), ElementsAre("ShowSidebar(1389,50,42,720)"));
  h.c->Collapse(false);
  h.Pass(f);
  EXPECT_THAT(h.TakeCalls(), ElementsAre("ShowSidebar(1389,50,480,720)"));
  // Expanding again places the sidebar anew even where nothing moved (the window may have
  // been moved away meanwhile).
  h.c->Collapse(false);
  h.Pass(f);
  EXPECT_THAT(h.TakeCalls(), ElementsAre("ShowSidebar(1389,50,480,720)"));
  // The client lost the foreground (not active): the sidebar goes away.
  f.Active = false;
  h.Pass(f);
  EXPECT_FALSE(h.State().visible);
  EXPECT_EQ(h.State().mode, "hidden");
}

TEST(OverlayControllerTest, HideBeforeGameLeavesRailAfterNextPass) {
  Harness h;
  h.current = Snap("ChampSelect");
  h.Pass(RoomyClient());
  OverlayState s = h.c->Hide();
  EXPECT_FALSE(s.visible);
  EXPECT_TRUE(s.collapsed);
  h.Pass(RoomyClient());
  EXPECT_TRUE(h.State().visible);
  EXPECT_EQ(h.State().mode, "rail");
}

TEST(OverlayControllerTest, InGameToggleTurnsHoldIntoPersistentAndBack) {
  Harness h;
  h.current = Snap("InProgress");
  h.desired = true;
  OverlayState s = h.c->ReconcileHold();
  EXPECT_EQ(s.mode, "hold");
  EXPECT_TRUE(s.visible);
  EXPECT_THAT(h.TakeCalls(), ElementsAre("ShowHold"));

  s = h.c->Toggle();
  EXPECT_EQ(s.mode, "persistent");
  EXPECT_TRUE(s.visible);
  EXPECT_THAT(h.TakeCalls(),
              ElementsAre("EndHold", "PrepareManual", "SetAlwaysOnTop(true)", "Show"));

  // Hold notifications leave a manually opened window alone.
  h.c->ReconcileHold();
  EXPECT_THAT(h.TakeCalls(), IsEmpty());
  h.desired = false;
  h.c->ReconcileHold();
  EXPECT_EQ(h.State().mode, "persistent");

  s = h.c->Toggle();
  EXPECT_EQ(s.mode, "hidden");
  EXPECT_FALSE(s.visible);
  EXPECT_THAT(h.TakeCalls(), ElementsAre("Hide", "EndHold"));
}

// A persistent window after the game: hidden by the first post-game pass, or taken over by the
// sidebar when the next phase is pre-game and the sidebar is on.
TEST(OverlayControllerTest, PassAfterGameEndsPersistentWindow) {
  struct Case {
    std::string phase;
    bool sidebar;
    std::string mode;
    bool visible;
  };
  for (const Case& k : std::vector<Case>{{"EndOfGame", true, "hidden", false},
                                         {"Lobby", true, "sidebar", true},
                                         {"Lobby", false, "hidden", false}}) {
    SCOPED_TRACE(k.phase + (k.sidebar ? " sidebar" : ""));
    Harness h(true, k.sidebar, /*preview=*/false);
    h.current = Snap("InProgress");
    h.Pass();
    ASSERT_EQ(h.c->Toggle().mode, "persistent");
    h.current = Snap(k.phase);
    h.Pass(RoomyClient());
    EXPECT_EQ(h.State().mode, k.mode);
    EXPECT_EQ(h.State().visible, k.visible);
  }
}

TEST(OverlayControllerTest, ManualOpeningOutsideGameOnlyWarns) {
  Harness h;
  h.current = Snap("EndOfGame");
  OverlayState s = h.c->Toggle();
  EXPECT_EQ(s.warning, "赛前资料在客户端侧栏查看；局内可用快捷键调出快览");
  EXPECT_FALSE(s.visible);
  EXPECT_EQ(h.creates, 0);

  Harness none;
  none.canCreate = false;
  none.current = Snap("InProgress");
  s = none.c->Toggle();
  EXPECT_EQ(s.warning, "快览窗口尚未准备好");
  EXPECT_FALSE(s.visible);
}

TEST(OverlayControllerTest, PinnedChangesWindowOnlyWhenPersistent) {
  Harness h;
  h.current = Snap("InProgress");
  h.desired = true;
  h.c->ReconcileHold();
  h.TakeCalls();
  EXPECT_FALSE(h.c->SetPinned(false).pinned);
  EXPECT_THAT(h.TakeCalls(), IsEmpty());

  h.c->Toggle();
  EXPECT_THAT(h.TakeCalls(),
              ElementsAre("EndHold", "PrepareManual", "SetAlwaysOnTop(false)", "Show"));
  EXPECT_TRUE(h.c->SetPinned(true).pinned);
  EXPECT_THAT(h.TakeCalls(), ElementsAre("SetAlwaysOnTop(true)"));
}

TEST(OverlayControllerTest, PreviewWaitsForPageThenEndsAfterSixSeconds) {
  Harness h(/*ready=*/false);
  h.current = Snap("GameStart");
  h.Pass();
  // Created ahead for hold and preview; nothing shown and the mode untouched.
  EXPECT_EQ(h.creates, 1);
  EXPECT_FALSE(h.State().visible);
  EXPECT_EQ(h.State().mode, "hidden");
  EXPECT_THAT(h.TakeCalls(), IsEmpty());

  h.clock->Advance(10s);
  h.c->FrontendReady();
  EXPECT_THAT(h.TakeCalls(), IsEmpty());  // the hold path does not show the preview
  h.Pass();
  EXPECT_THAT(h.TakeCalls(), ElementsAre("ShowHold"));
  EXPECT_EQ(h.State().mode, "preview");
  EXPECT_TRUE(h.State().visible);
  ASSERT_TRUE(h.c->PreviewUntil());
  EXPECT_EQ(*h.c->PreviewUntil(), h.clock->Now() + 6s);

  h.clock->Advance(5999ms);
  h.Pass();
  EXPECT_TRUE(h.State().visible);
  h.clock->Advance(1ms);
  h.Pass();
  EXPECT_FALSE(h.State().visible);
  EXPECT_EQ(h.State().mode, "hidden");
  EXPECT_FALSE(h.c->PreviewUntil());

  // Shown once per game.
  h.TakeCalls();
  h.Pass();
  EXPECT_THAT(h.TakeCalls(), IsEmpty());
}

// The preview's end is a timer of its own from the moment it was shown: a companion pass that
// comes late (a busy machine) does not keep it on screen.
TEST(OverlayControllerTest, PreviewEndsOnItsOwnTimerWithoutAPass) {
  Harness h;
  h.current = Snap("InProgress");
  h.Pass();
  ASSERT_EQ(h.State().mode, "preview");
  h.emitted.clear();
  h.Advance(5999ms);
  EXPECT_TRUE(h.State().visible);
  h.Advance(1ms);
  EXPECT_FALSE(h.State().visible);
  EXPECT_EQ(h.State().mode, "hidden");
  ASSERT_EQ(h.emitted.size(), 1u);  // the end is published once
  EXPECT_EQ(h.emitted[0].mode, "hidden");
  // A hold during the preview drops its deadline: the old timer ends nothing.
  Harness held;
  held.current = Snap("InProgress");
  held.Pass();
  held.desired = true;
  held.c->ReconcileHold();
  held.Advance(7s);
  EXPECT_EQ(held.State().mode, "hold");
  EXPECT_TRUE(held.State().visible);
}

// Hiding while a preview is due (shown or not yet) uses it up for the game.
TEST(OverlayControllerTest, HideWhilePreviewIsDueUsesItUp) {
  Harness h;
  h.current = Snap("InProgress");
  h.foreground = false;
  h.Pass();
  ASSERT_FALSE(h.State().visible);
  h.c->Hide();
  h.foreground = true;
  h.TakeCalls();
  h.Pass();
  EXPECT_FALSE(h.State().visible);
  EXPECT_THAT(h.TakeCalls(), IsEmpty());
}

// With the drawn report required, every placement waits until the page has drawn the face it
// shows; until then the window shows nothing (the face it had is taken off first).
TEST(OverlayControllerTest, PlacementWaitsForThePageToDrawItsFace) {
  struct Case {
    std::string name;
    std::function<void(Harness&)> before;  // brings the window to the starting face
    std::function<void(Harness&)> act;     // decides the new placement
    std::vector<std::string> offFirst;     // window calls at the decision
    std::vector<std::string> onDraw;       // window calls once the page has drawn
    std::string mode;
  };
  const std::vector<Case> cases = {
      {"sidebar", [](Harness& h) { h.current = Snap("ChampSelect"); },
       [](Harness& h) { h.Pass(RoomyClient()); }, {}, {"ShowSidebar(1386,50,320,720)"},
       "sidebar"},
      {"sidebar to rail",
       [](Harness& h) {
         h.current = Snap("ChampSelect");
         h.Pass(RoomyClient());
         h.PageDraws();
       },
       [](Harness& h) {
         h.c->Collapse(true);
         h.Pass(RoomyClient());
       },
       {"Hide", "EndHold"}, {"ShowSidebar(1386,50,28,720)"}, "rail"},
      {"preview", [](Harness& h) { h.current = Snap("InProgress"); },
       [](Harness& h) { h.Pass(); }, {}, {"ShowHold"}, "preview"},
      {"hold", [](Harness& h) { h.current = Snap("InProgress"); },
       [](Harness& h) {
         h.desired = true;
         h.c->ReconcileHold();
       },
       {}, {"ShowHold"}, "hold"},
      {"hold to manual",
       [](Harness& h) {
         h.current = Snap("InProgress");
         h.desired = true;
         h.c->ReconcileHold();
         h.PageDraws();
       },
       [](Harness& h) { h.c->Toggle(); }, {"Hide", "EndHold"},
       {"EndHold", "PrepareManual", "SetAlwaysOnTop(true)", "Show"}, "persistent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h(true, true, c.name != "hold", /*drawnRequired=*/true);
    c.before(h);
    h.TakeCalls();
    c.act(h);
    EXPECT_EQ(h.State().mode, c.mode);
    EXPECT_THAT(h.TakeCalls(), ::testing::ElementsAreArray(c.offFirst));
    // A report of an older revision, or a pass meanwhile, places nothing. (The hidden state
    // before a hold already carries the hold's face: a report of it is the hold's.)
    if (c.name != "hold") h.c->Drawn(h.State().revision - 1);
    h.Pass(c.mode == "sidebar" || c.mode == "rail" ? RoomyClient() : ClientFrame{});
    EXPECT_THAT(h.TakeCalls(), IsEmpty());
    h.PageDraws();
    EXPECT_THAT(h.TakeCalls(), ::testing::ElementsAreArray(c.onDraw));
    EXPECT_TRUE(h.State().visible);
    EXPECT_EQ(h.c->Diagnostics().lateDraws, 0u);
    // The face stays drawn: the same placement again goes to the window at once.
    h.PageDraws();
    EXPECT_THAT(h.TakeCalls(), IsEmpty());
  }
}

TEST(OverlayControllerTest, PlacementShowsAnywayWhenThePageDoesNotReport) {
  Harness h(true, true, false, /*drawnRequired=*/true);
  h.current = Snap("InProgress");
  h.desired = true;
  const OverlayState asked = h.c->ReconcileHold();
  // A report of a revision never published does not stand for a later face.
  h.c->Drawn(asked.revision + 100);
  h.Advance(kDrawWait - 1ms);
  EXPECT_THAT(h.TakeCalls(), IsEmpty());
  h.Advance(1ms);
  EXPECT_THAT(h.TakeCalls(), ElementsAre("ShowHold"));
  EXPECT_EQ(h.c->Diagnostics().lateDraws, 1u);
  EXPECT_EQ(json::Dump(ToJson(h.c->Diagnostics())).find("\"lateDraws\":1") != std::string::npos,
            true);

  // The game-start preview waits longer for its first drawing; a hold pressed meanwhile
  // waits only its own time.
  Harness p(true, true, true, /*drawnRequired=*/true);
  p.current = Snap("InProgress");
  p.Pass();
  p.Advance(kDrawWait);
  EXPECT_THAT(p.TakeCalls(), IsEmpty());
  p.Advance(kPreviewDrawWait - kDrawWait);
  EXPECT_THAT(p.TakeCalls(), ElementsAre("ShowHold"));
  EXPECT_EQ(p.State().mode, "preview");
  Harness ph(true, true, true, /*drawnRequired=*/true);
  ph.current = Snap("InProgress");
  ph.Pass();
  ph.desired = true;
  ph.Advance(100ms);
  ph.c->ReconcileHold();
  ph.Advance(kDrawWait);
  EXPECT_THAT(ph.TakeCalls(), ElementsAre("ShowHold"));
  EXPECT_EQ(ph.State().mode, "hold");

  // Released while the page draws: nothing is shown at all.
  Harness r(true, true, false, /*drawnRequired=*/true);
  r.current = Snap("InProgress");
  r.desired = true;
  r.c->ReconcileHold();
  r.desired = false;
  r.c->ReconcileHold();
  r.TakeCalls();
  r.PageDraws();
  r.Advance(1s);
  EXPECT_THAT(r.TakeCalls(), IsEmpty());
  EXPECT_FALSE(r.State().visible);
  EXPECT_EQ(r.c->Diagnostics().lateDraws, 0u);
}

// A window that can be parked waits off the screen in a game, its page painting the hold's
// face: a hold only puts it in place, at once. The other faces wait parked at their own
// presentation's size for the page's drawing; after the game the window is hidden for good.
TEST(OverlayControllerTest, InAGameTheWindowWaitsParkedWithTheHoldsFace) {
  Harness h(true, true, /*preview=*/false, /*drawnRequired=*/true, /*parking=*/true);
  h.current = Snap("GameStart");
  h.Pass();
  EXPECT_THAT(h.TakeCalls(), ElementsAre("Park(hold)"));
  EXPECT_FALSE(h.State().visible);
  h.PageDraws();  // the hidden window's face: the hold's
  h.current = Snap("InProgress");
  h.Pass();
  EXPECT_THAT(h.TakeCalls(), ElementsAre("Park(hold)"));  // as it is: nothing to do

  for (int i = 0; i < 2; i++) {
    h.desired = true;
    EXPECT_TRUE(h.c->ReconcileHold().visible);
    EXPECT_THAT(h.TakeCalls(), ElementsAre("ShowHold"));  // no wait for the page
    h.desired = false;
    EXPECT_FALSE(h.c->ReconcileHold().visible);
    EXPECT_THAT(h.TakeCalls(), ElementsAre("Park(hold)"));
    EXPECT_TRUE(h.window->Parked());
  }
  EXPECT_EQ(h.c->Diagnostics().lateDraws, 0u);

  // Opened by hand: the page draws the manual face parked at the manual window's size first.
  EXPECT_EQ(h.c->Toggle().mode, "persistent");
  EXPECT_THAT(h.TakeCalls(), ElementsAre("Park(manual)"));
  h.PageDraws();
  EXPECT_THAT(h.TakeCalls(), ElementsAre("EndHold", "PrepareManual", "SetAlwaysOnTop(true)", "Show"));
  EXPECT_EQ(h.c->Toggle().mode, "hidden");
  EXPECT_THAT(h.TakeCalls(), ElementsAre("Park(hold)"));
  // Its face changed: the next hold waits for the page to have drawn it again.
  h.desired = true;
  h.c->ReconcileHold();
  EXPECT_THAT(h.TakeCalls(), ElementsAre("Park(hold)"));
  h.PageDraws();
  EXPECT_THAT(h.TakeCalls(), ElementsAre("ShowHold"));
  h.desired = false;
  h.c->ReconcileHold();
  h.TakeCalls();

  // After the game nothing stays mapped.
  h.current = Snap("EndOfGame");
  h.Pass();
  EXPECT_THAT(h.TakeCalls(), ElementsAre("Hide", "EndHold"));
  EXPECT_FALSE(h.window->Parked());
  h.Pass();
  EXPECT_THAT(h.TakeCalls(), IsEmpty());
}

// A page that paints slowly shows its new face late, never the face before it nor a blank
// window: the window waits parked until the page reports the drawing (within kDrawWait).
TEST(OverlayControllerTest, SlowPageShowsItsFaceLateNeverAnotherOne) {
  Harness h(true, true, /*preview=*/false, /*drawnRequired=*/true, /*parking=*/true);
  h.current = Snap("InProgress");
  h.Pass();
  h.PageDraws();
  h.TakeCalls();
  auto shows = [](const std::vector<std::string>& calls) {
    return std::count_if(calls.begin(), calls.end(), [](const std::string& c) {
      return c == "ShowHold" || c == "Show" || c == "EndHold";
    });
  };
  struct Step {
    std::string name;
    std::function<void()> act;
    std::vector<std::string> onDraw;
  };
  const std::vector<Step> steps = {
      {"manual", [&] { EXPECT_EQ(h.c->Toggle().mode, "persistent"); },
       {"EndHold", "PrepareManual", "SetAlwaysOnTop(true)", "Show"}},
      {"hold after the manual face",
       [&] {
         EXPECT_EQ(h.c->Toggle().mode, "hidden");
         h.desired = true;
         h.c->ReconcileHold();
       },
       {"ShowHold"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.act();
    // The page takes most of the wait; passes come meanwhile.
    for (int i = 0; i < 7; i++) {
      h.Advance(250ms);
      h.Pass();
    }
    EXPECT_EQ(shows(h.TakeCalls()), 0);
    EXPECT_TRUE(h.window->Parked());
    h.PageDraws();
    EXPECT_THAT(h.TakeCalls(), ::testing::ElementsAreArray(step.onDraw));
    EXPECT_TRUE(h.State().visible);
  }
  EXPECT_EQ(h.c->Diagnostics().lateDraws, 0u);
}

// A preview's six seconds start when it is on screen, not when it was decided.
TEST(OverlayControllerTest, PreviewDeadlineStartsWhenShown) {
  Harness h(true, true, true, /*drawnRequired=*/true);
  h.current = Snap("InProgress");
  h.Pass();
  EXPECT_FALSE(h.c->PreviewUntil());
  h.Advance(100ms);
  h.PageDraws();
  ASSERT_TRUE(h.c->PreviewUntil());
  EXPECT_EQ(*h.c->PreviewUntil(), h.clock->Now() + kPreviewLength);
  h.Advance(kPreviewLength - 1ms);
  EXPECT_TRUE(h.State().visible);
  h.Advance(1ms);
  EXPECT_FALSE(h.State().visible);
}

TEST(OverlayControllerTest, PreviewEligibleOnlyWithin45Seconds) {
  for (auto wait : {45s, 46s}) {
    SCOPED_TRACE(wait.count());
    Harness h(/*ready=*/false);
    h.current = Snap("InProgress");
    h.Pass();
    // First seen in game: the window is made with the preview's mode, not shown.
    EXPECT_EQ(h.State().mode, "preview");
    EXPECT_FALSE(h.State().visible);
    h.clock->Advance(wait);
    h.c->FrontendReady();
    h.Pass();
    EXPECT_EQ(h.State().visible, wait == 45s);
  }
}

TEST(OverlayControllerTest, PreviewNeedsForegroundAndSwitch) {
  Harness h;
  h.current = Snap("InProgress");
  h.foreground = false;
  h.Pass();
  EXPECT_FALSE(h.State().visible);
  h.foreground = true;
  h.Pass();
  ASSERT_TRUE(h.State().visible);
  // Losing the foreground ends a running preview at the next pass.
  h.foreground = false;
  h.Pass();
  EXPECT_FALSE(h.State().visible);

  // Switched off: the game's preview is given up.
  Harness off(true, true, /*preview=*/false);
  off.current = Snap("InProgress");
  off.Pass();
  EXPECT_FALSE(off.State().visible);
  off.c->Update([](OverlayState& s) { s.previewEnabled = true; });
  off.Pass();
  EXPECT_FALSE(off.State().visible);
}

TEST(OverlayControllerTest, HoldDuringPreviewKeepsWindowUntilRelease) {
  Harness h;
  h.current = Snap("InProgress");
  h.Pass();
  ASSERT_EQ(h.State().mode, "preview");
  h.TakeCalls();
  h.desired = true;
  OverlayState s = h.c->ReconcileHold();
  EXPECT_EQ(s.mode, "hold");
  EXPECT_TRUE(s.visible);
  EXPECT_FALSE(h.c->PreviewUntil());
  EXPECT_THAT(h.TakeCalls(), IsEmpty());  // the same presentation stays

  h.clock->Advance(10s);
  h.Pass();
  EXPECT_TRUE(h.State().visible);  // no deadline while held
  h.desired = false;
  s = h.c->ReconcileHold();
  EXPECT_EQ(s.mode, "hidden");
  EXPECT_FALSE(s.visible);
}

TEST(OverlayControllerTest, PreviewForChangedGameIsDropped) {
  // The engine already moved to another game before the show: nothing is shown.
  Harness before;
  before.current = Snap("InProgress");
  core::Snapshot seen = before.current;
  before.current.gameId = 43;
  before.c->ReconcileCompanion(seen, {}, true, before.clock->Now());
  EXPECT_FALSE(before.State().visible);

  // The game changes while showing: hidden at once, not shown again for that game.
  Harness h;
  h.current = Snap("InProgress");
  int reads = 0;
  h.c = nullptr;
  OverlayControllerOptions o;
  o.state.previewEnabled = true;
  o.currentSnapshot = [&] { return ++reads <= 1 ? Snap("InProgress") : Snap("InProgress", 43); };
  o.create = [&]() -> std::shared_ptr<platform::OverlayWindow> {
    h.window = std::make_shared<FakeOverlayWindow>();
    return h.window;
  };
  o.clock = h.clock;
  h.c = std::make_unique<OverlayController>(std::move(o));
  h.c->FrontendReady();
  h.Pass();
  EXPECT_THAT(h.TakeCalls(), ElementsAre("ShowHold", "Hide", "EndHold"));
  EXPECT_FALSE(h.State().visible);
  reads = 0;
  h.Pass();
  EXPECT_THAT(h.TakeCalls(), IsEmpty());
}

TEST(OverlayControllerTest, HoldWaitsForPageReady) {
  Harness h(/*ready=*/false);
  h.current = Snap("InProgress");
  h.desired = true;
  OverlayState s = h.c->ReconcileHold();
  EXPECT_EQ(s.mode, "hold");
  EXPECT_FALSE(s.visible);
  EXPECT_THAT(h.TakeCalls(), IsEmpty());
  h.c->FrontendReady();
  EXPECT_THAT(h.TakeCalls(), ElementsAre("ShowHold"));
  EXPECT_TRUE(h.State().visible);
}

TEST(OverlayControllerTest, HoldReleasedWhileWindowIsMadeLeavesShownWindowAlone) {
  // No window yet: desired at the first question, released by the second (after creation).
  Harness h;
  h.current = Snap("InProgress");
  h.answers = {true, false};
  OverlayState s = h.c->ReconcileHold();
  EXPECT_EQ(h.creates, 1);
  EXPECT_EQ(s.mode, "hidden");
  EXPECT_FALSE(s.visible);
  EXPECT_THAT(h.TakeCalls(), ElementsAre("Hide", "EndHold"));

  // A running preview stays on screen: a later notification handles it.
  Harness p;
  p.current = Snap("InProgress");
  p.Pass();
  ASSERT_EQ(p.State().mode, "preview");
  p.TakeCalls();
  p.answers = {true, false};
  s = p.c->ReconcileHold();
  EXPECT_EQ(s.mode, "preview");
  EXPECT_TRUE(s.visible);
  EXPECT_THAT(p.TakeCalls(), IsEmpty());
}

TEST(OverlayControllerTest, FailedPresentationsLeaveConsistentState) {
  const std::string overlayText = apperrors::Message("OverlayUnavailable");
  {
    SCOPED_TRACE("hold");
    Harness h;
    h.current = Snap("InProgress");
    h.c->EnsureWindow();
    h.window->failHold = true;
    h.desired = true;
    OverlayState s = h.c->ReconcileHold();
    EXPECT_FALSE(s.visible);
    EXPECT_EQ(s.mode, "hidden");
    EXPECT_EQ(s.holdWarning, overlayText);
    EXPECT_THAT(h.TakeCalls(), ElementsAre("ShowHold", "Hide", "EndHold"));
    // A good presentation clears the warning.
    h.window->failHold = false;
    EXPECT_EQ(h.c->ReconcileHold().holdWarning, "");
  }
  {
    SCOPED_TRACE("preview");
    Harness h;
    h.current = Snap("InProgress");
    h.c->EnsureWindow();
    h.window->failHold = true;
    h.Pass();
    EXPECT_FALSE(h.State().visible);
    EXPECT_EQ(h.State().holdWarning, overlayText);
    // Consumed before the attempt: not retried in this game.
    h.window->failHold = false;
    h.TakeCalls();
    h.Pass();
    EXPECT_THAT(h.TakeCalls(), IsEmpty());
  }
  {
    SCOPED_TRACE("sidebar");
    Harness h;
    h.current = Snap("ChampSelect");
    h.c->EnsureWindow();
    h.window->failSidebar = true;
    h.Pass(RoomyClient());
    EXPECT_FALSE(h.State().visible);
    EXPECT_EQ(h.State().mode, "hidden");
    EXPECT_EQ(h.State().warning, overlayText);
    // The next pass tries again.
    h.window->failSidebar = false;
    h.Pass(RoomyClient());
    EXPECT_TRUE(h.State().visible);
    EXPECT_EQ(h.State().warning, overlayText);  // only a shortcut registration clears it
  }
}

TEST(OverlayControllerTest, WindowWithoutAbilitiesStillOpensByHand) {
  auto plain = std::make_shared<platform::fake::PlainOverlayWindow>();
  OverlayControllerOptions o;
  o.state.previewEnabled = true;
  o.state.sidebarEnabled = true;
  o.state.sidebarWidth = 320;
  core::Snapshot current = Snap("InProgress");
  o.currentSnapshot = [&] { return current; };
  o.holdDesired = [] { return true; };
  o.create = [&] { return plain; };
  OverlayController c(std::move(o));
  c.FrontendReady();
  EXPECT_FALSE(c.Snapshot().visible);
  c.ReconcileCompanion(current, {}, true, WallTime{} + 1h);
  EXPECT_FALSE(c.Snapshot().visible);
  OverlayState s = c.Toggle();
  EXPECT_EQ(s.mode, "persistent");
  EXPECT_TRUE(s.visible);
  EXPECT_THAT(plain->calls, ElementsAre("SetAlwaysOnTop", "Show"));
}

TEST(OverlayControllerTest, DiagnosticsReportPassInputs) {
  Harness h;
  h.current = Snap("InProgress", 42, 3);
  h.Pass(RoomyClient());
  CompanionDiagnostics d = h.c->Diagnostics();
  EXPECT_EQ(d.phase, "InProgress");
  EXPECT_EQ(d.participants, 3);
  EXPECT_TRUE(d.frontendReady);
  EXPECT_TRUE(d.windowCreated);
  EXPECT_TRUE(d.clientActive);
  EXPECT_TRUE(d.lastGameForeground);
  EXPECT_EQ(d.foregroundCheckedAt, h.clock->Now());
  EXPECT_EQ(d.overlay, h.State());
  json::Out o = ToJson(d);
  EXPECT_EQ(o.begin().key(), "phase");
  EXPECT_EQ(o["foregroundCheckedAt"], "2026-01-01T00:00:00Z");
}

}  // namespace
}  // namespace mq::app
