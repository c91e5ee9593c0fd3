/*
 * Finds the overlap of two rectangles and tells whether a window belongs to a given program. For
 * the latter, WindowRuns goes from window to process id to image paths, and ImageMatches compares
 * the BaseName of each path.
 */
#include <algorithm>

#include "base/text.h"
#include "platform/desktop.h"
#include "platform/geometry.h"
#include "platform/processes.h"

namespace mq::platform {

std::optional<Rect> Intersect(const Rect& a, const Rect& b) {
  // 64-bit so that areas near the int range do not overflow.
  int64_t left = std::max<int64_t>(a.x, b.x);
  int64_t top = std::max<int64_t>(a.y, b.y);
  int64_t right = std::min<int64_t>(int64_t{a.x} + a.width, int64_t{b.x} + b.width);
  int64_t bottom = std::min<int64_t>(int64_t{a.y} + a.height, int64_t{b.y} + b.height);
  if (right <= left || bottom <= top) return std::nullopt;
  // The casts lose nothing: left and top are coordinates of the inputs, and the overlap is no
  // larger than either input.
  return Rect{static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
              static_cast<int>(bottom - top)};
}

std::string_view BaseName(std::string_view path) {
  size_t cut = path.find_last_of("/\\");
  // The result points into the caller's characters, so it must not outlive them.
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

bool ImageMatches(const std::vector<std::string>& paths, std::string_view image) {
  return std::any_of(paths.begin(), paths.end(),
                     [&](const std::string& p) { return EqualFold(BaseName(p), image); });
}

bool WindowRuns(Desktop& desktop, ProcessTable& processes, WindowId w, std::string_view image) {
  if (w == 0) return false;
  std::optional<int64_t> pid = desktop.ProcessId(w);
  if (!pid || *pid <= 0) return false;
  return ImageMatches(processes.ImagePaths(*pid), image);
}

}  // namespace mq::platform
