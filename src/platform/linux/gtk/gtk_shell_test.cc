#include "platform/linux/gtk/gtk_shell.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/window_options.h"
#include "platform/linux/gtk/test_display.h"

namespace mq::platform::gtk::test {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// The program's own main window, so the tests load the page the way the program does.
WebWindowOptions MainOptions() { return app::MainWindowOptions(/*smokeTest=*/false); }

// The bridge test page, made once; the shell owns it (it must go with the shell, before the
// program's static objects).
std::shared_ptr<WebWindow> BridgePage() {
  static std::weak_ptr<WebWindow> made;
  if (auto page = made.lock()) return page;
  WebWindowOptions o = MainOptions();
  o.name = "bridge";
  o.title = "bridge test";
  o.address = "/test-bridge/index.html";
  auto page = TheDisplay().shell->CreateWindow(o);
  EXPECT_TRUE(PumpUntil([&] {
    return Eval(*page, "return document.getElementById('state')?.textContent") == "\"ready\"";
  }));
  made = page;
  return page;
}

// Each test runs in a process of its own, so the environment starts as the runner left it.
TEST(GtkShellTest, WebProcessEnvironmentKeepsTheUsersValuesAndListsOnlyItsOwn) {
  ::setenv("JSC_useDFGJIT", "1", 1);  // the user wants the optimising compiler back
  ::unsetenv("WEBKIT_DISABLE_COMPOSITING_MODE");
  PrepareWebProcessEnvironment();
  PrepareWebProcessEnvironment();  // a second call changes nothing

  EXPECT_STREQ(std::getenv("JSC_useDFGJIT"), "1");
  EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE"), "1");
  std::vector<std::string> set;
  for (const char* name : WebProcessVariablesSet()) set.emplace_back(name);
  EXPECT_THAT(set, ::testing::Contains("WEBKIT_DISABLE_COMPOSITING_MODE").Times(1));
  EXPECT_THAT(set, ::testing::Not(::testing::Contains("JSC_useDFGJIT")));
}

TEST(GtkShellTest, BuiltPageLoadsInBothWindowsOnOneWebProcess) {
  Display& d = TheDisplay();
  d.calls.Answer("Snapshot", {true, R"({"connected":true,"phase":"Lobby","stage":"party",)"
                                    R"("generation":1,"updatedAt":"2026-01-01T00:00:00Z",)"
                                    R"("participants":[],"rosterError":"reply text"})"});
  d.calls.Answer("OverlayStatus", {true, R"({"revision":1,"visible":false,"mode":"hidden"})"});
  d.calls.Answer("AuxiliaryReady", {true, ""});
  auto main = d.shell->CreateWindow(MainOptions());
  ASSERT_TRUE(PumpUntil([&] { return d.calls.Saw("Snapshot"); }));
  // The reply resolved the page's promise and its data reached the screen.
  const char* shown =
      "return document.querySelector('[data-test=roster-error]')?.textContent ?? null";
  EXPECT_TRUE(PumpUntil([&] { return Eval(*main, shown) == "\"reply text\""; }))
      << Eval(*main, shown);
  // A native event reaches the main app's own subscriber.
  d.shell->Emit(
      "marrowquill:snapshot",
      R"({"connected":true,"phase":"Lobby","stage":"party","generation":2,)"
      R"("updatedAt":"2026-01-01T00:00:01Z","participants":[],"rosterError":"event text"})");
  EXPECT_TRUE(PumpUntil([&] { return Eval(*main, shown) == "\"event text\""; }))
      << Eval(*main, shown);
  // A secure origin of its own: module scripts ran, storage works.
  EXPECT_EQ(Eval(*main, "return location.origin"), "\"marrowquill://app\"");
  EXPECT_EQ(Eval(*main, "return window.isSecureContext"), "true");
  EXPECT_EQ(Eval(*main,
                 "localStorage.setItem('marrowquill.theme', 'light'); return "
                 "localStorage.getItem('marrowquill.theme')"),
            "\"light\"");

  WebWindowOptions c = app::CompanionWindowOptions(/*pinned=*/true);
  auto companion = d.shell->CreateWindow(c);
  // Hidden at creation, yet its page loads and reports ready.
  ASSERT_TRUE(
      PumpUntil([&] { return d.calls.Saw("AuxiliaryReady") && d.calls.Saw("OverlayStatus"); }));
  EXPECT_FALSE(companion->IsVisible());
  EXPECT_EQ(Eval(*companion, "return document.querySelector('[data-app=auxiliary]')?.dataset.view"),
            "\"companion\"");
  // The storage is shared between the windows of the origin.
  EXPECT_EQ(Eval(*companion, "return localStorage.getItem('marrowquill.theme')"), "\"light\"");
  EXPECT_EQ(WebProcesses(), 1);
}

TEST(GtkShellTest, CallRepliesResolveAndFailuresCarryTheirCode) {
  TheDisplay().calls.Answer("Fail", {false, R"({"code":"StaleData","message":"native text"})"});
  auto page = BridgePage();
  EXPECT_EQ(Eval(*page, "return await testBridge.call('Echo', 1, 'x', {k: [true]})"),
            R"({"label":"Echo","ok":true,"value":[1,"x",{"k":[true]}]})");
  EXPECT_EQ(Eval(*page, "return await testBridge.call('Fail')"),
            R"({"label":"Fail","ok":false,"code":"StaleData","canceled":false})");
  EXPECT_EQ(Eval(*page, "return await testBridge.call('NoSuchMethod')"),
            R"({"label":"NoSuchMethod","ok":false,"code":"Unexpected","canceled":false})");
  EXPECT_EQ(Eval(*page, "return await testBridge.window('isMaximised')"),
            R"({"label":"window.isMaximised","ok":true,"value":false})");
}

// A call the bridge refuses still settles when its id can be read, and results a page does
// not fetch stop being held once they fill its budget: the calls past it are answered busy.
TEST(GtkShellTest, RefusedCallsAndResultsPastTheBudgetAreAnswered) {
  // A page of its own: this one stops fetching.
  WebWindowOptions o = MainOptions();
  o.name = "budget";
  o.address = "/test-bridge/index.html";
  auto page = TheDisplay().shell->CreateWindow(o);
  ASSERT_TRUE(PumpUntil([&] {
    return Eval(*page, "return document.getElementById('state')?.textContent") == "\"ready\"";
  }));
  EXPECT_EQ(Eval(*page, "return await testBridge.call('Echo', 'x'.repeat(5 << 20))"),
            R"({"label":"Echo","ok":false,"code":"Unexpected","canceled":false})");
  // A page that no longer fetches what waits: twelve results of 3 MiB each.
  EXPECT_EQ(Eval(*page, R"js(
    const seam = window.marrowquill
    window.answers = []
    seam.receive = (m) => {
      const r = typeof m === 'string' ? JSON.parse(m) : m
      if (r.type === 'reply') window.answers.push(r.error?.code ?? 'ok')
    }
    const big = 'y'.repeat(3 << 20)
    for (let i = 0; i < 12; i++) seam.post({ type: 'call', id: 90000 + i, method: 'Echo', args: [big] })
    return true)js"),
            "true");
  // Ten fit in the 32 MiB (each result also waits compressed); the other two are answered.
  EXPECT_TRUE(PumpUntil([&] { return Eval(*page, "return window.answers.length") == "2"; }))
      << Eval(*page, "return window.answers");
  EXPECT_EQ(Eval(*page, "return window.answers"), R"(["ServiceBusy","ServiceBusy"])");
}

TEST(GtkShellTest, CancelReachesTheCallsContext) {
  Display& d = TheDisplay();
  auto page = BridgePage();
  ASSERT_EQ(Eval(*page, "return testBridge.startSlow()"), "true");
  ASSERT_TRUE(PumpUntil([&] { return d.calls.Saw("Slow"); }));
  EXPECT_TRUE(d.calls.SlowEnded().IsNull());
  ASSERT_EQ(Eval(*page, "return testBridge.cancelSlow()"), "true");
  ASSERT_TRUE(PumpUntil([&] { return !d.calls.SlowEnded().IsNull(); }));
  EXPECT_TRUE(Is(d.calls.SlowEnded(), ErrorKind::kCanceled));
  EXPECT_THAT(Eval(*page, "return window.seen.settled.find(s => s.label === 'Slow')"),
              HasSubstr(R"("canceled":true)"));
}

TEST(GtkShellTest, NativeEventsReachSubscribersAsData) {
  Display& d = TheDisplay();
  auto page = BridgePage();
  ASSERT_EQ(Eval(*page, "return testBridge.subscribe('marrowquill:overlay')"), "true");
  // Emitted from another thread, as the forwarders do.
  std::thread([&] {
    d.shell->Emit("marrowquill:overlay",
                  R"({"revision":7,"warning":"</script>'\"); alert(1); //"})");
  }).join();
  ASSERT_TRUE(PumpUntil([&] { return Eval(*page, "return window.seen.events.length") == "1"; }));
  EXPECT_EQ(Eval(*page, "return window.seen.events[0]"),
            R"({"revision":7,"warning":"</script>'\"); alert(1); //"})");
  page->Emit("marrowquill:other", "{}");  // not subscribed: nothing arrives
  d.shell->Emit("marrowquill:overlay", "[1]");
  ASSERT_TRUE(PumpUntil([&] { return Eval(*page, "return window.seen.events.length") == "2"; }));
  EXPECT_EQ(Eval(*page, "return window.seen.events[1]"), "[1]");
  d.shell->Emit("marrowquill:overlay", "{broken");  // the page still hears of it, without data
  ASSERT_TRUE(PumpUntil([&] { return Eval(*page, "return window.seen.events.length") == "3"; }));
  EXPECT_EQ(Eval(*page, "return window.seen.events[2]"), "null");
}

TEST(GtkShellTest, APageThatAppliesSlowlyGetsTheNewestSnapshotOfEachPhaseAndEveryOtherEvent) {
  Display& d = TheDisplay();
  auto page = BridgePage();
  ASSERT_EQ(Eval(*page, "return testBridge.subscribeSlow('marrowquill:snapshot', 150)"), "true");
  ASSERT_EQ(Eval(*page, "return testBridge.subscribe('marrowquill:overlay')"), "true");
  const char* phases[] = {"Lobby",       "Lobby",       "Lobby",       "Lobby",       "Lobby",
                          "Lobby",       "ChampSelect", "ChampSelect", "ChampSelect", "ChampSelect",
                          "ChampSelect", "ChampSelect", "Lobby"};
  auto publish = [&](int n) {
    std::string p = phases[n];
    d.shell->Emit("marrowquill:snapshot",
                  R"({"n":)" + std::to_string(n) + R"(,"phase":")" + p + R"("})", "1:" + p);
    d.shell->Emit("marrowquill:overlay", R"({"revision":)" + std::to_string(n) + "}");
  };
  publish(0);
  Pump(30ms);  // the page is (most likely) applying the first while the rest come
  std::thread([&] {
    for (int n = 1; n < 13; n++) publish(n);
  }).join();
  ASSERT_TRUE(PumpUntil([&] {
    return Eval(*page, "return window.seen.slow.at(-1)?.n") == "12" &&
           Eval(*page, "return window.seen.events.length") == "13";
  }));
  // Every overlay state, in order.
  EXPECT_EQ(Eval(*page, "return window.seen.events.map(e => e.revision).join()"),
            "\"0,1,2,3,4,5,6,7,8,9,10,11,12\"");
  // Of the snapshots, at most the one the page was applying when the rest came, then the newest
  // of each phase: every phase change, in order.
  std::string applied = Eval(*page, "return window.seen.slow.map(s => s.n).join()");
  EXPECT_THAT(applied, ::testing::AnyOf("\"5,11,12\"", "\"0,5,11,12\"")) << applied;
}

TEST(GtkShellTest, APageOutOfSightTakesTheNewestSnapshotOnlyWhenNeeded) {
  Display& d = TheDisplay();
  auto page = BridgePage();
  ASSERT_EQ(Eval(*page, "return testBridge.subscribe('marrowquill:snapshot')"), "true");
  ASSERT_EQ(Eval(*page, "return testBridge.subscribe('marrowquill:overlay')"), "true");
  auto snapshots = [&] {
    return Eval(*page, "return window.seen.events.map(e => e.n ?? 'o').join()");
  };
  auto snapshot = [&](int n) {
    d.shell->Emit("marrowquill:snapshot", R"({"n":)" + std::to_string(n) + "}", "1:InProgress");
  };
  // A focused window counts as in sight: the user is looking at another one.
  WebWindowOptions o = MainOptions();
  o.name = "other";
  auto other = d.shell->CreateWindow(o);
  other->Focus();
  ASSERT_TRUE(PumpUntil([&] { return other->IsFocused() && !page->IsFocused(); }));
  page->SetInSight(false);
  for (int n = 1; n <= 4; n++) snapshot(n);
  Pump(400ms);
  EXPECT_EQ(snapshots(), "\"\"");
  // Nor does it draw or tick: its page counts as hidden.
  ASSERT_TRUE(
      PumpUntil([&] { return Eval(*page, "return document.visibilityState") == "\"hidden\""; }));
  // Anything behind the waiting copy takes it along, in order.
  d.shell->Emit("marrowquill:overlay", R"({"revision":1})");
  ASSERT_TRUE(PumpUntil([&] { return snapshots() == "\"4,o\""; })) << snapshots();
  for (int n = 5; n <= 7; n++) snapshot(n);
  Pump(400ms);
  EXPECT_EQ(snapshots(), "\"4,o\"");
  page->SetInSight(true);
  ASSERT_TRUE(PumpUntil([&] { return snapshots() == "\"4,o,7\""; })) << snapshots();
  EXPECT_TRUE(
      PumpUntil([&] { return Eval(*page, "return document.visibilityState") == "\"visible\""; }));
  snapshot(8);  // in sight: as before
  ASSERT_TRUE(PumpUntil([&] { return snapshots() == "\"4,o,7,8\""; })) << snapshots();
}

TEST(GtkShellTest, AFullStateEventReachesThePageWholeAndAnUnchangedPartStaysTheSameObject) {
  Display& d = TheDisplay();
  auto page = BridgePage();
  ASSERT_EQ(Eval(*page, "return testBridge.subscribe('marrowquill:snapshot')"), "true");
  // Histories large enough to go as parts of their own, one of them past the compressed size.
  auto history = [](char mark, int games) {
    std::string out = "[";
    for (int g = 0; g < games; g++) {
      out += std::string(g ? "," : "") + R"({"gameId":)" + std::to_string(g) + R"(,"note":")" +
             std::string(64, mark) + R"(✓\"")" + "}";
    }
    return out + "]";
  };
  auto snapshot = [&](int n, const std::string& b) {
    return R"({"n":)" + std::to_string(n) + R"(,"participants":[{"key":"a","history":)" +
           history('a', 40) + R"(},{"key":"b","history":)" + b + R"(}],"review":{"games":)" +
           history('r', 600) + "}}";
  };
  const std::string first = snapshot(1, history('b', 40));
  const std::string second = snapshot(2, history('c', 41));
  d.shell->Emit("marrowquill:snapshot", first, "1:ChampSelect");
  ASSERT_TRUE(PumpUntil([&] { return Eval(*page, "return window.seen.events.length") == "1"; }));
  d.shell->Emit("marrowquill:snapshot", second, "1:ChampSelect");
  ASSERT_TRUE(PumpUntil([&] { return Eval(*page, "return window.seen.events.length") == "2"; }));
  auto shown = [&](int i) {
    return nlohmann::json::parse(
        Eval(*page, "return window.seen.events[" + std::to_string(i) + "]"));
  };
  EXPECT_EQ(shown(0), nlohmann::json::parse(first));
  EXPECT_EQ(shown(1), nlohmann::json::parse(second));
  EXPECT_EQ(
      Eval(*page,
           "const [x, y] = window.seen.events;"
           "return [x.participants[0].history === y.participants[0].history,"
           "  x.review === y.review, x.participants[1].history === y.participants[1].history]"),
      "[true,true,false]");
}

