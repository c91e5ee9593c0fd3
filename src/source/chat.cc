// TencentLCU's champ-select chat and selection check: the client's chat operations, with the
// message post allowed only while the identity the conversation was verified for is current.
#include "apperrors/apperrors.h"
#include "base/json_read.h"
#include "source/tencent_lcu.h"

namespace mq::source {
namespace {

namespace ae = apperrors;

constexpr std::string_view kChampSelectPath = "/lol-champ-select/v1/session";

}  // namespace

Result<std::string> TencentLCU::ChampSelectConversation(const Context& ctx) {
  return client_.ChampSelectConversation(ctx);
}

Result<bool> TencentLCU::SendAnalysisBrief(const Context& ctx, std::string_view conversationId,
                                           std::string_view text, std::string_view audience) {
  Epoch::Ticket ticket;
  {
    std::lock_guard lk(selfMu_);
    ticket = selfEpoch_.Take();
  }
  // The conversation is looked up and compared within the client's call; a reset of the
  // identity (an account change, a new connection) between that and the post vetoes the post.
  return client_.SendAnalysisBrief(ctx, conversationId, text, audience, [&]() -> Status {
    std::lock_guard lk(selfMu_);
    if (!selfEpoch_.IsCurrent(ticket)) return ae::New(ae::kStaleData);
    return {};
  });
}

Status TencentLCU::VerifySelection(const Context& ctx, std::string_view selectionKey,
                                   int64_t gameId, int queueId) {
  if (selectionKey.empty() && gameId == 0) return {};
  auto body = client_.Get(ctx, kChampSelectPath);
  if (!body.ok()) return body.error();
  int64_t sessionGame = 0;
  int64_t sessionQueue = 0;
  std::string chatId;
  // Parts that do not decode count as absent.
  if (auto doc = json::Parse(*body); doc.ok() && doc->is_object()) {
    if (!json::Read(*doc, "gameId", sessionGame).ok()) sessionGame = 0;
    if (!json::Read(*doc, "queueId", sessionQueue).ok()) sessionQueue = 0;
    const json::Value* chat = json::Field(*doc, "chatDetails");
    if (chat != nullptr && chat->is_object() &&
        !json::Read(*chat, "multiUserChatId", chatId).ok()) {
      chatId.clear();
    }
  }
  if (!selectionKey.empty() && selectionKey != chatId) return ae::New(ae::kStaleData);
  if (gameId != 0 && (selectionKey.empty() || sessionGame != 0) && gameId != sessionGame) {
    return ae::New(ae::kStaleData);
  }
  if (sessionQueue > 0 && sessionQueue != queueId) return ae::New(ae::kStaleData);
  return {};
}

std::string TencentLCU::SelectionIdentity() { return RememberedSession().SelectionKey; }

}  // namespace mq::source
