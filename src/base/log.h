// Plain log lines on standard error: no levels, no prefix, one line per call.
//
// Each line goes out in a single write under a process-wide mutex, so lines from several
// threads never interleave. Used for non-fatal start-up and shutdown problems; never pass a
// secret (password, token, key) into a line.
//
// Thread-safety: safe to call from any thread.
#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <utility>

namespace mq {

// Writes `line` and a line feed (none is added when `line` already ends with one).
void LogLine(std::string_view line);

// LogLine(fmt::format(...)).
template <class... Args>
void Logf(fmt::format_string<Args...> format, Args&&... args) {
  LogLine(fmt::format(format, std::forward<Args>(args)...));
}

// Sends the lines to `fd` instead of standard error (tests); returns the previous target.
int SetLogFd(int fd);

}  // namespace mq
