// The history cache reader on arbitrary bytes: never crashes, and whatever it accepts writes
// back into a file it reads the same way.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/history_cache_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace hf = mq::engine::historyfile;
  hf::Decoded d = hf::Decode(std::string_view(reinterpret_cast<const char*>(data), size));
  if (d.verdict != hf::Verdict::kCurrent) return 0;
  mq::Result<hf::Encoded> again = hf::Encode(d.entries);
  if (!again.ok()) std::abort();
  hf::Decoded back = hf::Decode(again->bytes);
  if (back.verdict != hf::Verdict::kCurrent || back.entries.size() != again->kept.size())
    std::abort();
  return 0;
}
