// Feeds arbitrary bodies to the token decoder of both kinds: it never crashes, and a token it
// accepts is never blank, never longer than the limit and never holds a line break.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/text.h"
#include "source/regional.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  for (bool league : {false, true}) {
    auto token = mq::source::parseSGPToken(body, league);
    if (!token.ok()) continue;
    if (mq::TrimSpace(*token).empty() || token->size() > mq::source::kSGPMaxToken ||
        token->find_first_of("\r\n") != std::string::npos) {
      std::abort();
    }
  }
  return 0;
}
