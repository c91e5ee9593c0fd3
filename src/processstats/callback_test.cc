/*
 * Checks the duration counter: its empty state and JSON form, its arithmetic, its behaviour under
 * concurrent writers, and the shared keyboard instance. Apart from the last test, each uses its
 * own local counter, so exact totals can be expected.
 */
#include "processstats/callback.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace mq::processstats {
namespace {

using std::chrono::microseconds;

TEST(Callback, ExportsNullMaximumAndMeanBeforeAnyCall) {
  Callback cb;
  CallbackMetric m = cb.Snapshot();
  EXPECT_EQ(m, CallbackMetric{});
  EXPECT_EQ(ToJson(m).dump(), R"({"calls":0,"totalUs":0.0,"maxUs":null,"meanUs":null})");
}

TEST(Callback, SumsMaximumAndMean) {
  Callback cb;
  cb.Record(microseconds(100));
  cb.Record(microseconds(300));
  cb.Record(microseconds(-50));  // a clock step backwards counts as an instant call
  CallbackMetric m = cb.Snapshot();
  EXPECT_EQ(m.calls, 3u);
  EXPECT_DOUBLE_EQ(m.totalUs, 400);
  EXPECT_DOUBLE_EQ(*m.maxUs, 300);
  EXPECT_DOUBLE_EQ(*m.meanUs, 400.0 / 3);
}

TEST(Callback, ConcurrentRecordsLoseNothing) {
  Callback cb;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&cb, t] {
      // The four threads cover 0 to 3999 ns exactly once, so the sum is 7998000 ns and the maximum
      // 3999 ns.
      for (int i = 0; i < 1000; ++i) cb.Record(std::chrono::nanoseconds(i + t * 1000));
    });
  }
  for (int i = 0; i < 100; ++i) (void)cb.Snapshot();
  for (auto& th : threads) th.join();
  CallbackMetric m = cb.Snapshot();
  EXPECT_EQ(m.calls, 4000u);
  EXPECT_DOUBLE_EQ(m.totalUs, (3999.0 * 4000 / 2) / 1000);
  EXPECT_DOUBLE_EQ(*m.maxUs, 3.999);
}

TEST(Callback, KeyboardCounterIsProcessWide) {
  // The shared counter has no reset, so only the difference from its earlier count is checked.
  const uint64_t before = KeyboardCallback.Snapshot().calls;
  KeyboardCallback.Record(microseconds(5));
  EXPECT_EQ(KeyboardCallback.Snapshot().calls, before + 1);
}

}  // namespace
}  // namespace mq::processstats
