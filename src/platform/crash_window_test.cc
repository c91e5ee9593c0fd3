#include "platform/crash_window.h"

#include <gtest/gtest.h>

namespace mq::platform {
namespace {

using namespace std::chrono_literals;

TEST(CrashWindowTest, OnlyCrashesWithinTheWindowCountAndAResetStartsAfresh) {
  const CrashWindow::Time t0{};
  CrashWindow w(3, 10s);
  // Crashes far apart over a long session: each one is reloaded.
  for (int i = 0; i < 20; i++) EXPECT_TRUE(w.Allow(t0 + i * 11s)) << i;
  // Four within the window: the fourth gives up, and so does every crash after it.
  const auto burst = t0 + 1000s;
  EXPECT_TRUE(w.Allow(burst));
  EXPECT_TRUE(w.Allow(burst + 1s));
  EXPECT_TRUE(w.Allow(burst + 2s));
  EXPECT_FALSE(w.Allow(burst + 9s));
  EXPECT_TRUE(w.GaveUp());
  EXPECT_FALSE(w.Allow(burst + 100s));
  // The user asks again: counted afresh.
  w.Reset();
  EXPECT_FALSE(w.GaveUp());
  EXPECT_TRUE(w.Allow(burst + 101s));
  // Exactly the window's length apart: the older one no longer counts.
  CrashWindow edge(1, 10s);
  EXPECT_TRUE(edge.Allow(t0));
  EXPECT_TRUE(edge.Allow(t0 + 10s));
  EXPECT_FALSE(edge.Allow(t0 + 19s));
}

}  // namespace
}  // namespace mq::platform
