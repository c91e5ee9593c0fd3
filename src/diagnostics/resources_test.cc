#include "diagnostics/resources.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "apperrors/apperrors.h"
#include "base/task_group.h"
#include "diagnostics/resources_internal.h"

namespace mq::diagnostics {
namespace {

using namespace std::chrono_literals;

// Readings handed out in order (the last one repeats); a call can be held until released.
class Script {
 public:
  explicit Script(std::vector<Result<resourceReading>> readings) : readings_(std::move(readings)) {}

  ReadingFunc func() {
    return [this] { return read(); };
  }
  void HoldFrom(size_t call) {
    std::lock_guard lk(mu_);
    holdFrom_ = call;
    cv_.notify_all();
  }
  void Release() {
    std::lock_guard lk(mu_);
    holdFrom_ = SIZE_MAX;
    cv_.notify_all();
  }
  // Waits in real time (bounded) until at least `n` calls have begun.
  bool WaitCalls(size_t n) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, 10s, [&] { return calls_ >= n; });
  }
  size_t Calls() {
    std::lock_guard lk(mu_);
    return calls_;
  }

 private:
  Result<resourceReading> read() {
    std::unique_lock lk(mu_);
    const size_t n = calls_++;
    cv_.notify_all();
    cv_.wait(lk, [&] { return n < holdFrom_; });
    return readings_[std::min(n, readings_.size() - 1)];
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Result<resourceReading>> readings_;
  size_t calls_ = 0;
  size_t holdFrom_ = SIZE_MAX;
};

struct Proc {
  uint32_t pid;
  uint64_t created;
  double cpu;
  uint64_t privateBytes = 100;
  uint64_t workingSet = 200;
};

resourceReading reading(ProcessIdentity root, std::vector<Proc> procs, bool partial = false) {
  resourceReading r;
  r.root = root;
  r.partial = partial;
  for (const Proc& p : procs) {
    r.processes[{p.pid, p.created}] = ProcessSample{p.cpu, p.privateBytes, p.workingSet};
  }
  return r;
}

resourceReading many(size_t n) {
  resourceReading r;
  r.root = {1, 1};
  for (size_t i = 0; i < n; ++i) r.processes[{static_cast<uint32_t>(i + 1), 1}] = {};
  return r;
}

// The sampler's loop on a FakeClock. Each Step moves time to the next 5 s tick and returns once
// the loop has taken that sample and parked again.
class Sampler {
 public:
  Sampler(Script& script, bool supported = true, int processors = 2, bool start = true)
      : script_(script),
        clock_(FakeClock::Create()),
        group_(Context::Background(clock_)),
        resources_(newResources(script.func(), supported, processors)) {
    if (start) Start();
  }
  ~Sampler() {
    script_.Release();  // a failed test may leave a reading held
    group_.Shutdown();
  }

  void Start() {
    resources_->SetActive(true);
    group_.Go([r = resources_.get()](const Context& ctx) { r->Run(ctx); });
  }
  // The loop has sampled and armed its next tick.
  bool Parked() { return clock_->WaitForTimerAt(clock_->Monotonic() + kResourceInterval); }
  bool Step() {
    clock_->Advance(kResourceInterval);
    return Parked();
  }

