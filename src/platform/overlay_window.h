// The overlay window as the overlay controller drives it.
//
// Every window offers Show, Hide and SetAlwaysOnTop. The presentations that keep a game's
// focus (hold, sidebar) and the manual placement are optional abilities: the controller asks
// for each with dynamic_cast when it needs it and skips the step when the window lacks it, so
// a plain window (a test fake, a platform without the native layer) still opens by hand.
//
// Thread-safety: every method is called on the UI thread only.
#pragma once

#include <optional>

#include "base/result.h"
#include "settings/settings.h"

namespace mq::platform {

class OverlayWindow {
 public:
  virtual ~OverlayWindow() = default;
  virtual void Show() = 0;
  virtual void Hide() = 0;
  virtual void SetAlwaysOnTop(bool onTop) = 0;
};

// Shows the window over a running game without taking its focus: never focused, click-through,
// above everything, centred on the game's monitor. Fails with "OverlayUnavailable", leaving
// the window in its normal state.
class HoldPresenter {
 public:
  virtual ~HoldPresenter() = default;
  virtual Status ShowHold() = 0;
};

// Undoes a hold presentation (styles, input, stacking, geometry); nothing when none is applied.
class HoldEnder {
 public:
  virtual ~HoldEnder() = default;
  virtual void EndHold() = 0;
};

// Makes the window a normal resizable one at its saved geometry, before a manual opening.
class ManualPreparer {
 public:
  virtual ~ManualPreparer() = default;
  virtual void PrepareManual() = 0;
};

// Shows the window at exact bounds (physical pixels) beside the game client, kept above it and
// shown without taking the focus. Fails with "OverlayUnavailable".
class SidebarPresenter {
 public:
  virtual ~SidebarPresenter() = default;
  virtual Status ShowSidebar(const settings::Rect& bounds) = 0;
};

// Keeps the window's page painted while nothing of it is on screen: the window stays mapped
// off the screen, never focused and click-through, at the size of the presentation that comes
// next (`next`: the hold's, the manual window's saved size, or the sidebar's `bounds`), so the
// page draws that face beforehand and the presentation then only puts the window in place.
// Showing the hold presentation afterwards moves the window onto the screen. Fails with
// "OverlayUnavailable", leaving the window hidden.
class Parker {
 public:
  enum class Next { Hold, Manual, Sidebar };
  virtual ~Parker() = default;
  virtual Status Park(Next next, const settings::Rect& bounds = {}) = 0;
  // The window is parked (mapped off the screen).
  virtual bool Parked() const = 0;
};

// The hold presentation's bounds: at most 1180 x 640 logical pixels, a 32-pixel margin inside
// the work area of the game's monitor, centred in it. Products with `scale` (DPI / 96; 1 when
// not above 0) are truncated toward zero. nullopt when the work area leaves no room.
std::optional<settings::Rect> HoldBounds(const settings::Rect& work, double scale);

}  // namespace mq::platform
