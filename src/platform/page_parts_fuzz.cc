// Feeds arbitrary bytes to the record splitter: it never reads past the text, the parts never
// overlap, and for a text that is a JSON object the skeleton with its parts put back in their
// places is the same value. A record split after another is split as a store that saw nothing
// splits it: the bytes after the first form feed are the record before.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/page_parts.h"

namespace {

std::string shown(const std::optional<mq::platform::SplitText>& split) {
  if (!split) return "(whole)";
  std::string out = split->skeleton;
  for (const auto& p : split->parts) out += "\n" + p.path + " " + p.id + " " + *p.body;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const size_t cut = text.find('\f'); cut != std::string_view::npos) {
    mq::platform::PartStore seen(4, nullptr);
    seen.Split(text.substr(cut + 1));
    mq::platform::PartStore fresh(4, nullptr);
    if (shown(seen.Split(text.substr(0, cut))) != shown(fresh.Split(text.substr(0, cut)))) {
      std::abort();
    }
  }
  auto spans = mq::platform::FindParts(text, 4);
  if (!spans) return 0;
  size_t at = 0;
  for (const auto& s : *spans) {
    if (s.begin < at || s.end <= s.begin || s.end > text.size()) std::abort();
    at = s.end;
  }
  // A record with a key twice reads as its last member alone, so a part of the first has no
  // place to go back to: such a record proves nothing here.
  bool keyTwice = false;
  std::vector<std::set<std::string>> keys;
  const auto seen = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    using Event = nlohmann::json::parse_event_t;
    if (event == Event::object_start) keys.emplace_back();
    if (event == Event::object_end && !keys.empty()) keys.pop_back();
    if (event == Event::key && !keys.empty() &&
        !keys.back().insert(parsed.get<std::string>()).second) {
      keyTwice = true;
    }
    return true;
  };
  nlohmann::json whole = nlohmann::json::parse(text, seen, false);
  if (whole.is_discarded() || !whole.is_object() || keyTwice) return 0;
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
