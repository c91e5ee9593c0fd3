#include "platform/linux/gtk/native_overlay.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <thread>

#include "app/window_options.h"
#include "apperrors/apperrors.h"
#include "companion/companion.h"
#include "platform/linux/gtk/test_display.h"

// Last: X11's headers define Status, Bool and None as macros, which go again at once.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#undef Status
#undef Bool
#undef None

namespace mq::platform::gtk::test {
namespace {

using ::testing::Contains;

const settings::Rect kSaved{200, 150, 900, 600};

// The companion window as the desktop application makes it, wrapped as the native overlay
// whose restore puts back the saved manual geometry.
struct Companion {
  std::shared_ptr<WebWindow> window;
  std::shared_ptr<NativeOverlay> overlay;
};

// Made once and never destroyed: the shell's teardown ends its window, and nothing of it may
// run after the program's static objects are gone.
Companion& TheCompanion() {
  static Companion& c = *[] {
    Display& d = TheDisplay();
    d.calls.Answer("OverlayStatus", {true, R"({"revision":1,"visible":false,"mode":"hold"})"});
    d.calls.Answer("AuxiliaryReady", {true, ""});
    d.calls.Answer("Snapshot", {true, R"({"connected":false,"stage":"disconnected",)"
                                      R"("generation":1,"participants":[]})"});
    WebWindowOptions o = app::CompanionWindowOptions(/*pinned=*/true);
    auto* made = new Companion;
    Companion& out = *made;
    out.window = d.shell->CreateWindow(o);
    std::weak_ptr<WebWindow> weak = out.window;
    out.overlay = NewNativeOverlay(out.window, {.restore =
                                                    [weak] {
                                                      if (auto w = weak.lock())
                                                        w->SetBounds(kSaved);
                                                    },
                                                .alwaysOnTop = true});
    EXPECT_TRUE(PumpUntil([&] { return d.calls.Saw("AuxiliaryReady"); }));
    return made;
  }();
  return c;
}

std::optional<testing::WindowInfo> Info(uint32_t xid) {
  XFlush(GDK_DISPLAY_XDISPLAY(gdk_display_get_default()));
  return TheDisplay().x->Window(xid);
}

// Whether the window tells the window manager it takes keyboard input (WM_HINTS input).
bool AcceptsInput(uint32_t xid) {
  ::Display* x = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  XSync(x, False);
  XWMHints* hints = XGetWMHints(x, xid);
  bool input = hints == nullptr || !(hints->flags & InputHint) || hints->input;
  if (hints != nullptr) XFree(hints);
  return input;
}

testing::StandIn StartGame(const std::string& title, int w, int h, int x, int y) {
  auto s = TheDisplay().x->StartStandIn(
      {.title = title, .width = w, .height = h, .position = std::pair{x, y}});
  EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error().Text());
  testing::StandIn standIn = std::move(*s);
  uint32_t id = standIn.window;
  EXPECT_TRUE(PumpUntil([&] { return TheDisplay().x->ActiveWindow() == id; }));
  return standIn;
}

bool Clicked(const testing::StandIn& s) {
  auto lines = s.Lines();
  return std::any_of(lines.begin(), lines.end(),
                     [](const std::string& l) { return l.rfind("click", 0) == 0; });
}

TEST(NativeOverlayTest, HoldStandsAboveTheGameWithoutFocusAndLetsClicksThrough) {
  Display& d = TheDisplay();
  Companion& c = TheCompanion();
  testing::StandIn game = StartGame("game", 1600, 900, 100, 80);
  uint32_t xid = XidOf(*c.window);
  ASSERT_NE(xid, 0u);

  ASSERT_TRUE(c.overlay->ShowHold().ok());
  EXPECT_TRUE(c.overlay->Holding());
  auto info = Info(xid);
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->overrideRedirect);
  EXPECT_TRUE(info->viewable);
  // 1920 x 1080 work area at scale 1: 1180 x 640, centred.
  EXPECT_EQ(info->geometry, (settings::Rect{370, 220, 1180, 640}));
  EXPECT_FALSE(AcceptsInput(xid));
  EXPECT_EQ(d.x->ActiveWindow(), game.window);
  EXPECT_FALSE(c.window->IsFocused());

