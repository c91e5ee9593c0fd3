/*
 * Converts between WallTime and RFC 3339 text and filters the time stamps found in documents.
 * Formatting splits the instant into whole seconds and a non-negative fraction, shifts the seconds
 * by the offset and takes the calendar fields from the result; parsing goes the other way and
 * subtracts the offset. Both work on integer seconds and join in the nanoseconds last, so that
 * range checks come before anything that could overflow. The local variant first asks
 * LocalUTCOffset for the offset at that very instant.
 */
#include "base/times.h"

#include <date/date.h>
#include <fmt/format.h>

#include <ctime>

namespace mq {
namespace {

using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// Seconds since 1970 that still fit WallTime's nanoseconds with any fraction added.
constexpr int64_t kMinSeconds = -9223372036;
// The largest int64 nanosecond count is 9223372036.854775807 s, so second 9223372036 with a
// fraction of .9 would overflow. Stopping one second earlier leaves room for any fraction.
constexpr int64_t kMaxSeconds = 9223372035;

// Reads exactly `n` ASCII digits at `at`, with no sign or space allowed. Text that is too short
// gives false instead of a read past the end, and `out` is written only on success.
bool digits(std::string_view s, size_t at, size_t n, int& out) {
  if (at + n > s.size()) return false;
  int v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

Error badTime(std::string_view why) { return NewError(fmt::format("time: {}", why)); }

}  // namespace

std::string FormatRFC3339(WallTime t) { return FormatRFC3339(t, minutes(0)); }

std::string FormatRFC3339(WallTime t, minutes offset) {
  // Split in integers: turning the whole seconds of an instant near the range's start back
  // into nanoseconds would overflow.
  const int64_t ns = t.time_since_epoch().count();
  int64_t secs = ns / 1000000000;
  int64_t fraction = ns % 1000000000;  // 0 to 999999999 ns, also before 1970
  // Integer division rounds toward zero, so -500000000 ns gives 0 s and a negative fraction.
  // Borrowing one second makes it -1 s plus 500000000 ns, which prints as 23:59:59.5 on
  // 1969-12-31.
  if (fraction < 0) {
    fraction += 1000000000;
    secs -= 1;
  }
  const date::sys_seconds whole{seconds(secs)};
  const auto local = whole + offset;
  // Rounds down and not toward zero, so an instant before 1970 gets the day it lies in and `local
  // - day` is not negative.
  const auto day = date::floor<date::days>(local);
  const date::year_month_day ymd(day);
  const date::hh_mm_ss<seconds> hms(local - day);

  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", int(ymd.year()),
                                unsigned(ymd.month()), unsigned(ymd.day()), hms.hours().count(),
                                hms.minutes().count(), hms.seconds().count());
  if (fraction != 0) {
    std::string f = fmt::format("{:09}", fraction);
    // The nine-digit padding keeps leading zeros, and the trailing ones go: 250000000 becomes
    // "25", while 1 stays "000000001". A non-zero fraction has at least one other digit, so the
    // search finds something.
    f.erase(f.find_last_not_of('0') + 1);
    out += '.';
    out += f;
  }
  if (offset == minutes(0)) {
    out += 'Z';
  } else {
    // The sign is written apart from the digits: -330 gives 5 and 30, hence "-05:30", and for -30
    // the hour part 0 could not carry a sign.
    const int64_t m = offset.count() < 0 ? -offset.count() : offset.count();
    out += fmt::format("{}{:02}:{:02}", offset.count() < 0 ? '-' : '+', m / 60, m % 60);
  }
  return out;
}

minutes LocalUTCOffset(WallTime t) {
  const std::time_t tt = std::chrono::system_clock::to_time_t(date::floor<seconds>(t));
  std::tm tm{};
#ifdef _WIN32
  if (localtime_s(&tm, &tt) != 0) return minutes(0);
#else
  if (localtime_r(&tt, &tm) == nullptr) return minutes(0);
#endif
  // The local calendar fields read as if they were UTC, minus the instant, is the offset.
  const date::sys_days day =
      date::year(tm.tm_year + 1900) / date::month(unsigned(tm.tm_mon + 1)) / unsigned(tm.tm_mday);
  const auto asUtc = day + std::chrono::hours(tm.tm_hour) + minutes(tm.tm_min) + seconds(tm.tm_sec);
  // At 1700000000 in a zone eight hours east the fields read 06:13:20 of the next day, 28800 s
  // ahead, which is 480 minutes. Rounding covers zones whose offset includes odd seconds.
  return date::round<minutes>(asUtc - date::sys_seconds(seconds(tt)));
}

std::string FormatRFC3339Local(WallTime t) { return FormatRFC3339(t, LocalUTCOffset(t)); }

Result<WallTime> ParseRFC3339(std::string_view s) {
  int y, mo, d, h, mi, se;
  // The length test precedes the direct indexing: 19 characters for date and time plus at least
  // one for the zone.
  if (!digits(s, 0, 4, y) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, h) ||
      s[13] != ':' || !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, se)) {
    return badTime("not an RFC 3339 time");
  }
  const date::year_month_day ymd = date::year(y) / date::month(unsigned(mo)) / unsigned(d);
  // ok() knows month lengths and leap years, so 2026-02-29 fails here, before the day count is
  // computed. Second 60 is refused as well.
  if (!ymd.ok() || h > 23 || mi > 59 || se > 59) return badTime("field out of range");

  size_t i = 19;
  int64_t fraction = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    const size_t start = i;
    // The first fraction digit is worth 10^8 ns, the next a tenth of that: "25" adds 200000000 and
    // 50000000.
    int64_t scale = 100000000;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
      fraction += (s[i] - '0') * scale;
      scale /= 10;  // reaches 0 after the ninth digit: later digits are dropped
    }
    if (i == start) return badTime("empty fraction");
  }

  int offsetMinutes = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int oh, om;
    // The index test comes before s[i + 3] is read. The sign, two digits, colon and two digits
    // make up the 6 characters skipped below.
    if (!digits(s, i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' ||
        !digits(s, i + 4, 2, om) || oh > 23 || om > 59) {
      return badTime("bad offset");
    }
    offsetMinutes = (oh * 60 + om) * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return badTime("missing zone");
  }
  if (i != s.size()) return badTime("trailing text");

  // Local time minus offset is UTC: 08:00:00+08:00 is 28800 - 480 * 60 = 0 s into the day. The day
  // count is widened to 64 bits before it is multiplied.
  const int64_t secs = int64_t(date::sys_days(ymd).time_since_epoch().count()) * 86400 + h * 3600 +
                       mi * 60 + se - int64_t(offsetMinutes) * 60;
  if (secs < kMinSeconds || secs > kMaxSeconds) return badTime("out of range");
  return WallTime{} + std::chrono::duration_cast<WallTime::duration>(seconds(secs)) +
         std::chrono::duration_cast<WallTime::duration>(nanoseconds(fraction));
}

std::optional<WallTime> GameTime(int64_t stamp, WallTime now) {
  constexpr int64_t kMillisAbove = 1'000'000'000'000;
  constexpr int64_t kLastBefore2000 = 946684799;  // 1999-12-31T23:59:59Z
  const int64_t secs = stamp > kMillisAbove ? stamp / 1000 : stamp;
  if (secs <= kLastBefore2000) return std::nullopt;
  // Compared in seconds first: a huge stamp would overflow WallTime's nanoseconds.
  const int64_t latest =
      date::floor<seconds>(now + std::chrono::hours(24)).time_since_epoch().count();
  // After both limits the value lies between 2000 and a day past `now`, so the conversion to
  // nanoseconds below fits.
  if (secs > latest) return std::nullopt;
  return WallTime{} + std::chrono::duration_cast<WallTime::duration>(seconds(secs));
}

}  // namespace mq
