// The workers that turn state changes into page events and keep the overlay in step with the
// game client: the snapshot observer, the three forwarders (guides, automation, players), the
// companion watcher with its pass, and the hold watcher.
//
// Every event goes through one emit function that the desktop application points at every
// window; the forwarders take values one at a time and emit them at once, so each source's
// events keep their publication order. After the context has ended nothing more is emitted.
//
// The companion watcher wakes on its timer, on the wake signal (snapshots and overlay changes)
// and 35 ms after a client-window change (a burst within those 35 ms costs one pass); each pass
// returns the wait before the next: 2 s while it follows the client before a game or while a
// game-start preview is shown or still possible, 8 s otherwise, never past the end of a running
// preview and never under 1 ms.
//
// Thread-safety: the task bodies run on tasks of their own; ReconcileCompanion runs on the UI
// thread (it reads and changes overlay-controller state); ObserveSnapshot runs on the engine's
// delivery task. The functions they are given must be safe where they are called.
#pragma once

#include <functional>
#include <string>

#include "app/overlay_controller.h"
#include "base/channels.h"
#include "base/clock.h"
#include "base/context.h"
#include "core/session.h"
#include "diagnostics/response_latency.h"
#include "guides/model.h"
#include "platform/client_window.h"
#include "platform/desktop.h"
#include "platform/processes.h"
#include "postgame/controller.h"
#include "readycheck/controller.h"

namespace mq::app {

inline constexpr const char* kEventSnapshot = "marrowquill:snapshot";
inline constexpr const char* kEventOverlay = "marrowquill:overlay";
inline constexpr const char* kEventGuide = "marrowquill:guide";
inline constexpr const char* kEventAutoAccept = "marrowquill:auto-accept";
inline constexpr const char* kEventPostGame = "marrowquill:post-game";
inline constexpr const char* kEventPlayerUpdated = "marrowquill:player-updated";

inline constexpr Duration kClientChangeSettle = std::chrono::milliseconds(35);
inline constexpr Duration kFollowWait = std::chrono::seconds(2);
inline constexpr Duration kIdleWait = std::chrono::seconds(8);
inline constexpr Duration kMinWait = std::chrono::milliseconds(1);

// Sends one event (name, payload JSON text) to every window; must not block.
using EmitFunc = std::function<void(const std::string& name, const std::string& json)>;

// What the snapshot observer touches; absent functions are skipped.
struct SnapshotObserver {
  std::function<void(bool)> setResourcesActive;  // the resource sampler in game
  std::function<void(const core::Snapshot&)> observeGuides;
  std::function<void(bool)> allowHold;  // the hold-key gate
  EmitFunc emit;
  std::function<void()> wake;  // the companion watcher
  // The snapshot's text is written here, in the memory it holds from the publication before,
  // when set: a megabyte mapped and faulted in afresh each time costs more than writing it.
  std::string* text = nullptr;
};

// Whether the game in front hides `own` from the user: the game's window has the focus, stands
// above `own` and covers the whole of it. A window on another screen, beside a windowed game or
// kept above it is not covered, and neither is one the desktop cannot place.
bool CoveredByGame(platform::Desktop& desktop, platform::ProcessTable& processes,
                   platform::WindowId own);

// For each published snapshot, in this order: sampler, guides, hold gate, event, wake.
void ObserveSnapshot(const SnapshotObserver& o, const core::Snapshot& s);

// Task bodies; each returns when `ctx` ends.
void ForwardGuides(const Context& ctx, Latest<guides::State>& states,
                   diagnostics::ResponseRegistry& responses, const EmitFunc& emit);
void ForwardAutomation(const Context& ctx, Latest<postgame::State>& postGame,
                       Latest<readycheck::State>& readyCheck, const EmitFunc& emit);
void ForwardPlayers(const Context& ctx, DropOldestQueue<core::Participant>& players,
                    const EmitFunc& emit);

// The companion watcher: `snapshot` is read on the watcher's task; `pass` runs one companion
// pass (on the UI thread, waiting for it) and returns the wait before the next one.
void WatchCompanion(const Context& ctx, Signal& clientChanges, Signal& wake,
                    const std::function<core::Snapshot()>& snapshot,
                    const std::function<Duration(const core::Snapshot&)>& pass);

// The hold watcher: one `pass` per wake-up until `ctx` ends; wake-ups during a pass merge.
void WatchHold(const Context& ctx, Signal& wake, const std::function<void()>& pass);

// What one companion pass reads of the desktop.
struct CompanionDesktop {
  // The client window's frame (hint: the handle found last, own: the overlay's window).
  std::function<platform::ClientFrame(platform::WindowId hint, platform::WindowId own)> read;
  // The client-window monitor's watched window (0: none).
  std::function<void(platform::WindowId)> watch;
  std::function<bool()> gameForeground;
  // The overlay window's native handle, 0 while it does not exist.
  std::function<platform::WindowId()> ownWindow;
};

// One companion pass on the UI thread; `hint` is the watcher's remembered client window.
Duration ReconcileCompanion(const Context& ctx, OverlayController& controller,
                            const CompanionDesktop& desktop, platform::WindowId& hint,
                            const core::Snapshot& s, WallTime now);

}  // namespace mq::app
