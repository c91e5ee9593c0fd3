/*
 * Checks the rectangle overlap and the steps from a window to its program's name. The geometry and
 * path tests pass plain values; the window test fills a fake desktop and process table so that the
 * lookup breaks off at a different step for each window.
 */
#include <gtest/gtest.h>

#include "platform/desktop.h"
#include "platform/fake/fake_platform.h"
#include "platform/geometry.h"
#include "platform/processes.h"

namespace mq::platform {
namespace {

TEST(Geometry, Intersect) {
  struct Case {
    Rect a, b;
    std::optional<Rect> want;
  };
  // In the fourth row left is max(-50, 0) = 0 and right is min(50, 10) = 10, so the width is 10.
  // The last row's right edge, 2147483600, lies 47 below the largest 32-bit int.
  const Case cases[] = {
      {{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, Rect{0, 0, 1920, 1040}},
      {{1920, 0, 1280, 1024}, {0, 0, 3200, 1040}, Rect{1920, 0, 1280, 1024}},
      {{0, 0, 100, 100}, {100, 0, 100, 100}, std::nullopt},  // touching edges share no pixel
      {{-50, -50, 100, 100}, {0, 0, 10, 10}, Rect{0, 0, 10, 10}},
      {{0, 0, 0, 100}, {0, 0, 100, 100}, std::nullopt},
      {{2147483000, 0, 600, 10}, {2147483000, 0, 600, 10}, Rect{2147483000, 0, 600, 10}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Intersect(c.a, c.b), c.want) << c.a.x << "," << c.a.y;
    // Swapping the arguments must not change the overlap.
    EXPECT_EQ(Intersect(c.b, c.a), c.want);
  }
}

TEST(Processes, BaseNameSplitsOnBothSeparators) {
  EXPECT_EQ(BaseName(R"(C:\Riot Games\League of Legends\LeagueClientUx.exe)"),
            "LeagueClientUx.exe");
  EXPECT_EQ(BaseName("/usr/bin/wine64-preloader"), "wine64-preloader");
  // The last separator of either kind counts: cutting at backslashes alone would leave "game/" in
  // front.
  EXPECT_EQ(BaseName(R"(Z:\home/u\game/League of Legends.exe)"), "League of Legends.exe");
  EXPECT_EQ(BaseName("plain"), "plain");
  EXPECT_EQ(BaseName("dir/"), "");
}

TEST(Processes, ImageMatchesAnyPathWithoutCase) {
  EXPECT_TRUE(ImageMatches({"/usr/bin/wine64-preloader", R"(C:\x\LEAGUECLIENTUX.EXE)"},
                           kClientImage));
  EXPECT_TRUE(ImageMatches({"/opt/league of legends.exe"}, kGameImage));
  // The whole base name must be equal, so an extra suffix or a missing extension fails.
  EXPECT_FALSE(ImageMatches({"/opt/LeagueClientUx.exe.bak", "LeagueClientUx"}, kClientImage));
  EXPECT_FALSE(ImageMatches({}, kClientImage));
}

TEST(Processes, WindowRunsFollowsWindowToProcess) {
  fake::FakeDesktop desktop;
  fake::FakeProcessTable processes;
  fake::FakeWindow w;
  w.pid = 10;
  desktop.Add(1, w);
  w.pid = std::nullopt;
  desktop.Add(2, w);
  w.pid = 30;  // its process is gone
  desktop.Add(3, w);
  processes.Set(10, {"/usr/bin/wine", R"(C:\Riot\LeagueClientUx.exe)"});
  EXPECT_TRUE(WindowRuns(desktop, processes, 1, kClientImage));
  EXPECT_FALSE(WindowRuns(desktop, processes, 1, kGameImage));
  EXPECT_FALSE(WindowRuns(desktop, processes, 2, kClientImage));
  EXPECT_FALSE(WindowRuns(desktop, processes, 3, kClientImage));
  EXPECT_FALSE(WindowRuns(desktop, processes, 0, kClientImage));
  // Window 99 was never added, while 0 is refused before the desktop is asked.
  EXPECT_FALSE(WindowRuns(desktop, processes, 99, kClientImage));
}

}  // namespace
}  // namespace mq::platform
