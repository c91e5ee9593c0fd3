// Feeds arbitrary bytes to the record splitter: it never reads past the text, the parts never
// overlap, and for a text that is a JSON object the skeleton with its parts put back in their
// places is the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/page_parts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto spans = mq::platform::FindParts(text, 4);
  if (!spans) return 0;
  size_t at = 0;
  for (const auto& s : *spans) {
    if (s.begin < at || s.end <= s.begin || s.end > text.size()) std::abort();
    at = s.end;
  }
  nlohmann::json whole = nlohmann::json::parse(text, nullptr, false);
  if (whole.is_discarded() || !whole.is_object()) return 0;
  mq::platform::PartStore store(4, nullptr);
  auto split = store.Split(text);
  if (!split) std::abort();
  nlohmann::json out = nlohmann::json::parse(split->skeleton, nullptr, false);
  if (out.is_discarded()) std::abort();
  for (const auto& p : split->parts) {
    nlohmann::json* into = &out;
    std::string rest = p.path;
    for (size_t slash; (slash = rest.find('/')) != std::string::npos; rest.erase(0, slash + 1)) {
      const std::string segment = rest.substr(0, slash);
      into = into->is_array() ? &(*into)[std::stoul(segment)] : &(*into)[segment];
    }
    nlohmann::json part = nlohmann::json::parse(*p.body, nullptr, false);
    if (part.is_discarded()) std::abort();
    (*into)[rest] = part;
  }
  if (out != whole) std::abort();
  return 0;
}