TEST(GtkShellTest, ALargeCallResultReachesThePageWhole) {
  auto page = BridgePage();
  // Echo answers with its arguments: a result far over what goes as a script argument.
  EXPECT_EQ(Eval(*page,
                 "const big = 'snapshot ✓ '.repeat(60000);"
                 "const r = await testBridge.call('Echo', big, {n: 3});"
                 "return r.ok && r.value[0] === big && r.value[1].n === 3"),
            "true");
}

// Work handed to the UI thread (the hold and companion passes, the page events) runs while the
// loop is kept busy by drawing, as two pages are at a game's start on a loaded machine.
TEST(GtkShellTest, DispatchedWorkRunsWhileTheLoopIsBusyDrawing) {
  Display& d = TheDisplay();
  // A source that is always ready at the redraw priority: the loop never goes idle.
  const guint busy = g_idle_add_full(
      GDK_PRIORITY_REDRAW, +[](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr,
      nullptr);
  std::atomic<bool> ran{false};
  std::thread worker([&] { d.shell->Dispatcher().RunSync([&] { ran = true; }); });
  const bool done = PumpUntil([&] { return ran.load(); }, 5s);
  g_source_remove(busy);
  if (!done) PumpUntil([&] { return ran.load(); });
  worker.join();
  EXPECT_TRUE(done);
}

TEST(GtkShellTest, NavigationAwayIsRefusedAndAllowedLinksOpenInBrowser) {
  Display& d = TheDisplay();
  auto page = BridgePage();
  auto* view = dynamic_cast<GtkWebWindow*>(page.get())->View();
  Eval(*page, "location.href = 'https://evil.example.net/'; return true");
  ASSERT_TRUE(PumpUntil([&] {
    std::lock_guard lock(d.mu);
    return !d.refused.empty();
  }));
  {
    std::lock_guard lock(d.mu);
    EXPECT_THAT(d.refused, Contains("https://evil.example.net/"));
  }
  // Links: a new window never opens; one to an allowed host goes to the browser.
  const char* follow = R"js(
    for (const [href, target] of [['https://evil.example.net/popup', '_blank'],
                                  ['https://guides.example.com/champion/1', '']]) {
      const a = document.createElement('a')
      a.href = href
      a.target = target
      document.body.append(a)
      a.click()
    }
    return true)js";
  Eval(*page, follow);
  ASSERT_TRUE(PumpUntil([&] {
    std::lock_guard lock(d.mu);
    return !d.opened.empty();
  }));
  {
    std::lock_guard lock(d.mu);
    EXPECT_EQ(d.opened, std::vector<std::string>{"https://guides.example.com/champion/1"});
  }
  // Still the same document: the page kept its state.
  EXPECT_STREQ(webkit_web_view_get_uri(view), "marrowquill://app/test-bridge/index.html");
  EXPECT_EQ(Eval(*page, "return typeof window.seen"), "\"object\"");
  // Files outside the page are not served.
  EXPECT_THAT(Eval(*page,
                   "const r = await fetch('/../../etc/passwd').catch(e => null); return r ? "
                   "r.status : 'failed'"),
              ::testing::AnyOf("\"failed\"", "404"));
}

