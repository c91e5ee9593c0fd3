// Resources: what the program costs the machine while a game runs. Every 5 s it samples the
// CPU time, private bytes and working set of its own process and of every process below it (the
// web view's processes, for example) and keeps a ResourceMetric: the last and peak memory sums
// and the CPU share of the whole machine per interval, on average and at its peak.
//
// One sampler is built at start-up (NewResources). Run(ctx) is its loop, on a task of its own;
// whoever watches the session switches it on with SetActive(true) while the client is connected
// and the game is in progress, and off otherwise. Each switch starts a fresh CPU interval; the
// counters cover the whole run of the program. When ctx ends the sampler stops for good.
//
// Times come from the Clock of Run's context, so tests drive the cadence with a FakeClock.
//
// Thread-safety: SetActive and Snapshot are safe from any thread while Run works on its own.
// One mutex (a leaf lock) guards the state; the reading itself runs without it, and a reading
// that overlapped a switch or the stop counts for nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/channels.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/json_write.h"
#include "base/result.h"

namespace mq::diagnostics {

inline constexpr Duration kResourceInterval = std::chrono::seconds(5);
// Most processes in one sample, the own process included.
inline constexpr size_t kResourceProcessLimit = 256;

struct ResourceMetric {
  bool supported = false;
  bool active = false;
  int64_t intervalMs = 5000;
  int logicalProcessors = 1;
  uint64_t memorySamples = 0;   // samples accepted
  uint64_t cpuIntervals = 0;    // intervals between two accepted samples with a CPU figure
  uint64_t partialSamples = 0;  // accepted samples that missed a descendant
  uint64_t failedSamples = 0;   // samples that failed or were out of bounds
  std::optional<WallTime> lastAt;
  int lastProcesses = 0;
  bool lastPartial = false;  // the last sample, or the interval it closed, was partial
  std::optional<uint64_t> lastPrivateBytes;
  std::optional<uint64_t> peakPrivateBytes;
  std::optional<uint64_t> lastWorkingSetBytes;
  std::optional<uint64_t> peakWorkingSetBytes;
  std::optional<double> lastCpuPercentMachine;
  std::optional<double> averageCpuPercentMachine;
  std::optional<double> peakCpuPercentMachine;
  double observedSeconds = 0;  // total length of the measured intervals
  int64_t samplingTotalMs = 0;
  int64_t samplingMaxMs = 0;

  bool operator==(const ResourceMetric&) const = default;
};

json::Out ToJson(const ResourceMetric& m);

// A process told apart from a later one that reuses its id.
struct ProcessIdentity {
  uint32_t pid = 0;
  uint64_t created = 0;
  auto operator<=>(const ProcessIdentity&) const = default;
};

struct ProcessSample {
  double cpuSeconds = 0;
  uint64_t privateBytes = 0;
  uint64_t workingSetBytes = 0;
};

// One sample: the own process and its descendants.
struct resourceReading {
  ProcessIdentity root;
  std::map<ProcessIdentity, ProcessSample> processes;
  bool partial = false;  // some descendant could not be read or was left out
};

using ReadingFunc = std::function<Result<resourceReading>()>;

class Resources {
 public:
  Resources(const Resources&) = delete;
  Resources& operator=(const Resources&) = delete;

  void SetActive(bool on);
  // Samples while active until ctx ends; then the sampler is stopped for good.
  void Run(const Context& ctx);
  ResourceMetric Snapshot() const;

 private:
  friend std::unique_ptr<Resources> newResources(ReadingFunc, bool, int);
  Resources(ReadingFunc read, bool supported, int processors);

  void sample(const Context& ctx);
  void acceptLocked(resourceReading reading, MonoTime at, WallTime wallAt);
  void forgetIntervalLocked();

  mutable std::mutex mu_;
  Signal wake_;
  uint64_t epoch_ = 0;
  ResourceMetric metric_;
  const ReadingFunc read_;
  const int processors_;
  std::optional<std::pair<resourceReading, MonoTime>> previous_;
  double cpuSeconds_ = 0;  // over all measured intervals
  bool stopped_ = false;
};

// The sampler of this machine: the own process and its descendants, through the system's
// process counters; unsupported (never sampling) where the system has none.
std::unique_ptr<Resources> NewResources();

}  // namespace mq::diagnostics
