// The X11 platform layer against a real X server (Xvfb) and window manager (openbox), with
// stand-in windows started under the outside programs' image names.
#include <gtest/gtest.h>

#include <mutex>

#include "base/channels.h"
#include "base/context.h"
#include "platform/client_window.h"
#include "platform/linux/proc_processes.h"
#include "platform/linux/x_desktop.h"
#include "platform/linux/x_keyboard.h"
#include "platform/linux/x_window_monitor.h"
#include "testing/x11/x_server.h"

namespace mq::platform::x11 {
namespace {

using namespace std::chrono_literals;
using testing::StandIn;
using testing::StandInOptions;
using testing::XServer;

constexpr char kClientPath[] = R"(C:\Riot Games\League of Legends\LeagueClientUx.exe)";

class X11Test : public ::testing::Test {
 protected:
  // Built in order of need: the server, the connection to it, then the client finder that works
  // through that connection. A failure stops the test before its body runs.
  void SetUp() override {
    auto x = XServer::Start();
    ASSERT_TRUE(x.ok()) << x.error().Text();
    x_ = std::move(*x);
    auto d = XDesktop::Open(x_->display().c_str());
    ASSERT_TRUE(d.ok()) << d.error().Text();
    desktop_ = std::move(*d);
    clients_ = std::make_unique<ClientWindows>(*desktop_, processes_);
  }

  // A failed start is recorded without ending the test and gives an empty StandIn, since a
  // function returning a value cannot use ASSERT.
  StandIn start(const std::string& title, int w, int h, const std::string& argv0,
                bool dialog = false, std::optional<std::pair<int, int>> pos = std::nullopt) {
    StandInOptions o;
    o.title = title;
    o.width = w;
    o.height = h;
    o.argv0 = argv0;
    o.dialog = dialog;
    o.position = pos;
    auto s = x_->StartStandIn(o);
    EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error().Text());
    return s.ok() ? std::move(*s) : StandIn{};
  }

  void xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    auto r = x_->RunToEnd(args);
    ASSERT_TRUE(r.ok()) << r.error().Text();
  }
  // Returns once desktop_ itself reads the window as the foreground, which is the view that the
  // client finder's answers rest on.
  void activate(uint32_t w) {
    xdotool({"windowactivate", "--sync", std::to_string(w)});
    ASSERT_TRUE(XServer::WaitFor([&] { return desktop_->Foreground() == w; }));
  }

  // Destroyed in reverse order, so the client finder goes before the desktop it uses and the
  // connection before the server.
  std::unique_ptr<XServer> x_;
  std::unique_ptr<XDesktop> desktop_;
  linux_procfs::ProcProcessTable processes_;
  std::unique_ptr<ClientWindows> clients_;
};

TEST_F(X11Test, FindsLargerClientAndNeverANarrowOne) {
  // Tall enough to have a fair area (399 by 1000), so the width must be what rules it out.
  StandIn narrow = start("narrow", 399, 1000, kClientPath);
  EXPECT_EQ(clients_->Find(), 0u);
  // At 1600 by 900 this is the largest window of the four; it must lose because of its image name.
  StandIn other = start("other program", 1600, 900, R"(C:\Windows\notepad.exe)");
  StandIn small = start("small", 800, 600, kClientPath);
  StandIn large = start("large", 1280, 720, kClientPath);
  // Two windows qualify, 800 by 600 and 1280 by 720, and the larger must win.
  EXPECT_EQ(clients_->Find(), large.window);
  EXPECT_TRUE(clients_->ClientExecutable(small.window));
  EXPECT_FALSE(clients_->ClientExecutable(other.window));
  EXPECT_EQ(desktop_->ProcessId(large.window), large.process.pid());
}

