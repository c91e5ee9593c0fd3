// Request metrics: call and failure counts, latency totals and a window of recent latencies
// per request category.
//
// Callers pass a request path; `Category` folds it into one of a fixed set of short names,
// so no PUUID, Riot ID, game id or other outside text ever becomes a key of the collector or
// reaches a snapshot. Each category keeps the last 256 latencies for its percentiles.
//
// Thread-safety: every member of Collector is safe from any thread. Its mutex is a leaf lock
// held only for the in-memory update or copy; sorting runs outside it.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"

namespace mq::diagnostics {

inline constexpr size_t kLatencyWindowSize = 256;

// One category's figures. recentSamples, p50Ms and p95Ms are filled only in a snapshot.
struct Metric {
  uint64_t calls = 0;
  uint64_t failed = 0;
  int64_t totalMs = 0;
  int64_t maxMs = 0;
  int lastStatus = 0;
  int recentSamples = 0;
  std::optional<int64_t> p50Ms;
  std::optional<int64_t> p95Ms;

  // Keys in field order; p50Ms and p95Ms are null when the window is empty.
  nlohmann::ordered_json ToJson() const;
  friend bool operator==(const Metric&, const Metric&) = default;
};

// An object keyed by category.
nlohmann::ordered_json ToJson(const std::map<std::string, Metric>& metrics);

// The category of a request path (a fixed name, or "other").
std::string Category(std::string_view path);

class Collector {
 public:
  // Counts one call under the category of `path`. Negative latencies count as 0.
  void Record(std::string_view path, Duration elapsed, int status, bool failed);
  // Nearest-rank percentile of the category's window; none for p outside 1..100 or an
  // empty window.
  std::optional<int64_t> Percentile(std::string_view category, int p) const;
  // A copy of every category's figures with the window figures filled in.
  std::map<std::string, Metric> Snapshot() const;

 private:
  struct Window {
    std::array<int64_t, kLatencyWindowSize> values{};
    size_t count = 0;
    size_t next = 0;
  };
  mutable std::mutex mu_;
  std::map<std::string, Metric, std::less<>> metrics_;
  std::map<std::string, Window, std::less<>> windows_;
};

// The process-wide collector.
Collector& Default();

}  // namespace mq::diagnostics
