// Only a link the user clicks leaves the app, for the browser; every other way a page could
// load an allowed outside address stays refused.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/window_options.h"
#include "platform/linux/gtk/test_display.h"

namespace mq::platform::gtk::test {
namespace {

std::vector<std::string> Opened() {
  std::lock_guard lock(TheDisplay().mu);
  return TheDisplay().opened;
}

TEST(ExternalLinksTest, OnlyAUsersClickOpensTheBrowser) {
  Display& d = TheDisplay();
  WebWindowOptions o = app::MainWindowOptions(/*smokeTest=*/false);
  o.name = "links";
  o.address = "/test-bridge/index.html";
  auto page = d.shell->CreateWindow(o);
  page->SetBounds({50, 50, 800, 600});
  page->Focus();
  ASSERT_TRUE(PumpUntil([&] {
    return Eval(*page, "return document.getElementById('state')?.textContent") == "\"ready\"";
  }));
  // Loads of an allowed host that no user asked for, each after any gesture of the script
  // that set it up has run out: a frame, a script's navigation, a form, a refresh, a script's
  // click on a link.
  const char* unasked = R"js(
    const guide = 'https://guides.example.com/'
    const frame = document.createElement('iframe')
    frame.src = guide + 'frame'
    document.body.append(frame)
    setTimeout(() => { location.href = guide + 'script' }, 1500)
    setTimeout(() => {
      const f = document.createElement('form')
      f.action = guide + 'form'
      document.body.append(f)
      f.submit()
    }, 1700)
    setTimeout(() => {
      const m = document.createElement('meta')
      m.httpEquiv = 'refresh'
      m.content = '0;url=' + guide + 'refresh'
      document.head.append(m)
    }, 1900)
    setTimeout(() => {
      const a = document.createElement('a')
      a.href = guide + 'scripted-click'
      document.body.append(a)
      a.click()
    }, 2100)
    return true)js";
  ASSERT_EQ(Eval(*page, unasked), "true");
  ASSERT_TRUE(PumpUntil([&] {
    std::lock_guard lock(d.mu);
    return std::count_if(d.refused.begin(), d.refused.end(), [](const std::string& u) {
             return u.rfind("https://guides.example.com/", 0) == 0;
           }) >= 4;
  }));
  Pump(1500ms);
  EXPECT_THAT(Opened(), ::testing::IsEmpty());
  // The page kept its document and its state.
  EXPECT_EQ(Eval(*page, "return typeof window.seen"), "\"object\"");

  // The user clicks a link to the same host: the browser opens it.
  ASSERT_EQ(Eval(*page, R"js(
    const a = document.createElement('a')
    a.href = 'https://guides.example.com/champion/1'
    a.textContent = 'guide'
    a.style = 'position:fixed;left:0;top:0;width:300px;height:200px;display:block;z-index:9'
    document.body.append(a)
    return true)js"),
            "true");
  gdk_display_flush(gdk_display_get_default());
  std::optional<testing::WindowInfo> info;
  ASSERT_TRUE(PumpUntil([&] {
    info = d.x->Window(XidOf(*page));
    return info && info->viewable && page->IsFocused();
  }));
  auto click = d.x->RunToEnd({"xdotool", "mousemove", std::to_string(info->geometry.x + 150),
                              std::to_string(info->geometry.y + 100), "click", "1"});
  ASSERT_TRUE(click.ok()) << click.error().Text();
  ASSERT_TRUE(PumpUntil([&] { return !Opened().empty(); }));
  EXPECT_EQ(Opened(), std::vector<std::string>{"https://guides.example.com/champion/1"});
  page->Hide();
}

}  // namespace
}  // namespace mq::platform::gtk::test
