// Times as the page and the files read them: RFC 3339 in UTC.
//
// FormatTime writes "2026-01-02T03:04:05Z", with only as many fraction digits as the instant
// needs ("...05.25Z"), the form every record of this component uses. The Put helpers write a
// time into a JSON object in the presence modes of base/json_write.h.
//
// Thread-safety: plain functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/json_write.h"

namespace mq::core {

std::string FormatTime(WallTime t);

// Always written.
void PutTime(json::Out& o, std::string_view key, WallTime t);
// Always written; null when absent.
void PutTime(json::Out& o, std::string_view key, const std::optional<WallTime>& t);
// Left out when absent.
void PutTimeOmitEmpty(json::Out& o, std::string_view key, const std::optional<WallTime>& t);

// The same three for a streamed record.
void PutTime(json::Writer& w, std::string_view key, WallTime t);
void PutTime(json::Writer& w, std::string_view key, const std::optional<WallTime>& t);
void PutTimeOmitEmpty(json::Writer& w, std::string_view key, const std::optional<WallTime>& t);

}  // namespace mq::core
