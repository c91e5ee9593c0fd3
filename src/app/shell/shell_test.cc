// The program itself, started as a player would, on a display of its own (Xvfb + openbox) with
// a session bus of its own: the smoke-test mode, the start-up errors, single instance, the
// close button, quitting, the main window's geometry across a restart, and the tray as a tray
// host sees it.
#include <fcntl.h>
#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "settings/settings.h"
#include "testing/x11/x_server.h"

namespace {

namespace fs = std::filesystem;
using mq::testing::Child;
using mq::testing::ReadAll;
using mq::testing::RunOptions;
using mq::testing::XServer;
using namespace std::chrono_literals;

// The monotonic clock in milliseconds, the one the program's event log is stamped with.
int64_t monotonicMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The threads of a process that run at a real-time policy (round-robin or first-in-first-out),
// as "name (tid)", read from the policy field of /proc/<pid>/task/<tid>/stat.
std::vector<std::string> realTimeThreads(pid_t pid) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    const std::string stat = ReadAll(task.path() / "stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    // After the name come the state (field 3) ... the policy (field 41).
    for (int i = 3; i <= 41 && fields >> field; ++i) {
    }
    if (field == "1" || field == "2") {
      const size_t open = stat.find('(');
      out.push_back(stat.substr(open + 1, close - open - 1) + " (" +
                    task.path().filename().string() + ")");
    }
  }
  return out;
}

// The tray host's side of the StatusNotifier protocol, just enough for an indicator to
// register: the watcher's name on the test's bus, its registration method and properties.
// Everything it serves runs on a thread of its own; the test reads the item and its menu
// through a connection of its own.
class TrayWatcher {
 public:
  explicit TrayWatcher(const std::string& address) {
    thread_ = std::thread([this, address] { run(address); });
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return ready_; });
  }
  ~TrayWatcher() {
    g_main_loop_quit(loop_);
    thread_.join();
  }
  bool owned() {
    std::lock_guard lk(mu_);
    return owned_;
  }
  // The registered item: its bus name and object path, empty until one registered.
  std::pair<std::string, std::string> item() {
    std::lock_guard lk(mu_);
    return item_;
  }

 private:
  void run(const std::string& address) {
    GMainContext* ctx = g_main_context_new();
    g_main_context_push_thread_default(ctx);
    loop_ = g_main_loop_new(ctx, FALSE);
    GDBusConnection* c = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.kde.StatusNotifierWatcher'>"
        "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
        "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
        "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
        "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
        "<property name='ProtocolVersion' type='i' access='read'/>"
        "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
        "<signal name='StatusNotifierHostRegistered'/>"
        "</interface></node>",
        nullptr);
    static const GDBusInterfaceVTable vtable = {
        +[](GDBusConnection*, const char* sender, const char*, const char*, const char* method,
            GVariant* params, GDBusMethodInvocation* call, gpointer self) {
          if (std::string(method) == "RegisterStatusNotifierItem") {
            const char* arg = nullptr;
            g_variant_get(params, "(&s)", &arg);
            // An object path on the caller's name, or a bus name with the usual path.
            auto* w = static_cast<TrayWatcher*>(self);
            std::lock_guard lk(w->mu_);
            w->item_ = arg[0] == '/'
                           ? std::pair<std::string, std::string>{sender, arg}
                           : std::pair<std::string, std::string>{arg, "/StatusNotifierItem"};
          }
          g_dbus_method_invocation_return_value(call, nullptr);
        },
        +[](GDBusConnection*, const char*, const char*, const char*, const char* property, GError**,
            gpointer self) -> GVariant* {
          const std::string p = property;
          if (p == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
          if (p == "ProtocolVersion") return g_variant_new_int32(0);
          return g_variant_new_strv(nullptr, 0);
        },
        nullptr,
        {}};
    if (c) {
      g_dbus_connection_register_object(c, "/StatusNotifierWatcher", node->interfaces[0], &vtable,
                                        this, nullptr, nullptr);
      g_bus_own_name_on_connection(
          c, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
          +[](GDBusConnection*, const char*, gpointer self) {
            auto* w = static_cast<TrayWatcher*>(self);
            std::lock_guard lk(w->mu_);
            w->owned_ = true;
          },
          nullptr, this, nullptr);
    }
    {
      std::lock_guard lk(mu_);
      ready_ = true;
    }
    cv_.notify_all();
    g_main_loop_run(loop_);
    if (c) g_object_unref(c);
    g_dbus_node_info_unref(node);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
  }

  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  std::mutex mu_;
  std::condition_variable cv_;
  bool ready_ = false;
  bool owned_ = false;
  std::pair<std::string, std::string> item_;
};