  // A second call changes nothing.
  ASSERT_TRUE(c.overlay->ShowHold().ok());
  EXPECT_EQ(Info(xid)->geometry, (settings::Rect{370, 220, 1180, 640}));

  // A click at the overlay's centre reaches the game below it.
  ASSERT_TRUE(d.x->RunToEnd({"xdotool", "mousemove", "960", "540", "click", "1"}).ok());
  EXPECT_TRUE(PumpUntil([&] { return Clicked(game); }));
  EXPECT_EQ(d.x->ActiveWindow(), game.window);

  // Let the page paint, then keep a picture of the screen and make sure it shows something.
  Pump(1500ms);
  std::string shot = BuildFolder() + "/overlay-hold.png";
  ASSERT_TRUE(d.x->Screenshot(shot).ok());
  auto colours = d.x->RunToEnd({"identify", "-format", "%k", shot});
  ASSERT_TRUE(colours.ok());
  EXPECT_GT(std::stoi(*colours), 8) << shot;

  c.overlay->EndHold();
  EXPECT_FALSE(c.overlay->Holding());
}

TEST(NativeOverlayTest, SidebarSitsAtItsBoundsBesideTheClientKeptAbove) {
  Display& d = TheDisplay();
  Companion& c = TheCompanion();
  testing::StandIn client = StartGame("client", 1280, 720, 100, 50);
  // The companion's placement beside the client's frame on the 1920 x 1080 screen.
  auto frame = Info(client.window)->frame;
  companion::Placement p = companion::Place(frame, {0, 0, 1920, 1080}, 320, 28, 6, false, false);
  ASSERT_FALSE(p.Rail);
  ASSERT_EQ(p.Side, "right");
  settings::Rect bounds = p.Bounds;
  uint32_t xid = XidOf(*c.window);

  ASSERT_TRUE(c.overlay->ShowSidebar(bounds).ok());
  EXPECT_TRUE(PumpUntil([&] {
    auto i = Info(xid);
    return i && i->viewable && i->geometry == bounds;
  })) << "at "
      << Info(xid)->geometry.x << "," << Info(xid)->geometry.y << " " << Info(xid)->geometry.width
      << "x" << Info(xid)->geometry.height;
  auto info = Info(xid);
  EXPECT_FALSE(info->overrideRedirect);
  EXPECT_THAT(info->netState, Contains("_NET_WM_STATE_ABOVE"));
  EXPECT_EQ(d.x->ActiveWindow(), client.window);  // shown without taking the focus
  EXPECT_TRUE(AcceptsInput(xid));                 // yet it can be typed into

  std::string shot = BuildFolder() + "/overlay-sidebar.png";
  Pump(1000ms);
  ASSERT_TRUE(d.x->Screenshot(shot).ok());
  c.window->Hide();
}

TEST(NativeOverlayTest, EndHoldGivesBackANormalFocusableWindowAtSavedGeometry) {
  Display& d = TheDisplay();
  Companion& c = TheCompanion();
  testing::StandIn game = StartGame("game again", 1600, 900, 100, 80);
  uint32_t xid = XidOf(*c.window);
  ASSERT_TRUE(c.overlay->ShowHold().ok());

  // The controller's manual opening from a hold: end it, prepare, pin, show.
  c.overlay->EndHold();
  c.overlay->PrepareManual();
  c.overlay->SetAlwaysOnTop(false);
  c.overlay->Show();
  EXPECT_TRUE(PumpUntil([&] {
    auto i = Info(xid);
    return i && i->viewable && !i->overrideRedirect && i->geometry == kSaved;
  })) << Info(xid)->geometry.x
      << "," << Info(xid)->geometry.y;
  EXPECT_TRUE(AcceptsInput(xid));
  EXPECT_TRUE(c.window->IsResizable());
  EXPECT_THAT(Info(xid)->netState, ::testing::Not(Contains("_NET_WM_STATE_ABOVE")));
  c.window->Focus();
  EXPECT_TRUE(PumpUntil([&] { return d.x->ActiveWindow() == xid; }));
  c.overlay->Hide();
}