  Script& script_;
  std::shared_ptr<FakeClock> clock_;
  TaskGroup group_;
  std::unique_ptr<Resources> resources_;
};

TEST(Resources, SamplesEveryFiveSecondsAndMeasuresCpuBetweenSamples) {
  const ProcessIdentity root{1, 100};
  Script script({
      reading(root, {{1, 100, 1.0, 1000, 4000}, {2, 200, 0.5, 500, 1000}}),
      reading(root, {{1, 100, 2.0, 3000, 2000}, {2, 200, 1.0, 500, 1000}}),
      // Process 2 ended and its id came back as a new process; 3 is new: neither counts
      // toward this interval, and the root's time going backwards counts as 0.
      reading(root, {{1, 100, 1.5, 10, 10}, {2, 250, 0.1}, {3, 300, 9.0}}, /*partial=*/true),
      reading(root, {{1, 100, 2.5, 10, 10}, {2, 250, 0.6}}),
  });
  Sampler s(script);
  ASSERT_TRUE(s.Parked());
  const WallTime firstAt = s.clock_->Now();

  ResourceMetric m = s.resources_->Snapshot();
  EXPECT_TRUE(m.supported);
  EXPECT_TRUE(m.active);
  EXPECT_EQ(m.intervalMs, 5000);
  EXPECT_EQ(m.logicalProcessors, 2);
  EXPECT_EQ(m.memorySamples, 1u);
  EXPECT_EQ(m.cpuIntervals, 0u);
  EXPECT_EQ(m.lastAt, firstAt);
  EXPECT_EQ(m.lastProcesses, 2);
  EXPECT_EQ(m.lastPrivateBytes, 1500u);
  EXPECT_EQ(m.lastWorkingSetBytes, 5000u);
  EXPECT_FALSE(m.lastCpuPercentMachine.has_value());
  EXPECT_FALSE(m.averageCpuPercentMachine.has_value());

  // Nothing happens before the tick.
  s.clock_->Advance(kResourceInterval - 1ms);
  EXPECT_EQ(script.Calls(), 1u);
  s.clock_->Advance(1ms);
  ASSERT_TRUE(s.Parked());
  m = s.resources_->Snapshot();
  EXPECT_EQ(m.memorySamples, 2u);
  EXPECT_EQ(m.cpuIntervals, 1u);
  // 1.5 CPU seconds over 5 s on 2 processors.
  EXPECT_DOUBLE_EQ(*m.lastCpuPercentMachine, 15);
  EXPECT_DOUBLE_EQ(*m.averageCpuPercentMachine, 15);
  EXPECT_DOUBLE_EQ(*m.peakCpuPercentMachine, 15);
  EXPECT_DOUBLE_EQ(m.observedSeconds, 5);
  EXPECT_EQ(m.lastPrivateBytes, 3500u);
  EXPECT_EQ(m.peakPrivateBytes, 3500u);
  EXPECT_EQ(m.lastWorkingSetBytes, 3000u);
  EXPECT_EQ(m.peakWorkingSetBytes, 5000u);

  ASSERT_TRUE(s.Step());
  m = s.resources_->Snapshot();
  EXPECT_EQ(m.cpuIntervals, 2u);
  EXPECT_DOUBLE_EQ(*m.lastCpuPercentMachine, 0);
  EXPECT_DOUBLE_EQ(*m.averageCpuPercentMachine, 7.5);
  EXPECT_DOUBLE_EQ(*m.peakCpuPercentMachine, 15);
  EXPECT_EQ(m.partialSamples, 1u);
  EXPECT_TRUE(m.lastPartial);
  EXPECT_EQ(m.lastProcesses, 3);

  // The previous sample was partial, so the interval this one closes is too.
  ASSERT_TRUE(s.Step());
  m = s.resources_->Snapshot();
  EXPECT_EQ(m.cpuIntervals, 3u);
  EXPECT_DOUBLE_EQ(*m.lastCpuPercentMachine, 15);  // (1.0 + 0.5) / 5 s / 2 × 100
  EXPECT_TRUE(m.lastPartial);
  EXPECT_EQ(m.partialSamples, 1u);
  EXPECT_DOUBLE_EQ(m.observedSeconds, 15);
  EXPECT_EQ(script.Calls(), 4u);
}

TEST(Resources, NewRootOrFailedSampleStartsAFreshInterval) {
  Script script({
      reading({1, 100}, {{1, 100, 1.0}}),
      reading({1, 555}, {{1, 555, 2.0}}),  // the same id, another process
      reading({1, 555}, {{1, 555, 3.0}}),
      mq::Error(apperrors::New(apperrors::kDataUnavailable)),
      reading({1, 555}, {{1, 555, 4.0}}),
      many(0),
      reading({1, 555}, {{1, 555, 5.0}}),
      many(kResourceProcessLimit + 1),
      reading({1, 555}, {{1, 555, 6.0}}),
      many(kResourceProcessLimit),
  });
  Sampler s(script, true, 1);
  ASSERT_TRUE(s.Parked());
  struct Expect {
    uint64_t memory, failed, intervals;
    bool cpuFigure;
  };
  const Expect steps[] = {
      {2, 0, 0, false},                    // another root: no CPU figure
      {3, 0, 1, true},                     //
      {3, 1, 1, false},                    // failed reading
      {4, 1, 1, false},                    // first after the failure opens a new interval
      {4, 2, 1, false},                    // no process at all
      {5, 2, 1, false}, {5, 3, 1, false},  // too many processes
      {6, 3, 1, false}, {7, 3, 1, false},  // exactly the limit is accepted
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    ASSERT_TRUE(s.Step()) << i;
    ResourceMetric m = s.resources_->Snapshot();
    EXPECT_EQ(m.memorySamples, steps[i].memory) << i;
    EXPECT_EQ(m.failedSamples, steps[i].failed) << i;
    EXPECT_EQ(m.cpuIntervals, steps[i].intervals) << i;
    EXPECT_EQ(m.lastCpuPercentMachine.has_value(), steps[i].cpuFigure) << i;
  }
  EXPECT_EQ(s.resources_->Snapshot().lastProcesses, static_cast<int>(kResourceProcessLimit));
}

TEST(Resources, SwitchingOffStopsTheTicksAndOnStartsAFreshInterval) {
  Script script({reading({1, 100}, {{1, 100, 1.0}})});
  Sampler s(script);
  ASSERT_TRUE(s.Parked());
  ASSERT_TRUE(s.Step());
  ASSERT_EQ(s.resources_->Snapshot().cpuIntervals, 1u);

  s.resources_->SetActive(false);
  ResourceMetric off = s.resources_->Snapshot();
  EXPECT_FALSE(off.active);
  EXPECT_FALSE(off.lastCpuPercentMachine.has_value());
  // The sampler has seen the switch once it has put its tick away; a clock moved before that
  // would leave the old wake-up and the coming switch-on queued together, and it would sample
  // twice on switching on.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (s.clock_->PendingTimers() != 0 && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  ASSERT_EQ(s.clock_->PendingTimers(), 0u);
  for (int i = 0; i < 4; ++i) s.clock_->Advance(kResourceInterval);
  EXPECT_EQ(script.Calls(), 2u);

  s.resources_->SetActive(true);
  ASSERT_TRUE(s.Parked());
  ResourceMetric on = s.resources_->Snapshot();
  EXPECT_EQ(on.memorySamples, 3u);
  EXPECT_EQ(on.cpuIntervals, 1u);  // the first sample after switching on has no CPU figure
  ASSERT_TRUE(s.Step());
  EXPECT_EQ(s.resources_->Snapshot().cpuIntervals, 2u);
  // The time switched off is not observed.
  EXPECT_DOUBLE_EQ(s.resources_->Snapshot().observedSeconds, 10);
}

TEST(Resources, SampleThatOverlapsASwitchCountsForNothing) {
  Script script({reading({1, 100}, {{1, 100, 1.0}})});
  script.HoldFrom(0);
  Sampler s(script);
  ASSERT_TRUE(script.WaitCalls(1));
  s.clock_->Advance(2s);  // the held reading takes two seconds
  s.resources_->SetActive(false);
  script.HoldFrom(1);  // let the first reading end, hold the next
  s.resources_->SetActive(true);
  // The second reading can only begin after the loop has dealt with the first.
  ASSERT_TRUE(script.WaitCalls(2));
  ResourceMetric m = s.resources_->Snapshot();
  EXPECT_EQ(m.memorySamples, 0u);
  EXPECT_EQ(m.failedSamples, 0u);
  EXPECT_EQ(m.samplingTotalMs, 0);
  EXPECT_EQ(m.samplingMaxMs, 0);
  EXPECT_FALSE(m.lastAt.has_value());
  // Move on, so that the tick armed after the dropped reading is not mistaken for the next one.
  s.clock_->Advance(1s);
  script.Release();
  ASSERT_TRUE(s.Parked());
  EXPECT_EQ(s.resources_->Snapshot().memorySamples, 1u);
}

TEST(Resources, SamplingTimeIsMeasuredOnTheClock) {
  Script script({reading({1, 100}, {{1, 100, 1.0}})});
  script.HoldFrom(0);
  Sampler s(script);
  ASSERT_TRUE(script.WaitCalls(1));
  s.clock_->Advance(1500ms);
  script.HoldFrom(1);
  ASSERT_TRUE(s.Parked());
  s.clock_->Advance(kResourceInterval);
  ASSERT_TRUE(script.WaitCalls(2));
  s.clock_->Advance(300ms);
  script.Release();
  ASSERT_TRUE(s.Parked());
  ResourceMetric m = s.resources_->Snapshot();
  EXPECT_EQ(m.samplingTotalMs, 1800);
  EXPECT_EQ(m.samplingMaxMs, 1500);
}

TEST(Resources, CancellationStopsForGood) {
  Script script({reading({1, 100}, {{1, 100, 1.0}})});
  Sampler s(script);
  ASSERT_TRUE(s.Parked());
  s.group_.Shutdown();
  ResourceMetric m = s.resources_->Snapshot();
  EXPECT_FALSE(m.active);
  EXPECT_EQ(m.memorySamples, 1u);
  s.resources_->SetActive(true);
  EXPECT_FALSE(s.resources_->Snapshot().active);
  s.clock_->Advance(kResourceInterval);
  EXPECT_EQ(script.Calls(), 1u);
}

TEST(Resources, CancelledWhileReadingDropsTheReading) {
  Script script({reading({1, 100}, {{1, 100, 1.0}})});
  script.HoldFrom(0);
  Sampler s(script);
  ASSERT_TRUE(script.WaitCalls(1));
  s.group_.Cancel();
  script.Release();
  s.group_.Wait();
  ResourceMetric m = s.resources_->Snapshot();
  EXPECT_FALSE(m.active);
  EXPECT_EQ(m.memorySamples, 0u);
  EXPECT_EQ(m.failedSamples, 0u);
}

TEST(Resources, UnsupportedNeverSamples) {
  Script script({reading({1, 100}, {{1, 100, 1.0}})});
  {
    Sampler s(script, /*supported=*/false, 0);
    for (int i = 0; i < 3; ++i) s.clock_->Advance(kResourceInterval);
    ResourceMetric m = s.resources_->Snapshot();
    EXPECT_FALSE(m.supported);
    EXPECT_EQ(m.logicalProcessors, 1);
  }
  EXPECT_EQ(script.Calls(), 0u);
}

TEST(Resources, ExportsEveryFieldInOrder) {
  ResourceMetric m;
  m.supported = true;
  m.lastAt = WallTime{} + std::chrono::hours(24 * 365 * 56);
  m.lastPrivateBytes = 7;
  m.lastCpuPercentMachine = 12.5;
  EXPECT_EQ(ToJson(m).dump(),
            R"({"supported":true,"active":false,"intervalMs":5000,"logicalProcessors":1,)"
            R"("memorySamples":0,"cpuIntervals":0,"partialSamples":0,"failedSamples":0,)"
            R"("lastAt":"2025-12-18T00:00:00Z","lastProcesses":0,"lastPartial":false,)"
            R"("lastPrivateBytes":7,"peakPrivateBytes":null,"lastWorkingSetBytes":null,)"
            R"("peakWorkingSetBytes":null,"lastCpuPercentMachine":12.5,)"
            R"("averageCpuPercentMachine":null,"peakCpuPercentMachine":null,)"
            R"("observedSeconds":0.0,"samplingTotalMs":0,"samplingMaxMs":0})");
}

// Process counters of a made-up process table.
class FakeCounters final : public processstats::ProcessCounters {
 public:
  bool Supported() const override { return true; }
  uint32_t CurrentProcessId() const override { return self; }
  Result<processstats::Counters> Read(uint32_t pid) const override {
    auto it = table.find(pid);
    if (it == table.end()) return apperrors::New(apperrors::kDataUnavailable);
    return it->second;
  }
  Result<std::vector<uint32_t>> Descendants(uint32_t root) const override {
    if (descendantsFail) return apperrors::New(apperrors::kDataUnavailable);
    std::vector<uint32_t> ids{root};
    ids.insert(ids.end(), tree.begin(), tree.end());
    return ids;
  }

