/*
 * Checks the time functions against fixed instants given as Unix seconds, so no test depends on
 * the current time. Formatting and parsing are tested as inverses of each other, then parsing
 * alone on odd and malformed text, where an empty optional means that an error is expected. The
 * zone test changes the TZ variable of the whole process and puts it back at the end. The last
 * test walks the borders of the GameTime rule around a fixed `now`.
 */
#include "base/times.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace mq {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// Adds the two parts as nanoseconds and then casts to the clock's own unit. The fraction counts
// forward even before 1970: At(-1, 500000000) is half a second before the epoch.
WallTime At(int64_t unixSeconds, int64_t nanos = 0) {
  return WallTime{} +
         std::chrono::duration_cast<WallTime::duration>(seconds(unixSeconds) + nanoseconds(nanos));
}

TEST(TimesTest, FormatsAndParsesBack) {
  struct Case {
    WallTime t;
    minutes offset;
    std::string text;
  };
  // The offset cases name an instant already present in UTC: 22:13:20 plus 480 minutes is 06:13:20
  // on the next day, and minus 330 minutes it is 16:43:20.
  const Case cases[] = {
      {At(1767225600), minutes(0), "2026-01-01T00:00:00Z"},
      {At(1767225600, 500000000), minutes(0), "2026-01-01T00:00:00.5Z"},
      {At(1767225600, 120000000), minutes(0), "2026-01-01T00:00:00.12Z"},
      {At(1767225600, 1), minutes(0), "2026-01-01T00:00:00.000000001Z"},
      {At(1767225600, 999999999), minutes(0), "2026-01-01T00:00:00.999999999Z"},
      {At(1700000000), minutes(0), "2023-11-14T22:13:20Z"},
      {At(1700000000), minutes(480), "2023-11-15T06:13:20+08:00"},
      {At(1700000000, 250000000), minutes(-330), "2023-11-14T16:43:20.25-05:30"},
      {At(951782400), minutes(0), "2000-02-29T00:00:00Z"},
      {At(0), minutes(0), "1970-01-01T00:00:00Z"},
      {At(-1, 500000000), minutes(0), "1969-12-31T23:59:59.5Z"},
      {At(-86400 * 365), minutes(-60), "1968-12-31T23:00:00-01:00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatRFC3339(c.t, c.offset), c.text);
    // The offset changes the text and not the instant, so parsing must return the same `t`
    // whatever offset was used to write it.
    auto back = ParseRFC3339(c.text);
    ASSERT_TRUE(back.ok()) << c.text << ": " << back.error().Text();
    EXPECT_EQ(*back, c.t) << c.text;
  }
  EXPECT_EQ(FormatRFC3339(At(1767225600, 1000)), "2026-01-01T00:00:00.000001Z");
  // The ends of the range format without overflowing on the way.
  EXPECT_EQ(FormatRFC3339(WallTime::min()), "1677-09-21T00:12:43.145224192Z");
  // Neither end is parsed back: their whole seconds lie just outside the limits ParseRFC3339 sets
  // to leave room for any fraction.
  EXPECT_EQ(FormatRFC3339(WallTime::max()), "2262-04-11T23:47:16.854775807Z");
}

TEST(TimesTest, ParsingAcceptsOffsetsAndRejectsTheMalformed) {
  struct Case {
    std::string text;
    std::optional<WallTime> want;
  };
  // The first three rows are one instant written with different offsets. The refused rows mostly
  // break a single rule each, such as a space for "T", an empty fraction, a one-digit offset hour
  // or text after the zone.
  const Case cases[] = {
      {"2026-01-01T08:00:00+08:00", At(1767225600)},
      {"2025-12-31T23:00:00-01:00", At(1767225600)},
      {"2026-01-01T00:00:00+00:00", At(1767225600)},
      {"2026-01-01t00:00:00z", At(1767225600)},
      {"2026-01-01T00:00:00.1234567899Z", At(1767225600, 123456789)},
      {"2026-01-01T00:00:00", std::nullopt},
      {"2026-01-01 00:00:00Z", std::nullopt},
      {"2026-01-01T00:00:00.Z", std::nullopt},
      {"2026-02-29T00:00:00Z", std::nullopt},
      {"2026-13-01T00:00:00Z", std::nullopt},
      {"2026-01-01T24:00:00Z", std::nullopt},
      {"2026-01-01T23:59:60Z", std::nullopt},
      {"2026-01-01T00:00:00+8:00", std::nullopt},
      {"2026-01-01T00:00:00+08:60", std::nullopt},
      {"2026-01-01T00:00:00Zjunk", std::nullopt},
      {"0001-01-01T00:00:00Z", std::nullopt},  // outside WallTime's range
      {"9999-12-31T23:59:59Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = ParseRFC3339(c.text);
    if (!c.want) {
      EXPECT_FALSE(got.ok()) << c.text;
      continue;
    }
    // ASSERT leaves the test here, so the dereference below does not touch a failed result.
    ASSERT_TRUE(got.ok()) << c.text << ": " << got.error().Text();
    EXPECT_EQ(*got, *c.want) << c.text;
  }
}

TEST(TimesTest, LocalOffsetFollowsTheMachineZone) {
  // POSIX zone strings need no zone database.
  const char* old = std::getenv("TZ");
  // Copied before the first setenv, which may invalidate the pointer getenv returned. Later `old`
  // is just compared with null.
  const std::string saved = old ? old : "";
  // POSIX zone strings count hours west of UTC as positive, so "CST-8" is eight hours east. tzset
  // must follow each change, as localtime_r need not read TZ again by itself.
  setenv("TZ", "CST-8", 1);
  tzset();
  EXPECT_EQ(LocalUTCOffset(At(1700000000)), minutes(480));
  EXPECT_EQ(FormatRFC3339Local(At(1700000000)), "2023-11-15T06:13:20+08:00");
  // Daylight time runs from the second Sunday in March to the first Sunday in November, so one
  // zone string gives both offsets checked below.
  setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
  tzset();
  EXPECT_EQ(LocalUTCOffset(At(1700000000)), minutes(-300));  // November: standard time
  EXPECT_EQ(LocalUTCOffset(At(1690000000)), minutes(-240));  // July: daylight time
  setenv("TZ", "UTC0", 1);
  tzset();
  EXPECT_EQ(FormatRFC3339Local(At(1700000000)), "2023-11-14T22:13:20Z");
  // An unset TZ and an empty one are different settings, so the variable is removed if it was not
  // there before. Later tests in this process then see the original zone.
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST(TimesTest, GameTimeRule) {
  // The extra 0.4 s shows that the limit is cut to a whole second: one day ahead ends at
  // 1767225600 + 86400 = 1767312000, and 1767312001 is refused.
  const WallTime now = At(1767225600, 400000000);  // 2026-01-01T00:00:00.4Z
  struct Case {
    int64_t stamp;
    std::optional<WallTime> want;
  };
  // The rows around 10^12 show the jump in meaning: 1000000000000 is read as seconds, far in the
  // future, while one more is read as milliseconds and lands in 2001.
  const Case cases[] = {
      {1700000000000, At(1700000000)},  // milliseconds
      {1700000000999, At(1700000000)},  // whole second kept
      {1700000000, At(1700000000)},     // seconds
      {1000000000000, std::nullopt},    // 10^12 itself counts as seconds: far future
      {1000000000001, At(1000000000)},  // just above: milliseconds
      {946684800, At(946684800)},       // 2000-01-01T00:00:00Z
      {946684799, std::nullopt},
      {946684800000, std::nullopt},  // below 10^12: read as seconds, far ahead
      {0, std::nullopt},
      {-5, std::nullopt},
      {1767312000, At(1767312000)},  // exactly one day ahead
      {1767312001, std::nullopt},
      {1767312000000, At(1767312000)},
      {1767312001000, std::nullopt},
      {INT64_MAX, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(GameTime(c.stamp, now), c.want) << c.stamp;
}

}  // namespace
}  // namespace mq
