// The tray icon with its menu, through ayatana-appindicator (the StatusNotifier protocol). Where
// no tray host runs, the indicator simply is not shown: nothing of the program depends on it.
// A secondary click on the icon (the host's "activate") runs the `activateItem`'s action.
//
// Thread-safety: UI thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace mq::platform::gtk {

struct TrayItem {
  std::string label;
  bool visible = true;
  std::function<void()> onClick;
};

struct TrayOptions {
  std::string id;        // the indicator's identifier
  std::string iconPath;  // an image file
  std::string tooltip;
  std::vector<TrayItem> items;
  int activateItem = 0;  // the item a click on the icon itself runs
};

class Tray {
 public:
  virtual ~Tray() = default;
  virtual void SetLabel(size_t item, const std::string& label) = 0;
  virtual void SetVisible(size_t item, bool visible) = 0;
  virtual void SetTooltip(const std::string& text) = 0;
  virtual std::string Label(size_t item) const = 0;
  virtual bool Visible(size_t item) const = 0;
  virtual std::string Tooltip() const = 0;
  // Runs the item's action as a click would (tests, and the window's own menu).
  virtual void Click(size_t item) = 0;
};

std::unique_ptr<Tray> NewTray(TrayOptions options);

}  // namespace mq::platform::gtk
