// The overlay controller: owns the overlay (companion) window and its published state.
//
// It decides which of six modes the window is in — hidden, persistent (opened by hand), hold
// (while the hold key is held in a game), preview (the automatic quick look at game start),
// sidebar and rail (docked beside the game client before a game) — drives the window to the
// matching presentation and publishes every change to the page as OverlayState.
//
// With `drawnRequired`, a window never shows one face in another mode's placement: a change of
// face is published first with the window off the screen, and the placement follows once the
// page reports that revision drawn (Drawn), or after the draw wait. A window that can be parked
// (platform::Parker) waits mapped off the screen, where its page paints; in a game it stays
// parked while out of sight, with the hold's face painted (a hidden window's face), so a hold
// only moves it onto the screen. The state reads as shown
// from the decision on. The preview ends on a timer of its own six seconds after it was
// placed; the companion pass ends it too when it comes first.
//
// Thread-safety: the controller has no lock. Every read and write of its state happens on the
// UI thread: the public operations run their body through `dispatch`, which must run the
// function at once when the caller already is on the UI thread (ReconcileHold is entered from
// both sides) and otherwise wait until the UI thread has run it. ReconcileCompanion and the
// preview helpers below are called on the UI thread by the companion pass itself. `emit`,
// `wake`, `after` and `placed` are called on the UI thread and must not block; the functions
// `after` runs come back on the UI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/json_write.h"
#include "core/session.h"
#include "platform/client_window.h"
#include "platform/overlay_window.h"
#include "settings/settings.h"

namespace mq::app {

// The six modes of the overlay window.
inline constexpr std::string_view kModeHidden = "hidden";
inline constexpr std::string_view kModePersistent = "persistent";
inline constexpr std::string_view kModeHold = "hold";
inline constexpr std::string_view kModePreview = "preview";
inline constexpr std::string_view kModeSidebar = "sidebar";
inline constexpr std::string_view kModeRail = "rail";

// The record the page receives ("marrowquill:overlay", OverlayStatus and the overlay calls).
// Every field is always written, in this order.
struct OverlayState {
  uint64_t revision = 0;           // +1 on every published change
  bool visible = false;            // the window is shown
  bool pinned = false;             // keep the manually opened window on top
  bool shortcutAvailable = false;  // the global shortcut is registered
  std::string warning;             // last general overlay warning (user text)
  std::string shortcut;            // the global shortcut's text
  std::string mode = std::string(kModeHidden);
  bool holdEnabled = false;     // hold-to-show switched on
  std::string holdKey;          // "Backquote", "F8", "F9", "F10"
  bool holdAvailable = false;   // the hold-key monitor started
  std::string holdWarning;      // last hold/preview warning (user text)
  bool sidebarEnabled = false;  // the pre-game sidebar is switched on
  bool previewEnabled = false;  // the game-start preview is switched on
  int sidebarWidth = 0;         // logical pixels
  std::string sidebarSide;      // "left", "right" or empty
  bool collapsed = false;       // the user collapsed the sidebar to its rail

