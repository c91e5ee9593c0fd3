/*
 * Checks the choice of client window, the frame read from it and the focus request against
 * in-memory desktop and process fakes. The table tests build fresh fakes for each case, so no
 * window leaks from one case to the next; the other tests share the fixture's fakes and change
 * them step by step, so the order of their statements matters. Window 7 is usually the client and
 * 9 stands for the overlay, which exists only as an id and is never added.
 */
#include "platform/client_window.h"

#include <gtest/gtest.h>

#include "platform/fake/fake_platform.h"

namespace mq::platform {
namespace {

using fake::FakeWindow;

constexpr char kClientPath[] = R"(C:\Riot Games\League of Legends\LeagueClientUx.exe)";
// The scale differs from 1, so a scale that was really read can be told from the fallback.
const Monitor kMonitor{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.25};

class ClientWindowsTest : public ::testing::Test {
 protected:
  // A window of process `pid`; client processes have pid >= 100.
  void Add(WindowId w, int64_t pid, Rect rect, WindowState st = {true, true, false, false}) {
    FakeWindow fw;
    fw.state = st;
    fw.pid = pid;
    fw.rect = rect;
    // The frame is deliberately offset from the rect, so a test can tell which of the two Read
    // reports.
    fw.frame = Rect{rect.x - 1, rect.y - 20, rect.width + 2, rect.height + 21};
    fw.monitor = kMonitor;
    desktop.Add(w, fw);
    processes.Set(pid, {pid >= 100 ? kClientPath : "/usr/bin/xterm"});
  }

