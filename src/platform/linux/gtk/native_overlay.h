// The overlay window on X11: the companion web-view window with the three presentations the
// overlay controller asks for.
//
//   hold (hold and preview modes): an override-redirect window, so it stands above a
//     full-screen game without the window manager's help; an empty input shape, so every click
//     reaches the game below; never focused (WM_HINTS input false, no focus on map); centred on
//     the game's monitor at HoldBounds.
//   sidebar (sidebar and rail modes): a managed utility window kept above, at exact bounds,
//     mapped without taking the focus, interactive.
//   manual (persistent mode): a normal resizable window at its saved geometry.
//
// X applies override-redirect only when a window is mapped, so leaving the hold presentation
// unmaps the window: EndHold leaves it hidden, and the controller shows it again where it
// needs to (the manual opening, the sidebar).
//
// Parked, the window is in the hold presentation off the screen (left of and above the root
// window's origin): mapped, so WebKit keeps the page visible, painting and its picture of it,
// while nothing of it can be seen. A hold then only moves it onto the screen, and its first
// frame there is the face the page painted meanwhile; an unmapped view has dropped its picture
// and waits for the web process to paint a new one (up to 0.7 s on a busy machine), showing
// nothing meanwhile.
//
// Thread-safety: UI thread only, like every window call.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "platform/geometry.h"
#include "platform/overlay_window.h"
#include "platform/web_window.h"

namespace mq::platform::gtk {

struct NativeOverlayOptions {
  // Puts back the saved manual geometry (the desktop application's restore of the overlay
  // bounds); may be absent.
  std::function<void()> restore;
  // The monitor the game is on (the one nearest the foreground window). Absent: the monitor of
  // _NET_ACTIVE_WINDOW as GDK sees it, scaled by Xft.dpi / 96.
  std::function<std::optional<Monitor>()> gameMonitor;
  // The window was made kept above (the pinned setting at creation).
  bool alwaysOnTop = false;
};

class NativeOverlay : public OverlayWindow,
                      public HoldPresenter,
                      public HoldEnder,
                      public ManualPreparer,
                      public SidebarPresenter,
                      public Parker {
 public:
  ~NativeOverlay() override = default;
  // The wrapped web-view window (geometry, events, the native handle).
  virtual const std::shared_ptr<WebWindow>& Shell() const = 0;
  // The hold presentation is applied.
  virtual bool Holding() const = 0;
};

// Wraps a window made by the GTK shell; null for any other window.
std::shared_ptr<NativeOverlay> NewNativeOverlay(std::shared_ptr<WebWindow> window,
                                                NativeOverlayOptions options = {});

}  // namespace mq::platform::gtk
