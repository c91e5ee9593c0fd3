// The tray's menu: its items in order, their texts, which are shown at first and what each
// does. The shell hands them to the system tray; a click on the tray icon itself runs the
// first item.
//
// Thread-safety: plain functions; the actions run where the tray delivers clicks (the UI
// thread).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "updatecheck/updatecheck.h"

namespace mq::app {

// Items, in menu order.
enum TrayIndex : size_t { kTrayOpen = 0, kTrayUpdate = 1, kTrayToggle = 2, kTrayQuit = 3 };

inline constexpr const char* kTrayTooltip = "MarrowQuill";

struct TrayEntry {
  std::string label;
  bool visible = true;
  std::function<void()> onClick;
};

struct TrayActions {
  std::function<void()> showMain;
  std::function<updatecheck::State()> updates;  // the update checker's current state
  std::function<void(const std::string& url)> openExternal;
  std::function<void()> toggleOverlay;
  std::function<void()> quit;
};

// Open, the update item (hidden until a newer release is found; it opens the release page
// only while the checker's state is "available"), show/hide the overlay, quit.
std::vector<TrayEntry> TrayMenu(TrayActions actions);

// Once a check found `version`: the update item's label and the tray's tooltip.
std::string UpdateItemLabel(const std::string& version);
std::string UpdateTooltip(const std::string& version);

}  // namespace mq::app