  fake::FakeDesktop desktop;
  fake::FakeProcessTable processes;
  // Declared last because it is built from references to the two fakes above.
  ClientWindows clients{desktop, processes};
};

TEST_F(ClientWindowsTest, FindTakesLargestVisibleClientOfMinimumSize) {
  // The third flag marks a window minimised; the second, false in `hidden`, is visibility.
  const WindowState minimised{true, true, true, false};
  const WindowState hidden{true, false, false, false};
  struct Case {
    std::string name;
    std::vector<std::tuple<WindowId, int64_t, Rect, WindowState>> windows;  // frontmost first
    WindowId want;
  };
  const WindowState shown{true, true, false, false};
  const Case cases[] = {
      {"the larger of two",
       {{1, 100, {0, 0, 800, 600}, shown}, {2, 101, {0, 0, 1280, 720}, shown}},
       2},
      {"399 wide never counts", {{1, 100, {0, 0, 399, 1000}, shown}}, 0},
      {"299 high never counts", {{1, 100, {0, 0, 1000, 299}, shown}}, 0},
      {"exactly 400 x 300 counts", {{1, 100, {0, 0, 400, 300}, shown}}, 1},
      {"a larger window of another program does not win",
       {{1, 5, {0, 0, 1920, 1080}, shown}, {2, 100, {0, 0, 800, 600}, shown}},
       2},
      {"hidden windows are skipped", {{1, 100, {0, 0, 1280, 720}, hidden}}, 0},
      {"a lone minimised client is found", {{1, 100, {0, 0, 1280, 720}, minimised}}, 1},
      {"a later full-size client replaces a minimised one",
       {{1, 100, {0, 0, 1280, 720}, minimised}, {2, 101, {0, 0, 400, 300}, shown}},
       2},
      {"a minimised client after a candidate is skipped",
       {{1, 100, {0, 0, 400, 300}, shown}, {2, 101, {0, 0, 1280, 720}, minimised}},
       1},
      {"equal areas keep the first",
       {{1, 100, {0, 0, 800, 600}, shown}, {2, 101, {5, 5, 800, 600}, shown}},
       1},
  };
  for (const Case& c : cases) {
    fake::FakeDesktop d;
    fake::FakeProcessTable p;
    for (const auto& [w, pid, rect, st] : c.windows) {
      // Frame and monitor stay at their defaults, since Find looks only at the state, the window
      // rect and the process.
      FakeWindow fw;
      fw.state = st;
      fw.pid = pid;
      fw.rect = rect;
      d.Add(w, fw);
      p.Set(pid, {pid >= 100 ? kClientPath : "/usr/bin/xterm"});
    }
    EXPECT_EQ(ClientWindows(d, p).Find(), c.want) << c.name;
  }
}

TEST_F(ClientWindowsTest, ReadActiveFrame) {
  Add(7, 100, {100, 50, 1280, 720});
  desktop.SetForeground(7);
  ClientFrame f = clients.Read(0, 0);
  // The rect {100, 50, 1280, 720} became the frame {100 - 1, 50 - 20, 1280 + 2, 720 + 21}, and
  // that is what Read must return.
  EXPECT_EQ(f, (ClientFrame{7, {99, 30, 1282, 741}, kMonitor.work, 1.25, true}));
}

TEST_F(ClientWindowsTest, ReadInactiveKeepsHandle) {
  struct Case {
    std::string name;
    // Applied to a desktop where window 7 is a usable client in front, so each case changes one
    // condition.
    std::function<void(fake::FakeDesktop&)> edit;
    bool active;
  };
  const Case cases[] = {
      {"client in front", [](fake::FakeDesktop&) {}, true},
      {"minimised",
       [](fake::FakeDesktop& d) { d.Update(7, [](FakeWindow& w) { w.state.minimised = true; }); },
       false},
      {"cloaked",
       [](fake::FakeDesktop& d) { d.Update(7, [](FakeWindow& w) { w.state.cloaked = true; }); },
       false},
      {"another program in front", [](fake::FakeDesktop& d) { d.SetForeground(8); }, false},
      {"the overlay in front", [](fake::FakeDesktop& d) { d.SetForeground(9); }, true},
      {"a dialog of the client in front",
       [](fake::FakeDesktop& d) {
         FakeWindow dialog;
         // Ownership is what links the dialog to the client: 10 is neither `own` nor 7, so only
         // its root owner being 7 keeps the client active.
         dialog.owner = 7;
         d.Add(10, dialog);
         d.SetForeground(10);
       },
       true},
      {"no frame",
       [](fake::FakeDesktop& d) { d.Update(7, [](FakeWindow& w) {
                                    w.frame = Rect{0, 0, 0, 0};
                                  }); },
       false},
      {"no monitor",
       [](fake::FakeDesktop& d) { d.Update(7, [](FakeWindow& w) { w.monitor.reset(); }); }, false},
      {"empty work area",
       [](fake::FakeDesktop& d) { d.Update(7, [](FakeWindow& w) { w.monitor->work = Rect{}; }); },
       false},
  };
  for (const Case& c : cases) {
    fake::FakeDesktop d;
    fake::FakeProcessTable p;
    FakeWindow client;
    client.pid = 100;
    client.rect = Rect{100, 50, 1280, 720};
    client.monitor = kMonitor;
    d.Add(7, client);
    FakeWindow other;
    other.pid = 5;
    // Below the minimum size and of another process, so this window can only matter as the
    // foreground one.
    other.rect = Rect{0, 0, 300, 200};
    d.Add(8, other);
    p.Set(100, {kClientPath});
    d.SetForeground(7);
    c.edit(d);
    ClientFrame f = ClientWindows(d, p).Read(7, /*own=*/9);
    EXPECT_EQ(f.Handle, 7u) << c.name;
    EXPECT_EQ(f.Active, c.active) << c.name;
    // Inactive reads keep the scale of 1 set before the first early return.
    EXPECT_GT(f.Scale, 0) << c.name;
  }
}

TEST_F(ClientWindowsTest, ReadZeroOwnMatchesNoForeground) {
  Add(7, 100, {100, 50, 1280, 720});
  desktop.SetForeground(0);
  EXPECT_TRUE(clients.Read(7, 0).Active);
  // Now 0 differs from `own`, and no foreground window has no root owner equal to 7.
  EXPECT_FALSE(clients.Read(7, 9).Active);
}

TEST_F(ClientWindowsTest, CachedHandleIsReusedUntilItGoes) {
  Add(7, 100, {100, 50, 1280, 720});
  desktop.SetForeground(7);
  ASSERT_EQ(clients.Read(0, 0).Handle, 7u);
  // Counted after the first read, which had no hint and had to enumerate.
  int before = desktop.Enumerations();
  EXPECT_EQ(clients.Read(7, 0).Handle, 7u);
  EXPECT_EQ(desktop.Enumerations(), before);  // a valid hint needs no enumeration

  // The window now belongs to another program (its id reused): enumerate afresh.
  Add(8, 101, {0, 0, 800, 600});
  // Pid 5 has no client executable, so window 7 fails both as the hint and as a candidate,
  // although it is larger than 8.
  desktop.Update(7, [](FakeWindow& w) { w.pid = 5; });
  EXPECT_EQ(clients.Read(7, 0).Handle, 8u);
  desktop.Remove(8);
  // Window 7 still exists but is not the client's, so the result is wholly empty, with handle and
  // scale 0.
  EXPECT_EQ(clients.Read(8, 0), ClientFrame{});
}

TEST_F(ClientWindowsTest, ScaleFallsBackToOne) {
  Add(7, 100, {100, 50, 1280, 720});
  desktop.SetForeground(7);
  // Read takes over only a positive scale, so 0 leaves the default in place.
  desktop.Update(7, [](FakeWindow& w) { w.monitor->scale = 0; });
  EXPECT_EQ(clients.Read(7, 0).Scale, 1);
}

TEST_F(ClientWindowsTest, Focus) {
  // Minimised, so Read reports it inactive; Focus needs just the handle and must still act.
  Add(7, 100, {100, 50, 1280, 720}, {true, true, true, false});
  desktop.SetForeground(9);
  clients.Focus(9);  // the user works in the overlay
  EXPECT_TRUE(desktop.Focused().empty());
  desktop.SetForeground(8);
  clients.Focus(9);  // a minimised client is restored and raised
  EXPECT_EQ(desktop.Focused(), std::vector<WindowId>{7});
  clients.Focus(0);
  // With `own` 0 the overlay check cannot stop the call, so a second request is recorded.
  EXPECT_EQ(desktop.Focused(), (std::vector<WindowId>{7, 7}));
  desktop.Remove(7);
  clients.Focus(0);  // no client: nothing
  EXPECT_EQ(desktop.Focused().size(), 2u);
}

}  // namespace
}  // namespace mq::platform
