// The program itself, started as a player would, on a display of its own (Xvfb + openbox) with
// a session bus of its own: the smoke-test mode, the start-up errors, single instance, the
// close button, quitting, and the main window's geometry across a restart.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <xcb/xcb.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "base/files.h"
#include "settings/settings.h"
#include "testing/x11/x_server.h"

namespace {

namespace fs = std::filesystem;
using mq::testing::Child;
using mq::testing::RunOptions;
using mq::testing::XServer;
using namespace std::chrono_literals;

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class ProgramTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto x = XServer::Start();
    ASSERT_TRUE(x.ok()) << x.error().Text();
    x_ = std::move(*x).release();
  }
  static void TearDownTestSuite() {
    delete x_;
    x_ = nullptr;
  }

  void SetUp() override {
    ASSERT_NE(x_, nullptr);
    dir_ = x_->workDir() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "config");
    // A session bus of this test's own, shared by every launch in it (single instance).
    auto bus = x_->Run({"dbus-daemon", "--session", "--nofork", "--print-address=1"},
                       RunOptions{.output = dir_ / "bus.txt"});
    ASSERT_TRUE(bus.ok());
    bus_ = std::move(*bus);
    ASSERT_TRUE(XServer::WaitFor([&] { return ReadAll(dir_ / "bus.txt").find('\n') != std::string::npos; }));
    std::string address = ReadAll(dir_ / "bus.txt");
    address = address.substr(0, address.find('\n'));
    env_ = {"DBUS_SESSION_BUS_ADDRESS=" + address, "XDG_CONFIG_HOME=" + (dir_ / "config").string(),
            "WEBKIT_DISABLE_COMPOSITING_MODE=1", "WEBKIT_DISABLE_DMABUF_RENDERER=1",
            "LIBGL_ALWAYS_SOFTWARE=1", "NO_AT_BRIDGE=1"};
  }

  Child Start(std::vector<std::string> extraEnv, const std::string& log) {
    std::vector<std::string> env = env_;
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    auto child = x_->Run({MQ_PROGRAM}, RunOptions{.output = dir_ / log, .env = env});
    EXPECT_TRUE(child.ok());
    return child.ok() ? std::move(*child) : Child();
  }

  // The program's viewable main window (by its title and size), 0 when there is none.
  uint32_t MainWindow(pid_t pid) {
    for (uint32_t id : x_->ClientWindows()) {
      auto w = x_->Window(id);
      if (w && w->pid == pid && w->title == "MarrowQuill" && w->viewable &&
          w->geometry.width >= 880) {
        return id;
      }
    }
    return 0;
  }
  bool AnyViewable(pid_t pid) {
    for (uint32_t id : x_->ClientWindows()) {
      auto w = x_->Window(id);
      if (w && w->pid == pid && w->viewable) return true;
    }
    return false;
  }
  // What the window manager's close button does.
  void RequestClose(uint32_t window) {
    xcb_connection_t* c = x_->connection();
    xcb_intern_atom_reply_t* a =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 17, "_NET_CLOSE_WINDOW"), nullptr);
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = window;
    ev.type = a->atom;
    ev.data.data32[0] = XCB_CURRENT_TIME;
    ev.data.data32[1] = 2;  // from a pager or the user
    free(a);
    xcb_send_event(c, 0, x_->root(),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&ev));
    xcb_flush(c);
  }
  mq::settings::Config Saved(const fs::path& file) {
    auto bytes = mq::ReadRegularFileLimited(file, 1 << 20);
    EXPECT_TRUE(bytes.ok());
    auto c = mq::settings::Decode(bytes.ok() ? *bytes : "");
    EXPECT_TRUE(c.ok());
    return c.ok() ? *c : mq::settings::Config{};
  }
  static int ExitCode(std::optional<int> status) {
    return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
  }

  static XServer* x_;
  fs::path dir_;
  Child bus_;
  std::vector<std::string> env_;
};

XServer* ProgramTest::x_ = nullptr;

