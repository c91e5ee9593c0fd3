// Loose values and their readers: the model shared by the JSON and the compact decoding of
// guide data (null, boolean, number, text, list, object), and small readers that treat a value
// of the wrong shape as empty, so a malformed part of outside data never fails a whole guide.
//
// Every number is read as a 64-bit float. Outside JSON is parsed with the nesting cap of 64
// and at most 100,000 values.
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_read.h"
#include "base/result.h"

namespace mq::guides {

using Loose = json::Value;

inline constexpr int kMaxDepth = 64;
inline constexpr size_t kMaxValues = 100000;

// Outside JSON by the JSON layer's rules, within the nesting and value caps.
Result<Loose> ParseLoose(std::string_view text);
// The number of values in `v` (itself included), counting no further than `limit` + 1.
size_t CountValues(const Loose& v, size_t limit = kMaxValues);

// The value if it is an object, else null.
const Loose* Object(const Loose& v);
// The member `key` (exact) of an object, else a null value; null for a null object.
const Loose& Member(const Loose* object, std::string_view key);
// The value if it is a list; an object as a list of one; anything else an empty list.
std::vector<const Loose*> List(const Loose& v);
// The value if it is text, else "".
std::string Str(const Loose& v);
// The value if it is a number, else 0.
double Num(const Loose& v);
// The integer parts (toward zero) of the numbers of List(v) that are above 0.
std::vector<int64_t> Ints(const Loose& v);
// The non-empty texts of List(v).
std::vector<std::string> Texts(const Loose& v);

}  // namespace mq::guides
