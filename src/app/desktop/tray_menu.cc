/*
 * Builds the tray entries around the caller's functions and formats the texts that name a found
 * version.
 */
#include "app/desktop/tray_menu.h"

namespace mq::app {

std::vector<TrayEntry> TrayMenu(TrayActions a) {
  std::vector<TrayEntry> items(4);
  items[kTrayOpen] = {"打开 MarrowQuill", true, a.showMain};
  items[kTrayUpdate] = {"发现新版本", false, [updates = a.updates, open = a.openExternal] {
                          // The state is read at click time, not when the menu is built, so a
                          // status that has since changed decides whether the page opens.
                          if (!updates || !open) return;
                          const updatecheck::State s = updates();
                          if (s.status == updatecheck::kAvailable) open(s.url);
                        }};
  items[kTrayToggle] = {"显示／收起游戏助手", true, a.toggleOverlay};
  items[kTrayQuit] = {"退出", true, a.quit};
  return items;
}

std::string UpdateItemLabel(const std::string& version) {
  return "发现新版本 " + version + "（打开下载页）";
}

std::string UpdateTooltip(const std::string& version) {
  return std::string(kTrayTooltip) + " · 有新版本 " + version;
}

}  // namespace mq::app
