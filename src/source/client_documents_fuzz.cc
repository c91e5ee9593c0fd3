// Client documents through the client-backed source's own readers (account, phase, name,
// alias list, session facts): nothing crashes, failures carry their catalog code, and what is
// read keeps the readers' promises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "apperrors/apperrors.h"
#include "core/identity.h"
#include "source/client_documents.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void checkInvalidResponse(const mq::Error& err) {
  check(mq::apperrors::CodeOf(err) == mq::apperrors::kInvalidResponse);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mq::source;
  const std::string_view body(reinterpret_cast<const char*>(data), size);

  if (auto account = parseAccount(body)) check(mq::core::IsKnownPUUID(account->puuid));
  if (auto phase = parsePhase(body); !phase.ok()) checkInvalidResponse(phase.error());
  (void)parseSummonerName(body, "p1");
  if (auto aliases = parseAliasList(body); !aliases.ok()) checkInvalidResponse(aliases.error());

  if (auto lobby = parseSessionMetadata(body, true)) {
    check(lobby->SelectionKey.empty() && lobby->Version.empty());
    check(lobby->QueueID >= 0 && lobby->MapID >= 0);
    if (lobby->QueueID == 0) check(lobby->GameMode.empty() && lobby->MapID == 0);
    if (lobby->QueueID == 450 || lobby->QueueID == 2400) check(lobby->MapID == 0);
  }
  if (auto game = parseSessionMetadata(body, false)) {
    check(game->RoomKey.empty() && game->SelectionKey.empty());
  }
  (void)readSelectionMetadata(body);
  if (auto flow = readFlowGame(body)) check(flow->gameId > 0);
  return 0;
}
