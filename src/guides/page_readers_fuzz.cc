// Runs every page reader over a page whose flight payload is the input. Nothing may crash,
// and what the readers return must keep their rules: bounded, consistent, plain text, and
// writable as JSON.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/json_write.h"
#include "guides/page_readers.h"

namespace {

constexpr std::string_view kUrl = "https://site.test/zh-cn/lol/modes/arena/ahri/augments";

// A failed read is a legal outcome; a successful one must hold at least one entry within the
// limits. Dump is called only to show that an entry can be written.
void checkAugments(const mq::Result<std::vector<mq::guides::Augment>>& list) {
  if (!list.ok()) return;
  if (list->empty()) std::abort();
  for (const mq::guides::Augment& a : *list) {
    if (a.id <= 0 || a.name.empty() || a.name.size() > mq::guides::kMaxAugmentNameBytes ||
        a.description.empty() || a.description.size() > mq::guides::kMaxAugmentDescBytes) {
      std::abort();
    }
    (void)mq::json::Dump(mq::guides::ToJson(a));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mq::guides;
  const std::string payload(reinterpret_cast<const char*>(data), size);
  // The payload is embedded as a JSON string; the replace handler swaps bytes that are not UTF-8
  // for a replacement character, where the default handler would throw.
  const std::string html =
      "<link rel=\"canonical\" href=\"" + std::string(kUrl) + "\"><script>self.__next_f.push([1," +
      nlohmann::json(payload).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
      "])</script>";
  mq::Result<FlightPage> parsed = ParseFlight(html, kUrl);
  if (!parsed.ok()) return 0;

  // Readers mark the page they read, so ReadAugments, ReadArenaAugments and ReadBuilds get a fresh
  // copy of the parsed page.
  FlightPage page = *parsed;
  mq::Result<std::vector<Augment>> augments = ReadAugments(page);
  checkAugments(augments);
  // Only the tier is compared: equal tiers may stand in any order here.
  if (augments.ok() &&
      !std::is_sorted(augments->begin(), augments->end(),
                      [](const Augment& a, const Augment& b) { return a.tier < b.tier; })) {
    std::abort();
  }
  page = *parsed;
  checkAugments(ReadArenaAugments(page));

  page = *parsed;
  const PageBuilds builds = ReadBuilds(page);
  if (page.invalid && (!builds.sections.empty() || !builds.skills.empty())) std::abort();
  if (builds.skills.size() > kMaxSkillLevels) std::abort();
  for (const BuildSection& s : builds.sections) {
    // 3 matches both kShownRows and kMaxSpellPairs, which are private to the readers' source.
    if (s.options.empty() || s.options.size() > 3) std::abort();
    for (const Build& b : s.options) {
      if (b.ids.size() != b.names.size() || b.ids.empty()) std::abort();
    }
    (void)mq::json::Dump(ToJson(s));
  }
  // No fresh copy: an invalid mark left by ReadBuilds carries over to the last two readers, and
  // the bounds must hold then as well.
  const RunePage runes = ReadRunePage(page);
  if (runes.ids.size() > kMaxRuneIds || runes.ids.size() != runes.names.size()) std::abort();
  if (std::optional<std::vector<Tip>> tips = ReadArenaSynergies(page)) {
    if (tips->size() > kMaxSynergyTips) std::abort();
  }
  return 0;
}
