/*
 * Builds one menu over callbacks that record into `done`, clicks its items and compares the
 * record. The same update item is then clicked under several checker states, and the version texts
 * are checked last.
 */
#include "app/desktop/tray_menu.h"

#include <gtest/gtest.h>

namespace mq::app {
namespace {

TEST(TrayMenuTest, ItemsTextsOrderAndActions) {
  std::vector<std::string> done;
  // The `updates` callback captures this by reference, so changing it later alters what the
  // existing menu sees without building a new one.
  updatecheck::State update;  // what the checker holds when the update item is clicked
  std::vector<TrayEntry> items = TrayMenu({
      .showMain = [&] { done.push_back("show"); },
      .updates = [&] { return update; },
      .openExternal = [&](const std::string& url) { done.push_back("open " + url); },
      .toggleOverlay = [&] { done.push_back("toggle"); },
      .quit = [&] { done.push_back("quit"); },
  });
  struct Row {
    size_t index;
    const char* label;
    bool visible;
    const char* action;  // what a click does; "" for nothing
  };
  const Row rows[] = {
      {kTrayOpen, "打开 MarrowQuill", true, "show"},
      {kTrayUpdate, "发现新版本", false, ""},  // idle: nothing to open
      {kTrayToggle, "显示／收起游戏助手", true, "toggle"},
      {kTrayQuit, "退出", true, "quit"},
  };
  // An assertion that stops the test here, because the loop below indexes `items` directly.
  ASSERT_EQ(items.size(), std::size(rows));
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    EXPECT_EQ(items[r.index].label, r.label);
    EXPECT_EQ(items[r.index].visible, r.visible);
    done.clear();
    items[r.index].onClick();
    // The count constructor gives an empty vector for action "" and one element otherwise, so
    // "show" expects exactly {"show"}.
    EXPECT_EQ(done, std::vector<std::string>(*r.action ? 1 : 0, r.action));
  }

  // The update item opens the release page only while a newer release is known.
  for (std::string_view status : {updatecheck::kChecking, updatecheck::kUnavailable,
                                  updatecheck::kCurrent, updatecheck::kAvailable}) {
    SCOPED_TRACE(status);
    update.status = std::string(status);
    // Version and address are filled in for every status, leaving the status alone to decide the
    // click.
    update.latestVersion = "0.3.0";
    update.url = "https://releases.example.org/mq/releases/v0.3.0";
    done.clear();
    items[kTrayUpdate].onClick();
    EXPECT_EQ(done, std::vector<std::string>(status == updatecheck::kAvailable ? 1 : 0,
                                             "open " + update.url));
  }
  EXPECT_EQ(UpdateItemLabel("0.3.0"), "发现新版本 0.3.0（打开下载页）");
  EXPECT_EQ(UpdateTooltip("0.3.0"), "MarrowQuill · 有新版本 0.3.0");
  EXPECT_STREQ(kTrayTooltip, "MarrowQuill");
}

}  // namespace
}  // namespace mq::app
