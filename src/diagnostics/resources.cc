/*
 * Samples the CPU time and memory of the own process tree and folds each reading into one
 * `ResourceMetric`. `Run` decides when to sample, `sample` takes the reading without the lock, and
 * `acceptLocked` adds it up and compares it with the previous accepted reading to get a CPU share.
 * `epoch_` changes at each switch and at the stop, which lets `sample` drop a reading that
 * overlapped one. `previous_` is the baseline of the next CPU interval; forgetting it costs one
 * CPU figure but leaves totals and peaks alone.
 */
#include "diagnostics/resources.h"

#include <algorithm>

#include "base/times.h"
#include "diagnostics/resources_internal.h"

namespace mq::diagnostics {

namespace {

void putTime(json::Out& o, std::string_view key, const std::optional<WallTime>& t) {
  if (t) {
    json::Put(o, key, FormatRFC3339(*t));
  } else {
    json::Put(o, key, nullptr);
  }
}

// An unset peak takes the first value even when that is 0, so null means "not measured yet".
template <class T>
void raise(std::optional<T>& peak, T v) {
  if (!peak || v > *peak) peak = v;
}

}  // namespace

// Puts the fields in the order `ResourceMetric` declares them. A field added there needs its own
// line here to be reported.
json::Out ToJson(const ResourceMetric& m) {
  json::Out o = json::Out::object();
  json::Put(o, "supported", m.supported);
  json::Put(o, "active", m.active);
  json::Put(o, "intervalMs", m.intervalMs);
  json::Put(o, "logicalProcessors", m.logicalProcessors);
  json::Put(o, "memorySamples", m.memorySamples);
  json::Put(o, "cpuIntervals", m.cpuIntervals);
  json::Put(o, "partialSamples", m.partialSamples);
  json::Put(o, "failedSamples", m.failedSamples);
  putTime(o, "lastAt", m.lastAt);
  json::Put(o, "lastProcesses", m.lastProcesses);
  json::Put(o, "lastPartial", m.lastPartial);
  json::Put(o, "lastPrivateBytes", m.lastPrivateBytes);
  json::Put(o, "peakPrivateBytes", m.peakPrivateBytes);
  json::Put(o, "lastWorkingSetBytes", m.lastWorkingSetBytes);
  json::Put(o, "peakWorkingSetBytes", m.peakWorkingSetBytes);
  json::Put(o, "lastCpuPercentMachine", m.lastCpuPercentMachine);
  json::Put(o, "averageCpuPercentMachine", m.averageCpuPercentMachine);
  json::Put(o, "peakCpuPercentMachine", m.peakCpuPercentMachine);
  json::Put(o, "observedSeconds", m.observedSeconds);
  json::Put(o, "samplingTotalMs", m.samplingTotalMs);
  json::Put(o, "samplingMaxMs", m.samplingMaxMs);
  return o;
}

// At least one processor is assumed because `acceptLocked` divides by `processors_`.
Resources::Resources(ReadingFunc read, bool supported, int processors)
    : read_(std::move(read)), processors_(std::max(processors, 1)) {
  metric_.supported = supported;
  metric_.intervalMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(kResourceInterval).count();
  metric_.logicalProcessors = processors_;
}

std::unique_ptr<Resources> newResources(ReadingFunc read, bool supported, int processors) {
  // The constructor is private and open to this friend function only, so `std::make_unique` could
  // not call it.
  return std::unique_ptr<Resources>(new Resources(std::move(read), supported, processors));
}

std::unique_ptr<Resources> NewResources() {
  const processstats::ProcessCounters& system = processstats::System();
  // The reading function keeps a reference to the counters, which must therefore outlive the
  // sampler.
  return newResources([&system] { return readResources(system); }, system.Supported(),
                      processstats::LogicalProcessors());
}

// The caller holds `mu_`. The next accepted sample then only sets a new baseline; average, peak
// and `cpuSeconds_` stay.
void Resources::forgetIntervalLocked() {
  previous_.reset();
  metric_.lastCpuPercentMachine.reset();
}

void Resources::SetActive(bool on) {
  {
    std::lock_guard lk(mu_);
    // Repeating the current state must not cut the running interval, so it returns before touching
    // the epoch.
    if (stopped_ || metric_.active == on) return;
    metric_.active = on;
    // Off and on again during one reading leaves `active` true; only the changed epoch shows that
    // a switch took place.
    ++epoch_;
    forgetIntervalLocked();
  }
  wake_.Notify();
}

ResourceMetric Resources::Snapshot() const {
  std::lock_guard lk(mu_);
  return metric_;
}

void Resources::Run(const Context& ctx) {
  Inbox inbox(ctx);
  inbox.Watch(wake_);
  const Inbox::Id tick = inbox.AddTimer();
  while (!ctx.Done()) {
    // A wake-up that came before this look at the state is answered by it.
    inbox.Poll();
    bool on;
    {
      std::lock_guard lk(mu_);
      on = metric_.active && metric_.supported && !stopped_;
    }
    if (on) {
      sample(ctx);
      // Armed after the reading, so the reading time adds to the period: one that takes 200 ms
      // puts the starts about 5.2 s apart.
      inbox.Arm(tick, kResourceInterval);
    } else {
      inbox.Disarm(tick);
    }
    if (!inbox.Wait().ok()) break;
  }
  std::lock_guard lk(mu_);
  // Makes later `SetActive` calls return early, so the sampler cannot be switched on again.
  stopped_ = true;
  metric_.active = false;
  ++epoch_;
  forgetIntervalLocked();
}

void Resources::sample(const Context& ctx) {
  uint64_t epoch;
  {
    std::lock_guard lk(mu_);
    // Checked again because the state may have changed since `Run` looked at it.
    if (!metric_.active || !metric_.supported || stopped_ || ctx.Done()) return;
    epoch = epoch_;
  }
  const std::shared_ptr<Clock>& clock = ctx.clock();
  const MonoTime began = clock->Monotonic();
  Result<resourceReading> reading = read_();
  const MonoTime ended = clock->Monotonic();
  const WallTime endedWall = clock->Now();

  std::lock_guard lk(mu_);
  // A switch or the stop while reading makes this reading belong to no interval.
  if (ctx.Done() || epoch != epoch_ || !metric_.active || stopped_) return;
  const int64_t ms = std::max<int64_t>(
      0, std::chrono::duration_cast<std::chrono::milliseconds>(ended - began).count());
  // Failed readings count towards the sampling time too; discarded ones have already returned.
  metric_.samplingTotalMs += ms;
  metric_.samplingMaxMs = std::max(metric_.samplingMaxMs, ms);
  if (reading.ok() && !reading->processes.empty() &&
      reading->processes.size() <= kResourceProcessLimit) {
    acceptLocked(std::move(*reading), ended, endedWall);
  } else {
    ++metric_.failedSamples;
    // Without this the next CPU interval would span the failed sample.
    forgetIntervalLocked();
  }
}

// The caller holds `mu_`. Memory figures come from this reading alone, CPU figures need a previous
// one with the same root.
void Resources::acceptLocked(resourceReading reading, MonoTime at, WallTime wallAt) {
  uint64_t privateSum = 0;
  uint64_t workingSum = 0;
  for (const auto& [id, p] : reading.processes) {
    privateSum += p.privateBytes;
    workingSum += p.workingSetBytes;
  }
  ++metric_.memorySamples;
  if (reading.partial) ++metric_.partialSamples;
  metric_.lastAt = wallAt;
  metric_.lastProcesses = static_cast<int>(reading.processes.size());
  metric_.lastPartial = reading.partial;
  metric_.lastPrivateBytes = privateSum;
  metric_.lastWorkingSetBytes = workingSum;
  raise(metric_.peakPrivateBytes, privateSum);
  raise(metric_.peakWorkingSetBytes, workingSum);
  metric_.lastCpuPercentMachine.reset();

  if (previous_) {
    const auto& [prev, prevAt] = *previous_;
    const double s = std::chrono::duration<double>(at - prevAt).count();
    // A root with another creation time is another program run under the same id: its CPU
    // time is not a continuation of the previous one.
    if (s > 0 && prev.root == reading.root) {
      // A process missing at the start of the interval has no baseline, so the CPU figure is
      // incomplete even if this reading is whole.
      if (prev.partial) metric_.lastPartial = true;
      double delta = 0;
      for (const auto& [id, p] : reading.processes) {
        auto it = prev.processes.find(id);
        // A process new since the last sample has no baseline and adds nothing; one that has ended
        // is not visited at all.
        if (it == prev.processes.end()) continue;
        delta += std::max(0.0, p.cpuSeconds - it->second.cpuSeconds);
      }
      // For example, 4 CPU seconds in 5 s on 8 processors give 100 * 4 / 5 / 8 = 10 percent.
      const double share = 100 * delta / s / processors_;
      metric_.lastCpuPercentMachine = share;
      cpuSeconds_ += delta;
      metric_.observedSeconds += s;
      ++metric_.cpuIntervals;
      // Weighted by time: 4 CPU seconds in 5 s, then none in 15 s, give 2.5 percent on 8
      // processors, not the mean of 10 and 0.
      metric_.averageCpuPercentMachine = cpuSeconds_ * 100 / metric_.observedSeconds / processors_;
      raise(metric_.peakCpuPercentMachine, share);
    }
  }
  // Must come last, since `prev` refers into `previous_` and `reading` is moved away.
  previous_.emplace(std::move(reading), at);
}

// Failing to read the own process or to list the tree fails the whole reading; a failing
// descendant only makes it partial.
Result<resourceReading> readResources(const processstats::ProcessCounters& counters) {
  const uint32_t self = counters.CurrentProcessId();
  auto own = counters.Read(self);
  if (!own.ok()) return own.error();
  auto tree = counters.Descendants(self);
  if (!tree.ok()) return tree.error();

  resourceReading reading;
  reading.root = ProcessIdentity{self, own->Created};
  reading.processes[reading.root] =
      ProcessSample{own->CPUSeconds, own->PrivateBytes, own->WorkingSetBytes};

  std::vector<uint32_t> ids;
  ids.reserve(std::min(tree->size(), kResourceProcessLimit));
  for (uint32_t id : *tree) {
    if (id != self) ids.push_back(id);
  }
  // Sorting lets `unique` drop repeated ids and makes the cut below keep the lowest ones.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  if (ids.size() >= kResourceProcessLimit) {
    // One place is left for the own process: 300 descendants are cut to 255, which makes 256 in
    // total and still passes the limit check in `sample`.
    ids.resize(kResourceProcessLimit - 1);
    reading.partial = true;
  }
  for (uint32_t id : ids) {
    auto c = counters.Read(id);
    if (!c.ok() || c->Created < own->Created) {
      reading.partial = true;
      continue;
    }
    // With the creation time in the key, a reused id counts as a new process in `acceptLocked`.
    reading.processes[ProcessIdentity{id, c->Created}] =
        ProcessSample{c->CPUSeconds, c->PrivateBytes, c->WorkingSetBytes};
  }
  return reading;
}

}  // namespace mq::diagnostics
