// Browsed history pages: mixed pages served from the history cache while fresh and refreshed
// in the background when old, queue-filtered pages that fall back to mixed pages where the
// source cannot filter, and the probe of the source's queue filter.
//
// Page reads do not take the query gate; they take the request slot as automatic requests, so
// a user request that needs the slot cancels them.
#include "apperrors/apperrors.h"
#include "core/modes.h"
#include "diagnostics/response_latency.h"
#include "engine/engine.h"
#include "engine/engine_internal.h"

namespace mq::engine {
namespace {

namespace ae = apperrors;

constexpr int kLastPageOffset = 980;
constexpr int kMixedLimit = 1000;
constexpr int kMostRemainingPages = 50;
constexpr std::chrono::seconds kFreshPage{300};
constexpr std::chrono::seconds kPageRefreshLimit{8};
constexpr int kVerifiedQueue = 2400;
// Old pages refreshed at once; a page asked for beyond that is served old and not refreshed.
constexpr size_t kMostPageRefreshes = 64;
constexpr std::string_view kMixedLimitReason =
    "已达到最近 1000 条混合记录的查询上限，按已找到的模式样本分析。";

bool pageOffset(int offset, int last) { return offset >= 0 && offset <= last; }

bool idlePhase(std::string_view phase) {
  return phase == "None" || phase == "Lobby" || phase == "EndOfGame" || phase == "PreEndOfGame" ||
         phase == "WaitingForStats";
}

// The slot as an automatic request, its wait counted as the response span's queue stage.
Result<Admission> automaticSlot(RequestScheduler& scheduler, const Context& ctx) {
  const MonoTime start = ctx.clock()->Monotonic();
  Result<Admission> slot = scheduler.AcquireAutomatic(ctx);
  diagnostics::ResponseStage(ctx, "queue", ctx.clock()->Monotonic() - start);
  return slot;
}

}  // namespace

Result<core::HistoryPage> Engine::HistoryPage(const Context& ctx, const std::string& key,
                                              uint64_t connectionId, int offset) {
  return core_->HistoryPage(ctx, key, connectionId, offset);
}

Result<core::HistoryPage> Engine::HistoryPageForQueue(const Context& ctx, const std::string& key,
                                                      uint64_t connectionId,
                                                      const core::HistoryPageRequest& request) {
  return core_->HistoryPageForQueue(ctx, key, connectionId, request);
}

Result<core::HistoryQueueVerification> Engine::VerifyHistoryQueue(const Context& ctx) {
  return core_->VerifyHistoryQueue(ctx);
}

Result<core::HistoryPage> EngineCore::HistoryPage(const Context& ctx, const std::string& key,
                                                  uint64_t connectionId, int offset) {
  if (!pageOffset(offset, kLastPageOffset)) return ae::New(ae::kInvalidPage);
  Result<Browsed> browsed = browsePlayer(key, connectionId);
  if (!browsed.ok()) return browsed.error();
  const std::string& puuid = browsed->player.puuid;
  if (historyStore) {
    if (auto fresh = historyStore->Get(puuid, offset, kFreshPage)) return std::move(*fresh);
    if (auto old = historyStore->Get(puuid, offset, Duration::zero())) {
      refreshHistoryPage(browsed->client, browsed->player, connectionId, offset);
      return std::move(*old);
    }
  }
  return fetchHistoryPage(ctx, browsed->client, browsed->player, connectionId, offset);
}

Result<core::HistoryPage> EngineCore::fetchHistoryPage(const Context& ctx,
                                                       const std::shared_ptr<source::Source>& src,
                                                       const core::Participant& player,
                                                       uint64_t connectionId, int offset) {
  source::HistoryPager* pager = source::As<source::HistoryPager>(*src);
  if (!pager) return ae::New(ae::kUnsupported);
  Result<Admission> slot = automaticSlot(scheduler, ctx);
  if (!slot.ok()) return slot.error();
  // Another read may have stored this page while this one waited for the slot.
  if (historyStore) {
    if (auto fresh = historyStore->Get(player.puuid, offset, kFreshPage)) return std::move(*fresh);
  }
  Result<core::HistoryPage> page = pager->HistoryPage(slot->ctx, player.puuid, offset);
  if (!page.ok()) return page.error();
  // Taken before the release, which ends the slot's context.
  if (Error ended = slot->ctx.Err()) return ended;
  slot->release();
  std::shared_lock lk(mu);
  if (!client || connectionId != clientVersion) return ae::New(ae::kStaleData);
  if (historyStore) historyStore->Put(player.puuid, *page);
  return page;
}

void EngineCore::refreshHistoryPage(std::shared_ptr<source::Source> src, core::Participant player,
                                    uint64_t connectionId, int offset) {
  // One refresh per page at a time: a burst of views of one old page costs one read.
  const std::string refreshKey = std::to_string(offset) + ":" + player.puuid;
  {
    std::lock_guard lk(pageRefreshMu);
    if (pageRefreshes.size() >= kMostPageRefreshes) return;
    if (!pageRefreshes.insert(refreshKey).second) return;
  }
  Context parent;
  {
    std::shared_lock lk(mu);
    parent = initialMatch.ParentContext().value_or(Context::Background(clock));
  }
  auto finish = [this, refreshKey] {
    std::lock_guard lk(pageRefreshMu);
    pageRefreshes.erase(refreshKey);
  };
  const bool started = tasks.Go([this, parent, src = std::move(src), player = std::move(player),
                                 connectionId, offset, finish](const Context&) {
    CancelableContext limit = WithTimeout(parent, kPageRefreshLimit);
    // A failure leaves the old page in the cache; it was shown already.
    (void)fetchHistoryPage(limit.ctx, src, player, connectionId, offset);
    limit.cancel();
    finish();
  });
  if (!started) finish();
}

Result<core::HistoryPage> EngineCore::HistoryPageForQueue(const Context& ctx,
                                                          const std::string& key,
                                                          uint64_t connectionId,
                                                          const core::HistoryPageRequest& request) {
  if (!pageOffset(request.offset, kLastPageOffset) ||
      !pageOffset(request.mixedOffset, kMixedLimit) || request.remainingPages < 1 ||
      request.remainingPages > kMostRemainingPages) {
    return ae::New(ae::kInvalidPage);
  }
  if (core::ScoutModeFor(request.queueId) == nullptr) return ae::New(ae::kUnsupported);
  Result<Browsed> browsed = browsePlayer(key, connectionId);
  if (!browsed.ok()) return browsed.error();
  source::QueueHistorySource* queues = source::As<source::QueueHistorySource>(*browsed->client);
  if (request.mixedOnly || !queues || !queues->SupportsHistoryQueue(request.queueId)) {
    return mixedQueueFallback(ctx, key, connectionId, request.mixedOffset, 1);
  }

  Result<Admission> slot = automaticSlot(scheduler, ctx);
  if (!slot.ok()) return slot.error();
  Result<core::HistoryPage> page = queues->HistoryPageForQueue(slot->ctx, browsed->player.puuid,
                                                               request.queueId, request.offset);
  const Error ended = slot->ctx.Err();
  slot->release();
  if (ended) return ended;
  if (!page.ok()) {
    // The source found out only now that it cannot filter this queue: while the page still
    // means to read on, the mixed history answers in its place.
    if (ae::CodeOf(page.error()) == ae::kUnsupported && request.remainingPages > 1) {
      return mixedQueueFallback(ctx, key, connectionId, request.mixedOffset, 2);
    }
    return page.error();
  }
  {
    std::shared_lock lk(mu);
    if (!client || connectionId != clientVersion) return ae::New(ae::kStaleData);
  }
  // Filtered pages are never stored: the history cache holds the mixed history only.
  page->requests = 1;
  return page;
}

Result<core::HistoryPage> EngineCore::mixedQueueFallback(const Context& ctx, const std::string& key,
                                                         uint64_t connectionId, int offset,
                                                         int requests) {
  if (offset == kMixedLimit) {
    core::HistoryPage limit;
    limit.offset = kMixedLimit;
    limit.nextOffset = kMixedLimit;
    limit.hasMore = false;
    limit.requests = requests;
    limit.limitReason = std::string(kMixedLimitReason);
    return limit;
  }
  Result<core::HistoryPage> page = HistoryPage(ctx, key, connectionId, offset);
  if (!page.ok()) return page.error();
  page->queueId = 0;
  page->requests = requests;
  return page;
}

Result<core::HistoryQueueVerification> EngineCore::VerifyHistoryQueue(const Context& ctx) {
  std::shared_ptr<source::Source> held;
  uint64_t version = 0;
  std::string phase;
  {
    std::shared_lock lk(mu);
    held = client;
    version = clientVersion;
    phase = snapshot.phase;
  }
  if (!held) return source::ErrNotConnected();
  // Checking reads several pages; outside the idle phases it would compete with the session.
  if (!idlePhase(phase)) return ae::New(ae::kQueryBusy);
  source::QueueHistorySource* queues = source::As<source::QueueHistorySource>(*held);
  if (!queues) return ae::New(ae::kUnsupported);
  Result<core::HistoryQueueVerification> verified = queues->VerifyHistoryQueue(ctx, kVerifiedQueue);
  std::shared_lock lk(mu);
  if (!client || version != clientVersion) return ae::New(ae::kStaleData);
  return verified;
}

}  // namespace mq::engine