// What openbox says of a window, read after GTK's requests have gone out.
std::vector<std::string> NetState(uint32_t xid) {
  gdk_display_flush(gdk_display_get_default());
  auto info = TheDisplay().x->Window(xid);
  return info ? info->netState : std::vector<std::string>{"(gone)"};
}
bool Viewable(uint32_t xid) {
  gdk_display_flush(gdk_display_get_default());
  auto info = TheDisplay().x->Window(xid);
  return info && info->viewable;
}
bool Has(const std::vector<std::string>& all, const std::string& one) {
  return std::find(all.begin(), all.end(), one) != all.end();
}

// Runs xdotool on the test display to its end, the way a user's mouse acts.
void Xdo(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto out = TheDisplay().x->RunToEnd(argv);
  ASSERT_TRUE(out.ok()) << out.error().Text();
}

struct Point {
  int x = 0;
  int y = 0;
};

// The screen point of the page point that `script` returns as "x,y" (the frameless window's
// page starts at the window's own origin).
Point OnScreen(WebWindow& window, const std::string& script) {
  std::string text = Eval(window, script);
  Point p;
  EXPECT_EQ(std::sscanf(text.c_str(), "\"%d,%d\"", &p.x, &p.y), 2) << text;
  gdk_display_flush(gdk_display_get_default());
  auto info = TheDisplay().x->Window(XidOf(window));
  EXPECT_TRUE(info.has_value());
  if (info) {
    p.x += info->geometry.x;
    p.y += info->geometry.y;
  }
  return p;
}

