// The whole program the way a player meets it: started on a display of its own (Xvfb +
// openbox) with a session bus of its own, against the simulated client (driven step by step)
// and a stand-in client window, and used with the mouse and keyboard through xdotool. What the
// main window shows is read from the page dump the shell writes under the developer variable
// MARROWQUILL_DEV_PAGE_DUMP (the visible controls with their places, and the rendered text);
// every stage is also a screenshot in <build>/screens/e2e-*.png, and a screen that is blank or
// shows a failure notice fails the test.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/x11/x_server.h"

namespace {

namespace fs = std::filesystem;
using mq::testing::Child;
using mq::testing::ReadAll;
using mq::testing::RunOptions;
using mq::testing::XServer;
using namespace std::chrono_literals;

// One visible control of a page, as the dump lists it.
struct Control {
  std::string kind;
  std::string name;
  std::string state;
  int x = 0, y = 0, width = 0, height = 0;
};

// Whether a click at the control's middle reaches it.
bool InSight(const Control& c) {
  return c.state.find("offscreen") == std::string::npos &&
         c.state.find("covered") == std::string::npos;
}

// One reading of a page: its controls and its rendered text.
struct Screen {
  std::vector<Control> controls;
  std::string text;

  static Screen Parse(const std::string& dump) {
    Screen s;
    std::istringstream in(dump);
    std::string line;
    while (std::getline(in, line)) {
      if (line == "text") {
        std::ostringstream rest;
        rest << in.rdbuf();
        s.text = rest.str();
        break;
      }
      std::vector<std::string> f;
      std::istringstream fields(line);
      for (std::string v; std::getline(fields, v, '\t');) f.push_back(v);
      if (f.size() < 8 || f[0] != "control") continue;
      s.controls.push_back({f[1], f[2], f[3], std::atoi(f[4].c_str()), std::atoi(f[5].c_str()),
                            std::atoi(f[6].c_str()), std::atoi(f[7].c_str())});
    }
    return s;
  }
  bool Shows(const std::string& words) const { return text.find(words) != std::string::npos; }
  // The first control in sight of `kind` (any kind when empty) whose name contains `name`.
  std::optional<Control> Find(const std::string& kind, const std::string& name) const {
    for (const auto& c : controls) {
      if ((kind.empty() || c.kind == kind) && c.name.find(name) != std::string::npos &&
          InSight(c)) {
        return c;
      }
    }
    return std::nullopt;
  }
  std::string Describe() const {
    std::string out;
    for (const auto& c : controls) out += c.kind + " [" + c.name + "] " + c.state + "\n";
    return out + "--- text ---\n" + text.substr(0, 3000);
  }
};

class ProgramEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    auto x = XServer::Start();
    ASSERT_TRUE(x.ok()) << x.error().Text();
    x_ = std::move(*x);
    dir_ = x_->workDir() / "e2e";
    fs::create_directories(dir_ / "config");
    fs::create_directories(dir_ / "pages");
    fs::create_directories(screens_);
  }
  void TearDown() override {
    if (app_.pid() > 0) app_.Stop();
    if (fifo_ >= 0) {
      Say("quit");
      ::close(fifo_);
    }
    sim_.Stop();
    bus_.Stop();
    standIn_.reset();
    x_.reset();
  }

  void Say(const std::string& line) {
    const std::string l = line + "\n";
    ASSERT_EQ(::write(fifo_, l.data(), l.size()), static_cast<ssize_t>(l.size()));
  }
  // simclient prints "key value..." lines; `count` values of `key`, separated by one space.
  std::string Printed(const std::string& key, int count = 1) {
    std::istringstream in(ReadAll(dir_ / "sim.txt"));
    for (std::string line; std::getline(in, line);) {
      std::istringstream words(line);
      std::string first, word, out;
      words >> first;
      if (first != key) continue;
      for (int i = 0; i < count && words >> word; ++i) out += (i ? " " : "") + word;
      return out;
    }
    return "";
  }

  Screen Main() { return Screen::Parse(ReadAll(dir_ / "pages" / "main.txt")); }
  // Waits until the main page shows `words`.
  ::testing::AssertionResult Shows(const std::string& words,
                                   std::chrono::milliseconds limit = 30s) {
    Screen s;
    if (XServer::WaitFor([&] { return (s = Main()).Shows(words); }, limit)) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "the main window does not show \"" << words << "\":\n"
                                         << s.Describe();
  }
  // Waits for a control and returns it.
  std::optional<Control> Wait(const std::string& kind, const std::string& name,
                              std::chrono::milliseconds limit = 20s) {
    std::optional<Control> c;
    XServer::WaitFor([&] { return (c = Main().Find(kind, name)).has_value(); }, limit);
    EXPECT_TRUE(c) << "no " << kind << " \"" << name << "\" in\n" << Main().Describe();
    return c;
  }

  // The main window's place on the screen (its page starts at its own origin: no frame).
  mq::platform::Rect MainArea() {
    for (uint32_t id : x_->ClientWindows()) {
      auto w = x_->Window(id);
      if (w && w->pid == app_.pid() && w->title == "MarrowQuill" && w->viewable) return w->geometry;
    }
    return {};
  }
  void Xdo(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = x_->RunToEnd(argv);
    ASSERT_TRUE(r.ok()) << r.error().Text();
  }
  void Click(const std::optional<Control>& c) {
    ASSERT_TRUE(c);
    auto area = MainArea();
    Xdo({"mousemove", std::to_string(area.x + c->x + c->width / 2),
         std::to_string(area.y + c->y + c->height / 2), "click", "1"});
  }

  // A screenshot of the whole screen; fails on a blank one or a failure notice on the page.
  void Shot(const std::string& name) {
    std::this_thread::sleep_for(400ms);  // the last change painted
    const fs::path file = screens_ / ("e2e-" + name + ".png");
    ASSERT_TRUE(x_->Screenshot(file).ok());
    auto spread = x_->RunToEnd({"convert", file.string(), "-colorspace", "Gray", "-format",
                                "%[fx:standard_deviation]", "info:"});
    ASSERT_TRUE(spread.ok()) << spread.error().Text();
    EXPECT_GT(std::atof(spread->c_str()), 0.02) << name << " looks blank";
    Screen s = Main();
    EXPECT_FALSE(s.text.empty()) << name << ": the page shows nothing";
    for (const char* failure : {"页面出错", "出现未预期的问题", "Uncaught"}) {
      EXPECT_FALSE(s.Shows(failure)) << name << " shows a failure:\n" << s.Describe();
    }
  }

  const fs::path screens_ = fs::path(MQ_BUILD_DIR) / "screens";
  std::unique_ptr<XServer> x_;
  fs::path dir_;
  Child bus_, sim_, app_;
  std::optional<mq::testing::StandIn> standIn_;
  int fifo_ = -1;
};

