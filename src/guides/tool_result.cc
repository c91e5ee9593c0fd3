/*
 * Decoding runs in three layers: raw text is parsed as JSON, the envelope is checked and one data
 * value picked from it, and the guide is read from that value. The outer two are strict and fail
 * on a malformed envelope, while the innermost skips unusable entries and fails only when the data
 * object is missing or too little was read from it. No state is kept between calls.
 */
#include "guides/tool_result.h"

#include <cmath>

#include "base/text.h"
#include "guides/compact.h"

namespace mq::guides {
namespace {

struct SectionSpec {
  const char* member;
  const char* label;
};
// Table order is the order of sections in the guide. A section with no usable option is left out,
// so a position in `builds` does not identify a section.
constexpr SectionSpec kSections[] = {{"starter_items", "出门装"},
                                     {"core_items", "核心装备"},
                                     {"boots", "鞋子"},
                                     {"summoner_spells", "召唤师技能"}};
constexpr SectionSpec kTips[] = {{"opponent_champion_tip", "对手应对"},
                                 {"lane_solo_kill_advantage_champion", "单杀优势"},
                                 {"lane_advantage_champion", "对线优势"},
                                 {"recommended_play_style", "推荐打法"}};

// Only an empty id list rejects an option; bad counts merely leave it without a win rate. Names
// are read separately from ids, so the two lists can differ in length.
std::optional<Build> readBuild(const Loose& element) {
  const Loose* option = Object(element);
  Build b;
  b.ids = Ints(Member(option, "ids"));
  if (b.ids.empty()) return std::nullopt;
  b.names = Texts(Member(option, "ids_names"));
  b.games = json::ClampToInt<int64_t>(Num(Member(option, "play")));
  const Loose& win = Member(option, "win");
  if (b.games > 0 && win.is_number()) {
    const double w = win.get<double>();
    // A rate needs 0 <= wins <= games: 6 wins in 10 games give 60, while 11 in 10 or -1 in 4 leave
    // it unset.
    if (w >= 0 && w <= double(b.games)) b.winRate = 100 * w / double(b.games);
  }
  return b;
}

// The first element of List(v) as an object, or null.
const Loose* first(const Loose& v) {
  std::vector<const Loose*> items = List(v);
  return items.empty() ? nullptr : Object(*items.front());
}

}  // namespace

Result<Guide> Normalize(const Query& q, const Loose& root, WallTime now,
                        std::string_view siteOrigin) {
  const Loose* data = Object(Member(Object(root), "data"));
  if (data == nullptr) return PlainError(kErrNoData);

  Guide g;
  g.query = q;
  g.fetchedAt = now;
  g.sourceUrl = SourceURL(q, siteOrigin);
  // These lists are optionals, so they must be created before the code below dereferences them.
  // One that stays empty is then written as `[]`.
  g.builds.emplace();
  g.runes.emplace();
  g.runeNames.emplace();
  g.skills.emplace();
  g.tips.emplace();

  for (const SectionSpec& spec : kSections) {
    BuildSection section{spec.label, {}};
    for (const Loose* element : List(Member(data, spec.member))) {
      // The cap counts accepted options, not elements seen, so a rejected element does not use up
      // a place.
      if (section.options.size() >= kMaxBuildOptions) break;
      if (std::optional<Build> b = readBuild(*element)) section.options.push_back(std::move(*b));
    }
    if (!section.options.empty()) g.builds->push_back(std::move(section));
  }

  if (!List(Member(data, "runes")).empty()) {
    const Loose* r = first(Member(data, "runes"));
    const std::pair<const char*, const char*> members[] = {
        {"primary_rune_ids", "primary_rune_names"},
        {"secondary_rune_ids", "secondary_rune_names"},
        {"stat_mod_ids", "stat_mod_names"}};
    for (const auto& [ids, names] : members) {
      // Ids and names are filtered apart, so `runes[i]` need not belong to `runeNames[i]`.
      for (int64_t id : Ints(Member(r, ids))) g.runes->push_back(id);
      for (std::string& name : Texts(Member(r, names))) g.runeNames->push_back(std::move(name));
    }
  }

  if (const Loose* skills = first(Member(data, "skills"))) {
    static const char* const kLetters[] = {"Q", "W", "E", "R"};
    for (const Loose* step : List(Member(skills, "order"))) {
      if (step->is_string()) {
        if (!step->get_ref<const std::string&>().empty())
          g.skills->push_back(step->get<std::string>());
      } else if (step->is_number()) {
        // Fractions are cut before the range check: 4.9 becomes 4 and gives R, while 5 is dropped.
        const int64_t n = json::ClampToInt<int64_t>(step->get<double>());
        if (n >= 1 && n <= 4) g.skills->push_back(kLetters[n - 1]);
      }
    }
  }

  if (const Loose* win = first(Member(Object(Member(data, "trends")), "win"))) {
    g.version = Str(Member(win, "version"));
  }

  for (const SectionSpec& spec : kTips) {
    const std::string text = Str(Member(data, spec.member));
    // `trimmed` points into `text`, so `text` must stay a named local. The size limit applies
    // after trimming.
    const std::string_view trimmed = TrimSpace(text);
    if (!trimmed.empty() && trimmed.size() <= kMaxTipBytes) {
      g.tips->push_back({spec.label, std::string(trimmed)});
    }
  }

  // A skill order and a version alone do not make a guide.
  if (g.builds->empty() && g.runes->empty() && g.tips->empty()) return PlainError(kErrTooLittle);
  return g;
}

Result<Guide> NormalizeToolResultValue(const Query& q, const Loose& result, WallTime now,
                                       std::string_view siteOrigin) {
  // The envelope is read leniently: members found exactly or ignoring case, null as absent;
  // a member of the wrong type fails it as a whole.
  static const Loose kEmpty = Loose::object();
  const Loose& envelope = result.is_null() ? kEmpty : result;
  if (!envelope.is_object()) return PlainError(kErrToolFailed);
  const Loose* isError = json::Field(envelope, "isError");
  if (isError != nullptr && !isError->is_boolean()) return PlainError(kErrToolFailed);
  if (isError != nullptr && isError->get<bool>()) return PlainError(kErrToolFailed);
  const Loose* content = json::Field(envelope, "content");
  if (content != nullptr && !content->is_array()) return PlainError(kErrToolFailed);
  std::vector<std::string_view> texts;  // the text items' texts, in order
  // The whole list is checked before any text is used, so one malformed item fails the result even
  // when structured content is present.
  for (const Loose& item : content != nullptr ? *content : kEmpty) {
    if (!item.is_null() && !item.is_object()) return PlainError(kErrToolFailed);
    const Loose* type = json::Field(item, "type");
    const Loose* text = json::Field(item, "text");
    if ((type != nullptr && !type->is_string()) || (text != nullptr && !text->is_string())) {
      return PlainError(kErrToolFailed);
    }
    if (type == nullptr || type->get_ref<const std::string&>() != "text") continue;
    texts.push_back(text != nullptr ? std::string_view(text->get_ref<const std::string&>()) : "");
  }

  Loose value;
  if (const Loose* structured = json::Field(envelope, "structuredContent")) value = *structured;
  // JSON is tried before compact, and the search ends at the first non-null value even if it is
  // unusable: a text `[]` stops it and fails below, while `null` or undecodable text moves on to
  // the next item.
  for (size_t i = 0; value.is_null() && i < texts.size(); ++i) {
    if (Result<Loose> parsed = ParseLoose(texts[i]); parsed.ok()) {
      if (parsed->is_null()) continue;
      value = std::move(parsed).value();
    } else if (Result<Loose> compact = DecodeCompact(texts[i]); compact.ok()) {
      value = std::move(compact).value();
    }
  }
  if (!value.is_object()) return PlainError(kErrContentFormat);
  return Normalize(q, value, now, siteOrigin);
}

Result<Guide> NormalizeToolResult(const Query& q, std::string_view raw, WallTime now,
                                  std::string_view siteOrigin) {
  Result<Loose> result = ParseLoose(raw);
  if (!result.ok()) return PlainError(kErrToolFailed);
  return NormalizeToolResultValue(q, *result, now, siteOrigin);
}

}  // namespace mq::guides
