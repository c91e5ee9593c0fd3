/*
 * Scales the logical size limits to physical pixels, caps them by the work area less its margin,
 * and splits the leftover space evenly.
 */
#include "platform/overlay_window.h"

#include <algorithm>
#include <cmath>

namespace mq::platform {
namespace {

int scaled(int logical, double scale) {
  double v = std::trunc(logical * scale);
  // A hostile or broken scale must not overflow the conversion.
  return static_cast<int>(std::clamp(v, -2147483648.0, 2147483647.0));
}

}  // namespace

std::optional<settings::Rect> HoldBounds(const settings::Rect& work, double scale) {
  // The negated test also catches NaN, which fails every comparison.
  if (!(scale > 0) || !std::isfinite(scale)) scale = 1;
  int margin = scaled(32, scale);
  // The margin covers both sides together: 1024 - 32 gives 992, leaving 16 on each.
  int64_t width = std::min<int64_t>(scaled(1180, scale), int64_t{work.width} - margin);
  int64_t height = std::min<int64_t>(scaled(640, scale), int64_t{work.height} - margin);
  if (width <= 0 || height <= 0) return std::nullopt;
  int w = static_cast<int>(width);
  int h = static_cast<int>(height);
  return settings::Rect{work.x + (work.width - w) / 2, work.y + (work.height - h) / 2, w, h};
}

}  // namespace mq::platform
