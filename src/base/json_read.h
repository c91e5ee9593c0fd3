// Reading JSON documents from outside (the game client, the regional service, guide pages,
// files on disk) by one set of rules:
//   - Parse cleans the bytes first: invalid UTF-8 and lone surrogate escapes become U+FFFD, so
//     one broken name never fails a whole document (text that needs no cleaning is read where
//     it lies, without a copy). Nesting deeper than the cap fails the parse (64 where a
//     caller asks for it, kDefaultMaxDepth otherwise). Syntax errors are JSON syntax errors;
//     their text names the byte offset, never the document's content.
//   - Field finds a key exactly, else ASCII case-insensitively; unknown keys are ignored.
//   - Read / Decode leave the output untouched when the field is missing or null, so a fresh
//     record keeps its absent or zero value; a value of the wrong type is a JSON type error
//     naming the field. Integers are exact over the whole int64 and uint64 ranges; an integer
//     field rejects fractions and exponents (1.5, 1e3) and values outside its type.
//   - Raw sub-values: Read into a Value (or std::optional<Value>) keeps the parsed sub-tree.
//
// Supported output types: bool, every integer type, float and double, std::string, Value, and
// std::optional, std::vector and std::map<std::string, ...> of these.
//
// Thread-safety: plain functions on values the caller owns.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.h"
#include "base/json_traits.h"
#include "base/result.h"

namespace mq::json {

using Value = nlohmann::json;

inline constexpr int kDefaultMaxDepth = 512;

struct ParseOptions {
  // The deepest nesting of arrays and objects accepted; the top-level value is depth 1.
  int maxDepth = kDefaultMaxDepth;
};

Result<Value> Parse(std::string_view text, ParseOptions options = {});

// The value of `key` in `obj`: the exact key, else the first key (in byte order) equal to it
// ignoring ASCII case. Null when `obj` is not an object, the key is missing or its value is
// null.
const Value* Field(const Value& obj, std::string_view key);

// Ok for an object or null; a type error naming `what` for anything else. Records read from
// array items or nested values check themselves with it before reading their fields.
Status CheckObject(const Value& v, std::string_view what);

// Converts a double from outside to an integer type without undefined behaviour: NaN gives 0,
// values beyond the range give the nearest bound, others are truncated toward zero.
template <class I>
I ClampToInt(double d) {
  static_assert(std::is_integral_v<I>);
  if (std::isnan(d)) return 0;
  // Both bounds are powers of two (or zero), exactly representable as doubles.
  constexpr double kLow = static_cast<double>(std::numeric_limits<I>::min());
  constexpr double kHigh = static_cast<double>(std::numeric_limits<I>::max());
  if (d <= kLow) return std::numeric_limits<I>::min();
  if (d >= kHigh) return std::numeric_limits<I>::max();
  return static_cast<I>(d);
}

// An integer from a document narrowed to a model field's type: values outside the type's range
// are clamped to its nearest bound, never cast.
template <class I>
I NarrowInt(int64_t v) {
  static_assert(std::is_integral_v<I> && sizeof(I) <= sizeof(int64_t));
  if (v < static_cast<int64_t>(std::numeric_limits<I>::min())) return std::numeric_limits<I>::min();
  if constexpr (std::is_signed_v<I> || sizeof(I) < sizeof(int64_t)) {
    if (v > static_cast<int64_t>(std::numeric_limits<I>::max()))
      return std::numeric_limits<I>::max();
  }
  return static_cast<I>(v);
}

namespace internal {
template <class T>
inline constexpr bool kAlwaysFalse = false;

Error TypeError(std::string_view what, std::string_view want, const Value& got);
Status DecodeSigned(const Value& v, std::string_view what, int64_t lo, int64_t hi, int64_t& out);
Status DecodeUnsigned(const Value& v, std::string_view what, uint64_t hi, uint64_t& out);
Status DecodeDouble(const Value& v, std::string_view what, double& out);
std::string ItemName(std::string_view what, size_t index);
std::string MemberName(std::string_view what, std::string_view key);

// The same rules as Parse in their plainest form: always the cleaning copy, and the depth
// checked by a callback on every value. Parse gives the same result for every text; tests
// compare the two.
Result<Value> ParseCleaned(std::string_view text, ParseOptions options = {});
}  // namespace internal

// Converts `v` into `out` by the rules above; `what` names the value in errors.
template <class T>
Status Decode(const Value& v, std::string_view what, T& out) {
  if (v.is_null()) return {};
  if constexpr (std::is_same_v<T, bool>) {
    if (!v.is_boolean()) return internal::TypeError(what, "boolean", v);
    out = v.get<bool>();
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    int64_t x = 0;
    if (Status s = internal::DecodeSigned(v, what, std::numeric_limits<T>::min(),
                                          std::numeric_limits<T>::max(), x);
        !s.ok()) {
      return s;
    }
    out = static_cast<T>(x);
  } else if constexpr (std::is_integral_v<T>) {
    uint64_t x = 0;
    if (Status s = internal::DecodeUnsigned(v, what, std::numeric_limits<T>::max(), x); !s.ok()) {
      return s;
    }
    out = static_cast<T>(x);
  } else if constexpr (std::is_floating_point_v<T>) {
    double x = 0;
    if (Status s = internal::DecodeDouble(v, what, x); !s.ok()) return s;
    out = static_cast<T>(x);
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!v.is_string()) return internal::TypeError(what, "string", v);
    out = v.get_ref<const std::string&>();
  } else if constexpr (std::is_same_v<T, Value>) {
    out = v;
  } else if constexpr (traits::IsOptional<T>::value) {
    typename T::value_type x{};
    if (Status s = Decode(v, what, x); !s.ok()) return s;
    out = std::move(x);
  } else if constexpr (traits::IsVector<T>::value) {
    if (!v.is_array()) return internal::TypeError(what, "array", v);
    T items;
    items.reserve(v.size());
    for (size_t i = 0; i < v.size(); ++i) {
      typename T::value_type x{};
      if (Status s = Decode(v[i], internal::ItemName(what, i), x); !s.ok()) return s;
      items.push_back(std::move(x));
    }
    out = std::move(items);
  } else if constexpr (traits::IsStringMap<T>::value) {
    if (!v.is_object()) return internal::TypeError(what, "object", v);
    T members;
    for (const auto& [k, item] : v.items()) {
      typename T::mapped_type x{};
      if (Status s = Decode(item, internal::MemberName(what, k), x); !s.ok()) return s;
      members.emplace(k, std::move(x));
    }
    out = std::move(members);
  } else {
    static_assert(internal::kAlwaysFalse<T>, "no JSON reading rule for this type");
  }
  return {};
}

