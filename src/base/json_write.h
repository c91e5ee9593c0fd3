// Writing records as JSON for the page and for exported files.
//
// Field order is part of the contract, so output is built on nlohmann::ordered_json, one key
// at a time. Four presence modes:
//   Put             always written; an absent optional is null
//   PutOmitEmpty    left out when empty, zero, false or absent
//   PutList         a list that is never absent: [] when empty
//   PutNullableList a list where null (no list) and [] (an empty list) mean different things
// A member written into something that is neither an object nor null is left out: no writer
// ever throws. Non-finite doubles are written as null. Doubles are written in the shortest form that reads
// back to the same value.
//
// Thread-safety: plain functions on values the caller owns.
#pragma once

#include "base/json_traits.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace mq::json {

using Out = nlohmann::ordered_json;

namespace detail {

template <class T>
Out toOut(const T& v) {
  if constexpr (std::is_floating_point_v<T>) {
    if (!std::isfinite(v)) return nullptr;
    return Out(v);
  } else if constexpr (std::is_same_v<T, Out>) {
    return v;
  } else {
    return Out(v);
  }
}

// The member `key` of `o`, made an object when null. Writing a member into an array or a
// scalar would throw; such a write is left out instead, so no writer ever throws.
inline Out* slot(Out& o, std::string_view key) {
  if (o.is_null()) o = Out::object();
  if (!o.is_object()) return nullptr;
  return &o[std::string(key)];
}

template <class T>
bool isEmpty(const T& v) {
  if constexpr (traits::IsOptional<T>::value) {
    return !v.has_value();
  } else if constexpr (std::is_same_v<T, bool>) {
    return !v;
  } else if constexpr (std::is_arithmetic_v<T>) {
    return v == T{};
  } else if constexpr (std::is_same_v<T, Out>) {
    return v.is_null() || (v.is_structured() && v.empty()) || (v.is_string() && v.empty());
  } else {
    return v.empty();  // strings, vectors, maps
  }
}
}  // namespace detail

// Always written; an absent optional is null.
template <class T>
void Put(Out& o, std::string_view key, const T& v) {
  Out* dst = detail::slot(o, key);
  if (dst == nullptr) return;
  if constexpr (traits::IsOptional<T>::value) {
    if (v.has_value()) {
      *dst = detail::toOut(*v);
    } else {
      *dst = nullptr;
    }
  } else {
    *dst = detail::toOut(v);
  }
}
// A null pointer is written as null.
inline void Put(Out& o, std::string_view key, const char* v) {
  if (Out* dst = detail::slot(o, key)) *dst = v ? Out(v) : Out(nullptr);
}

// Left out when empty, zero, false or absent.
template <class T>
void PutOmitEmpty(Out& o, std::string_view key, const T& v) {
  if (detail::isEmpty(v)) return;
  Put(o, key, v);
}

// A list that is never absent: [] when empty. `toJson` turns one item into a value; without
// it the items must convert to JSON themselves.
template <class T, class F>
void PutList(Out& o, std::string_view key, const std::vector<T>& items, F&& toJson) {
  if (!o.is_null() && !o.is_object()) return;
  Out arr = Out::array();
  for (const T& item : items) arr.push_back(toJson(item));
  // Looked up after the items: ordered_json keeps members in a vector that may move.
  if (Out* dst = detail::slot(o, key)) *dst = std::move(arr);
}
template <class T>
void PutList(Out& o, std::string_view key, const std::vector<T>& items) {
  PutList(o, key, items, [](const T& item) { return detail::toOut(item); });
}

// null when there is no list, [] when the list is empty.
template <class T, class F>
void PutNullableList(Out& o, std::string_view key, const std::optional<std::vector<T>>& items,
                     F&& toJson) {
  if (!items) {
    if (Out* dst = detail::slot(o, key)) *dst = nullptr;
    return;
  }
  PutList(o, key, *items, std::forward<F>(toJson));
}
template <class T>
void PutNullableList(Out& o, std::string_view key, const std::optional<std::vector<T>>& items) {
  PutNullableList(o, key, items, [](const T& item) { return detail::toOut(item); });
}

// Serialises without ever throwing: invalid UTF-8 in strings is replaced with U+FFFD.
std::string Dump(const Out& o, int indent = -1) noexcept;

}  // namespace mq::json
