#include "platform/linux/gtk/gtk_shell.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "platform/linux/gtk/test_display.h"

namespace mq::platform::gtk::test {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

WebWindowOptions MainOptions() {
  WebWindowOptions o;
  o.name = "main";
  o.title = "MarrowQuill";
  o.width = 1280;
  o.height = 800;
  o.minWidth = 880;
  o.minHeight = 620;
  o.address = "/";
  o.frameless = true;
  o.background = {242, 241, 235};
  return o;
}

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

  WebWindowOptions c;
  c.name = "overlay";
  c.title = "MarrowQuill · 游戏助手";
  c.width = 1100;
  c.height = 640;
  c.minWidth = 28;
  c.minHeight = 200;
  c.address = "/?view=companion";
  c.frameless = true;
  c.hidden = true;
  c.alwaysOnTop = true;
  c.background = {28, 28, 31};
  c.darkTheme = true;
  c.skipTaskbar = true;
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

}  // namespace
}  // namespace mq::platform::gtk::test