// Reads field `key` of `obj` into `out` (see Field and Decode).
template <class T>
Status Read(const Value& obj, std::string_view key, T& out) {
  const Value* v = Field(obj, key);
  if (v == nullptr) return {};
  return Decode(*v, key, out);
}

// Calls each(item, index) -> Status for every item of the array at `key`; null items are
// passed as they are (a record read from null stays empty). Missing or null: no call. Not an
// array: a type error. An error from `each` comes back naming the item ("key[3]: ...").
template <class F>
Status ForEach(const Value& obj, std::string_view key, F&& each) {
  const Value* v = Field(obj, key);
  if (v == nullptr) return {};
  if (!v->is_array()) return internal::TypeError(key, "array", *v);
  for (size_t i = 0; i < v->size(); ++i) {
    Status s = each((*v)[i], i);
    if (!s.ok()) return Wrap(s.error(), internal::ItemName(key, i));
  }
  return {};
}

// Calls fn(object) -> Status with the object at `key`. Missing or null: no call. Not an object:
// a type error. An error from `fn` comes back naming the field.
template <class F>
Status WithObject(const Value& obj, std::string_view key, F&& fn) {
  const Value* v = Field(obj, key);
  if (v == nullptr) return {};
  if (!v->is_object()) return internal::TypeError(key, "object", *v);
  Status s = fn(*v);
  if (!s.ok()) return Wrap(s.error(), std::string(key));
  return {};
}

}  // namespace mq::json
