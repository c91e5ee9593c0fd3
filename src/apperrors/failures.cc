/*
 * Counts failures in a mutex-guarded map and hands them out as sorted metrics. Record normalises
 * the error and service into a key before taking the lock; Snapshot copies the map under the lock
 * and builds its result afterwards. Present in apperrors.cc feeds the shared instance returned by
 * Failures.
 */
#include "apperrors/failures.h"

#include "apperrors/apperrors.h"

namespace mq::apperrors {

nlohmann::ordered_json FailureMetric::ToJson() const {
  nlohmann::ordered_json j;
  j["service"] = service;
  j["code"] = code;
  if (status != 0) j["status"] = status;
  j["count"] = count;
  return j;
}

nlohmann::ordered_json ToJson(const std::vector<FailureMetric>& metrics) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const FailureMetric& m : metrics) out.push_back(m.ToJson());
  return out;
}

void FailureCollector::Record(std::string_view service, const mq::Error& err) {
  if (!err) return;
  mq::Error normalized = Normalize(err, kUnexpected);
  const Error* e = mq::As<Error>(normalized);
  std::string_view svc = service;
  if (svc != kServiceClient && svc != kServiceData && svc != kServiceGuide &&
      svc != kServiceDesktop) {
    svc = kServiceDesktop;
  }
  Key key{std::string(svc), e->code(), e->status()};
  std::lock_guard<std::mutex> lock(mu_);
  // A key already present keeps counting at the cap. With 127 keys held, a new one is redirected
  // to the overflow key, which may itself become entry 128.
  if (counts_.find(key) == counts_.end() && counts_.size() >= kMaxKeys) {
    key = Key{std::string(kServiceDesktop), std::string(kUnexpected), 0};
  }
  // operator[] starts a new key at zero, so its first failure counts as 1.
  ++counts_[key];
}

std::vector<FailureMetric> FailureCollector::Snapshot() const {
  std::map<Key, uint64_t> copy;
  {
    std::lock_guard<std::mutex> lock(mu_);
    copy = counts_;
  }
  // The map's order is already service, code, status ascending, bytes compared unsigned.
  std::vector<FailureMetric> out;
  out.reserve(copy.size());
  for (const auto& [key, count] : copy) {
    out.push_back(FailureMetric{std::get<0>(key), std::get<1>(key), std::get<2>(key), count});
  }
  return out;
}

FailureCollector& Failures() {
  static FailureCollector collector;
  return collector;
}

}  // namespace mq::apperrors
