// TencentLCU's queue-filtered history: pages of the regional history tagged with one queue,
// offered only for a queue whose tagged history was checked against the mixed history of the
// logged-in player on the current platform.
//
// The check notes the identity epoch first and tests it (with the account and the client's
// phase) around every page it reads; its verdict is stored only under the regional lock when
// epoch, platform and context are still those its pages were read with.
#include <set>

#include "apperrors/apperrors.h"
#include "core/identity.h"
#include "source/tencent_lcu.h"

namespace mq::source {
namespace {

namespace ae = apperrors;

constexpr int kQueuePageOffsetLimit = 980;
constexpr int kMixedAuditLastOffset = 40;
constexpr int kTaggedAuditLastOffset = 20;

bool auditPhase(std::string_view phase) {
  return phase == "None" || phase == "Lobby" || phase == "EndOfGame" || phase == "PreEndOfGame" ||
         phase == "WaitingForStats";
}

}  // namespace

std::pair<std::string, int> compareQueueHistory(const std::vector<core::Match>& mixed,
                                                const std::vector<core::Match>& tagged,
                                                const std::vector<core::Match>& head, int queue) {
  if (mixed.empty() || head.empty() || mixed.front().gameId != head.front().gameId) {
    return {"changed", 0};
  }
  std::vector<int64_t> expected;
  std::set<int64_t> seen;
  for (const core::Match& m : mixed) {
    if (m.gameId <= 0 || !seen.insert(m.gameId).second) return {"mismatch", 0};
    if (m.queueId == queue) expected.push_back(m.gameId);
  }
  if (expected.size() < size_t(kQueueAuditMinGames)) return {"insufficient", 0};
  const size_t n = std::min(expected.size(), size_t(kQueueAuditMaxCompared));
  if (tagged.size() < n) return {"mismatch", 0};
  std::set<int64_t> taggedSeen;
  for (size_t j = 0; j < tagged.size(); ++j) {
    const core::Match& m = tagged[j];
    if (m.queueId != queue || !taggedSeen.insert(m.gameId).second ||
        (j < n && m.gameId != expected[j])) {
      return {"mismatch", 0};
    }
  }
  return {"verified", int(n)};
}

bool TencentLCU::SupportsHistoryQueue(int queueId) { return regional_->queueVerified(queueId); }

Result<core::HistoryPage> TencentLCU::HistoryPageForQueue(const Context& ctx,
                                                          std::string_view puuid, int queueId,
                                                          int offset) {
  if (!SupportsHistoryQueue(queueId)) return ae::New(ae::kUnsupported);
  if (!core::IsKnownPUUID(puuid) || offset < 0 || offset > kQueuePageOffsetLimit) {
    return ae::New(ae::kInvalidPage);
  }
  return regional_->sharedQueuePage(ctx, puuid, queueId, offset);
}

Status TencentLCU::queueAuditGuard(const Context& ctx, std::string_view self, uint64_t epoch) {
  auto phase = Phase(ctx);
  if (!phase.ok()) return phase.error();
  if (!auditPhase(*phase)) return ae::New(ae::kQueryBusy);
  auto account = AccountIdentity(ctx);
  if (!account.ok()) return account.error();
  if (*account != self || regional_->epoch() != epoch) return ae::New(ae::kStaleData);
  return {};
}

Result<core::HistoryQueueVerification> TencentLCU::VerifyHistoryQueue(const Context& parent,
                                                                      int queueId) {
  core::HistoryQueueVerification result;
  result.queueId = queueId;
  result.state = "insufficient";
  // A failed check answers with its error alone: its result would be "insufficient" with no
  // counts, or "changed" for a verdict that could not be stored.
  auto fail = [](Error err) -> Result<core::HistoryQueueVerification> { return err; };
  if (queueId != kVerifiableQueue) return fail(ae::New(ae::kUnsupported));

  CancelableContext check = WithTimeout(parent, kQueueAuditLimit);
  const Context& ctx = check.ctx;
  auto self = AccountIdentity(ctx);
  if (!self.ok()) return fail(self.error());
  const uint64_t epoch = regional_->startQueueAudit(*self, queueId);

  std::optional<std::string> platform;
  auto fetch = [&](int offset, int filter) -> Result<core::HistoryPage> {
    if (Status s = queueAuditGuard(ctx, *self, epoch); !s.ok()) return s.error();
    auto page = regional_->loadSGPQueuePage(ctx, *self, offset, filter, false);
    if (!page.ok()) return page.error();
    if (page->meta.excluded != 0 || page->meta.returned != page->meta.parsed ||
        size_t(page->meta.parsed) != page->matches.size()) {
      return ae::New(ae::kInvalidResponse);
    }
    const std::string now = regional_->currentPlatform();
    if (!platform) {
      platform = now;
    } else if (*platform != now) {
      return ae::New(ae::kStaleData);
    }
    if (Status s = queueAuditGuard(ctx, *self, epoch); !s.ok()) return s.error();
    return page;
  };
  auto collect = [&](int filter, int lastOffset, std::vector<core::Match>& games) -> Status {
    for (int offset = 0; offset <= lastOffset; offset += kSGPPageSize) {
      auto page = fetch(offset, filter);
      if (!page.ok()) return page.error();
      games.insert(games.end(), page->matches.begin(), page->matches.end());
      if (!page->hasMore) break;
    }
    return {};
  };

  std::vector<core::Match> mixed, tagged;
  if (Status s = collect(0, kMixedAuditLastOffset, mixed); !s.ok()) return fail(s.error());
  if (Status s = collect(queueId, kTaggedAuditLastOffset, tagged); !s.ok()) {
    return fail(s.error());
  }
  auto head = fetch(0, 0);
  if (!head.ok()) return fail(head.error());

  result.mixed = int(mixed.size());
  result.filtered = int(tagged.size());
  auto [state, compared] = compareQueueHistory(mixed, tagged, head->matches, queueId);
  result.state = state;
  result.compared = compared;
  if (state == "verified" &&
      !regional_->markQueueVerified(ctx, epoch, platform.value_or(""), queueId)) {
    return fail(ae::New(ae::kStaleData));
  }
  return result;
}

}  // namespace mq::source