TEST(NativeOverlayTest, FailureUndoesTheHoldPresentation) {
  Companion& c = TheCompanion();
  uint32_t xid = XidOf(*c.window);
  std::weak_ptr<WebWindow> weak = c.window;
  // A work area too small for the margin.
  auto cramped = NewNativeOverlay(
      c.window, {.restore =
                     [weak] {
                       if (auto w = weak.lock()) w->SetBounds(kSaved);
                     },
                 .gameMonitor =
                     [] {
                       return std::optional<Monitor>(Monitor{{0, 0, 32, 900}, {0, 0, 32, 900}, 1});
                     }});
  Status st = cramped->ShowHold();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(apperrors::CodeOf(st.error()), "OverlayUnavailable");
  EXPECT_FALSE(cramped->Holding());
  // Back to a normal window: shown by hand it is managed, focusable and at its saved place.
  cramped->PrepareManual();
  cramped->Show();
  EXPECT_TRUE(PumpUntil([&] {
    auto i = Info(xid);
    return i && i->viewable && !i->overrideRedirect && i->geometry == kSaved;
  }));
  EXPECT_TRUE(AcceptsInput(xid));
  cramped->Hide();
}

// The game starts while the sidebar is up: the sidebar is withdrawn and the same window goes
// straight into the hold. The window manager handles a withdrawal in its own time; caught half
// way (its frame hidden, the window still inside it), the hold waits for the manager to let go
// instead of mapping the window where it cannot be seen.
TEST(NativeOverlayTest, HoldStraightAfterTheSidebarWaitsForTheWindowManagerToLetGo) {
  Display& d = TheDisplay();
  Companion& c = TheCompanion();
  testing::StandIn client = StartGame("client before the game", 1280, 720, 100, 50);
  const uint32_t xid = XidOf(*c.window);
  ::Display* x = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  const Window root = DefaultRootWindow(x);
  auto parentOf = [&](Window w) {
    Window r = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(x, w, &r, &parent, &children, &count) == 0) return Window{0};
    if (children != nullptr) XFree(children);
    return parent;
  };
  // WM_STATE's state: 1 normal, 0 withdrawn, -1 none.
  auto wmState = [&] {
    const Atom atom = XInternAtom(x, "WM_STATE", False);
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    XSync(x, False);
    if (XGetWindowProperty(x, xid, atom, 0, 1, False, atom, &type, &format, &items, &after,
                           &data) != Success) {
      return -1L;
    }
    const long state = format == 32 && items > 0 ? reinterpret_cast<long*>(data)[0] : -1L;
    if (data != nullptr) XFree(data);
    return state;
  };
  // From a window the manager is done with (the last test's hide handled), to the sidebar
  // the manager has taken on.
  ASSERT_TRUE(PumpUntil([&] { return parentOf(xid) == root && wmState() <= 0; }));
  ASSERT_TRUE(c.overlay->ShowSidebar({1386, 50, 320, 720}).ok());
  ASSERT_TRUE(PumpUntil([&] {
    auto i = Info(xid);
    return i && i->viewable && parentOf(xid) != root && wmState() == 1;
  }));
  Window frame = xid;
  while (parentOf(frame) != root && parentOf(frame) != 0) frame = parentOf(frame);
  ASSERT_NE(frame, Window{xid});

  const pid_t wm = d.x->windowManagerPid();
  ASSERT_GT(wm, 0);
  ASSERT_EQ(::kill(wm, SIGSTOP), 0);
  struct Resume {
    pid_t pid;
    ~Resume() { ::kill(pid, SIGCONT); }
  } resume{wm};
  c.overlay->Hide();       // the controller leaves the sidebar
  XUnmapWindow(x, frame);  // the manager's first step of the withdrawal; the rest comes later
  XSync(x, False);
  std::thread later([wm] {
    std::this_thread::sleep_for(300ms);
    ::kill(wm, SIGCONT);
  });
  auto shown = c.overlay->ShowHold();
  later.join();
  ASSERT_TRUE(shown.ok());
  auto info = Info(xid);
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->overrideRedirect);
  EXPECT_TRUE(info->viewable);
  EXPECT_EQ(parentOf(xid), root);
  EXPECT_LE(wmState(), 0);
  EXPECT_EQ(info->geometry, (settings::Rect{370, 220, 1180, 640}));
  EXPECT_EQ(d.x->ActiveWindow(), client.window);
  c.overlay->Hide();
}

}  // namespace
}  // namespace mq::platform::gtk::test