TEST_F(X11Test, ActiveClientFrameWorkAreaAndScale) {
  StandIn client = start("client", 1280, 720, kClientPath, false, std::make_pair(200, 100));
  activate(client.window);
  // A zero handle means no window is known yet, so Read has to find the client itself.
  ClientFrame f = clients_->Read(0, 0);
  ASSERT_EQ(f.Handle, client.window);
  EXPECT_TRUE(f.Active);
  std::optional<testing::WindowInfo> info = x_->Window(client.window);
  ASSERT_TRUE(info);
  EXPECT_EQ(f.Client, info->frame);  // decorations included
  // The client area alone is 720 high, so a greater height shows that the title bar was counted
  // in.
  EXPECT_GT(f.Client.height, 720);
  EXPECT_EQ(desktop_->WindowRect(client.window), info->geometry);
  // No panel reserves space on this screen, so the work area is the full 1920 by 1080.
  EXPECT_EQ(f.Work, (Rect{0, 0, 1920, 1080}));
  EXPECT_EQ(f.Scale, 1);

  // Xft.dpi sets the scale.
  ASSERT_TRUE(x_->RunToEnd({"xprop", "-root", "-f", "RESOURCE_MANAGER", "8s", "-set",
                            "RESOURCE_MANAGER", "Xft.antialias:\t1\nXft.dpi:\t144\n"})
                  .ok());
  // 144 dots per inch over the base of 96 gives 1.5. The scale is read from the root window again
  // on each query, so the change shows without reopening the desktop. Xft.dpi stands on the second
  // line of the resources, which also tests the search past the first.
  EXPECT_EQ(clients_->Read(f.Handle, 0).Scale, 1.5);
}

TEST_F(X11Test, MinimisedClientKeepsHandleAndIsNotActive) {
  StandIn client = start("client", 1280, 720, kClientPath);
  activate(client.window);
  xdotool({"windowminimize", "--sync", std::to_string(client.window)});
  // Minimising is the window manager's work, so the test waits for the window's published state
  // and not just for the command.
  ASSERT_TRUE(XServer::WaitFor([&] { return desktop_->State(client.window).minimised; }));
  ClientFrame f = clients_->Read(0, 0);  // a fresh enumeration still finds it
  EXPECT_EQ(f.Handle, client.window);
  EXPECT_FALSE(f.Active);
  // The window is unmapped by now, yet State counts a minimised window as visible, as Windows
  // does.
  EXPECT_TRUE(desktop_->State(client.window).visible);

  // Bringing it to the front restores it.
  clients_->Focus(0);
  ASSERT_TRUE(XServer::WaitFor([&] { return desktop_->Foreground() == client.window; }));
  // Polled separately from the foreground, because activity also depends on window state that may
  // settle a moment later.
  EXPECT_TRUE(XServer::WaitFor([&] { return clients_->Read(client.window, 0).Active; }));
  EXPECT_FALSE(desktop_->State(client.window).minimised);
}

TEST_F(X11Test, ClientOnAnotherDesktopIsNotActive) {
  StandIn client = start("client", 1280, 720, kClientPath);
  activate(client.window);
  ASSERT_TRUE(clients_->Read(client.window, 0).Active);
  // Desktops are numbered from 0, so this is the second one, while the first stays current.
  xdotool({"set_desktop_for_window", std::to_string(client.window), "1"});
  ASSERT_TRUE(XServer::WaitFor([&] { return desktop_->State(client.window).cloaked; }));
  ClientFrame f = clients_->Read(client.window, 0);
  // Being on another desktop costs the client its activity but not its handle: the window still
  // exists.
  EXPECT_EQ(f.Handle, client.window);
  EXPECT_FALSE(f.Active);
}

