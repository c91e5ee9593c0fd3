// Writing records as JSON for the page and for exported files.
//
// Field order is part of the contract, so output is built on nlohmann::ordered_json, one key
// at a time, or streamed as text in the same order by a Writer (below). Four presence modes:
//   Put             always written; an absent optional is null
//   PutOmitEmpty    left out when empty, zero, false or absent
//   PutList         a list that is never absent: [] when empty
//   PutNullableList a list where null (no list) and [] (an empty list) mean different things
// A member written into something that is neither an object nor null is left out: no writer
// ever throws. Non-finite doubles are written as null. Doubles are written in the shortest form
// that reads back to the same value.
//
// Thread-safety: plain functions on values the caller owns.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/json_traits.h"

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

// Streams JSON text into one string, for large records written often (the published
// snapshot): no tree is built and nothing is copied twice. The text is exactly what Dump
// writes for the same values (same escapes, same numbers, U+FFFD for invalid UTF-8). The
// caller pairs Begin and End and writes a Key before each member value; the presence-mode
// helpers below do both for one member. Take hands the text over.
class Writer {
 public:
  // `reserve`: the expected size of the text; a good guess saves reallocations. Only the room
  // about to be written is ever cleared, so a generous guess costs address space alone.
  explicit Writer(size_t reserve = 0) { buf_.reserve(reserve); }
  // Writes into `room`'s memory, kept from an earlier text (whose bytes are dropped), so that
  // a writer used often does not map and fault in a fresh buffer for every text.
  Writer(std::string room, size_t reserve) : buf_(std::move(room)) {
    buf_.clear();
    buf_.reserve(reserve);
  }

  void BeginObject() { open('{'); }
  void EndObject() { close('}'); }
  void BeginArray() { open('['); }
  void EndArray() { close(']'); }

  void Key(std::string_view key) {
    char* p = room(key.size() + 4);
    if (comma_) *p++ = ',';
    if (!plain(key)) {
      len_ = size_t(p - buf_.data());
      escaped(key);
      p = room(1);
    } else {
      *p++ = '"';
      std::memcpy(p, key.data(), key.size());
      p += key.size();
      *p++ = '"';
    }
    *p++ = ':';
    len_ = size_t(p - buf_.data());
    comma_ = false;
  }

  void Null() { literal("null", 4); }
  void Bool(bool v) { v ? literal("true", 4) : literal("false", 5); }
  void Int(int64_t v) { number(v); }
  void Uint(uint64_t v) { number(v); }
  // Non-finite values are written as null.
  void Double(double v);
  void String(std::string_view v) {
    char* p = room(v.size() + 3);
    if (comma_) *p++ = ',';
    comma_ = true;
    if (!plain(v)) {
      len_ = size_t(p - buf_.data());
      escaped(v);
      return;
    }
    *p++ = '"';
    std::memcpy(p, v.data(), v.size());
    p += v.size();
    *p++ = '"';
    len_ = size_t(p - buf_.data());
  }

  // The text written so far; the writer is left empty.
  std::string Take() && {
    buf_.resize(len_);
    len_ = 0;
    return std::move(buf_);
  }

 private:
  // Room for `n` more bytes at the end of the text.
  char* room(size_t n) {
    if (buf_.size() - len_ < n) grow(n);
    return buf_.data() + len_;
  }
  void grow(size_t n);
  // True when `s` is written as it is between quotes: printable ASCII without '"' or '\'.
  static bool plain(std::string_view s) {
    for (char ch : s) {
      const auto c = static_cast<unsigned char>(ch);
      if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return false;
    }
    return true;
  }
  // Writes `s` quoted, with escapes, and checks its UTF-8.
  void escaped(std::string_view s);
  void literal(const char* text, size_t n) {
    char* p = room(n + 1);
    if (comma_) *p++ = ',';
    std::memcpy(p, text, n);
    len_ = size_t(p + n - buf_.data());
    comma_ = true;
  }
  template <class I>
  void number(I v) {
    char* p = room(22);
    if (comma_) *p++ = ',';
    p = std::to_chars(p, p + 21, v).ptr;
    len_ = size_t(p - buf_.data());
    comma_ = true;
  }
  void open(char c) {
    char* p = room(2);
    if (comma_) *p++ = ',';
    *p++ = c;
    len_ = size_t(p - buf_.data());
    comma_ = false;
  }
  void close(char c) {
    *room(1) = c;
    ++len_;
    comma_ = true;
  }

  std::string buf_;  // the text in [0, len_); the rest of its size is room already cleared
  size_t len_ = 0;
  bool comma_ = false;  // a value was written in the current container
};

// Writes one value: null for an absent optional, arrays for vectors and arrays, objects for
// string-keyed maps (in key order), as Out would hold them.
template <class T>
void WriteValue(Writer& w, const T& v) {
  if constexpr (traits::IsOptional<T>::value) {
    if (v.has_value()) {
      WriteValue(w, *v);
    } else {
      w.Null();
    }
  } else if constexpr (std::is_same_v<T, bool>) {
    w.Bool(v);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    w.Int(v);
  } else if constexpr (std::is_integral_v<T>) {
    w.Uint(v);
  } else if constexpr (std::is_floating_point_v<T>) {
    w.Double(double(v));
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    w.String(v);
  } else if constexpr (traits::IsStringMap<T>::value) {
    w.BeginObject();
    for (const auto& [key, item] : v) {
      w.Key(key);
      WriteValue(w, item);
    }
    w.EndObject();
  } else {
    w.BeginArray();
    for (const auto& item : v) WriteValue(w, item);
    w.EndArray();
  }
}

// The presence modes above, for a Writer.
template <class T>
void Put(Writer& w, std::string_view key, const T& v) {
  w.Key(key);
  WriteValue(w, v);
}
inline void Put(Writer& w, std::string_view key, const char* v) {
  w.Key(key);
  if (v) {
    w.String(v);
  } else {
    w.Null();
  }
}

template <class T>
void PutOmitEmpty(Writer& w, std::string_view key, const T& v) {
  if (detail::isEmpty(v)) return;
  Put(w, key, v);
}

// `write(w, item)` writes one item.
template <class T, class F>
void PutList(Writer& w, std::string_view key, const std::vector<T>& items, F&& write) {
  w.Key(key);
  w.BeginArray();
  for (const T& item : items) write(w, item);
  w.EndArray();
}
template <class T>
void PutList(Writer& w, std::string_view key, const std::vector<T>& items) {
  Put(w, key, items);
}

template <class T, class F>
void PutNullableList(Writer& w, std::string_view key, const std::optional<std::vector<T>>& items,
                     F&& write) {
  if (!items) {
    w.Key(key);
    w.Null();
    return;
  }
  PutList(w, key, *items, std::forward<F>(write));
}
template <class T>
void PutNullableList(Writer& w, std::string_view key, const std::optional<std::vector<T>>& items) {
  Put(w, key, items);
}

}  // namespace mq::json