TEST_F(ProgramEndToEnd, APlayersSessionLookedAtStageByStage) {
  // A session bus of the test's own.
  auto bus = x_->Run({"dbus-daemon", "--session", "--nofork", "--print-address=1"},
                     RunOptions{.output = dir_ / "bus.txt"});
  ASSERT_TRUE(bus.ok());
  bus_ = std::move(*bus);
  ASSERT_TRUE(
      XServer::WaitFor([&] { return ReadAll(dir_ / "bus.txt").find('\n') != std::string::npos; }));
  std::string busAddress = ReadAll(dir_ / "bus.txt");
  busAddress = busAddress.substr(0, busAddress.find('\n'));

  // The simulated client, stepped by the test; its delays run five times faster.
  const fs::path commands = dir_ / "commands";
  ASSERT_EQ(::mkfifo(commands.c_str(), 0600), 0);
  fifo_ = ::open(commands.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fifo_, 0);
  auto sim = x_->Run(
      {"sh", "-c",
       std::string("exec \"") + MQ_SIMCLIENT +
           "\" --scenario idle --speed 5 --regional-suffix .regional.test < " + commands.string()},
      RunOptions{.output = dir_ / "sim.txt"});
  ASSERT_TRUE(sim.ok());
  sim_ = std::move(*sim);
  ASSERT_TRUE(XServer::WaitFor([&] { return !Printed("account").empty(); }));
  const std::string account = Printed("account");  // "name#tag"
  const std::string accountName = account.substr(0, account.find('#'));

  // The game client's window, where the sidebar docks.
  auto client =
      x_->StartStandIn({.title = "League of Legends",
                        .width = 1000,
                        .height = 700,
                        .position = std::make_pair(0, 200),
                        .argv0 = R"(C:\Riot Games\League of Legends\LeagueClientUx.exe)"});
  ASSERT_TRUE(client.ok());
  standIn_ = std::move(*client);

  auto app = x_->Run(
      {MQ_PROGRAM},
      RunOptions{.output = dir_ / "program.log",
                 .env = {"DBUS_SESSION_BUS_ADDRESS=" + busAddress,
                         "XDG_CONFIG_HOME=" + (dir_ / "config").string(),
                         "WEBKIT_DISABLE_COMPOSITING_MODE=1", "WEBKIT_DISABLE_DMABUF_RENDERER=1",
                         "LIBGL_ALWAYS_SOFTWARE=1", "NO_AT_BRIDGE=1",
                         "MARROWQUILL_LOCKFILE=" + Printed("lockfile"),
                         "MARROWQUILL_DEV_TRUST_ROOT=" + Printed("root"),
                         "MARROWQUILL_DEV_REGIONAL_SUFFIX=.regional.test",
                         "MARROWQUILL_DEV_REGIONAL_CONNECT=" + Printed("regional-connect", 4),
                         "MARROWQUILL_DEV_PAGE_DUMP=" + (dir_ / "pages").string()}});
  ASSERT_TRUE(app.ok());
  app_ = std::move(*app);
  ASSERT_TRUE(XServer::WaitFor([&] { return MainArea().width >= 880; }, 30s))
      << ReadAll(dir_ / "program.log");

  // Home: the user's own history once the client is found.
  ASSERT_TRUE(Shows(accountName, 40s)) << ReadAll(dir_ / "program.log");
  EXPECT_TRUE(Shows("近期表现"));
  EXPECT_TRUE(Shows("单双排"));
  Shot("home");

  uint32_t mainWindow = 0;
  for (uint32_t id : x_->ClientWindows()) {
    auto w = x_->Window(id);
    if (w && w->pid == app_.pid() && w->title == "MarrowQuill") mainWindow = id;
  }
  auto activate = [&](uint32_t window) {
    Xdo({"windowactivate", "--sync", std::to_string(window)});
  };
  // The overlay window while the window system shows it.
  auto overlay = [&]() -> std::optional<mq::testing::WindowInfo> {
    auto ids = x_->RunToEnd({"xdotool", "search", "--all", "--onlyvisible", "--pid",
                             std::to_string(app_.pid()), "--name", "游戏助手"});
    if (!ids.ok() || ids->empty()) return std::nullopt;
    return x_->Window(static_cast<uint32_t>(std::stoul(*ids)));
  };

  // Champ select: the sidebar docks beside the client window with our side in it.
  Say("step");  // matchmaking
  Say("step");  // ready check
  Say("accept");
  Say("step");  // champ select
  activate(standIn_->window);
  const auto clientFrame = x_->Window(standIn_->window)->frame;
  ASSERT_TRUE(XServer::WaitFor(
      [&] {
        auto o = overlay();
        return o && o->frame.x == clientFrame.x + clientFrame.width + 6 &&
               o->frame.y == clientFrame.y;
      },
      30s));
  EXPECT_TRUE(XServer::WaitFor([&] {
    return Screen::Parse(ReadAll(dir_ / "pages" / "overlay.txt")).Shows(accountName);
  })) << Screen::Parse(ReadAll(dir_ / "pages" / "overlay.txt")).Describe();
  Shot("sidebar");

  // The match room in champ select: our side only.
  activate(mainWindow);
  Click(Wait("button", "查看当前对局"));
  ASSERT_TRUE(Shows("选人阶段 · 我方玩家资料"));
  EXPECT_TRUE(Shows(account));
  Shot("champ-select");

  // In game: both sides, ten players each with a rating line, and the premade marks.
  Say("step");  // champions picked
  Say("step");  // game start
  Say("step");  // in progress
  ASSERT_TRUE(Shows("对局进行中 · 查看双方赛前表现"));
  std::set<std::string> rated;
  const std::regex ratedPlayer(R"(([^\s#]+#[A-Z0-9]+)\n[^\n]* · \d/5 · \d+ 场)");
  EXPECT_TRUE(XServer::WaitFor(
      [&] {
        const std::string text = Main().text;
        rated.clear();
        for (std::sregex_iterator m(text.begin(), text.end(), ratedPlayer), end; m != end; ++m) {
          rated.insert((*m)[1]);
        }
        return rated.size() == 10;
      },
      30s))
      << rated.size() << " rated players:\n"
      << Main().Describe();
  EXPECT_TRUE(Shows("同组"));
  Shot("in-game");
  rated.erase(account);
  ASSERT_FALSE(rated.empty());
  const std::string lookedUp = *rated.rbegin();

  // After the game the room turns to the review with the result.
  Say("step");  // waiting for stats
  Say("step");  // pre end of game
  Say("step");  // end of game
  ASSERT_TRUE(Shows("对局结果"));
  EXPECT_TRUE(Shows("计分板") || Shows("胜利") || Shows("失败"));
  Click(Wait("tab", "团队分析"));
  EXPECT_TRUE(XServer::WaitFor([&] {
    auto tab = Main().Find("tab", "团队分析");
    return tab && tab->state.find("selected") != std::string::npos;
  }));
  Shot("review");

  // A player looked up by Riot ID: typed into the search, a tab of their own, a match opened.
  Click(Wait("input", "玩家 ID"));
  Xdo({"type", "--delay", "20", lookedUp});
  Xdo({"key", "Return"});
  ASSERT_TRUE(XServer::WaitFor(
      [&] { return Main().Find("tab", lookedUp.substr(0, lookedUp.find('#'))).has_value(); }, 30s))
      << Main().Describe();
  ASSERT_TRUE(Shows("玩家分析"));
  std::optional<Control> row;
  ASSERT_TRUE(XServer::WaitFor(
      [&] {
        for (const auto& c : Main().controls) {
          if (c.kind == "button" &&
              (c.name.rfind("胜利", 0) == 0 || c.name.rfind("失败", 0) == 0)) {
            row = c;
            return true;
          }
        }
        return false;
      },
      30s))
      << Main().Describe();
  Click(row);
  const std::string rowName = row->name;
  EXPECT_TRUE(XServer::WaitFor([&] {
    for (const auto& c : Main().controls) {
      if (c.name == rowName)
        return c.state.find("on") != std::string::npos ||
               c.state.find("expanded") != std::string::npos;
    }
    return false;
  })) << Main().Describe();
  Shot("player");

  // Automation: auto-accept switched on and saved; the next ready check is accepted by the
  // program (the simulated user does not answer).
  Click(Wait("button", "游戏辅助"));
  Click(Wait("switch", "启用自动接受"));
  Click(Wait("button", "保存"));
  ASSERT_TRUE(Shows("设置已保存并生效"));
  Say("step");  // lobby
  Say("step");  // matchmaking
  Say("step");  // ready check
  EXPECT_TRUE(XServer::WaitFor(
      [&] {
        return ReadAll(dir_ / "sim.txt").find("ready check accept received") != std::string::npos;
      },
      30s))
      << ReadAll(dir_ / "sim.txt");
  Shot("auto-accept");

  // Settings: the panel's game-help tab with the overlay shortcut field and the keys in force.
  Click(Wait("button", "设置"));
  Click(Wait("tab", "游戏辅助"));
  std::optional<Control> shortcut;
  ASSERT_TRUE(XServer::WaitFor([&] {
    for (const auto& c : Main().controls) {
      if (c.kind == "select" && c.state.find("value=Ctrl+Shift+P") != std::string::npos)
        shortcut = c;
    }
    return shortcut.has_value();
  })) << Main().Describe();
  EXPECT_TRUE(Shows("当前生效：~ · Ctrl+Shift+P"));
  // With the keyboard, as a user of the panel would: Tab to the field, Down picks the next
  // key, Tab on to the panel's save button and press it.
  auto tabTo = [&](const std::function<bool(const Control&)>& want) {
    for (int i = 0; i < 40; ++i) {
      for (const auto& c : Main().controls) {
        if (c.state.find("focused") != std::string::npos && want(c)) return true;
      }
      Xdo({"key", "Tab"});
      std::this_thread::sleep_for(250ms);
    }
    return false;
  };
  ASSERT_TRUE(tabTo([](const Control& c) {
    return c.kind == "select" && c.state.find("value=Ctrl+Shift+P") != std::string::npos;
  })) << Main().Describe();
  Xdo({"key", "Down"});
  ASSERT_TRUE(Shows("有未保存的更改"));
  ASSERT_TRUE(tabTo([](const Control& c) { return c.kind == "button" && c.name == "保存"; }))
      << Main().Describe();
  Xdo({"key", "Return"});
  EXPECT_TRUE(Shows("当前生效：~ · Ctrl+Shift+Q"));
  EXPECT_TRUE(XServer::WaitFor([&] {
    return ReadAll(dir_ / "config" / "MarrowQuill" / "settings.json").find("Ctrl+Shift+Q") !=
           std::string::npos;
  }));
  Shot("settings");
  // The grab moved with it: the new keys open the overlay by hand.
  ASSERT_FALSE(overlay().has_value());
  Xdo({"key", "ctrl+shift+q"});
  EXPECT_TRUE(XServer::WaitFor(
      [&] {
        auto o = overlay();
        return o && !o->overrideRedirect;
      },
      10s));

  app_.Signal(SIGTERM);
  EXPECT_TRUE(app_.Wait(20s).has_value());
}

}  // namespace