std::string Control(int index) {
  return "const r = document.querySelectorAll('.title-bar .window-controls button')[" +
         std::to_string(index) +
         "]?.getBoundingClientRect(); return r ? `${Math.round(r.x + r.width / 2)},${Math.round("
         "r.y + r.height / 2)}` : null";
}

// A point on the bar that no button, field or navigation covers: where a user grabs it. Two
// spots, so that a click does not pair with the press before it into a double click.
std::string BarSpot(int which = 0) {
  return R"js(
  const bar = document.querySelector('.title-bar').getBoundingClientRect()
  const skip = 'button, input, select, textarea, a, form, nav, [contenteditable]'
  const y = Math.round(bar.y + bar.height / 2)
  for (let x = Math.round(bar.right) - 200 - )js" +
         std::to_string(which * 60) + R"js(; x > bar.x; x -= 7) {
    const hit = document.elementFromPoint(x, y)
    if (hit && hit.closest('.title-bar') && !hit.closest(skip)) return `${x},${y}`
  }
  return null)js";
}

void Click(Point p) { Xdo({"mousemove", std::to_string(p.x), std::to_string(p.y), "click", "1"}); }

// Waits until openbox has put the window at `want` and the page has laid itself out at that
// size: only then do page points map to the screen points a click must hit.
::testing::AssertionResult SettlesAt(WebWindow& w, const platform::Rect& want) {
  std::optional<testing::WindowInfo> info;
  std::string inner;
  bool settled = PumpUntil([&] {
    gdk_display_flush(gdk_display_get_default());
    info = TheDisplay().x->Window(XidOf(w));
    inner = Eval(w, "return [innerWidth, innerHeight]");
    return info && info->geometry == want &&
           inner == "[" + std::to_string(want.width) + "," + std::to_string(want.height) + "]";
  });
  if (settled) return ::testing::AssertionSuccess();
  auto g = info ? info->geometry : platform::Rect{};
  return ::testing::AssertionFailure() << "window at " << g.x << "," << g.y << " " << g.width << "x"
                                       << g.height << ", page " << inner;
}

