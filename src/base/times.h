// RFC 3339 times and the time rules of outside documents.
//
// Instants are WallTime (system_clock, nanoseconds, UTC). Formatting writes only the fraction
// digits needed (none for whole seconds, up to nine) and "Z" for UTC; with an offset the local
// wall time and "+hh:mm" / "-hh:mm" (an offset of zero is written "Z"). Parsing accepts "Z" or
// a numeric offset and an optional fraction of any length (digits past the ninth are dropped);
// instants outside WallTime's range (about 1678 to 2261) are an error.
//
// Thread-safety: plain functions. LocalUTCOffset reads the process's time-zone setting.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/result.h"

namespace mq {

// "2026-01-01T12:00:00.25Z"
std::string FormatRFC3339(WallTime t);
// The wall time at `offset` east of UTC: "2026-01-01T20:00:00.25+08:00".
std::string FormatRFC3339(WallTime t, std::chrono::minutes offset);
// In the machine's time zone at that instant.
std::string FormatRFC3339Local(WallTime t);
// The machine's offset from UTC at instant `t` (daylight saving included).
std::chrono::minutes LocalUTCOffset(WallTime t);

Result<WallTime> ParseRFC3339(std::string_view text);

// A game time stamp from a document: above 10^12 it counts milliseconds, else seconds, since
// 1970. Kept (as its whole second) only from 2000-01-01T00:00:00Z on and no later than one day
// after `now`; otherwise absent.
std::optional<WallTime> GameTime(int64_t stamp, WallTime now);

}  // namespace mq
