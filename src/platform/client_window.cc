/*
 * Chooses one top-level window as the client's and reports whether it is usable now. Read rechecks
 * a cached handle, falls back to Find when that fails, then fills the frame in stages: once a
 * window is known, an early return still carries its handle, with Active false. Focus goes through
 * Read, so both agree on the window.
 */
#include "platform/client_window.h"

namespace mq::platform {

bool ClientWindows::ClientExecutable(WindowId w) {
  return WindowRuns(desktop_, processes_, w, kClientImage);
}

WindowId ClientWindows::Find() {
  WindowId best = 0;
  int64_t bestArea = 0;
  for (WindowId w : desktop_.TopLevelWindows()) {
    WindowState st = desktop_.State(w);
    if (!st.exists || !st.visible) continue;
    int64_t area;
    if (st.minimised) {
      if (best != 0) continue;
      area = 1;
    } else {
      std::optional<Rect> r = desktop_.WindowRect(w);
      if (!r || r->width < kClientMinWidth || r->height < kClientMinHeight) continue;
      area = int64_t{r->width} * r->height;
      // Strictly larger wins, so equal areas keep the first; a minimised best of area 1 loses to
      // any full-size client, at least 120000.
      if (area <= bestArea) continue;
    }
    // The process query is the costly part: it runs only for windows that would win.
    if (ClientExecutable(w)) {
      best = w;
      bestArea = area;
    }
  }
  return best;
}

ClientFrame ClientWindows::Read(WindowId cached, WindowId own) {
  if (cached == 0 || !desktop_.State(cached).exists || !ClientExecutable(cached)) {
    cached = Find();
  }
  if (cached == 0) return {};
  ClientFrame f;
  f.Handle = cached;
  f.Scale = 1;

  WindowState st = desktop_.State(cached);
  if (!st.visible || st.minimised || st.cloaked) return f;

  WindowId fg = desktop_.Foreground();
  // With `own` 0 and no foreground window (0), the first test is false and the client stays
  // active.
  if (fg != own && desktop_.RootOwner(fg) != cached) return f;

  std::optional<Rect> frame = desktop_.Frame(cached);
  std::optional<Monitor> monitor = desktop_.MonitorOf(cached);
  if (!frame || Empty(*frame) || !monitor || Empty(monitor->work)) return f;

  if (monitor->scale > 0) f.Scale = monitor->scale;
  f.Client = *frame;
  f.Work = monitor->work;
  f.Active = true;
  return f;
}

void ClientWindows::Focus(WindowId own) {
  if (own != 0 && desktop_.Foreground() == own) return;
  ClientFrame f = Read(0, own);
  if (f.Handle == 0) return;
  desktop_.Focus(f.Handle);
}

}  // namespace mq::platform
