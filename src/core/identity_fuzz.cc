// Riot IDs and names come from the user and from outside documents: the rules must never
// crash, and a normalised Riot ID must be a fixed point of normalisation.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/identity.h"
#include "core/modes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  mq::Result<std::string> id = mq::core::NormalizeRiotID(text);
  if (id.ok()) {
    mq::Result<std::string> again = mq::core::NormalizeRiotID(*id);
    if (!again.ok() || *again != *id) std::abort();
    if (id->find('#') == std::string::npos || id->find('#') != id->rfind('#')) std::abort();
  }
  const size_t cut = size / 2;
  mq::core::NameFields f{text.substr(0, cut), text.substr(cut), text, "", text, text};
  std::string name = mq::core::Name(f);
  if (!name.empty() && mq::core::IsPlaceholderName(name)) std::abort();
  (void)mq::core::IsKnownPUUID(text);
  (void)mq::core::ScoutModes()[0].Matches(0, text);
  return 0;
}
