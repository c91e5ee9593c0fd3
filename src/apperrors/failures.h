// The process-wide failure counter: converted failures counted by service, code and status.
//
// At most 127 distinct keys are counted on their own; failures under any further new key
// count under the overflow key ("desktop", "Unexpected", no status), so the counter holds
// at most 128 keys whatever the input.
//
// Thread-safety: Record and Snapshot may be called from any thread; the mutex is a leaf lock
// held only for the map update or copy.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/error.h"

namespace mq::apperrors {

// One counted key.
struct FailureMetric {
  std::string service;
  std::string code;
  int status = 0;
  uint64_t count = 0;

  // Fields in order service, code, status (left out when 0), count.
  nlohmann::ordered_json ToJson() const;
  friend bool operator==(const FailureMetric&, const FailureMetric&) = default;
};

// A JSON array of the metrics (an empty array, never null).
nlohmann::ordered_json ToJson(const std::vector<FailureMetric>& metrics);

class FailureCollector {
 public:
  static constexpr size_t kMaxKeys = 127;

  // Counts one failure of `err` (converted with fallback "Unexpected") under `service`; a
  // service other than "client", "data", "guide" and "desktop" counts as "desktop".
  void Record(std::string_view service, const mq::Error& err);
  // Every key with its count, sorted by service, code, then status.
  std::vector<FailureMetric> Snapshot() const;

 private:
  using Key = std::tuple<std::string, std::string, int>;
  mutable std::mutex mu_;
  std::map<Key, uint64_t> counts_;
};

// The one process-wide counter.
FailureCollector& Failures();

}  // namespace mq::apperrors
