/*
 * Times work from its start to an acknowledgement, keeping the open spans in one map under a
 * mutex. Begin inserts a span, the stage and stamp calls fill it in, and Acknowledge moves it out
 * and turns it into records, while Discard, expiry and eviction remove it as unobserved. A call
 * with an id that is not in the map does nothing, so late callers need no check of their own. No
 * timer drives expiry: old spans go when Begin or Counts next runs.
 */
#include "diagnostics/response_latency.h"

#include <vector>

#include "diagnostics/request_metrics.h"

namespace mq::diagnostics {

namespace {

const ContextKey<uint64_t> responseKey;

// The kind becomes part of the record path, so this closed list also bounds the set of paths the
// recorder can receive.
bool knownKind(std::string_view kind) {
  return kind == "history" || kind == "scout" || kind == "guide";
}

// Names that Acknowledge derives itself, such as "ui", are refused here, so a span cannot yield
// two records with the same path.
bool workStage(std::string_view stage) {
  return stage == "queue" || stage == "source" || stage == "parse" || stage == "compute";
}

struct LatencyRecord {
  std::string path;
  Duration elapsed;
};

}  // namespace

json::Out ToJson(const ResponseCounts& c) {
  json::Out o = json::Out::object();
  json::Put(o, "started", c.started);
  json::Put(o, "acknowledged", c.acknowledged);
  json::Put(o, "unobserved", c.unobserved);
  return o;
}

ResponseRegistry::ResponseRegistry(std::shared_ptr<Clock> clock, LatencyRecorder recorder)
    : clock_(std::move(clock)), recorder_(std::move(recorder)) {}

void ResponseRegistry::SetRecorder(LatencyRecorder recorder) {
  std::lock_guard lock(mu_);
  recorder_ = std::move(recorder);
}

// The caller must hold mu_. The whole map is scanned because forks break the link between id order
// and start order, and a span aged exactly kSpanLifetime stays.
void ResponseRegistry::expireLocked(MonoTime now) {
  for (auto it = spans_.begin(); it != spans_.end();) {
    if (now - it->second.started > kSpanLifetime) {
      it = spans_.erase(it);
      ++counts_.unobserved;
    } else {
      ++it;
    }
  }
}

uint64_t ResponseRegistry::Begin(std::string_view kind) {
  if (!knownKind(kind)) return 0;
  const MonoTime now = clock_->Monotonic();
  std::lock_guard lock(mu_);
  expireLocked(now);
  // Expiry has already run, so a live span is evicted only when the map is truly full. Every
  // insertion passes through here, so removing one span is enough to keep the limit.
  if (spans_.size() >= kMaxOpenSpans) {
    // Forked spans carry older start times than their ids suggest, so look at the times.
    auto oldest = spans_.begin();
    for (auto it = spans_.begin(); it != spans_.end(); ++it) {
      if (it->second.started < oldest->second.started) oldest = it;
    }
    spans_.erase(oldest);
    ++counts_.unobserved;
  }
  // Incrementing before use makes the first id 1 and leaves 0 free to mean no span.
  const uint64_t id = ++next_;
  spans_.emplace(id, Span{std::string(kind), now, std::nullopt, std::nullopt, {}});
  ++counts_.started;
  return id;
}

void ResponseRegistry::Stage(uint64_t id, std::string_view stage, Duration elapsed) {
  if (!workStage(stage)) return;
  std::lock_guard lock(mu_);
  auto it = spans_.find(id);
  if (it == spans_.end()) return;
  auto& stages = it->second.stages;
  auto s = stages.find(stage);
  if (s == stages.end()) {
    stages.emplace(std::string(stage), elapsed);
  } else {
    s->second += elapsed;
  }
}

void ResponseRegistry::StageFromContext(const Context& ctx, std::string_view stage,
                                        Duration elapsed) {
  Stage(ResponseIDOf(ctx), stage, elapsed);
}

void ResponseRegistry::Ready(uint64_t id) {
  const MonoTime now = clock_->Monotonic();
  std::lock_guard lock(mu_);
  auto it = spans_.find(id);
  if (it != spans_.end()) it->second.ready = now;
}

void ResponseRegistry::Published(uint64_t id) {
  const MonoTime now = clock_->Monotonic();
  std::lock_guard lock(mu_);
  auto it = spans_.find(id);
  if (it != spans_.end() && !it->second.published) it->second.published = now;
}

// The lock is dropped before Begin, which takes the same non-recursive mutex. The ready and
// published stamps are not carried over, so the fork needs its own before it can be acknowledged.
uint64_t ResponseRegistry::Fork(uint64_t id) {
  Span copy;
  {
    std::lock_guard lock(mu_);
    auto it = spans_.find(id);
    if (it == spans_.end()) return 0;
    copy = it->second;
  }
  const uint64_t forked = Begin(copy.kind);
  std::lock_guard lock(mu_);
  auto it = spans_.find(forked);
  // Another thread may have removed the new span between the two locks; the returned id then
  // simply matches nothing.
  if (it != spans_.end()) {
    it->second.started = copy.started;
    it->second.stages = std::move(copy.stages);
  }
  return forked;
}

void ResponseRegistry::Discard(uint64_t id) {
  std::lock_guard lock(mu_);
  if (spans_.erase(id) != 0) ++counts_.unobserved;
}

void ResponseRegistry::Acknowledge(uint64_t id, Duration render) {
  const MonoTime now = clock_->Monotonic();
  Span span;
  LatencyRecorder recorder;
  {
    std::lock_guard lock(mu_);
    auto it = spans_.find(id);
    if (it == spans_.end() || !it->second.ready || !it->second.published ||
        now - it->second.started > kSpanLifetime) {
      return;
    }
    // Span and recorder are both taken out under the lock, so the code below works on its own
    // copies even if SetRecorder runs meanwhile.
    span = std::move(it->second);
    spans_.erase(it);
    ++counts_.acknowledged;
    recorder = recorder_;
  }
  if (!recorder) return;
  const std::string prefix = "/response/" + span.kind + "/";
  std::vector<LatencyRecord> records;
  // Stages come out in name order, then the derived times. A span started at 0 s, ready at 2 s,
  // published at 2.5 s and acknowledged at 3 s gives 0.5 s, 0.5 s and 3 s.
  for (const auto& [stage, elapsed] : span.stages) records.push_back({prefix + stage, elapsed});
  records.push_back({prefix + "ready-to-publish", *span.published - *span.ready});
  records.push_back({prefix + "publish-to-frame-ack", now - *span.published});
  records.push_back({prefix + "end-to-end-ack", now - span.started});
  records.push_back({prefix + "ui", render});
  for (const LatencyRecord& r : records) recorder(r.path, r.elapsed, 200, false);
}

ResponseCounts ResponseRegistry::Counts() {
  const MonoTime now = clock_->Monotonic();
  std::lock_guard lock(mu_);
  expireLocked(now);
  return counts_;
}

ResponseRegistry& Responses() {
  // Built once, on the first call. The lambda asks for Default() at each record instead of keeping
  // a reference.
  static ResponseRegistry registry(
      RealClock(), [](std::string_view path, Duration elapsed, int status, bool failed) {
        Default().Record(path, elapsed, status, failed);
      });
  return registry;
}

Context WithResponse(const Context& ctx, uint64_t id) { return WithValue(ctx, responseKey, id); }

uint64_t ResponseIDOf(const Context& ctx) {
  const uint64_t* id = ctx.Value(responseKey);
  return id ? *id : 0;
}

void ResponseStage(const Context& ctx, std::string_view stage, Duration elapsed) {
  Responses().StageFromContext(ctx, stage, elapsed);
}

}  // namespace mq::diagnostics
