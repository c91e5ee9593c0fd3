// The desktop application on GTK and X11: the process a player starts. It finds the
// configuration folder, opens the settings, makes sure only one instance runs (GtkApplication on
// the session bus), wires the long-lived components (resource sampler, guide service, engine,
// update checker, overlay controller, bound service), shows the main window and the tray, runs
// the UI loop, finishes the start once the loop runs, and on the tray's quit item shuts down:
// the root context ends, the monitors stop, the settings are saved, and every task is joined
// before the process exits.
//
// Developer variables (never set for players; `scripts/run --simulated` sets them to reach
// tools/simclient): MARROWQUILL_DEV_TRUST_ROOT names a PEM file trusted for the game client
// instead of the publisher's root; with it, MARROWQUILL_DEV_REGIONAL_SUFFIX accepts regional
// origins under that suffix (trusting the same root) and MARROWQUILL_DEV_REGIONAL_CONNECT
// ("host port connect-host connect-port") reaches such an origin on another address.
// MARROWQUILL_DEV_HOLD_INJECTED=1 lets the hold key see injected (xdotool) presses;
// MARROWQUILL_DEV_EVENT_LOG names a file that receives every page event as one line.
//
// Thread-safety: RunDesktop runs on the process's main thread, which becomes the UI thread.
#pragma once

namespace mq::app {

// The whole program; the process's exit status (0 after a normal quit or the runtime prompt,
// 1 after a fatal start-up error).
int RunDesktop();

}  // namespace mq::app
