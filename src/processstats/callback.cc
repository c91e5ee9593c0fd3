/*
 * Accumulates event durations in three relaxed atomics and turns them into microsecond figures on
 * demand. Record clamps and adds without a lock; Snapshot loads the counters one by one and
 * derives the mean, and ToJson writes the result out.
 */
#include "processstats/callback.h"

namespace mq::processstats {

constinit Callback KeyboardCallback;

void Callback::Record(Duration elapsed) {
  const int64_t ns = elapsed.count();
  const uint64_t d = ns < 0 ? 0 : static_cast<uint64_t>(ns);
  totalNs_.fetch_add(d, std::memory_order_relaxed);
  uint64_t seen = maxNs_.load(std::memory_order_relaxed);
  // A failed exchange reloads seen, so a thread with 300 retries after another stores 200 but
  // stops after another stores 400.
  while (d > seen && !maxNs_.compare_exchange_weak(seen, d, std::memory_order_relaxed)) {
  }
  calls_.fetch_add(1, std::memory_order_relaxed);
}

CallbackMetric Callback::Snapshot() const {
  CallbackMetric m;
  m.calls = calls_.load(std::memory_order_relaxed);
  const uint64_t total = totalNs_.load(std::memory_order_relaxed);
  const uint64_t max = maxNs_.load(std::memory_order_relaxed);
  m.totalUs = static_cast<double>(total) / 1000;
  // Without calls both optionals stay empty, which also avoids dividing by zero.
  if (m.calls > 0) {
    m.maxUs = static_cast<double>(max) / 1000;
    m.meanUs = m.totalUs / static_cast<double>(m.calls);
  }
  return m;
}

json::Out ToJson(const CallbackMetric& m) {
  json::Out o = json::Out::object();
  json::Put(o, "calls", m.calls);
  json::Put(o, "totalUs", m.totalUs);
  json::Put(o, "maxUs", m.maxUs);
  json::Put(o, "meanUs", m.meanUs);
  return o;
}

}  // namespace mq::processstats
