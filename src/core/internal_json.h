// Internal to core: small helpers shared by the ToJson and WriteJson functions.
//
// Each record's members are written once, by a template `members(o, record)` over the sink:
// a json::Out (the tree ToJson returns) or a json::Writer (the text WriteJson streams). The
// helpers below take either, so both forms come out of the same lines, in the same order.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_write.h"

// ToJson and WriteJson of `Type`, both from `members(o, v)` defined just before.
#define MQ_CORE_JSON_RECORD(Type)                  \
  json::Out ToJson(const Type& v) {                \
    json::Out o = json::Out::object();             \
    members(o, v);                                 \
    return o;                                      \
  }                                                \
  void WriteJson(json::Writer& w, const Type& v) { \
    w.BeginObject();                               \
    members(w, v);                                 \
    w.EndObject();                                 \
  }

namespace mq::core::internal {

// Turns one record into JSON through its ToJson (found by argument-dependent lookup).
struct ToJsonFn {
  template <class T>
  json::Out operator()(const T& v) const {
    return ToJson(v);
  }
};
inline constexpr ToJsonFn kToJson{};

// Streams one record through its WriteJson.
struct WriteJsonFn {
  template <class T>
  void operator()(json::Writer& w, const T& v) const {
    WriteJson(w, v);
  }
};
inline constexpr WriteJsonFn kWriteJson{};

// Always written.
template <class T>
void PutRecord(json::Out& o, std::string_view key, const T& v) {
  o[std::string(key)] = ToJson(v);
}
template <class T>
void PutRecord(json::Writer& w, std::string_view key, const T& v) {
  w.Key(key);
  WriteJson(w, v);
}

// A list of records, [] when empty.
template <class T>
void PutRecords(json::Out& o, std::string_view key, const std::vector<T>& items) {
  json::PutList(o, key, items, kToJson);
}
template <class T>
void PutRecords(json::Writer& w, std::string_view key, const std::vector<T>& items) {
  json::PutList(w, key, items, kWriteJson);
}

// null when there is no list, [] when the list is empty.
template <class O, class T>
void PutNullableRecords(O& o, std::string_view key, const std::optional<std::vector<T>>& items) {
  if constexpr (std::is_same_v<O, json::Writer>) {
    json::PutNullableList(o, key, items, kWriteJson);
  } else {
    json::PutNullableList(o, key, items, kToJson);
  }
}

// An object of records by name, in name order.
template <class T>
void PutRecordMap(json::Out& o, std::string_view key, const std::map<std::string, T>& items) {
  json::Out members = json::Out::object();
  for (const auto& [name, item] : items) members[name] = ToJson(item);
  o[std::string(key)] = std::move(members);
}
template <class T>
void PutRecordMap(json::Writer& w, std::string_view key, const std::map<std::string, T>& items) {
  w.Key(key);
  w.BeginObject();
  for (const auto& [name, item] : items) {
    w.Key(name);
    WriteJson(w, item);
  }
  w.EndObject();
}

// Left out when absent.
template <class O, class T>
void PutRecordOmitEmpty(O& o, std::string_view key, const std::optional<T>& v) {
  if (v) PutRecord(o, key, *v);
}

// Left out when absent.
template <class O, class T>
void PutShared(O& o, std::string_view key, const std::shared_ptr<const T>& v) {
  if (v) PutRecord(o, key, *v);
}

// Left out when the list is empty.
template <class O, class T>
void PutRecordsOmitEmpty(O& o, std::string_view key, const std::vector<T>& items) {
  if (!items.empty()) PutRecords(o, key, items);
}

// A fixed row of optional numbers; an absent one is null.
template <size_t N>
void PutSlots(json::Out& o, std::string_view key, const std::array<std::optional<int>, N>& slots) {
  json::Out items = json::Out::array();
  for (const auto& item : slots) items.push_back(item ? json::Out(*item) : json::Out(nullptr));
  o[std::string(key)] = std::move(items);
}
template <size_t N>
void PutSlots(json::Writer& w, std::string_view key,
              const std::array<std::optional<int>, N>& slots) {
  json::Put(w, key, slots);
}

}  // namespace mq::core::internal
