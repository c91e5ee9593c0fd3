// Feeds arbitrary bytes to every in-client action document parser: none may crash, and every
// refusal must be an error rather than a half-filled result.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "source/client_actions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  using namespace mq::source::actions;
  (void)parseReadyCheck(body);
  auto ballot = parseHonorBallot(body);
  if (ballot.ok() && ballot->gameId < 0) __builtin_trap();
  auto completion = parseHonorCompletion(body);
  if (completion.ok() && *completion < 0) __builtin_trap();
  auto sequence = parsePostGameSequence(body);
  if (sequence.ok() && !sequence->empty() && *sequence != "missions-celebration" &&
      *sequence != "other") {
    __builtin_trap();
  }
  auto lobby = parseLobbyControl(body);
  if (lobby.ok() &&
      (lobby->QueueID <= 0 || lobby->PartyKey.size() != 64 || lobby->MembersKey.size() != 64)) {
    __builtin_trap();
  }
  (void)readyCheckEvent(body);
  return 0;
}
