// Reading integer query parameters in the simulated services' route handlers.
//
// Thread-safety: a plain function.
#pragma once

#include <charconv>
#include <string>
#include <string_view>

#include "base/url.h"

namespace mq::testing {

// The integer value of `key` in a raw query string, or `fallback` when it is missing or not
// an integer.
inline int QueryInt(std::string_view query, std::string_view key, int fallback) {
  Result<QueryParams> params = ParseQuery(query);
  if (!params.ok()) return fallback;
  for (const auto& [k, v] : *params) {
    if (k != key) continue;
    int out = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
    return ec == std::errc() && end == v.data() + v.size() ? out : fallback;
  }
  return fallback;
}

}  // namespace mq::testing
