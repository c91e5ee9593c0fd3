#include "core/time_format.h"

#include <date/date.h>

#include <cstdio>

namespace mq::core {

std::string FormatTime(WallTime t) {
  using namespace std::chrono;
  const auto ns = time_point_cast<nanoseconds>(t);
  const auto day = floor<days>(ns);
  const date::year_month_day ymd{day};
  const date::hh_mm_ss<nanoseconds> hms{ns - day};
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", int(ymd.year()),
                        unsigned(ymd.month()), unsigned(ymd.day()), int(hms.hours().count()),
                        int(hms.minutes().count()), int(hms.seconds().count()));
  std::string out(buf, n > 0 ? size_t(n) : 0);
  long long frac = hms.subseconds().count();
  if (frac > 0) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%09lld", frac);
    std::string f(digits);
    while (!f.empty() && f.back() == '0') f.pop_back();
    out += '.';
    out += f;
  }
  out += 'Z';
  return out;
}

void PutTime(json::Out& o, std::string_view key, WallTime t) {
  o[std::string(key)] = FormatTime(t);
}

void PutTime(json::Out& o, std::string_view key, const std::optional<WallTime>& t) {
  if (t) {
    PutTime(o, key, *t);
  } else {
    o[std::string(key)] = nullptr;
  }
}

void PutTimeOmitEmpty(json::Out& o, std::string_view key, const std::optional<WallTime>& t) {
  if (t) PutTime(o, key, *t);
}

}  // namespace mq::core