  uint32_t self = 500;
  std::map<uint32_t, processstats::Counters> table;
  std::vector<uint32_t> tree;
  bool descendantsFail = false;
};

TEST(ReadResources, KeepsTheLowestIdsUpToTheLimit) {
  FakeCounters fc;
  fc.table[500] = {1000, 1.0, 10, 20};
  for (uint32_t i = 0; i < 300; ++i) {
    const uint32_t pid = 1000 + (i * 7919) % 300;  // listed out of order
    fc.tree.push_back(pid);
    fc.table[pid] = {2000 + pid, 0.5, 1, 2};
  }
  auto r = readResources(fc);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->partial);
  ASSERT_EQ(r->processes.size(), kResourceProcessLimit);
  EXPECT_EQ(r->root, (ProcessIdentity{500, 1000}));
  EXPECT_TRUE(r->processes.count({1254, 3254}));
  EXPECT_FALSE(r->processes.count({1255, 3255}));

  // And the sampler accepts it.
  Script script({*r});
  Sampler s(script);
  ASSERT_TRUE(s.Parked());
  ResourceMetric m = s.resources_->Snapshot();
  EXPECT_EQ(m.memorySamples, 1u);
  EXPECT_EQ(m.partialSamples, 1u);
  EXPECT_EQ(m.lastProcesses, 256);
}

TEST(ReadResources, LeavesOutUnreadableAndReusedIds) {
  FakeCounters fc;
  fc.table[500] = {1000, 1.0, 10, 20};
  fc.table[600] = {1200, 2.0, 30, 40};
  fc.table[700] = {900, 9.0, 50, 60};  // older than the program: not its child
  fc.tree = {700, 600, 650};           // 650 ended before it was read
  auto r = readResources(fc);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->partial);
  ASSERT_EQ(r->processes.size(), 2u);
  EXPECT_DOUBLE_EQ(r->processes.at({600, 1200}).cpuSeconds, 2.0);

  fc.tree = {600};
  r = readResources(fc);
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->partial);
}

TEST(ReadResources, FailsWhenTheOwnProcessOrTheTreeCannotBeRead) {
  FakeCounters fc;
  EXPECT_FALSE(readResources(fc).ok());
  fc.table[500] = {1000, 1.0, 10, 20};
  fc.descendantsFail = true;
  EXPECT_FALSE(readResources(fc).ok());
}

}  // namespace
}  // namespace mq::diagnostics