namespace mq::platform::gtk::test {
namespace {

// The hold as a game starts: up again at the size it had a game ago, after the view has long
// dropped its picture of the page, while the web process gets no processor time (stopped
// here; on a busy machine it waits for a core). The loop keeps turning meanwhile, and once the
// web process runs again the hold shows the page.
TEST(NativeOverlayTest, HoldShownAgainWhileTheWebProcessWaitsLeavesTheLoopFree) {
  Companion& c = TheCompanion();
  testing::StandIn game = StartGame("game", 1280, 720, 100, 50);
  // A page all white: the window's background is dark.
  ASSERT_EQ(Eval(*c.window,
                 "const cover = document.createElement('div');"
                 "cover.style.cssText = 'position:fixed;inset:0;background:#fff;z-index:99999';"
                 "document.body.append(cover); return true"),
            "true");
  ASSERT_TRUE(c.overlay->ShowHold().ok());
  Pump(500ms);
  c.overlay->EndHold();
  // Some seconds out of sight, the view drops what it holds of the page. A script runs in the
  // page every two seconds meanwhile: left idle that long, WebKit lets the shared script context
  // of this process go, and under the undefined-behaviour checker that teardown is misreported
  // (the library's own objects, checked through this test's copy of inline standard code).
  for (int i = 0; i < 6; i++) {
    Pump(2s);
    ASSERT_EQ(Eval(*c.window, "return 1"), "1");
  }
  const std::vector<pid_t> webs = WebProcessIds();
  ASSERT_EQ(webs.size(), 1u);
  const pid_t web = webs[0];
  ASSERT_EQ(::kill(web, SIGSTOP), 0);
  struct Resume {
    pid_t pid;
    ~Resume() { ::kill(pid, SIGCONT); }
  } resume{web};
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  ASSERT_TRUE(c.overlay->ShowHold().ok());
  auto last = Clock::now();
  Clock::duration longest = last - start;
  PumpUntil(
      [&] {
        const auto now = Clock::now();
        longest = std::max(longest, now - last);
        last = now;
        return now - start > 600ms;
      },
      5s);
  ::kill(web, SIGCONT);
  // The view's own wait would have lasted until the web process ran again (here the 5 s of the
  // pump); a sanitised run on two busy cores can still miss a few hundred milliseconds.
  EXPECT_LT(longest, 1000ms)
      << std::chrono::duration_cast<std::chrono::milliseconds>(longest).count()
      << " ms without a turn of the loop";
  const uint32_t xid = XidOf(*c.window);
  auto white = [&] {
    GdkWindow* w = gdk_x11_window_foreign_new_for_display(gdk_display_get_default(), xid);
    GdkPixbuf* shot = w != nullptr ? gdk_pixbuf_get_from_window(w, 40, 40, 1, 1) : nullptr;
    bool is = false;
    if (shot != nullptr) {
      const guchar* px = gdk_pixbuf_get_pixels(shot);
      is = px[0] > 200 && px[1] > 200 && px[2] > 200;
      g_object_unref(shot);
    }
    if (w != nullptr) g_object_unref(w);
    return is;
  };
  EXPECT_TRUE(PumpUntil(white, 5s));
  c.overlay->EndHold();
}

}  // namespace
}  // namespace mq::platform::gtk::test