// One entry of an exported menu's top level.
struct MenuEntry {
  int id = 0;
  std::string label;
  bool visible = true;
};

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
    fs::create_directories(fs::path(MQ_BUILD_DIR) / "screens");
    // A session bus of this test's own, shared by every launch in it (single instance).
    auto bus = x_->Run({"dbus-daemon", "--session", "--nofork", "--print-address=1"},
                       RunOptions{.output = dir_ / "bus.txt"});
    ASSERT_TRUE(bus.ok());
    bus_ = std::move(*bus);
    ASSERT_TRUE(XServer::WaitFor(
        [&] { return ReadAll(dir_ / "bus.txt").find('\n') != std::string::npos; }));
    std::string address = ReadAll(dir_ / "bus.txt");
    address = address.substr(0, address.find('\n'));
    busAddress_ = address;
    env_ = {"DBUS_SESSION_BUS_ADDRESS=" + address,
            "XDG_CONFIG_HOME=" + (dir_ / "config").string(),
            "WEBKIT_DISABLE_COMPOSITING_MODE=1",
            "WEBKIT_DISABLE_DMABUF_RENDERER=1",
            "LIBGL_ALWAYS_SOFTWARE=1",
            "NO_AT_BRIDGE=1"};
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

  // A connection of the test's own to its bus (null when it cannot connect).
  GDBusConnection* Bus() {
    if (!client_) {
      client_ = g_dbus_connection_new_for_address_sync(
          busAddress_.c_str(),
          GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                               G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
    }
    return client_;
  }
  void TearDown() override {
    if (client_) g_object_unref(client_);
  }
  // A method call's reply (null on failure, with the error added to the test's failures).
  GVariant* CallOn(const std::string& name, const std::string& path, const char* iface,
                   const char* method, GVariant* args, const char* replyType) {
    GError* err = nullptr;
    GVariant* r = g_dbus_connection_call_sync(Bus(), name.c_str(), path.c_str(), iface, method,
                                              args, G_VARIANT_TYPE(replyType),
                                              G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
    if (err) {
      ADD_FAILURE() << method << ": " << err->message;
      g_error_free(err);
    }
    return r;
  }
  // A string or object-path property of the tray item.
  std::string ItemProperty(const std::pair<std::string, std::string>& item, const char* name) {
    GVariant* r = CallOn(item.first, item.second, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), "(v)");
    if (!r) return "";
    GVariant* v = nullptr;
    g_variant_get(r, "(v)", &v);
    std::string out = g_variant_get_string(v, nullptr);
    g_variant_unref(v);
    g_variant_unref(r);
    return out;
  }
  // The top level of the menu exported at `path`, as com.canonical.dbusmenu lays it out.
  std::vector<MenuEntry> Menu(const std::string& name, const std::string& path) {
    std::vector<MenuEntry> out;
    GVariant* r =
        CallOn(name, path, "com.canonical.dbusmenu", "GetLayout",
               g_variant_new("(ii@as)", 0, 1, g_variant_new_strv(nullptr, 0)), "(u(ia{sv}av))");
    if (!r) return out;
    GVariant* layout = g_variant_get_child_value(r, 1);
    GVariant* children = g_variant_get_child_value(layout, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* child = g_variant_get_variant(boxed);
      MenuEntry e;
      GVariant* props = nullptr;
      g_variant_get(child, "(i@a{sv}av)", &e.id, &props, nullptr);
      const char* label = nullptr;
      if (g_variant_lookup(props, "label", "&s", &label)) e.label = label;
      gboolean visible = TRUE;
      if (g_variant_lookup(props, "visible", "b", &visible)) e.visible = visible;
      out.push_back(e);
      g_variant_unref(props);
      g_variant_unref(child);
      g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(layout);
    g_variant_unref(r);
    return out;
  }
  // What a tray host sends when the user picks a menu item.
  void Click(const std::string& name, const std::string& path, int id) {
    GVariant* r = CallOn(name, path, "com.canonical.dbusmenu", "Event",
                         g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), "()");
    if (r) g_variant_unref(r);
  }

  static XServer* x_;
  fs::path dir_;
  std::string busAddress_;
  GDBusConnection* client_ = nullptr;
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

  // The saved (default) place is applied once the start has finished; the user moves it later.
  ASSERT_TRUE(XServer::WaitFor([&] {
    auto w = x_->Window(main);
    return w && w->frame.x == 0 && w->frame.y == 0;
  }));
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
  // It leaves cleanly: nothing on its standard error, GLib's complaints included.
  EXPECT_EQ(ReadAll(dir_ / "second.log"), "");

  // Quitting saves the settings with the moved window, writes the history cache and ends
  // every task: the process exits by itself with status 0.
  first.Signal(SIGTERM);
  EXPECT_EQ(ExitCode(first.Wait(20s)), 0) << ReadAll(dir_ / "first.log");
  EXPECT_THAT(ReadAll(dir_ / "first.log"), ::testing::Not(::testing::HasSubstr("D-Bus")));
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

// The program against the simulated client through a whole round, with a stand-in client
// window to dock beside and a stand-in game window in the foreground during the game.
TEST_F(ProgramTest, SimulatedRoundDocksPreviewsHoldsAndToggles) {
  const fs::path screens = fs::path(MQ_BUILD_DIR) / "screens";
  const fs::path commands = dir_ / "commands";
  ASSERT_EQ(::mkfifo(commands.c_str(), 0600), 0);
  const int fifo = ::open(commands.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fifo, 0);
  auto say = [&](const std::string& line) {
    const std::string l = line + "\n";
    ASSERT_EQ(::write(fifo, l.data(), l.size()), static_cast<ssize_t>(l.size()));
  };
  auto sim =
      x_->Run({"sh", "-c",
               std::string("exec \"") + MQ_SIMCLIENT +
                   "\" --scenario idle --regional-suffix .regional.test < " + commands.string()},
              RunOptions{.output = dir_ / "sim.txt"});
  ASSERT_TRUE(sim.ok());
  std::string printed;
  ASSERT_TRUE(XServer::WaitFor([&] {
    printed = ReadAll(dir_ / "sim.txt");
    return printed.find("regional-connect ") != std::string::npos &&
           printed.find('\n', printed.find("regional-connect ")) != std::string::npos;
  }));
  // Lines "key value..."; `count` values, separated by one space.
  auto field = [&](const std::string& key, int count = 1) {
    std::istringstream in(printed);
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream words(line);
      std::string first, word, out;
      words >> first;
      if (first != key) continue;
      for (int i = 0; i < count && words >> word; ++i) out += (i ? " " : "") + word;
      return out;
    }
    ADD_FAILURE() << "simclient printed no " << key;
    return std::string();
  };
  const fs::path events = dir_ / "events.txt";
  Child app = Start(
      {"MARROWQUILL_LOCKFILE=" + field("lockfile"), "MARROWQUILL_DEV_TRUST_ROOT=" + field("root"),
       "MARROWQUILL_DEV_REGIONAL_SUFFIX=.regional.test",
       "MARROWQUILL_DEV_REGIONAL_CONNECT=" + field("regional-connect", 4),
       "MARROWQUILL_DEV_HOLD_INJECTED=1", "MARROWQUILL_DEV_EVENT_LOG=" + events.string()},
      "simulated.log");
  ASSERT_TRUE(XServer::WaitFor([&] { return MainWindow(app.pid()) != 0; }, 30s));
  // The start has finished once the shortcut is registered and saved.
  ASSERT_TRUE(XServer::WaitFor(
      [&] { return fs::exists(dir_ / "config" / "MarrowQuill" / "settings.json"); }, 20s));

  auto client =
      x_->StartStandIn({.title = "League of Legends",
                        .width = 1200,
                        .height = 700,
                        .position = std::make_pair(100, 100),
                        .argv0 = R"(C:\Riot Games\League of Legends\LeagueClientUx.exe)"});
  ASSERT_TRUE(client.ok());
  ASSERT_TRUE(x_->RunToEnd({"xdotool", "windowactivate", std::to_string(client->window)}).ok());

  // The overlay window, when the window system shows it.
  auto overlay = [&]() -> std::optional<mq::testing::WindowInfo> {
    auto ids = x_->RunToEnd({"xdotool", "search", "--all", "--onlyvisible", "--pid",
                             std::to_string(app.pid()), "--name", "游戏助手"});
    if (!ids.ok() || ids->empty()) return std::nullopt;
    auto w = x_->Window(static_cast<uint32_t>(std::stoul(*ids)));
    // Parked in a game (mapped off the screen, its page painted) it is out of sight.
    if (w && w->geometry.x + w->geometry.width <= 0 && w->geometry.y + w->geometry.height <= 0) {
      return std::nullopt;
    }
    return w;
  };

  // Champ select: the sidebar docks beside the client window, 6 px from its right edge.
  say("step");  // matchmaking
  say("step");  // ready check
  say("accept");
  say("step");  // champ select
  const auto clientFrame = x_->Window(client->window)->frame;
  ASSERT_TRUE(XServer::WaitFor(
      [&] {
        auto o = overlay();
        return o && o->frame.x == clientFrame.x + clientFrame.width + 6;
      },
      30s))
      << "client at " << clientFrame.x << "," << clientFrame.y << " " << clientFrame.width << "x"
      << clientFrame.height << "; sidebar at "
      << (overlay()
              ? std::to_string(overlay()->frame.x) + "," + std::to_string(overlay()->frame.y) +
                    " " + std::to_string(overlay()->frame.width) + "x" +
                    std::to_string(overlay()->frame.height)
              : std::string("nowhere"));
  EXPECT_EQ(overlay()->frame.y, clientFrame.y);
  EXPECT_EQ(overlay()->frame.height, clientFrame.height);
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(x_->Screenshot(screens / "sidebar-champ-select.png").ok());
  // WebKit asks for real-time threads wherever it may (here, as root, it would get them); the
  // program keeps every one of its threads at the ordinary policy.
  EXPECT_THAT(realTimeThreads(app.pid()), ::testing::IsEmpty());

  // Game start with the game in the foreground: the preview shows, then hides after 6 s.
  say("step");  // champions picked
  // The game's window opens as the game starts and takes the foreground, as the game does. It
  // is opened just before the step so that the preview's start does not race the window
  // manager's focus change: the preview rightly hides the moment the game is not in front.
  // The sidebar may still be up then: the game-start pass takes the same window from the
  // sidebar straight into the preview.
  auto game =
      x_->StartStandIn({.title = "Game",
                        .width = 1600,
                        .height = 900,
                        .position = std::make_pair(0, 0),
                        .argv0 = R"(C:\Riot Games\League of Legends\Game\League of Legends.exe)"});
  ASSERT_TRUE(game.ok());
  ASSERT_TRUE(x_->RunToEnd({"xdotool", "windowactivate", std::to_string(game->window)}).ok());
  ASSERT_TRUE(XServer::WaitFor([&] { return x_->ActiveWindow() == game->window; }));
  say("step");  // game start
  // The game keeps the foreground (a page or the window manager may take it for a moment on
  // a loaded machine; the player would click back into the game).
  auto gameInFront = [&] {
    if (x_->ActiveWindow() != game->window) {
      (void)x_->RunToEnd({"xdotool", "windowactivate", std::to_string(game->window)});
    }
  };
  auto phases = [&] {
    std::string all = ReadAll(events), out;
    for (const std::string key : {"\"phase\":\"", "\"mode\":\"", "\"holdWarning\":\""}) {
      for (size_t at = all.find(key); at != std::string::npos; at = all.find(key, at + 1)) {
        const size_t from = at + key.size();
        out += all.substr(from, all.find('"', from) - from) + " ";
      }
      out += "| ";
    }
    return out;
  };
  ASSERT_TRUE(XServer::WaitFor(
      [&] {
        gameInFront();
        auto o = overlay();
        return o && o->overrideRedirect;
      },
      30s))
      << "phases: " << phases();
  const auto shownAt = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(x_->Screenshot(screens / "preview-game-start.png").ok());
  ASSERT_TRUE(XServer::WaitFor([&] { return !overlay(); }, 15s));
  EXPECT_GE(std::chrono::steady_clock::now() - shownAt, 5s);

  // In game: the hold key shows the quick look while it is held, from the game's first press.
  say("step");  // in progress
  std::this_thread::sleep_for(2s);
  gameInFront();
  ASSERT_TRUE(x_->RunToEnd({"xdotool", "keydown", "grave"}).ok());
  const int64_t pressed = monotonicMs();
  EXPECT_TRUE(XServer::WaitFor([&] { return overlay().has_value(); }, 10s));
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(x_->Screenshot(screens / "hold-in-game.png").ok());
  ASSERT_TRUE(x_->RunToEnd({"xdotool", "keyup", "grave"}).ok());
  const int64_t released = monotonicMs();
  EXPECT_TRUE(XServer::WaitFor([&] { return !overlay(); }, 10s));

  // The global shortcut opens and closes the overlay by hand.
  ASSERT_TRUE(x_->RunToEnd({"xdotool", "key", "ctrl+shift+p"}).ok());
  EXPECT_TRUE(XServer::WaitFor(
      [&] {
        auto o = overlay();
        return o && !o->overrideRedirect;
      },
      10s));
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(x_->Screenshot(screens / "shortcut-open.png").ok());
  ASSERT_TRUE(x_->RunToEnd({"xdotool", "key", "ctrl+shift+p"}).ok());
  EXPECT_TRUE(XServer::WaitFor([&] { return !overlay(); }, 10s));

  app.Signal(SIGTERM);
  EXPECT_EQ(ExitCode(app.Wait(20s)), 0);
  say("quit");
  ::close(fifo);

  std::error_code copied;
  fs::copy_file(events, screens / "round-events.txt", fs::copy_options::overwrite_existing,
                copied);
  // The page got the snapshots and the overlay states in their publication order. Each line
  // carries the program's own time; the overlay's placements are logged beside the events.
  std::istringstream lines(ReadAll(events));
  std::string line;
  int64_t generation = -1, revision = -1;
  std::set<std::string> names;
  struct Placed {
    int64_t at;
    std::string mode;
    bool late;
  };
  std::vector<Placed> placed;
  std::vector<std::pair<int64_t, std::string>> modes;  // each overlay event's time and mode
  while (std::getline(lines, line)) {
    std::istringstream head(line);
    int64_t at = 0;
    std::string name;
    head >> at >> name;
    names.insert(name);
    auto number = [&](const std::string& key) -> int64_t {
      const size_t at = line.find("\"" + key + "\":");
      return at == std::string::npos ? -1 : std::stoll(line.substr(at + key.size() + 3));
    };
    auto text = [&](const std::string& key) {
      const size_t at = line.find("\"" + key + "\":\"");
      if (at == std::string::npos) return std::string();
      const size_t from = at + key.size() + 4;
      return line.substr(from, line.find('"', from) - from);
    };
    if (name == "marrowquill:snapshot") {
      EXPECT_GE(number("generation"), generation) << line.substr(0, 200);
      generation = number("generation");
    } else if (name == "marrowquill:overlay") {
      EXPECT_GT(number("revision"), revision);
      revision = number("revision");
      modes.emplace_back(at, text("mode"));
    } else if (name == "overlay-placed") {
      const bool late = line.find("\"late\":true") != std::string::npos;
      placed.push_back({at, text("mode"), late});
      // Placed once the page had drawn that face, or when the wait for it ran out (a page
      // starved of processor time).
      EXPECT_TRUE(late || number("drawn") >= number("face")) << line;
      if (late) std::cout << "placed before the page had drawn: " << line << "\n";
    }
  }
  auto firstPlaced = [&](const std::string& mode, int64_t after) -> const Placed* {
    for (const Placed& p : placed)
      if (p.mode == mode && p.at >= after) return &p;
    return nullptr;
  };
  auto firstModeOtherThan = [&](const std::string& mode, int64_t after) -> int64_t {
    for (const auto& [at, m] : modes)
      if (at >= after && m != mode) return at;
    return -1;
  };
  // The preview: six seconds from the moment it was placed, by the program's clock.
  const Placed* preview = firstPlaced("preview", 0);
  ASSERT_NE(preview, nullptr);
  const int64_t previewEnd = firstModeOtherThan("preview", preview->at);
  // Its end waits for the program's timer, which a sanitised run on two busy cores can fire some
  // hundreds of milliseconds late; a preview held until the next face or the game's end would
  // run far past this bound. The bench holds the 100 ms figure on the plain program.
  EXPECT_GE(previewEnd - preview->at, 5999);
  EXPECT_LE(previewEnd - preview->at, 7000);
  // The game's first hold, from the press (xdotool has returned by then): shown once the page
  // has drawn the hold face, which an idle machine does within a few tens of milliseconds. With
  // four busy loops on the program's two cores the page misses the draw wait (250 ms) and the
  // hold pass can wait behind the UI thread's own drawing: 0.24 to 1.2 s. A hold that waited on
  // an idle dispatch source took several seconds.
  const Placed* hold = firstPlaced("hold", preview->at);
  ASSERT_NE(hold, nullptr);
  EXPECT_LE(hold->at - pressed, 2000) << "pressed at " << pressed << "; the log:\n" << [&] {
    std::istringstream all(ReadAll(events));
    std::string out, l;
    while (std::getline(all, l)) {
      if (l.find("overlay") != std::string::npos || l.find("hold-pass") != std::string::npos)
        out += l.substr(0, 160) + "\n";
    }
    return out;
  }();
  const int64_t holdEnd = firstModeOtherThan("hold", hold->at);
  // Hidden at the release, not at some later timer (the bench's figure is within 100 ms; a
  // sanitised run under load has taken 110).
  EXPECT_LE(holdEnd - released, 1000);
  std::cout << "preview " << previewEnd - preview->at << " ms; hold shown " << hold->at - pressed
            << " ms after the press" << (hold->late ? " (late draw)" : "") << ", hidden "
            << holdEnd - released << " ms after the release\n";
  EXPECT_TRUE(names.count("marrowquill:snapshot"));
  EXPECT_TRUE(names.count("marrowquill:overlay"));
  EXPECT_TRUE(names.count("marrowquill:auto-accept"));
  EXPECT_TRUE(names.count("marrowquill:post-game"));
}

}  // namespace