std::string BarClasses(WebWindow& w) {
  return Eval(w, "return document.querySelector('.title-bar')?.className ?? null");
}

// The built main page's own title bar drives the real window under openbox: a press on the
// bar moves it, its buttons maximise, minimise and close it (close hides), and the bar
// follows the window's maximised and focused states from the shell's window events.
TEST(GtkShellTest, TitleBarMovesMaximisesMinimisesAndHidesTheWindow) {
  Display& d = TheDisplay();
  d.calls.Answer("Snapshot", {true, R"({"connected":false,"stage":"disconnected",)"
                                    R"("generation":1,"participants":[]})"});
  d.calls.Answer("OverlayStatus", {true, R"({"revision":1,"visible":false,"mode":"hidden"})"});
  WebWindowOptions o = MainOptions();
  o.hidden = true;
  auto w = d.shell->CreateWindow(o);
  w->SetBounds({40, 40, 1000, 700});
  w->Focus();
  uint32_t xid = XidOf(*w);
  ASSERT_TRUE(PumpUntil([&] { return Viewable(xid) && w->IsFocused(); }));
  ASSERT_TRUE(PumpUntil([&] { return Eval(*w, BarSpot()).front() == '"'; })) << BarClasses(*w);

  // A press on the bar hands the move to the window manager, which follows the pointer until
  // the release. The pointer goes on moving until the window follows: the page asks for the
  // move only once the press reached its script.
  settings::Rect before = w->Bounds();
  Point grab = OnScreen(*w, BarSpot());
  Xdo({"mousemove", std::to_string(grab.x), std::to_string(grab.y), "mousedown", "1"});
  const int dx = 180;
  const int dy = 120;
  int wiggle = 0;
  bool moved = PumpUntil([&] {
    Xdo({"mousemove", std::to_string(grab.x + dx + (wiggle++ % 2)), std::to_string(grab.y + dy)});
    Pump(30ms);
    settings::Rect now = w->Bounds();
    return std::abs(now.x - (before.x + dx)) <= 2 && std::abs(now.y - (before.y + dy)) <= 2;
  });
  Xdo({"mouseup", "1"});
  EXPECT_TRUE(moved) << "window at " << w->Bounds().x << "," << w->Bounds().y << " from "
                     << before.x << "," << before.y;
  EXPECT_EQ(w->Bounds().width, before.width);

  // Focus: another window takes it and the bar dims; a click on the bar brings it back.
  auto standIn = d.x->StartStandIn(
      {.title = "other", .width = 400, .height = 250, .position = std::pair{1400, 760}});
  ASSERT_TRUE(standIn.ok()) << standIn.error().Text();
  Click({1600, 880});
  EXPECT_TRUE(PumpUntil([&] {
    return BarClasses(*w).find("window-inactive") != std::string::npos;
  })) << BarClasses(*w);
  Click(OnScreen(*w, BarSpot(1)));
  EXPECT_TRUE(PumpUntil([&] {
    return BarClasses(*w).find("window-inactive") == std::string::npos;
  })) << BarClasses(*w);

  // Maximise and restore from the button, and from a double click on the bar itself.
  gdk_display_flush(gdk_display_get_default());
  const platform::Rect normal = d.x->Window(xid)->geometry;
  const platform::Rect screen{0, 0, 1920, 1080};
  for (bool doubleClick : {false, true}) {
    SCOPED_TRACE(doubleClick ? "double click" : "button");
    auto toggle = [&] {
      if (doubleClick) {
        Point p = OnScreen(*w, BarSpot());
        Xdo({"mousemove", std::to_string(p.x), std::to_string(p.y), "click", "--repeat", "2",
             "--delay", "80", "1"});
      } else {
        Click(OnScreen(*w, Control(1)));
      }
    };
    toggle();
    EXPECT_TRUE(PumpUntil([&] {
      auto st = NetState(xid);
      return Has(st, "_NET_WM_STATE_MAXIMIZED_VERT") && Has(st, "_NET_WM_STATE_MAXIMIZED_HORZ");
    }));
    EXPECT_TRUE(PumpUntil([&] {
      return BarClasses(*w).find("window-maximised") != std::string::npos;
    })) << BarClasses(*w);
    EXPECT_EQ(Eval(*w,
                   "return document.querySelectorAll('.window-controls button')[1]"
                   ".getAttribute('aria-label')"),
              "\"还原窗口\"");
    ASSERT_TRUE(SettlesAt(*w, screen));
    toggle();
    EXPECT_TRUE(PumpUntil([&] { return !Has(NetState(xid), "_NET_WM_STATE_MAXIMIZED_VERT"); }));
    EXPECT_TRUE(PumpUntil([&] {
      return BarClasses(*w).find("window-maximised") == std::string::npos;
    })) << BarClasses(*w);
    ASSERT_TRUE(SettlesAt(*w, normal));
  }

  // Minimise: openbox iconifies it; showing it again restores it.
  Click(OnScreen(*w, Control(0)));
  EXPECT_TRUE(PumpUntil([&] { return Has(NetState(xid), "_NET_WM_STATE_HIDDEN"); }))
      << ::testing::PrintToString(NetState(xid));
  EXPECT_TRUE(PumpUntil([&] { return w->IsMinimised(); }));
  w->Focus();
  EXPECT_TRUE(PumpUntil([&] { return !w->IsMinimised() && Viewable(xid); }));
  EXPECT_THAT(NetState(xid), Not(Contains("_NET_WM_STATE_HIDDEN")));

  // Close hides the window; the window and its page stay for the next show.
  ASSERT_TRUE(PumpUntil([&] { return w->IsFocused(); }));
  Click(OnScreen(*w, Control(2)));
  EXPECT_TRUE(PumpUntil([&] { return !Viewable(xid) && !w->IsVisible(); }));
  w->Focus();
  EXPECT_TRUE(PumpUntil([&] { return Viewable(xid); }));
  EXPECT_NE(BarClasses(*w), "null");
  w->Hide();
  standIn->process.Stop();
}

}  // namespace
}  // namespace mq::platform::gtk::test
