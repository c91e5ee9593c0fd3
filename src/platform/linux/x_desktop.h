// The Desktop on X11 with an EWMH window manager (also what a program under Wine shows):
//   windows     _NET_CLIENT_LIST_STACKING (frontmost first), else _NET_CLIENT_LIST, else the
//               root's children when no EWMH manager runs
//   process     _NET_WM_PID
//   minimised   _NET_WM_STATE_HIDDEN or WM_STATE Iconic
//   cloaked     on another desktop than _NET_CURRENT_DESKTOP (sticky windows excepted)
//   frame       the window's translated geometry grown by _NET_FRAME_EXTENTS
//   foreground  _NET_ACTIVE_WINDOW; a window's owner follows WM_TRANSIENT_FOR
//   monitors    XRandR monitors, work area = monitor intersected with _NET_WORKAREA, scale
//               Xft.dpi / 96 (else 1)
//   focus       the _NET_ACTIVE_WINDOW client message (which also restores a minimised window)
//
// Thread-safety: safe from any thread; one XCB connection of its own.
#pragma once

#include <memory>

#include "base/result.h"
#include "platform/desktop.h"
#include "platform/linux/xcb_util.h"

namespace mq::platform::x11 {

class XDesktop : public Desktop {
  struct PassKey {};

 public:
  // `display` nullptr: $DISPLAY. Fails when the display cannot be opened.
  static Result<std::unique_ptr<XDesktop>> Open(const char* display = nullptr);
  explicit XDesktop(PassKey, std::unique_ptr<Connection> conn);

  std::vector<WindowId> TopLevelWindows() override;
  WindowState State(WindowId w) override;
  std::optional<int64_t> ProcessId(WindowId w) override;
  std::optional<Rect> WindowRect(WindowId w) override;
  std::optional<Rect> Frame(WindowId w) override;
  std::optional<Monitor> MonitorOf(WindowId w) override;
  WindowId Foreground() override;
  WindowId RootOwner(WindowId w) override;
  std::vector<Monitor> Monitors() override;
  void Focus(WindowId w) override;

 private:
  struct Atoms {
    xcb_atom_t clientList, clientListStacking, wmPid, wmState, netWmState, hidden, desktop,
        currentDesktop, frameExtents, activeWindow, workArea, resourceManager, supportingCheck;
  };
  double scale();
  xcb_window_t id(WindowId w) const { return static_cast<xcb_window_t>(w); }

  std::unique_ptr<Connection> conn_;
  Atoms atoms_;
};

}  // namespace mq::platform::x11
