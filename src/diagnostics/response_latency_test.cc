/*
 * Checks the response registry on a FakeClock with a recorder that collects into a vector, so
 * paths, durations and counts can be compared exactly. Expected durations are sums of the clock
 * advances between calls. One test uses the process-wide registry and collector instead, and can
 * therefore check only how much a call count grows.
 */
#include "diagnostics/response_latency.h"

#include <gtest/gtest.h>

#include <vector>

#include "diagnostics/request_metrics.h"

namespace mq::diagnostics {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

struct Record {
  std::string path;
  Duration elapsed;
  int status;
  bool failed;
  bool operator==(const Record&) const = default;
};

// The clock must be declared before the registry, which is initialised from it. The recorder
// lambda holds this fixture's address; the non-copyable registry member keeps the fixture from
// being copied away from it.
struct Fixture {
  std::shared_ptr<FakeClock> clock = FakeClock::Create();
  std::vector<Record> records;
  ResponseRegistry registry{clock,
                            [this](std::string_view path, Duration d, int status, bool failed) {
                              records.push_back({std::string(path), d, status, failed});
                            }};
};

// Acknowledge passes status 200 and not failed for every record, so only path and duration vary.
Record R(const char* path, Duration d) { return {path, d, 200, false}; }

TEST(ResponseLatencyTest, UnknownKindsAndIdZeroDoNothing) {
  Fixture f;
  // A refused kind uses up no id, which is why the first real span below still gets 1.
  EXPECT_EQ(f.registry.Begin("match"), 0u);
  f.registry.Stage(0, "queue", 5ms);
  f.registry.Ready(0);
  f.registry.Published(0);
  f.registry.Acknowledge(0, 1ms);
  EXPECT_EQ(f.registry.Fork(0), 0u);
  f.registry.Discard(0);
  EXPECT_EQ(f.registry.Counts(), (ResponseCounts{0, 0, 0}));
  EXPECT_TRUE(f.records.empty());
  EXPECT_EQ(f.registry.Begin("history"), 1u);  // ids start at 1
  EXPECT_EQ(f.registry.Begin("guide"), 2u);
}

TEST(ResponseLatencyTest, AcknowledgeRecordsStagesAndDerivedTimes) {
  Fixture f;
  const uint64_t id = f.registry.Begin("history");
  f.registry.Stage(id, "queue", 30ms);
  f.registry.Stage(id, "queue", 50ms);
  f.registry.Stage(id, "render", 999ms);  // not a work stage
  f.registry.Stage(id, "ui", 999ms);      // derived only
  Context ctx = WithResponse(Context::Background(), id);
  EXPECT_EQ(ResponseIDOf(ctx), id);
  f.registry.StageFromContext(ctx, "parse", 4ms);
  f.registry.StageFromContext(Context::Background(), "parse", 999ms);  // carries no span
  f.clock->Advance(100ms);
  f.registry.Ready(id);
  f.clock->Advance(10ms);
  f.registry.Ready(id);  // the later ready time counts
  f.clock->Advance(5ms);
  f.registry.Published(id);
  f.clock->Advance(5ms);
  f.registry.Published(id);  // the first published time counts
  f.clock->Advance(30ms);
  f.registry.Acknowledge(id, 7ms);

  // On the clock the span starts at 0 ms, is ready at 110, published at 115 and acknowledged at
  // 150, giving 5, 35 and 150 ms. The two queue additions sum to 80 ms, and parse precedes queue
  // because stages are sorted by name, not by time of use.
  EXPECT_EQ(f.records, (std::vector<Record>{
                           R("/response/history/parse", 4ms),
                           R("/response/history/queue", 80ms),
                           R("/response/history/ready-to-publish", 5ms),
                           R("/response/history/publish-to-frame-ack", 35ms),
                           R("/response/history/end-to-end-ack", 150ms),
                           R("/response/history/ui", 7ms),
                       }));
  EXPECT_EQ(f.registry.Counts(), (ResponseCounts{1, 1, 0}));
  f.registry.Acknowledge(id, 7ms);  // gone
  EXPECT_EQ(f.records.size(), 6u);
}

TEST(ResponseLatencyTest, UnfinishedAndOldSpans) {
  Fixture f;
  const uint64_t unpublished = f.registry.Begin("scout");
  f.registry.Ready(unpublished);
  f.registry.Acknowledge(unpublished, 1ms);  // not published: stays open
  const uint64_t late = f.registry.Begin("guide");
  f.registry.Ready(late);
  f.registry.Published(late);
  EXPECT_EQ(f.registry.Counts(), (ResponseCounts{2, 0, 0}));

  f.clock->Advance(180s);
  EXPECT_EQ(f.registry.Counts(), (ResponseCounts{2, 0, 0}));  // exactly 180 s: still open
  f.clock->Advance(1s);
  // Acknowledge checks the age itself and leaves the expired span in place. The Counts call below
  // then removes it together with the unpublished one, which makes two unobserved.
  f.registry.Acknowledge(late, 1ms);  // 181 s after its start: not recorded
  EXPECT_TRUE(f.records.empty());
  EXPECT_EQ(f.registry.Counts(), (ResponseCounts{2, 0, 2}));

  const uint64_t dropped = f.registry.Begin("history");
  f.registry.Discard(dropped);
  // The second call finds no span, so the unobserved count rises by one only, from 2 to 3.
  f.registry.Discard(dropped);
  EXPECT_EQ(f.registry.Counts(), (ResponseCounts{3, 0, 3}));
}

TEST(ResponseLatencyTest, FullRegistryEvictsTheOldestStart) {
  Fixture f;
  const uint64_t first = f.registry.Begin("history");
  f.registry.Stage(first, "compute", 20ms);
  f.clock->Advance(1ms);
  // These 127 spans join the first to fill the registry to 128 without evicting anything.
  for (size_t i = 1; i < ResponseRegistry::kMaxOpenSpans; ++i) f.registry.Begin("scout");
  // A fork carries the start of its origin: now two spans share the oldest start.
  f.clock->Advance(1ms);
  // Fork copies the origin before Begin makes room, so the new span keeps the start time and
  // stages even though the origin is evicted on the way.
  const uint64_t fork = f.registry.Fork(first);  // the 129th: evicts `first` itself
  EXPECT_EQ(f.registry.Counts(), (ResponseCounts{129, 0, 1}));
  f.registry.Ready(first);
  f.registry.Published(first);
  f.registry.Acknowledge(first, 0ms);
  EXPECT_TRUE(f.records.empty());

  // The scouts started at 1 ms, while the fork carries start 0 despite having the highest id.
  // Eviction by id would have taken a scout instead.
  const uint64_t next = f.registry.Begin("guide");  // evicts the fork: the oldest start
  EXPECT_EQ(f.registry.Counts(), (ResponseCounts{130, 0, 2}));
  f.registry.Ready(fork);
  f.registry.Published(fork);
  f.registry.Acknowledge(fork, 0ms);
  EXPECT_TRUE(f.records.empty());
  // Acknowledging a live span does produce records, which shows that the empty results above come
  // from the evictions and not from a silent recorder.
  f.registry.Ready(next);
  f.registry.Published(next);
  f.registry.Acknowledge(next, 0ms);
  EXPECT_FALSE(f.records.empty());
}

TEST(ResponseLatencyTest, ForkKeepsStartAndStages) {
  Fixture f;
  const uint64_t origin = f.registry.Begin("scout");
  f.registry.Stage(origin, "compute", 40ms);
  f.clock->Advance(1s);
  const uint64_t fork = f.registry.Fork(origin);
  ASSERT_NE(fork, 0u);
  EXPECT_NE(fork, origin);
  f.registry.Stage(origin, "compute", 1s);  // the copy is independent
  f.registry.Discard(origin);
  f.registry.Stage(fork, "source", 5ms);
  f.clock->Advance(2s);
  f.registry.Ready(fork);
  f.registry.Published(fork);
  f.registry.Acknowledge(fork, 3ms);
  // End to end is the 1 s before the fork plus the 2 s after it. Compute stays at 40 ms because
  // the later second went to the origin alone, and ready and published fall on the same clock
  // reading.
  EXPECT_EQ(f.records, (std::vector<Record>{
                           R("/response/scout/compute", 40ms),
                           R("/response/scout/source", 5ms),
                           R("/response/scout/ready-to-publish", 0ms),
                           R("/response/scout/publish-to-frame-ack", 0ms),
                           R("/response/scout/end-to-end-ack", 3s),
                           R("/response/scout/ui", 3ms),
                       }));
  // A fork counts as started too: two started, the fork acknowledged and the origin discarded.
  EXPECT_EQ(f.registry.Counts(), (ResponseCounts{2, 1, 1}));
}

TEST(ResponseLatencyTest, ProcessRegistryRecordsIntoTheDefaultCollector) {
  // The snapshot key has no leading slash, unlike the path the registry records.
  auto calls = [] {
    auto snap = Default().Snapshot();
    auto it = snap.find("response/guide/ui");
    return it == snap.end() ? uint64_t{0} : it->second.calls;
  };
  // The collector is shared by the whole process, so the test compares against the earlier count
  // rather than a fixed number.
  const uint64_t before = calls();
  ResponseRegistry& reg = Responses();
  const uint64_t id = reg.Begin("guide");
  reg.Ready(id);
  reg.Published(id);
  reg.Acknowledge(id, std::chrono::milliseconds(3));
  EXPECT_EQ(calls(), before + 1);
}

TEST(ResponseLatencyTest, CountsJson) {
  // Comparing the dumped text also fixes the key order and shows that zero counts are still
  // written.
  EXPECT_EQ(json::Dump(ToJson(ResponseCounts{3, 1, 2})),
            R"({"started":3,"acknowledged":1,"unobserved":2})");
  EXPECT_EQ(json::Dump(ToJson(ResponseCounts{})),
            R"({"started":0,"acknowledged":0,"unobserved":0})");
}

}  // namespace
}  // namespace mq::diagnostics
