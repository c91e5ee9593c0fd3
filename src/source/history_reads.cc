// TencentLCU's history reads: first pages, browsable pages and match details, each trying one
// service and falling back to the other.
#include <algorithm>
#include <cstdio>

#include "apperrors/apperrors.h"
#include "base/json_read.h"
#include "base/url.h"
#include "core/history_parser.h"
#include "core/identity.h"
#include "core/match_detail_parser.h"
#include "core/sgp_parser.h"
#include "source/tencent_lcu.h"

namespace mq::source {
namespace {

namespace ae = apperrors;

constexpr Duration kAttemptMax = std::chrono::seconds(4);
// Floor for the window, so that a deadline already used up does not produce a zero or negative
// timeout.
constexpr Duration kAttemptMin = std::chrono::milliseconds(1);
constexpr Duration kClientDetailLimit = std::chrono::seconds(2);

constexpr std::string_view kErrPageArgs = "战绩分页参数无效（最多浏览 1000 条）";
constexpr std::string_view kErrClientArgs = "客户端历史参数无效";
constexpr std::string_view kErrClientRange = "客户端战绩页范围异常";
constexpr std::string_view kErrClientTooLong = "客户端有限历史范围不能提供此页";
constexpr std::string_view kErrClientShort = "客户端未提供所请求的后续记录";
constexpr std::string_view kClientLimitReason =
    "完整战绩服务暂不可用，当前仅展示客户端最近至多 50 场混合模式记录；不能据此判断该模式无战绩。";

// `from` counts from 1, so the caller passes its zero-based offset plus one.
std::string clientScope(int from) {
  return "客户端已核验混合模式记录，第 " + std::to_string(from) + " 条起";
}

// A regional first try under its share of the caller's time.
Result<core::HistoryPage> regionalTry(const Context& ctx, Regional& regional,
                                      std::string_view puuid, int offset) {
  // The shorter deadline sits on a derived context. When only this attempt runs out, `ctx` itself
  // is still live and the caller can go on to the client.
  CancelableContext attempt = WithTimeout(ctx, sgpAttemptWindow(ctx));
  auto page = regional.sgpHistoryPage(attempt.ctx, puuid, offset);
  attempt.cancel();
  return page;
}

}  // namespace

// Half of the remaining time, at most 4 s and at least 1 ms: 6 s left gives 3 s, 20 s left gives 4
// s, and no deadline gives 4 s. The rest stays available for the fallback.
Duration sgpAttemptWindow(const Context& ctx) {
  std::optional<Duration> left = ctx.Remaining();
  Duration window = left ? std::min(*left / 2, kAttemptMax) : kAttemptMax;
  return std::max(window, kAttemptMin);
}

Result<core::HistoryResult> TencentLCU::History(const Context& ctx, std::string_view puuid) {
  auto regional = regionalTry(ctx, *regional_, puuid, 0);
  if (regional.ok())
    return core::HistoryResult{std::move(regional->matches), std::move(regional->meta)};
  // Tests the caller's context, not the attempt's: a timed-out attempt falls through to the
  // client, while a cancelled or expired request ends here.
  if (ctx.Done()) return ae::Request(ctx, ctx.Err(), ae::kServiceData);
  auto local = lcuHistoryPage(ctx, puuid, 0, 20);
  if (local.ok()) {
    // The page came from the client, so its meta records the state derived from the regional
    // failure.
    local->meta.service = historyServiceState(regional.error());
    return core::HistoryResult{std::move(local->matches), std::move(local->meta)};
  }
  if (ctx.Done()) return ae::Request(ctx, ctx.Err(), ae::kServiceData);
  // When both reads fail, the regional error is the one reported and the client's is dropped.
  return regional.error();
}

Result<core::HistoryPage> TencentLCU::HistoryPage(const Context& ctx, std::string_view puuid,
                                                  int offset) {
  if (!core::IsKnownPUUID(puuid) || offset < 0 || offset > kSGPBrowseLimit) {
    return PlainError(kErrPageArgs);
  }
  auto regional = regionalTry(ctx, *regional_, puuid, offset);
  if (regional.ok()) return regional;
  if (ctx.Done()) return ae::Request(ctx, ctx.Err(), ae::kServiceData);
  // The client read accepts offsets below 50 only. At offset 60 it fails on its arguments without
  // a request, and the regional error is returned below.
  auto local = lcuHistoryPage(ctx, puuid, offset, 50);
  if (local.ok()) {
    local->limitReason = std::string(kClientLimitReason);
    local->meta.service = historyServiceState(regional.error());
    // Overrides what lcuHistoryPage worked out, so paging stops at a client page even if that was
    // a full one.
    local->hasMore = false;
    return local;
  }
  if (ctx.Done()) return ae::Request(ctx, ctx.Err(), ae::kServiceData);
  return ae::Normalize(regional.error(), ae::kDataUnavailable);
}

// Reads the client's list from its start and cuts the first `offset` rows off locally. Only the
// two list sizes 20 and 50 are accepted, and the offset must lie inside the chosen one.
Result<core::HistoryPage> TencentLCU::lcuHistoryPage(const Context& ctx, std::string_view puuid,
                                                     int offset, int count) {
  if (!core::IsKnownPUUID(puuid) || offset < 0 || (count != 20 && count != 50) || offset >= count) {
    return PlainError(kErrClientArgs);
  }
  // endIndex is inclusive, so a count of 20 asks for 0 to 19.
  const std::string path = "/lol-match-history/v1/products/lol/" + EscapePathSegment(puuid) +
                           "/matches?begIndex=0&endIndex=" + std::to_string(count - 1);
  auto body = client_.Get(ctx, path);
  if (!body.ok()) return body.error();

  Result<json::Value> doc = json::Parse(*body);
  json::Value* outer = nullptr;
  json::Value* games = nullptr;
  // Field hands out const pointers, but `doc` is a local non-const value, so casting the const
  // away to trim the array in place is valid.
  if (doc.ok() && doc->is_object()) outer = const_cast<json::Value*>(json::Field(*doc, "games"));
  if (outer != nullptr && outer->is_object()) {
    games = const_cast<json::Value*>(json::Field(*outer, "games"));
  }
  // The trimming counts rows from index 0; a list starting elsewhere would lose the wrong ones.
  int64_t begin = 0;
  if (games == nullptr || !games->is_array() || !json::Read(*outer, "gameIndexBegin", begin).ok() ||
      begin != 0) {
    return PlainError(kErrClientRange);
  }
  const size_t n = games->size();
  if (n > static_cast<size_t>(count)) return PlainError(kErrClientTooLong);
  // An offset equal to the row count passes and leaves an empty list: with 30 rows, 30 is accepted
  // and 31 refused. This check also keeps the erase below within the array.
  if (static_cast<size_t>(offset) > n) return PlainError(kErrClientShort);
  games->erase(games->begin(), games->begin() + offset);

  core::ParsedHistory parsed = core::ParseHistoryValue(*doc, puuid, ctx.clock()->Now());
  if (!parsed.ok()) return parsed.error;
  core::HistoryPage page;
  page.matches = std::move(parsed.history.matches);
  page.meta = std::move(parsed.history.meta);
  page.meta.scope = clientScope(offset + 1);
  page.offset = offset;
  // Advances by the rows reported as returned, not by the count asked for. With offset 20 and 30
  // returned, the next offset is 50; fewer than 20 returned counts as the end.
  page.nextOffset = offset + page.meta.returned;
  page.hasMore = page.meta.returned >= 20 && offset + page.meta.returned <= kSGPBrowseLimit;
  return page;
}

// Takes the services in the opposite order to the history reads: the client first, for at most 2
// s, then the regional service with what is left of the caller's time.
Result<core::MatchDetail> TencentLCU::MatchDetail(const Context& ctx, int64_t gameId,
                                                  std::string_view targetPuuid) {
  if (gameId <= 0 || !core::IsKnownPUUID(targetPuuid)) return ae::New(ae::kInvalidMatch);
  Result<std::string> local = [&] {
    CancelableContext read = WithTimeout(ctx, kClientDetailLimit);
    auto body = client_.Get(read.ctx, "/lol-match-history/v1/games/" + std::to_string(gameId));
    read.cancel();
    return body;
  }();
  // Once the client delivers a document, its parse result is final, errors included; the regional
  // service is asked only when the read itself fails.
  if (local.ok()) return core::ParseMatchDetail(*local, gameId, targetPuuid, ctx.clock()->Now());
  if (ctx.Done()) return ctx.Err();
  auto record = regional_->sgpGameData(ctx, gameId, "SUMMARY", kSGPCategoryDetail);
  if (!record.ok()) return ae::Normalize(record.error(), ae::kDataUnavailable);
  return core::ParseSGPMatchDetail(record->body, gameId, targetPuuid, record->platform,
                                   ctx.clock()->Now());
}

}  // namespace mq::source
