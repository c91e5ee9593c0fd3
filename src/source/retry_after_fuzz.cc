// Feeds arbitrary header values to retryAfterTime: it never crashes, and whatever it accepts
// lies after now and no further than the one-hour cap.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "source/service_gate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view value(reinterpret_cast<const char*>(data), size);
  const mq::WallTime now{std::chrono::seconds(1767225600)};
  auto at = mq::source::retryAfterTime(value, now);
  if (at && (*at < now || *at > now + mq::source::kRetryAfterCap)) std::abort();
  return 0;
}
