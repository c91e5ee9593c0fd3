/*
 * Turns the loosely typed records of a parsed page into augments, build sections, rune ids and
 * partner tips. The Read functions hand a callback to the page's walk, gather matches in local
 * containers and look at page.invalid once the walk is over, so what a failed walk had gathered is
 * dropped. The value helpers turn an unusable value into 0 or absent, and the reader then skips
 * the entry or rejects the list. ReadBuilds starts further walks on the same page from inside its
 * callback, directly and through Media, so a failure there also empties its result.
 */
#include "guides/page_readers.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <map>
#include <set>
#include <utility>

#include "base/text.h"

namespace mq::guides {
namespace {

int64_t intPart(const Loose& v) { return json::ClampToInt<int64_t>(Num(v)); }

std::string trimmed(const Loose& v) { return std::string(TrimSpace(Str(v))); }

// A decimal integer with an optional sign, nothing else.
bool parseInt(std::string_view s, int64_t& out) {
  // from_chars takes a minus sign but no plus, so a plus is removed by hand. The check after it
  // stops "+-5" from being read as -5.
  if (!s.empty() && s[0] == '+') {
    s.remove_prefix(1);
    if (!s.empty() && s[0] == '-') return false;
  }
  if (s.empty()) return false;
  // from_chars stops at the first character that is not a digit: "12a" stores 12 and stops at the
  // a, which the end check below refuses. out may thus be written even on failure, so callers test
  // the result first.
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

struct RowPrefix {
  std::string_view prefix;
  std::string_view label;
};
constexpr std::array<RowPrefix, 4> kRowPrefixes = {{{"starter_items", "出门装"},
                                                    {"core_items", "核心装备"},
                                                    {"boots", "鞋子"},
                                                    {"prism_items", "棱彩装备"}}};
constexpr std::string_view kSpellLabel = "召唤师技能";
constexpr int kMaxRowNumber = 20;
constexpr int kShownRows = 3;
constexpr size_t kMaxSpellPairs = 3;
constexpr size_t kMaxRowItems = 10;

bool validName(const std::string& name) {
  return !name.empty() && name.size() <= kMaxAugmentNameBytes;
}
bool validDesc(const std::string& desc) {
  return !desc.empty() && desc.size() <= kMaxAugmentDescBytes;
}

// One candidate list of an augments page; false when it contradicts itself.
bool readCandidate(const Loose& d, std::vector<Augment>& out) {
  std::set<int64_t> ids;
  for (const Loose& item : d) {
    const Loose* m = Object(item);
    const int64_t id = intPart(Member(m, "id"));
    const Loose& tierValue = Member(m, "tier");
    if (id <= 0 || !tierValue.is_number()) return false;
    // Kept as a double until it is checked, because a cast to an integer would turn 2.5 into a
    // valid 2.
    const double tier = tierValue.get<double>();
    if (!std::isfinite(tier) || tier != std::trunc(tier) || tier < 0 || tier > 5) return false;
    if (!ids.insert(id).second) return false;
    const std::string name = trimmed(Member(m, "name"));
    // A missing name or description only skips the entry. The rarity check comes after these two
    // skips, so a nameless entry with rarity 2 does not reject the list, while one with tier 6
    // does.
    if (!validName(name)) continue;
    std::string desc = Plain(Str(Member(m, "desc")));
    if (!validDesc(desc)) continue;
    const int64_t rarity = intPart(Member(m, "rarity"));
    if (rarity != 0 && rarity != 1 && rarity != 4 && rarity != 8) return false;
    Augment a;
    a.id = id;
    a.name = name;
    a.description = std::move(desc);
    a.tier = static_cast<int64_t>(tier);
    a.rarity = rarity;
    a.performance = Score(Member(m, "performance"));
    a.popularity = Score(Member(m, "popular"));
    out.push_back(std::move(a));
  }
  return true;
}

}  // namespace

std::optional<double> Score(const Loose& v) {
  if (!v.is_number()) return std::nullopt;
  const double d = v.get<double>();
  // NaN needs the isfinite test, since NaN < 0 is false and would let it through.
  if (!std::isfinite(d) || d < 0) return std::nullopt;
  return d;
}

std::optional<double> Rate(const Loose& v) {
  std::optional<double> s = Score(v);
  if (s && *s > 100) return std::nullopt;
  return s;
}

int64_t Games(const Loose& v) {
  if (v.is_number()) return intPart(v);
  if (!v.is_string()) return 0;
  std::string digits;
  // Commas are dropped wherever they stand: "1,234" gives 1234 and ",,3," gives 3. Text that
  // overflows int64_t fails in parseInt and gives 0.
  for (char c : v.get_ref<const std::string&>()) {
    if (c != ',') digits.push_back(c);
  }
  int64_t n = 0;
  if (!parseInt(digits, n) || n < 0) return 0;
  return n;
}

Result<std::vector<Augment>> ReadAugments(FlightPage& page) {
  std::vector<Augment> best;
  page.WalkRecords(false, [&](const Loose& node) {
    const Loose& d = Member(Object(node), "data");
    if (!d.is_array() || d.size() < 2) return;
    std::vector<Augment> candidate;
    if (!readCandidate(d, candidate)) return;
    const bool strong = std::any_of(candidate.begin(), candidate.end(),
                                    [](const Augment& a) { return a.tier <= 2; });
    // Sizes are compared after skipped entries are gone, and a tie keeps the list found first.
    if (!strong || candidate.size() <= best.size()) return;
    // Assigned rather than added, so the count belongs to the winning list alone: 3 elements with
    // 1 kept give 2.
    page.omitted = static_cast<int64_t>(d.size() - candidate.size());
    best = std::move(candidate);
  });
  if (page.invalid || best.empty()) return PlainError(kErrAugmentList);
  std::stable_sort(best.begin(), best.end(), [](const Augment& a, const Augment& b) {
    if (a.tier != b.tier) return a.tier < b.tier;
    // Within a tier a known popularity sorts before an absent one; two absent ones compare equal,
    // and the stable sort keeps their page order.
    if (a.popularity.has_value() != b.popularity.has_value()) return a.popularity.has_value();
    return a.popularity.has_value() && *a.popularity > *b.popularity;
  });
  return best;
}

Result<std::vector<Augment>> ReadArenaAugments(FlightPage& page) {
  std::set<int64_t> seen;
  std::vector<Augment> out;
  page.WalkRecords(false, [&](const Loose& node) {
    const Loose& data = Member(Object(node), "data");
    if (!data.is_object() || data.empty() || !data.contains("1") || !data.contains("4") ||
        !data.contains("8")) {
      return;
    }
    for (const int quality : {1, 4, 8}) {
      for (const Loose* entry : List(data[std::to_string(quality)])) {
        const Loose* m = Object(*entry);
        const int64_t id = intPart(Member(m, "id"));
        // The id is recorded before the other checks, so a later entry with the same id is skipped
        // even if this one turns out to have no name. Entries dropped here are not counted as
        // omitted.
        if (id <= 0 || !seen.insert(id).second) continue;
        std::string name = trimmed(Member(m, "name"));
        std::string desc = Plain(Str(Member(m, "desc")));
        if (name.empty() || desc.empty()) {
          ++page.omitted;
          continue;
        }
        if (name.size() > kMaxAugmentNameBytes || desc.size() > kMaxAugmentDescBytes ||
            intPart(Member(m, "rareity")) != quality) {
          // The walk goes on, but the mark makes the read fail at the end and stays on the page
          // for a later reader.
          page.invalid = true;
          continue;
        }
        Augment a;
        a.id = id;
        a.name = std::move(name);
        a.description = std::move(desc);
        a.rarity = quality;
        a.winRate = Rate(Member(m, "win_rate"));
        a.games = Games(Member(m, "play"));
        out.push_back(std::move(a));
      }
    }
  });
  if (page.invalid || out.empty()) return PlainError(kErrArenaAugments);
  return out;
}

Build Media(FlightPage& page, const Loose& v, std::string_view kind) {
  Build b;
  page.Walk(v, true, [&](const Loose& node) {
    const Loose* n = Object(node);
    if (n == nullptr || Str(Member(n, "metaType")) != kind) return;
    const int64_t id = intPart(Member(n, "metaId"));
    if (id <= 0) return;
    std::string name;
    page.Walk(Member(n, "children"), true, [&](const Loose& inner) {
      if (!name.empty()) return;
      name = Str(Member(Object(inner), "alt"));
    });
    // An id without an alt still gets an empty name, which keeps ids and names equal in length and
    // matched by index.
    b.ids.push_back(id);
    b.names.push_back(std::move(name));
  });
  return b;
}

PageBuilds ReadBuilds(FlightPage& page) {
  std::map<int, Build> rows[kRowPrefixes.size()];
  std::vector<Build> spells;
  std::set<std::pair<int64_t, int64_t>> spellKeys;
  std::map<int, std::string> skills;

  page.WalkRecords(false, [&](const Loose& node) {
    const Element e = ElementOf(node);
    if (e.props == nullptr) return;
    if (e.type == "tr") {
      for (size_t p = 0; p < kRowPrefixes.size(); ++p) {
        // The underscore makes the rest of the key the row number alone: "core_items_2" leaves
        // "2", and "boots_x" leaves "x", which parseInt refuses.
        const std::string head = std::string(kRowPrefixes[p].prefix) + "_";
        int64_t n = 0;
        if (!e.key.starts_with(head) || !parseInt(std::string_view(e.key).substr(head.size()), n) ||
            n < 0 || n > kMaxRowNumber) {
          continue;
        }
        Build b = Media(page, node, "item");
        if (!b.ids.empty() && b.ids.size() <= kMaxRowItems) rows[p][int(n)] = std::move(b);
      }
      Build s = Media(page, node, "spell");
      // The pair is ordered, so 4, 14 and 14, 4 count as two different options, while a second 4,
      // 14 is dropped.
      if (s.ids.size() == 2 && spellKeys.insert({s.ids[0], s.ids[1]}).second) {
        spells.push_back(std::move(s));
      }
    } else if (e.type == "span") {
      int64_t n = 0;
      if (!parseInt(e.key, n) || n < 0 || n >= int64_t(kMaxSkillLevels)) return;
      page.Walk(Member(e.props, "children"), true, [&](const Loose& inner) {
        const Element strong = ElementOf(inner);
        if (strong.type != "strong") return;
        const std::string letter = Str(Member(strong.props, "children"));
        if (letter == "Q" || letter == "W" || letter == "E" || letter == "R") {
          skills[int(n)] = letter;
        }
      });
    }
  });

  PageBuilds out;
  if (page.invalid) return out;
  for (size_t p = 0; p < kRowPrefixes.size(); ++p) {
    BuildSection section{std::string(kRowPrefixes[p].label), {}};
    for (int n = 0; n < kShownRows; ++n) {
      // Looks up row numbers, not the first three stored rows: with rows 0, 2 and 3 only 0 and 2
      // are shown.
      auto it = rows[p].find(n);
      if (it != rows[p].end()) section.options.push_back(it->second);
    }
    if (!section.options.empty()) out.sections.push_back(std::move(section));
  }
  if (!spells.empty()) {
    if (spells.size() > kMaxSpellPairs) spells.resize(kMaxSpellPairs);
    out.sections.push_back(BuildSection{std::string(kSpellLabel), std::move(spells)});
  }
  for (size_t level = 0; level < kMaxSkillLevels; ++level) {
    auto it = skills.find(int(level));
    // The order must have no gaps, as a position in it stands for the level: with levels 0 to 5
    // and 7 present, the list ends after six letters.
    if (it == skills.end()) break;
    out.skills.push_back(it->second);
  }
  out.version = page.version;
  return out;
}

RunePage ReadRunePage(FlightPage& page) {
  std::map<int64_t, std::string> names;
  std::vector<int64_t> ids;
  page.WalkRecords(false, [&](const Loose& node) {
    const Loose* m = Object(node);
    if (m == nullptr) return;
    const int64_t id = intPart(Member(m, "id"));
    std::string name = Str(Member(m, "name"));
    // Names are collected even after the ids are known, since the record that names a rune may
    // come later than the rune page.
    if (id > 0 && !name.empty()) names[id] = std::move(name);
    // A rune page that yields no ids leaves this empty, so a later one is still tried.
    if (!ids.empty()) return;
    const std::vector<const Loose*> pages = List(Member(m, "rune_pages"));
    if (pages.empty()) return;
    const std::vector<const Loose*> builds = List(Member(Object(*pages[0]), "builds"));
    if (builds.empty()) return;
    const Loose* r = Object(*builds[0]);
    for (const char* key : {"primary_rune_ids", "secondary_rune_ids", "stat_mod_ids"}) {
      const std::vector<int64_t> part = Ints(Member(r, key));
      ids.insert(ids.end(), part.begin(), part.end());
    }
  });
  RunePage out;
  if (page.invalid || ids.size() > kMaxRuneIds) return out;
  for (const int64_t id : ids) {
    auto it = names.find(id);
    out.names.push_back(it != names.end() ? it->second : fmt::format("#{}", id));
  }
  out.ids = std::move(ids);
  return out;
}

std::optional<std::vector<Tip>> ReadArenaSynergies(FlightPage& page) {
  std::set<int64_t> seen;
  std::vector<Tip> tips;
  page.WalkRecords(false, [&](const Loose& node) {
    for (const Loose* entry : List(Member(Object(node), "synergies"))) {
      const Loose* e = Object(*entry);
      const int64_t id = intPart(Member(e, "champion_id"));
      std::string name = Str(Member(e, "champion_name"));
      const std::optional<double> r = Rate(Member(e, "win_rate"));
      const int64_t n = Games(Member(e, "play"));
      if (id <= 0 || name.empty() || !r || n <= 0 || seen.contains(id) ||
          tips.size() >= kMaxSynergyTips) {
        continue;
      }
      // Recorded only once the entry has passed, so a rejected entry does not block a later usable
      // one with the same id.
      seen.insert(id);
      tips.push_back(Tip{std::move(name), fmt::format("搭档组合胜率 {:.2f}% · {} 场", *r, n)});
    }
  });
  if (page.invalid) return std::nullopt;
  return tips;
}

}  // namespace mq::guides
