// Callback: the time a hook spends handling each event, counted without a lock.
//
// KeyboardCallback is the process-wide counter of the hold-key hook: the hook records the time
// it spent on each event of the configured key, and the exporter reads a CallbackMetric.
//
// Thread-safety: Record and Snapshot are safe from any thread. Each counter is its own atomic,
// so a snapshot taken during a Record may mix values of neighbouring calls.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "base/clock.h"
#include "base/json_write.h"

namespace mq::processstats {

struct CallbackMetric {
  uint64_t calls = 0;
  double totalUs = 0;
  std::optional<double> maxUs;   // null while no call was recorded
  std::optional<double> meanUs;  // null while no call was recorded

  bool operator==(const CallbackMetric&) const = default;
};

json::Out ToJson(const CallbackMetric& m);

class Callback {
 public:
  constexpr Callback() = default;
  Callback(const Callback&) = delete;
  Callback& operator=(const Callback&) = delete;

  // A negative duration counts as 0.
  void Record(Duration elapsed);
  CallbackMetric Snapshot() const;

 private:
  std::atomic<uint64_t> calls_{0};
  std::atomic<uint64_t> totalNs_{0};
  std::atomic<uint64_t> maxNs_{0};
};

extern Callback KeyboardCallback;

}  // namespace mq::processstats
