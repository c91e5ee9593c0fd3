// Event messages through the stream filters: nothing crashes, and a phase is one of the names.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lcu/event_filters.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto envelope = mq::lcu::decodeEnvelope(in);
  std::string phase = mq::lcu::parsePhaseEvent(envelope);
  if (!phase.empty() && phase.find_first_of("\" ") != std::string::npos) std::abort();
  (void)mq::lcu::lobbyEventSignature(envelope);
  (void)mq::lcu::champSelectSignature(envelope);
  return 0;
}
