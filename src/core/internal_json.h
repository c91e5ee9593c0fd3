// Internal to core: small helpers shared by the ToJson functions.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "base/json_write.h"

namespace mq::core::internal {

// Turns one record into JSON through its ToJson (found by argument-dependent lookup).
struct ToJsonFn {
  template <class T>
  json::Out operator()(const T& v) const {
    return ToJson(v);
  }
};
inline constexpr ToJsonFn kToJson{};

template <class T>
void PutRecords(json::Out& o, std::string_view key, const std::vector<T>& items) {
  json::PutList(o, key, items, kToJson);
}

// Left out when absent.
template <class T>
void PutRecordOmitEmpty(json::Out& o, std::string_view key, const std::optional<T>& v) {
  if (v) o[std::string(key)] = ToJson(*v);
}

// Left out when the list is empty.
template <class T>
void PutRecordsOmitEmpty(json::Out& o, std::string_view key, const std::vector<T>& items) {
  if (!items.empty()) PutRecords(o, key, items);
}

}  // namespace mq::core::internal
