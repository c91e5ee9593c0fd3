// The game client's main window: finding it among the top-level windows, reading its frame
// (where it is, its monitor's work area and scale, and whether it is usable now) and bringing
// it to the front. Written against the Desktop and ProcessTable interfaces, so every platform
// shares the rules.
//
// The client's window is the largest visible window of at least 400 x 300 whose process runs
// "LeagueClientUx.exe". A handle kept from an earlier read is only a hint: each read checks it
// again and enumerates afresh when it is gone or belongs to another program.
//
// Thread-safety: as safe as the Desktop and ProcessTable it uses (the real ones are safe from
// any thread); ClientWindows keeps no state of its own.
#pragma once

#include <cstdint>

#include "platform/desktop.h"
#include "platform/processes.h"

namespace mq::platform {

inline constexpr int kClientMinWidth = 400;
inline constexpr int kClientMinHeight = 300;

struct ClientFrame {
  WindowId Handle = 0;  // 0 = no client window found
  Rect Client;          // the visible frame; meaningful only when Active
  Rect Work;            // the work area of its monitor; meaningful only when Active
  double Scale = 0;     // 1 when no scale could be read; 0 when no window was found
  // Visible, not minimised, not cloaked, it or the overlay is in the foreground, and its frame
  // and monitor were read.
  bool Active = false;
  friend bool operator==(const ClientFrame&, const ClientFrame&) = default;
};

class ClientWindows {
 public:
  ClientWindows(Desktop& desktop, ProcessTable& processes)
      : desktop_(desktop), processes_(processes) {}

  // True when the window's process is the game client.
  bool ClientExecutable(WindowId w);
  // The largest visible client window of at least 400 x 300. A minimised client window
  // (counted as area 1) is taken only when it comes before any other candidate; any later
  // full-size one replaces it. 0 when there is none.
  WindowId Find();
  // The client window's frame; `cached` is the handle of the previous read (0 = none), `own`
  // the overlay's window (0 = none), whose being in front keeps the client active.
  ClientFrame Read(WindowId cached, WindowId own);
  // Restores the client window and brings it to the front, unless the overlay (`own`, not 0)
  // is the foreground window: then the user is working in it.
  void Focus(WindowId own);

 private:
  Desktop& desktop_;
  ProcessTable& processes_;
};

}  // namespace mq::platform
