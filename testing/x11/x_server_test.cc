#include "testing/x11/x_server.h"

#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace mq::testing {
namespace {

// Entries in cmdline end in NUL, so reading up to the first one returns argv[0] whole, spaces
// included. Empty when the process is gone.
std::string Argv0(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
  std::string first;
  std::getline(in, first, '\0');
  return first;
}

TEST(XServer, StartsWithWindowManagerAndReapsEverything) {
  // Declared outside the block so that the pid outlives the XServer, whose destructor runs at the
  // closing brace.
  pid_t xvfb = -1;
  {
    auto x = XServer::Start();
    ASSERT_TRUE(x.ok()) << x.error().Text();
    EXPECT_EQ((*x)->display().front(), ':');
    Result<std::string> out = (*x)->RunToEnd({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"});
    ASSERT_TRUE(out.ok()) << out.error().Text();
    EXPECT_NE(out->find("window id"), std::string::npos) << *out;
    xvfb = (*x)->serverPid();
    ASSERT_GT(xvfb, 0);
    EXPECT_EQ(::kill(xvfb, 0), 0);
  }
  // Stopped and reaped: the pid no longer names a process (not even a zombie of ours).
  EXPECT_NE(::kill(xvfb, 0), 0);
  // waitpid would give 0 for a child still running and the pid for a zombie; -1 means there is no
  // such child left to wait for.
  EXPECT_EQ(::waitpid(xvfb, nullptr, WNOHANG), -1);
}

TEST(XServer, StandInWindowRunsUnderChosenImageAndLogsInput) {
  auto x = XServer::Start();
  ASSERT_TRUE(x.ok()) << x.error().Text();
  XServer& xs = **x;
  const std::string image = R"(C:\Riot Games\League of Legends\LeagueClientUx.exe)";
  StandInOptions o;
  o.title = "client";
  o.position = std::make_pair(100, 80);
  o.argv0 = image;
  auto s = xs.StartStandIn(o);
  ASSERT_TRUE(s.ok()) << s.error().Text();
  EXPECT_EQ(Argv0(s->process.pid()), image);

  std::optional<WindowInfo> info = xs.Window(s->window);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->title, "client");
  EXPECT_EQ(info->pid, s->process.pid());
  EXPECT_EQ(info->geometry.width, 800);
  EXPECT_EQ(info->geometry.height, 600);
  EXPECT_TRUE(info->viewable);
  // openbox framed it: the frame is larger than the window and holds it.
  EXPECT_GT(info->frame.height, info->geometry.height);
  EXPECT_LE(info->frame.x, info->geometry.x);
  EXPECT_EQ(xs.WaitForWindow("client"), s->window);

  const std::string id = std::to_string(s->window);
  // With --window the coordinates count from the window's own corner, not the root's, so 30 40
  // must come back unchanged in the log.
  ASSERT_TRUE(xs.RunToEnd({"xdotool", "mousemove", "--window", id, "30", "40", "click", "1"}).ok());
  ASSERT_TRUE(xs.RunToEnd({"xdotool", "windowactivate", "--sync", id}).ok());
  ASSERT_TRUE(xs.RunToEnd({"xdotool", "key", "--window", id, "a"}).ok());
  EXPECT_TRUE(XServer::WaitFor([&] { return s->Lines().size() >= 3; }));
  std::vector<std::string> lines = s->Lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "click 30 40 1");
  EXPECT_EQ(lines[1], "key 38");  // "a" on the server's default evdev keymap
  EXPECT_EQ(lines[2], "release 38");

  std::filesystem::path shot = std::filesystem::current_path() / "x_server_standin.png";
  ASSERT_TRUE(xs.Screenshot(shot).ok());
  EXPECT_GT(std::filesystem::file_size(shot), 0u);
}

TEST(XServer, DialogIsTransientForItsWindow) {
  auto x = XServer::Start();
  ASSERT_TRUE(x.ok()) << x.error().Text();
  StandInOptions o;
  o.title = "owner";
  o.dialog = true;
  auto s = (*x)->StartStandIn(o);
  ASSERT_TRUE(s.ok()) << s.error().Text();
  uint32_t d = (*x)->WaitForWindow("owner dialog", s->process.pid());
  ASSERT_NE(d, 0u);
  Result<std::string> out =
      (*x)->RunToEnd({"xprop", "-id", std::to_string(d), "WM_TRANSIENT_FOR"});
  ASSERT_TRUE(out.ok());
  std::ostringstream hex;
  // xprop prints window ids in hexadecimal, so the decimal id would not be found in its output.
  hex << std::hex << s->window;
  EXPECT_NE(out->find(hex.str()), std::string::npos) << *out;
}

}  // namespace
}  // namespace mq::testing
