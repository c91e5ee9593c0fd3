// Geometry shared by the desktop code: the window rectangle of the settings record (one type
// for saved bounds, screen areas and the sidebar placement) and a monitor's description.
//
// Thread-safety: plain values.
#pragma once

#include <optional>

#include "settings/settings.h"

namespace mq::platform {

// x, y, width, height in physical screen pixels.
using Rect = settings::Rect;

// One monitor: its whole area, the part not taken by panels and docks, and its scale factor
// (DPI / 96; 1 when none could be read).
struct Monitor {
  Rect bounds;
  Rect work;
  double scale = 1;
  friend bool operator==(const Monitor&, const Monitor&) = default;
};

// True when the rectangle covers no pixel.
inline bool Empty(const Rect& r) { return r.width <= 0 || r.height <= 0; }

// The overlap of two rectangles; nullopt when they do not overlap.
std::optional<Rect> Intersect(const Rect& a, const Rect& b);

}  // namespace mq::platform
