/*
 * Runs HoldBounds over a table of work areas and scales and compares whole optionals, so an
 * unexpected nullopt fails just as a wrong rectangle does.
 */
#include "platform/overlay_window.h"

#include <gtest/gtest.h>

namespace mq::platform {
namespace {

TEST(HoldBoundsTest, CentresBoundedSizeInWorkArea) {
  struct Case {
    settings::Rect work;
    double scale;
    std::optional<settings::Rect> want;
  };
  // At scale 1.5 the width is 1180 * 1.5 = 1770, under the cap of 2560 - 48 = 2512, so x is (2560
  // - 1770) / 2 = 395.
  const Case cases[] = {
      {{0, 0, 1920, 1040}, 1, settings::Rect{370, 200, 1180, 640}},
      {{0, 0, 1280, 680}, 1, settings::Rect{50, 20, 1180, 640}},
      {{0, 0, 1024, 600}, 1, settings::Rect{16, 16, 992, 568}},
      {{0, 0, 2560, 1400}, 1.5, settings::Rect{395, 220, 1770, 960}},     // DPI 144: margin 48
      {{1920, 24, 1920, 1056}, 1, settings::Rect{2290, 232, 1180, 640}},  // second monitor
      {{0, 0, 1920, 1040}, 0, settings::Rect{370, 200, 1180, 640}},       // no DPI: scale 1
      {{0, 0, 1920, 1040}, -2, settings::Rect{370, 200, 1180, 640}},
      {{0, 0, 32, 1040}, 1, std::nullopt},  // no room left by the margin
      {{0, 0, 1920, 48}, 1.5, std::nullopt},
      {{0, 0, 33, 33}, 1, settings::Rect{16, 16, 1, 1}},  // the smallest that fits
  };
  for (const Case& c : cases) {
    // EXPECT_EQ lets the loop go on, so the trace tells which row failed.
    SCOPED_TRACE(testing::Message() << c.work.width << "x" << c.work.height << " @" << c.scale);
    EXPECT_EQ(HoldBounds(c.work, c.scale), c.want);
  }
}

}  // namespace
}  // namespace mq::platform
