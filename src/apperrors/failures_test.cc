/*
 * Exercises failure counting: errors go in through Record, are filed under a key of service, code
 * and status, and come back as a sorted snapshot that ToJson turns into text. The first two tests
 * build their own collectors and so can expect exact counts. The last goes through Present and the
 * collector behind Failures(), which may already hold counts, so it compares before and after.
 */
#include "apperrors/failures.h"

#include <gtest/gtest.h>

#include "apperrors/apperrors.h"

namespace mq::apperrors {
namespace {

TEST(FailureCollectorTest, CountsByNormalisedKeyAndSorts) {
  FailureCollector c;
  c.Record(kServiceData, HTTP(kServiceData, 403));
  // The deadline is recognised beneath the wrapping; it carries no HTTP status, so the entry has
  // status 0 and the JSON leaves the field out.
  c.Record(kServiceClient, mq::Wrap(mq::DeadlineExceeded(), "read"));
  c.Record(kServiceClient, HTTP(kServiceClient, 401));
  c.Record(kServiceClient, HTTP(kServiceClient, 401));
  c.Record("engine", mq::NewError("plain"));  // unknown service counts as desktop
  c.Record(kServiceClient, mq::Error());      // no error, no count
  std::vector<FailureMetric> want = {
      {"client", "NotLoggedIn", 401, 2},
      {"client", "RequestTimeout", 0, 1},
      {"data", "AccessDenied", 403, 1},
      {"desktop", "Unexpected", 0, 1},
  };
  EXPECT_EQ(c.Snapshot(), want);
  EXPECT_EQ(ToJson(c.Snapshot()).dump(),
            R"([{"service":"client","code":"NotLoggedIn","status":401,"count":2},)"
            R"({"service":"client","code":"RequestTimeout","count":1},)"
            R"({"service":"data","code":"AccessDenied","status":403,"count":1},)"
            R"({"service":"desktop","code":"Unexpected","count":1}])");
  EXPECT_EQ(ToJson(FailureCollector().Snapshot()).dump(), "[]");
}

TEST(FailureCollectorTest, OverflowKeyAfter127DistinctKeys) {
  FailureCollector c;
  // 127 distinct keys: statuses 100..226 under one code.
  for (int status = 100; status < 227; ++status) c.Record(kServiceData, HTTP(kServiceData, status));
  // The next new key takes entry 128, which later new keys then share.
  ASSERT_EQ(c.Snapshot().size(), 127u);
  c.Record(kServiceGuide, HTTP(kServiceGuide, 403));  // new key: overflow
  c.Record(kServiceGuide, HTTP(kServiceGuide, 500));  // new key: overflow
  c.Record(kServiceData, HTTP(kServiceData, 100));    // held key keeps counting
  auto snap = c.Snapshot();
  ASSERT_EQ(snap.size(), 128u);
  // Status 100 was counted once in the loop and once after the overflow; the two guide errors meet
  // in the last entry.
  EXPECT_EQ(snap.front(), (FailureMetric{"data", "DataUnavailable", 100, 2}));
  EXPECT_EQ(snap.back(), (FailureMetric{"desktop", "Unexpected", 0, 2}));
  // Once present, the overflow key is a held key like any other.
  c.Record(kServiceDesktop, mq::NewError("x"));
  EXPECT_EQ(c.Snapshot().back().count, 3u);
  EXPECT_EQ(c.Snapshot().size(), 128u);
}

TEST(PresentTest, ReplacesAndCountsUnderDesktop) {
  auto before = [] {
    for (const auto& m : Failures().Snapshot()) {
      if (m.service == "desktop" && m.code == "StaleData") return m.count;
    }
    return uint64_t{0};
  };
  uint64_t n = before();
  mq::Error err = mq::Wrap(New(kStaleData), "commit");
  Present(err);
  // Present changes the error in place: the message stands alone, without the "commit" context.
  EXPECT_EQ(err.Text(), Message(kStaleData));
  EXPECT_EQ(before(), n + 1);
  mq::Error none;
  Present(none);
  EXPECT_FALSE(none);
  EXPECT_EQ(before(), n + 1);
}

}  // namespace
}  // namespace mq::apperrors