namespace {

// Without a tray host the program runs as ever; once a host appears the indicator registers,
// its menu holds the four items with their texts in order (the update item hidden), and the
// host's clicks open the main window and quit.
TEST_F(ProgramTest, TrayRegistersWithAHostLateAndItsMenuWorks) {
  const fs::path settingsFile = dir_ / "config" / "MarrowQuill" / "settings.json";
  Child p = Start({}, "tray.log");
  uint32_t main = 0;
  ASSERT_TRUE(XServer::WaitFor([&] { return (main = MainWindow(p.pid())) != 0; }, 30s))
      << ReadAll(dir_ / "tray.log");
  ASSERT_TRUE(XServer::WaitFor([&] { return fs::exists(settingsFile); }, 20s));  // started

  TrayWatcher host(busAddress_);
  ASSERT_TRUE(XServer::WaitFor([&] { return host.owned(); }));
  std::pair<std::string, std::string> item;
  ASSERT_TRUE(XServer::WaitFor([&] { return !(item = host.item()).first.empty(); }, 20s))
      << "the indicator never registered\n"
      << ReadAll(dir_ / "tray.log");
  EXPECT_EQ(ItemProperty(item, "Title"), "MarrowQuill");
  const std::string menuPath = ItemProperty(item, "Menu");
  ASSERT_FALSE(menuPath.empty());
  std::vector<MenuEntry> menu = Menu(item.first, menuPath);
  std::vector<std::pair<std::string, bool>> shown;
  for (const MenuEntry& e : menu) shown.emplace_back(e.label, e.visible);
  ASSERT_EQ(shown, (std::vector<std::pair<std::string, bool>>{{"打开 MarrowQuill", true},
                                                              {"发现新版本", false},
                                                              {"显示／收起游戏助手", true},
                                                              {"退出", true}}));

  RequestClose(main);
  ASSERT_TRUE(XServer::WaitFor([&] { return MainWindow(p.pid()) == 0; }));
  Click(item.first, menuPath, menu[0].id);
  EXPECT_TRUE(XServer::WaitFor([&] { return MainWindow(p.pid()) != 0; }));
  Click(item.first, menuPath, menu[3].id);
  EXPECT_EQ(ExitCode(p.Wait(20s)), 0) << ReadAll(dir_ / "tray.log");
}

}  // namespace