TEST_F(X11Test, ForegroundDecidesActivity) {
  StandIn client = start("client", 1280, 720, kClientPath, /*dialog=*/true);
  // The dialog is a second window of the same process, so it is looked up by title and process id.
  uint32_t dialog = x_->WaitForWindow("client dialog", client.process.pid());
  ASSERT_NE(dialog, 0u);
  StandIn other = start("other", 600, 400, "/usr/bin/xterm");
  StandIn overlay = start("overlay", 400, 700, "/opt/marrowquill/marrowquill");

  activate(other.window);
  // Neither the client nor the overlay is in front here, which is the inactive case the next two
  // are set against.
  EXPECT_FALSE(clients_->Read(client.window, overlay.window).Active);
  activate(overlay.window);
  EXPECT_TRUE(clients_->Read(client.window, overlay.window).Active);
  activate(dialog);  // the client's own dialog: its owner is the client
  // Followed through the dialog's transient-for property, which names the client's window.
  EXPECT_EQ(desktop_->RootOwner(dialog), client.window);
  EXPECT_TRUE(clients_->Read(client.window, overlay.window).Active);

  // Focus does nothing while the overlay is in front, and raises the client otherwise.
  activate(overlay.window);
  clients_->Focus(overlay.window);
  EXPECT_EQ(desktop_->Foreground(), overlay.window);
  activate(other.window);
  clients_->Focus(overlay.window);
  // The window manager may give the focus to the client's dialog instead of its main window, so
  // the owner of the foreground window is compared.
  EXPECT_TRUE(XServer::WaitFor(
      [&] { return desktop_->RootOwner(desktop_->Foreground()) == client.window; }));
}

TEST_F(X11Test, ProcessTableReadsExeAndArgv0) {
  StandIn client = start("client", 800, 600, kClientPath);
  std::vector<std::string> paths = processes_.ImagePaths(client.process.pid());
  // The order is fixed: the executable the kernel started comes first, argv[0] second.
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(BaseName(paths[0]), "mq_standin_window");
  EXPECT_EQ(paths[1], kClientPath);
  // Above 4194304, the largest process id Linux hands out, so neither procfs entry can exist.
  EXPECT_TRUE(processes_.ImagePaths(999999999).empty());
}

// Waits (bounded, real time) for a change signal.
bool Signalled(Signal& s) {
  // The limit turns a signal that fails to come into a false result instead of a test that hangs.
  auto ctx = WithTimeout(Context::Background(), 5s);
  return s.Wait(ctx.ctx).ok();
}

TEST_F(X11Test, MonitorSignalsMovesAndForegroundAndStopsTwice) {
  StandIn client = start("client", 800, 600, kClientPath, false, std::make_pair(100, 100));
  StandIn other = start("other", 300, 300, "/usr/bin/xterm");
  // The monitor is given the display's name and not desktop_'s connection, so its events do not
  // mix with the queries made there.
  std::unique_ptr<XWindowMonitor> m = XWindowMonitor::Start(x_->display().c_str());
  ASSERT_TRUE(m->Listening());
  m->Watch(client.window);

  // Settle: whatever the start-up produced is taken, then each change must signal anew.
  activate(client.window);
  ASSERT_TRUE(Signalled(m->Changes()));
  // One action can raise several signals; emptying them keeps an old one from passing for the move
  // below.
  while (m->Changes().TryTake()) {
  }

  xdotool({"windowmove", "--sync", std::to_string(client.window), "300", "200"});
  EXPECT_TRUE(Signalled(m->Changes())) << "move";
  activate(other.window);
  EXPECT_TRUE(Signalled(m->Changes())) << "foreground";
  xdotool({"windowminimize", "--sync", std::to_string(client.window)});
  EXPECT_TRUE(Signalled(m->Changes())) << "minimise";

  // A move of a window not watched says nothing.
  while (m->Changes().TryTake()) {
  }
  // Zero stands for no window, so from here on a move of the client or the other window should go
  // unreported.
  m->Watch(0);
  xdotool({"windowmove", "--sync", std::to_string(other.window), "700", "500"});
  EXPECT_FALSE(m->Changes().TryTake());

  m->Stop();
  m->Stop();
}

TEST(X11Monitor, StopWhenTheDisplayCannotOpenReturns) {
  // Start hands back a monitor even when there is no display; it says so through Listening, and
  // Watch and Stop must still be callable.
  std::unique_ptr<XWindowMonitor> m = XWindowMonitor::Start(":65000");
  EXPECT_FALSE(m->Listening());
  m->Watch(5);
  m->Stop();
  m->Stop();
}

}  // namespace
}  // namespace mq::platform::x11