TEST_F(ProgramTest, SmokeModeShowsNoWindowSavesInItsFolderAndQuitsAfter35s) {
  const fs::path smoke = dir_ / "smoke";
  fs::create_directories(smoke);
  Child p = Start({"MARROWQUILL_OFFLINE_SMOKE=1", "MARROWQUILL_SMOKE_DIR=" + smoke.string(),
                   "MARROWQUILL_SMOKE_OPEN_OVERLAY=1"},
                  "smoke.log");
  // Hidden the whole time, the overlay made for the smoke test included.
  std::optional<int> status;
  for (int i = 0; i < 50 && !status; ++i) {
    EXPECT_FALSE(AnyViewable(p.pid()));
    status = p.Wait(1s);
  }
  ASSERT_TRUE(status) << "still running after 50 s";
  EXPECT_EQ(ExitCode(status), 0) << ReadAll(dir_ / "smoke.log");
  EXPECT_TRUE(fs::exists(smoke / "settings.json"));
  EXPECT_EQ(Saved(smoke / "settings.json"), mq::settings::Default());
  EXPECT_TRUE(fs::exists(smoke / "history-cache.json"));
  EXPECT_TRUE(fs::is_empty(dir_ / "config"));
}

TEST_F(ProgramTest, SmokeModeWithoutItsFolderEndsWithStatus1AndWritesNothing) {
  Child p = Start({"MARROWQUILL_OFFLINE_SMOKE=1", "MARROWQUILL_SMOKE_DIR="}, "empty.log");
  const std::optional<int> status = p.Wait(15s);
  ASSERT_TRUE(status);
  EXPECT_EQ(ExitCode(status), 1);
  EXPECT_THAT(ReadAll(dir_ / "empty.log"), ::testing::HasSubstr("离线测试必须指定隔离设置目录"));
  EXPECT_TRUE(fs::is_empty(dir_ / "config"));
}

TEST_F(ProgramTest, SecondLaunchCloseQuitAndGeometryAcrossARestart) {
  const fs::path settingsFile = dir_ / "config" / "MarrowQuill" / "settings.json";
  Child first = Start({}, "first.log");
  uint32_t main = 0;
  ASSERT_TRUE(XServer::WaitFor([&] { return (main = MainWindow(first.pid())) != 0; }, 30s))
      << ReadAll(dir_ / "first.log");
  // The first registration saves the settings once the start has finished.
  ASSERT_TRUE(XServer::WaitFor([&] { return fs::exists(settingsFile); }, 20s));
  std::this_thread::sleep_for(1s);  // let the page paint before the screenshot
  ASSERT_TRUE(x_->Screenshot(fs::path(MQ_BUILD_DIR) / "screens" / "main-window.png").ok());

  // Moved by the user: recorded, and saved at the next save.
  ASSERT_TRUE(x_->RunToEnd({"xdotool", "windowmove", std::to_string(main), "210", "130"}).ok());
  ASSERT_TRUE(XServer::WaitFor([&] {
    auto w = x_->Window(main);
    return w && w->frame.x == 210 && w->frame.y == 130;
  }));

  // The close button hides the window; the program lives on.
  RequestClose(main);
  ASSERT_TRUE(XServer::WaitFor([&] { return MainWindow(first.pid()) == 0; }));
  EXPECT_TRUE(first.Running());

  // A second launch shows the running main window and ends with status 0.
  Child second = Start({}, "second.log");
  EXPECT_EQ(ExitCode(second.Wait(20s)), 0) << ReadAll(dir_ / "second.log");
  EXPECT_TRUE(XServer::WaitFor([&] { return MainWindow(first.pid()) != 0; }));

  // Quitting saves the settings with the moved window, writes the history cache and ends
  // every task: the process exits by itself with status 0.
  first.Signal(SIGTERM);
  EXPECT_EQ(ExitCode(first.Wait(20s)), 0) << ReadAll(dir_ / "first.log");
  const mq::settings::Config saved = Saved(settingsFile);
  EXPECT_EQ(saved.main.x, 210);
  EXPECT_EQ(saved.main.y, 130);
  EXPECT_TRUE(fs::exists(settingsFile.parent_path() / "history-cache.json"));

  // The next start puts the main window back there.
  Child again = Start({}, "again.log");
  uint32_t restored = 0;
  ASSERT_TRUE(XServer::WaitFor([&] { return (restored = MainWindow(again.pid())) != 0; }, 30s));
  EXPECT_TRUE(XServer::WaitFor([&] {
    auto w = x_->Window(restored);
    return w && w->frame.x == 210 && w->frame.y == 130;
  }));
  again.Signal(SIGTERM);
  EXPECT_EQ(ExitCode(again.Wait(20s)), 0);
}

}  // namespace
