// The guide service's compact text format: schema lines ("class Name: field1, field2") followed
// by one value written with those schemas (Name(v1, v2)), lists, texts, numbers, null, true and
// false. Decoded into the loose value model.
//
// Bounds: at most 2 MiB of input, nesting depth 64 and 100,000 values; beyond them, and for any
// malformed text, the decode fails with a plain error.
//
// Thread-safety: pure functions.
#pragma once

#include <string_view>

#include "base/result.h"
#include "guides/loose.h"

namespace mq::guides {

inline constexpr size_t kMaxCompactInput = 2 * 1024 * 1024;

inline constexpr std::string_view kErrCompactTooLarge = "攻略响应过大";
inline constexpr std::string_view kErrCompactMalformed = "攻略结构不可用";

Result<Loose> DecodeCompact(std::string_view text);

}  // namespace mq::guides
