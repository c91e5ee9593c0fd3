// How long the user waits for a history, a scouting report or a champion guide, from the
// start of the work to the page's acknowledgement that it has drawn the result.
//
// Each unit of such work opens a response span (Begin) and gets a span id (0 stands for no
// span). The work adds time to its stages, directly (Stage) or through its context
// (WithResponse, then ResponseStage anywhere below), marks the result ready and published,
// and stamps the id into the result. The page's Acknowledge turns the span into latency
// records "/response/<kind>/<stage>" for the request-metric collector. Spans never
// acknowledged are dropped after 180 s or when 128 are open, and counted as unobserved.
//
// The registry reads time from an injected Clock and hands its records to an injected
// recorder, so tests run it on a FakeClock with a recording stub.
//
// Thread-safety: every member is safe from any thread. The registry's mutex is a leaf lock;
// the recorder is called after it is released.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/context.h"
#include "base/json_write.h"

namespace mq::diagnostics {

struct ResponseCounts {
  uint64_t started = 0;
  uint64_t acknowledged = 0;
  uint64_t unobserved = 0;  // evicted, expired or discarded

  bool operator==(const ResponseCounts&) const = default;
};

json::Out ToJson(const ResponseCounts& c);

// Receives one latency record: a path, the elapsed time, a status and a failed flag (the
// shape of the request-metric collector's Record).
using LatencyRecorder =
    std::function<void(std::string_view path, Duration elapsed, int status, bool failed)>;

class ResponseRegistry {
 public:
  static constexpr size_t kMaxOpenSpans = 128;
  static constexpr std::chrono::seconds kSpanLifetime{180};

  ResponseRegistry(std::shared_ptr<Clock> clock, LatencyRecorder recorder);
  ResponseRegistry(const ResponseRegistry&) = delete;
  ResponseRegistry& operator=(const ResponseRegistry&) = delete;

  // Replaces the recorder (for example once the collector exists).
  void SetRecorder(LatencyRecorder recorder);

  // A new span of kind "history", "scout" or "guide"; 0 (and no span) for any other kind.
  uint64_t Begin(std::string_view kind);
  // Adds `elapsed` to stage "queue", "source", "parse" or "compute"; other stages and ids
  // without a span are ignored.
  void Stage(uint64_t id, std::string_view stage, Duration elapsed);
  // Adds to the stage of the span that `ctx` carries.
  void StageFromContext(const Context& ctx, std::string_view stage, Duration elapsed);
  // Stamps the ready time, again on every call.
  void Ready(uint64_t id);
  // Stamps the published time, only the first time.
  void Published(uint64_t id);
  // A new span of the same kind with the start time and a copy of the stages of `id`; 0
  // when there is no such span.
  uint64_t Fork(uint64_t id);
  // Drops the span, counting it as unobserved.
  void Discard(uint64_t id);
  // Records a span that is ready, published and not expired, then removes it; otherwise the
  // span stays as it is. `render` is the page's own rendering time.
  void Acknowledge(uint64_t id, Duration render);
  // The counts, after expiring old spans.
  ResponseCounts Counts();

 private:
  struct Span {
    std::string kind;
    MonoTime started;
    std::optional<MonoTime> ready;
    std::optional<MonoTime> published;
    std::map<std::string, Duration, std::less<>> stages;
  };

  void expireLocked(MonoTime now);

  std::shared_ptr<Clock> clock_;
  std::mutex mu_;
  LatencyRecorder recorder_;
  uint64_t next_ = 0;
  std::map<uint64_t, Span> spans_;
  ResponseCounts counts_;
};

// The process-wide registry, on the real clock, recording into the request-metric collector
// Default().
ResponseRegistry& Responses();

// A context that carries span `id`.
Context WithResponse(const Context& ctx, uint64_t id);
// The span id `ctx` carries, 0 when none.
uint64_t ResponseIDOf(const Context& ctx);
// Adds `elapsed` to the stage of the span `ctx` carries, in Responses().
void ResponseStage(const Context& ctx, std::string_view stage, Duration elapsed);

}  // namespace mq::diagnostics
