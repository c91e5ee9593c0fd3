// The desktop's windows as the companion and the hold key need them: enumeration of the
// top-level windows, a window's process, visibility, minimised and cloaked state and frame,
// the foreground window, the monitors with their work areas and scale, and asking the window
// system to bring a window to the front.
//
// A WindowId is the window system's handle (an X window id, an HWND); 0 means none. Handles are
// only hints: a window may vanish between two calls, and every query answers "none", false or
// nullopt for a window that is gone instead of failing.
//
// Thread-safety: every Desktop method is safe from any thread (implementations keep their own
// connection to the window system).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/geometry.h"

namespace mq::platform {

using WindowId = uint64_t;

struct WindowState {
  bool exists = false;     // the handle names a window
  bool visible = false;    // shown by the window manager (a minimised window counts as shown)
  bool minimised = false;  // iconified
  bool cloaked = false;    // present but not shown now (another virtual desktop)
  friend bool operator==(const WindowState&, const WindowState&) = default;
};

class Desktop {
 public:
  virtual ~Desktop() = default;

  // The top-level application windows, frontmost first.
  virtual std::vector<WindowId> TopLevelWindows() = 0;
  virtual WindowState State(WindowId w) = 0;
  // The process that owns the window, when the window says so.
  virtual std::optional<int64_t> ProcessId(WindowId w) = 0;
  // The window's visible frame (decorations included) in screen pixels.
  virtual std::optional<Rect> Frame(WindowId w) = 0;
  // The monitor that holds the window (the nearest one when it lies outside every monitor).
  virtual std::optional<Monitor> MonitorOf(WindowId w) = 0;
  // The window that has the user's focus; 0 when none.
  virtual WindowId Foreground() = 0;
  // The top-level window that `w` belongs to (a dialog's owner, followed to the end); `w`
  // itself when it has no owner; 0 for 0.
  virtual WindowId RootOwner(WindowId w) = 0;
  // Every monitor, the primary first.
  virtual std::vector<Monitor> Monitors() = 0;
  // Asks the window manager to restore `w` when minimised and bring it to the front. The
  // answer comes asynchronously; nothing is reported.
  virtual void Focus(WindowId w) = 0;
};

}  // namespace mq::platform