  friend bool operator==(const OverlayState&, const OverlayState&) = default;
};

json::Out ToJson(const OverlayState& s);

// The game client's window as the companion pass read it (Client, Work and Scale mean
// something only when Active).
using ClientFrame = platform::ClientFrame;

// The overlay section of the diagnostics export.
struct CompanionDiagnostics {
  std::string phase;
  std::string stage;
  int participants = 0;
  bool frontendReady = false;
  bool windowCreated = false;
  bool clientActive = false;
  bool lastGameForeground = false;
  WallTime foregroundCheckedAt{};
  OverlayState overlay;
  // Presentations shown before the page had drawn their face (the wait ran out).
  uint64_t lateDraws = 0;
};

json::Out ToJson(const CompanionDiagnostics& d);

// What the desktop application gives the controller. Every function may be absent except
// `dispatch`; absent ones behave as the comment says.
struct OverlayControllerOptions {
  // The initial state (from the settings: pinned, shortcut, hold and companion switches).
  OverlayState state;
  // Nothing is shown before the page in the overlay window reported ready.
  bool readyRequired = true;
  // The companion watcher manages this controller (the game-phase rules of Toggle apply).
  bool managed = true;
  // Runs the function on the UI thread and returns when it has run; runs it at once when the
  // caller already is on the UI thread. Absent: runs it on the calling thread (tests).
  std::function<void(const std::function<void()>&)> dispatch;
  // Publishes the state to every window.
  std::function<void(const OverlayState&)> emit;
  // Wakes the companion watcher; non-blocking, coalescing.
  std::function<void()> wake;
  // The hold key is held and wanted and the game is in the foreground. Absent: false.
  std::function<bool()> holdDesired;
  // The game window is the foreground window. Absent: true.
  std::function<bool()> gameForeground;
  // The engine's current snapshot.
  std::function<core::Snapshot()> currentSnapshot;
  // Brings the game client's window to the front.
  std::function<void()> focusClient;
  // Current time for the preview deadline and hold bookkeeping. Absent: the pass's own time
  // (the system clock outside a pass).
  std::shared_ptr<Clock> clock;
  // Makes the overlay window (hidden); called at most once, lazily.
  std::function<std::shared_ptr<platform::OverlayWindow>()> create;
  // The window takes a placement only once the page has drawn that mode's face (Drawn), or
  // when kDrawWait has passed without the report. Off: the window is placed at once.
  bool drawnRequired = false;
  // Runs `fn` on the UI thread once `delay` has passed (the draw wait and the preview's end).
  // Called on the UI thread; must not block. Absent: neither runs out by itself.
  std::function<void(Duration delay, std::function<void()> fn)> after;
  // Told of every placement applied to the window: its mode, the revision that first carried
  // that face, the newest revision the page had reported drawn, and whether the wait ran out.
  std::function<void(std::string_view mode, uint64_t faceRevision, uint64_t drawn, bool late)>
      placed;
};

// How long a placement waits for the page's drawn report before it is shown anyway. A page
// that paints slowly (a busy machine: up to 0.7 s) shows late rather than blank or stale.
inline constexpr Duration kDrawWait = std::chrono::seconds(2);
// The game-start preview waits longer: its face is often the quick look's first drawing in
// the window (one second on an idle machine, several on a busy one), nobody asked for it that
// very moment, and its six seconds start when it is shown.
inline constexpr Duration kPreviewDrawWait = std::chrono::seconds(5);
// How long the game-start preview stays up.
inline constexpr Duration kPreviewLength = std::chrono::seconds(6);

class OverlayController {
 public:
  explicit OverlayController(OverlayControllerOptions options);
  ~OverlayController();
  OverlayController(const OverlayController&) = delete;
  OverlayController& operator=(const OverlayController&) = delete;

  // Runs `edit` on the state, raises the revision by one, emits, wakes the companion watcher
  // and returns the published copy. The desktop application's own edits (hold settings,
  // shortcut, companion configuration, monitor start) go through here.
  OverlayState Update(const std::function<void(OverlayState&)>& edit);
  // A copy of the published state; the revision does not change.
  OverlayState Snapshot();
  // Hides the window (the pre-game sidebar collapses to its rail at the next pass) and uses up
  // this game's preview.
  OverlayState Hide();
  // The tray item, the global shortcut and the page's toggle: opens or closes the manual
  // window in a game; collapses or expands the sidebar before one.
  OverlayState Toggle();
  OverlayState SetPinned(bool pinned);
  OverlayState Collapse(bool collapsed);
  // The page in the overlay window reported ready (once is enough; later reports only
  // reconcile the hold again).
  void FrontendReady();
  // The page in the overlay window has drawn the state of `revision` (a frame has passed since
  // it took it): a placement waiting for that face is applied now. Revisions never published
  // and older reports are ignored.
  void Drawn(uint64_t revision);
  // Follows the hold key: shows the hold presentation while it is desired.
  OverlayState ReconcileHold();
  CompanionDiagnostics Diagnostics();

  // Makes the window now when it does not exist yet (the smoke-test start); true when a
  // window exists afterwards. Does not publish.
  bool EnsureWindow();
  // The window, or null before it was created. UI thread only.
  std::shared_ptr<platform::OverlayWindow> Window() const;

  // The companion pass, on the UI thread: `frame` is the client window (all zero unless the
  // watcher read it), `foreground` the watcher's game-foreground answer (false when it did not
  // ask), `now` the pass's time. Publishes only when the state really changed.
  void ReconcileCompanion(const core::Snapshot& s, const ClientFrame& frame, bool foreground,
                          WallTime now);
  // The companion watcher's timing, on the UI thread: the preview bookkeeping's Observe and
  // Eligible, and the end of a running preview (nullopt when none runs).
  void ObservePreview(const core::Snapshot& s, WallTime now);
  bool PreviewEligible(const core::Snapshot& s, WallTime now) const;
  std::optional<WallTime> PreviewUntil() const;
  // The published mode, on the UI thread.
  std::string Mode() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace mq::app
