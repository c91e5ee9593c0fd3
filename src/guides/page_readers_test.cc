/*
 * Feeds small hand-made pages to the page readers and checks what comes back and what the page
 * counts as omitted. The helpers build JSON records, pageOf numbers them into a payload and
 * ParseFlight parses it, so a test covers the path from page text to guide pieces. Table cases get
 * a page of their own, because a reader changes the page it is given. A record nested beyond the
 * walk's depth limit is the usual means of making a page invalid.
 */
#include "guides/page_readers.h"

#include <gtest/gtest.h>

#include "testing/sim_guide_pages.h"

namespace mq::guides {
namespace {

using Json = nlohmann::json;

const std::string kUrl = "https://site.test/zh-cn/lol/modes/arena/ahri/augments";

// A page of payload lines "<id>:<JSON>", one per value, ids 0, 1, 2, ...
FlightPage pageOf(const std::vector<Json>& records, const std::string& version = "15.24") {
  std::string payload;
  for (size_t i = 0; i < records.size(); ++i) {
    payload += std::to_string(i) + ":" + records[i].dump() + "\n";
  }
  Result<FlightPage> page =
      ParseFlight(testing::FlightHtml(kUrl, testing::PageTitle(version), payload), kUrl);
  EXPECT_TRUE(page.ok()) << page.error().Text();
  return std::move(page).value();
}

// tier is a Json value so that a case can pass 2.5 or "1". A null popular leaves the key out,
// which differs from passing 0. The description carries a tag and an escaped ampersand to exercise
// the plain-text step.
Json aug(int id, Json tier, int rarity = 4, std::string name = "强化", Json popular = nullptr) {
  Json a = {{"id", id},     {"tier", std::move(tier)},         {"rarity", rarity},
            {"name", name}, {"desc", "<b>获得</b> 10&amp;20"}, {"performance", 0.5}};
  if (!popular.is_null()) a["popular"] = std::move(popular);
  return a;
}

// Ids count up from first while tiers run from tierFrom to tierTo and start again: augList(200,
// 30, 1, 5) gives ids 200 and 205 tier 1, and 201 and 206 tier 2.
Json augList(int first, int n, int tierFrom, int tierTo) {
  Json list = Json::array();
  for (int i = 0; i < n; ++i)
    list.push_back(aug(first + i, tierFrom + i % (tierTo - tierFrom + 1)));
  return list;
}

std::vector<int64_t> idsOf(const std::vector<Augment>& list) {
  std::vector<int64_t> out;
  for (const Augment& a : list) out.push_back(a.id);
  return out;
}

// Wraps a number in that many arrays. One level more than kWalkMaxDepth is enough to make the walk
// mark the page invalid.
Json nested(int levels) {
  Json v = 0;
  for (int i = 0; i < levels; ++i) v = Json::array({v});
  return v;
}

TEST(AugmentsReaderTest, CandidateLists) {
  Json good = Json::array({aug(1, 1), aug(2, 2)});
  struct Case {
    const char* name;
    std::vector<Json> records;
    std::vector<int64_t> ids;  // empty: the read fails
    int64_t omitted = 0;
  };
  // The rejected lists of the tier and repeated-id cases hold three entries against two in the
  // good list, so accepting one by mistake would win on size and change the ids. In the case with
  // four rejected lists the good one sits under "x", which shows that nested nodes are visited
  // too.
  const std::vector<Case> cases = {
      {"the larger list without tier 2 or better loses",
       {Json{{"data", augList(100, 40, 3, 5)}}, Json{{"data", augList(200, 30, 1, 5)}}},
       [] {
         // No entry has a popularity, so the stable sort keeps page order within a tier: 200, 205,
         // 210 up to 225, then 201, 206 and so on.
         std::vector<int64_t> ids;
         for (int tier = 1; tier <= 5; ++tier) {
           for (int i = 0; i < 30; ++i) {
             if (1 + i % 5 == tier) ids.push_back(200 + i);
           }
         }
         return ids;
       }()},
      {"a tier of 2.5 drops that list only",
       {Json{{"data", Json::array({aug(1, 1), aug(2, 2.5), aug(3, 1)})}}, Json{{"data", good}}},
       {1, 2}},
      {"tier 6, a negative tier, a text tier or a repeated id drop the list",
       {Json{{"data", Json::array({aug(5, 1), aug(6, 1), aug(7, 6)})}},
        Json{{"data", Json::array({aug(5, 1), aug(6, 1), aug(7, -1)})}},
        Json{{"data", Json::array({aug(5, 1), aug(6, 1), aug(7, "1")})}},
        Json{{"data", Json::array({aug(5, 1), aug(6, 1), aug(5, 1)})}},
        Json{{"x", Json{{"data", good}}}}},
       {1, 2}},
      {"rarity 2 drops the list", {Json{{"data", Json::array({aug(1, 1), aug(2, 1, 2)})}}}, {}},
      {"an id of 0 drops the list", {Json{{"data", Json::array({aug(1, 1), aug(0, 1)})}}}, {}},
      {"an entry without a name is left out and counted",
       {Json{{"data", Json::array({aug(1, 1), aug(2, 1, 4, "  "), aug(3, 1, 2, "")})}}},
       {1},
       2},
      {"the first of two equal lists stays",
       {Json{{"data", Json::array({aug(1, 1), aug(2, 1)})}},
        Json{{"data", Json::array({aug(3, 1), aug(4, 1)})}}},
       {1, 2}},
      {"one element is no list", {Json{{"data", Json::array({aug(1, 1)})}}}, {}},
      {"only weak lists", {Json{{"data", augList(1, 5, 3, 5)}}}, {}},
      {"a record too deep fails the page",
       {Json{{"data", good}}, Json{{"deep", nested(kWalkMaxDepth + 1)}}},
       {}},
  };
  for (const Case& c : cases) {
    FlightPage page = pageOf(c.records);
    Result<std::vector<Augment>> got = ReadAugments(page);
    if (c.ids.empty()) {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_EQ(got.error().Text(), kErrAugmentList) << c.name;
      continue;
    }
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().Text();
    EXPECT_EQ(idsOf(*got), c.ids) << c.name;
    EXPECT_EQ(page.omitted, c.omitted) << c.name;
  }
}

TEST(AugmentsReaderTest, EntriesAndSorting) {
  FlightPage page =
      pageOf({Json{{"data", Json::array({aug(9, 2, 8, "二级", 0.99), aug(1, 1, 0, " 甲 ", 0.4),
                                         aug(2, 1, 1, "乙"), aug(3, 1, 4, "丙", 0.9)})}}});
  Result<std::vector<Augment>> got = ReadAugments(page);
  ASSERT_TRUE(got.ok()) << got.error().Text();
  // Entries 3 and 1 are tier 1 with popularity 0.9 and 0.4, entry 2 is tier 1 without one, and
  // entry 9 comes last because tier 2 outweighs its 0.99.
  EXPECT_EQ(idsOf(*got), (std::vector<int64_t>{3, 1, 2, 9}));
  const Augment& a = (*got)[1];
  EXPECT_EQ(a.name, "甲");
  EXPECT_EQ(a.description, "获得 10&20");  // markup gone, the reference decoded, kept as text
  EXPECT_EQ(a.tier, 1);
  EXPECT_EQ(a.rarity, 0);
  EXPECT_EQ(a.performance, 0.5);
  EXPECT_EQ(a.popularity, 0.4);
  EXPECT_FALSE(a.winRate.has_value());
  EXPECT_FALSE((*got)[2].popularity.has_value());
}

Json arena(int id, int rareity, Json play = 100, Json winRate = 52.5, std::string desc = "描述") {
  return {{"id", id},
          {"name", "强化" + std::to_string(id)},
          {"desc", desc},
          {"rareity", rareity},
          {"win_rate", winRate},
          {"play", play}};
}

TEST(ArenaAugmentsReaderTest, Groups) {
  struct Case {
    const char* name;
    Json data;
    std::vector<int64_t> ids;  // empty: the read fails
    int64_t omitted = 0;
  };
  // In the first case id 10 stands in groups 4 and 1; group 1 is read first, so the entry from
  // group 4 is skipped, and id -1 is dropped without being counted. In the second, "<br>" becomes
  // empty plain text, and the null and 0 groups satisfy the key check yet hold no entry. A wrong
  // rareity or an overlong name fails the read even though the other entries are good.
  const std::vector<Case> cases = {
      {"qualities in the order 1, 4, 8; a lone object is one entry; repeated ids skipped",
       Json{{"8", arena(30, 8)},
            {"4", Json::array({arena(20, 4), arena(10, 4)})},
            {"1", Json::array({arena(10, 1), arena(11, 1), arena(-1, 1)})}},
       {10, 11, 20, 30}},
      {"an entry without a description is counted",
       Json{
           {"1", Json::array({arena(1, 1), arena(2, 1, 5, 50, "<br>")})}, {"4", nullptr}, {"8", 0}},
       {1},
       1},
      {"a rareity that contradicts its group fails the page",
       Json{{"1", arena(1, 1)}, {"4", arena(2, 8)}, {"8", arena(3, 8)}},
       {}},
      {"a name over 256 bytes fails the page",
       Json{{"1", arena(1, 1)},
            {"4", Json{{"id", 2}, {"name", std::string(257, 'a')}, {"desc", "d"}, {"rareity", 4}}},
            {"8", Json::array()}},
       {}},
      {"a group missing", Json{{"1", arena(1, 1)}, {"4", arena(2, 4)}}, {}},
      {"no entry", Json{{"1", Json::array()}, {"4", Json::array()}, {"8", Json::array()}}, {}},
  };
  for (const Case& c : cases) {
    FlightPage page = pageOf({Json{{"data", c.data}}});
    Result<std::vector<Augment>> got = ReadArenaAugments(page);
    if (c.ids.empty()) {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_EQ(got.error().Text(), kErrArenaAugments) << c.name;
      continue;
    }
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().Text();
    EXPECT_EQ(idsOf(*got), c.ids) << c.name;
    EXPECT_EQ(page.omitted, c.omitted) << c.name;
  }
}

TEST(ArenaAugmentsReaderTest, EntryFields) {
  // Entry 1 has a win rate above 100, which Rate refuses, and a play count with a comma. Entry 2
  // has text that is not a number, which counts as 0 games but keeps the entry.
  FlightPage page = pageOf(
      {Json{{"data", Json{{"1", Json::array({arena(1, 1, "1,234", 101), arena(2, 1, "12a", 50.25),
                                             arena(3, 1, 77.9, -1)})},
                          {"4", nullptr},
                          {"8", nullptr}}}}});
  Result<std::vector<Augment>> got = ReadArenaAugments(page);
  ASSERT_TRUE(got.ok()) << got.error().Text();
  ASSERT_EQ(got->size(), 3u);
  EXPECT_EQ((*got)[0].games, 1234);
  EXPECT_FALSE((*got)[0].winRate.has_value());
  EXPECT_EQ((*got)[1].games, 0);
  EXPECT_EQ((*got)[1].winRate, 50.25);
  EXPECT_EQ((*got)[2].games, 77);
  EXPECT_EQ((*got)[0].rarity, 1);
  EXPECT_EQ((*got)[0].tier, 0);
  EXPECT_FALSE((*got)[0].performance.has_value());
}

Json el(const std::string& type, Json key, Json props) {
  return Json::array({"$", type, std::move(key), std::move(props)});
}
// The first image has an empty alt, so Media has to go on to the second one to find the name.
Json pic(const char* kind, Json id, const char* alt = "名") {
  return el("$L9", nullptr,
            {{"metaType", kind},
             {"metaId", std::move(id)},
             {"children", Json::array({el("img", nullptr, {{"alt", ""}}),
                                       el("img", nullptr, {{"alt", alt}})})}});
}
Json tr(const std::string& key, Json pictures) {
  return el("tr", key, {{"children", std::move(pictures)}});
}
Json items(int first, int n) {
  Json out = Json::array();
  for (int i = 0; i < n; ++i) out.push_back(pic("item", first + i));
  return out;
}
Json span(int level, const char* letter) {
  return el("span", std::to_string(level),
            {{"children", el("strong", nullptr, {{"children", letter}})}});
}

std::vector<std::vector<int64_t>> optionIds(const BuildSection& s) {
  std::vector<std::vector<int64_t>> out;
  for (const Build& b : s.options) out.push_back(b.ids);
  return out;
}

TEST(BuildsReaderTest, RowsSpellsAndSkills) {
  // Row 2 of core_items stands before row 0 to show that the number decides the order. Row 21 is
  // over the row limit, row 3 is stored but not shown, and row 1 holds 11 pictures against a limit
  // of 10, which leaves rows 0 and 2. In the spell rows the second repeats the first, the third is
  // the reversed pair and is kept, and the last has one spell only.
  Json rows = Json::array({
      tr("core_items_2", items(30, 1)),
      tr("core_items_0", items(10, 2)),
      tr("core_items_21", items(40, 1)),
      tr("core_items_3", items(50, 1)),
      tr("core_items_1", items(60, 11)),  // too many items: ignored
      tr("starter_items_+0", items(70, 2)),
      tr("boots_x", items(80, 1)),
      tr("prism_items_0", Json::array({pic("item", 0), pic("item", 90, "棱彩")})),
      tr("spells_0", Json::array({pic("spell", 4, "闪现"), pic("spell", 14, "点燃")})),
      tr("spells_1", Json::array({pic("spell", 4), pic("spell", 14)})),
      tr("spells_2", Json::array({pic("spell", 14), pic("spell", 4)})),
      tr("spells_3", Json::array({pic("spell", 4)})),
      // A picture by reference to another record.
      tr("boots_0", Json::array({"$L2"})),
  });
  Json spans = Json::array();
  // Level 6 is missing, so the result ends at level 5 and the W of level 7 is not returned.
  const std::vector<std::pair<int, const char*>> levels = {{0, "Q"}, {1, "E"}, {2, "E"}, {3, "Q"},
                                                           {4, "Q"}, {5, "R"}, {7, "W"}};
  for (const auto& [level, letter] : levels) spans.push_back(span(level, letter));
  spans.push_back(span(18, "R"));
  // This later span replaces the E of level 1 with W, while the X below is no skill letter and
  // leaves the E of level 2.
  spans.push_back(el("span", "1", {{"children", el("strong", nullptr, {{"children", "W"}})}}));
  spans.push_back(el("span", "2", {{"children", el("strong", nullptr, {{"children", "X"}})}}));
  // The picture is the third record and so has id 2, the target of "$L2" in the boots row.
  FlightPage page = pageOf({el("tbody", nullptr, {{"children", rows}}),
                            el("div", nullptr, {{"children", spans}}), pic("item", 3006, "鞋")},
                           "15.24");
  const PageBuilds got = ReadBuilds(page);
  ASSERT_EQ(got.sections.size(), 5u);
  EXPECT_EQ(got.sections[0].label, "出门装");
  EXPECT_EQ(optionIds(got.sections[0]), (std::vector<std::vector<int64_t>>{{70, 71}}));
  EXPECT_EQ(got.sections[1].label, "核心装备");
  EXPECT_EQ(optionIds(got.sections[1]), (std::vector<std::vector<int64_t>>{{10, 11}, {30}}));
  EXPECT_EQ(got.sections[2].label, "鞋子");
  EXPECT_EQ(optionIds(got.sections[2]), (std::vector<std::vector<int64_t>>{{3006}}));
  EXPECT_EQ(got.sections[2].options[0].names, (std::vector<std::string>{"鞋"}));
  EXPECT_EQ(got.sections[3].label, "棱彩装备");
  EXPECT_EQ(got.sections[3].options[0].names, (std::vector<std::string>{"棱彩"}));
  EXPECT_EQ(got.sections[4].label, "召唤师技能");
  EXPECT_EQ(optionIds(got.sections[4]), (std::vector<std::vector<int64_t>>{{4, 14}, {14, 4}}));
  EXPECT_EQ(got.sections[4].options[0].names, (std::vector<std::string>{"闪现", "点燃"}));
  EXPECT_EQ(got.sections[4].options[0].games, 0);
  EXPECT_FALSE(got.sections[4].options[0].winRate.has_value());
  EXPECT_EQ(got.skills, (std::vector<std::string>{"Q", "W", "E", "Q", "Q", "R"}));
  EXPECT_EQ(got.version, "15.24");
}

TEST(BuildsReaderTest, WalkLimitsLeaveNothing) {
  // Every row refers to one record below the walk's own node limit: only the page's total
  // budget stops the rows' walks.
  Json big = Json::array();
  // 4000 pictures in one record; the rows below reach it by reference, and ReadBuilds walks such a
  // row twice, once for items and once for spells, which multiplies the cost.
  for (int i = 0; i < 4000; ++i) big.push_back(pic("item", 1 + i % 7));
  Json rows = Json::array();
  for (int i = 0; i < 60; ++i) rows.push_back(tr("core_items_0", Json::array({"$L1"})));
  // On a valid page this span would give the skills one letter, so the empty list checked below is
  // not trivial.
  rows.push_back(span(0, "Q"));
  FlightPage page = pageOf({el("tbody", nullptr, {{"children", rows}}), big});
  const PageBuilds got = ReadBuilds(page);
  EXPECT_TRUE(page.invalid);
  EXPECT_TRUE(got.sections.empty());
  EXPECT_TRUE(got.skills.empty());
  EXPECT_EQ(got.version, "");
}

TEST(RunePageReaderTest, Pages) {
  // The names lie under "runes" and in the last record of the first page, so they are found only
  // if the walk goes on after the ids are known.
  const Json names = {{"runes", Json::array({{{"id", 8005}, {"name", "强攻"}},
                                             {{"id", 8139}, {"name", "血之滋味"}}})}};
  auto runePages = [](Json primary) {
    return Json{{"rune_pages",
                 Json::array({{{"builds", Json::array({{{"primary_rune_ids", std::move(primary)},
                                                        {"secondary_rune_ids", {8139, 0}},
                                                        {"stat_mod_ids", {5005}}}})}}})}};
  };
  {
    // The empty rune_pages is passed over, the next record supplies the ids, and the one with 1
    // and 2 comes too late. The secondary 0 is not among the ids, and 9111 and 5005 have no name,
    // so they become "#9111" and "#5005".
    FlightPage page = pageOf(
        {Json{{"rune_pages", Json::array()}}, runePages({8005, 9111}), runePages({1, 2}), names});
    const RunePage got = ReadRunePage(page);
    EXPECT_EQ(got.ids, (std::vector<int64_t>{8005, 9111, 8139, 5005}));
    EXPECT_EQ(got.names, (std::vector<std::string>{"强攻", "#9111", "血之滋味", "#5005"}));
  }
  {
    // 11 primary ids, 8139 and 5005 make one more than kMaxRuneIds allows; the secondary 0 does
    // not count.
    FlightPage page = pageOf({runePages({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}), names});
    EXPECT_TRUE(ReadRunePage(page).ids.empty());  // 13 ids
  }
  {
    // The ids are already collected when the second record exceeds the depth, so this checks that
    // they are thrown away.
    FlightPage page = pageOf({runePages({8005}), nested(kWalkMaxDepth + 1)});
    const RunePage got = ReadRunePage(page);
    EXPECT_TRUE(got.ids.empty());
    EXPECT_TRUE(got.names.empty());
  }
}

Json partner(int id, Json winRate, Json play, std::string name = "阿狸") {
  return {{"champion_id", id}, {"champion_name", name}, {"win_rate", winRate}, {"play", play}};
}

TEST(ArenaSynergiesReaderTest, Tips) {
  // The lone object counts as one entry and takes id 1. Entries 2, 3 and 4 fail on a rate above
  // 100, no games and no name, and the second id 1 is a repeat. That leaves 1, 5, 6, 7 and 8, and
  // 9 finds the list full at kMaxSynergyTips.
  FlightPage page = pageOf({Json{{"synergies", partner(1, 56.125, 2048)}},
                            Json{{"synergies", Json::array({
                                                   partner(2, 100.5, 10),
                                                   partner(3, 50, 0),
                                                   partner(4, 50, 10, ""),
                                                   partner(1, 50, 10),
                                                   partner(5, 53, "1,024", "劫"),
                                                   partner(6, 40, 1),
                                                   partner(7, 41, 1),
                                                   partner(8, 42, 1),
                                                   partner(9, 43, 1),
                                               })}}});
  std::optional<std::vector<Tip>> got = ReadArenaSynergies(page);
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->size(), 5u);
  // 56.125 is exact in binary and lies halfway between two results, so it is rounded to the even
  // digit: 56.12, not 56.13.
  EXPECT_EQ((*got)[0], (Tip{"阿狸", "搭档组合胜率 56.12% · 2048 场"}));
  EXPECT_EQ((*got)[1], (Tip{"劫", "搭档组合胜率 53.00% · 1024 场"}));
  EXPECT_EQ((*got)[4].text, "搭档组合胜率 42.00% · 1 场");

  // One usable entry comes first, so the absent result is due to the invalid mark and not to a
  // lack of tips, which would give an empty list.
  FlightPage invalid = pageOf({Json{{"synergies", partner(1, 50, 10)}}, nested(kWalkMaxDepth + 1)});
  EXPECT_FALSE(ReadArenaSynergies(invalid).has_value());
}

TEST(ValueReadersTest, ScoreRateGames) {
  EXPECT_EQ(Score(Json(0.5)), 0.5);
  EXPECT_EQ(Score(Json(0)), 0.0);
  EXPECT_FALSE(Score(Json(-0.1)).has_value());
  EXPECT_FALSE(Score(Json("1")).has_value());
  EXPECT_FALSE(Score(Json(std::numeric_limits<double>::infinity())).has_value());
  EXPECT_EQ(Rate(Json(100)), 100.0);
  EXPECT_FALSE(Rate(Json(100.5)).has_value());
  // true is neither a number nor a string, so it gives 0 rather than 1.
  const std::vector<std::pair<Json, int64_t>> games = {
      {Json("1,234"), 1234}, {Json("12a"), 0}, {Json("-5"), 0}, {Json(""), 0},
      {Json(77.9), 77},      {Json(true), 0},  {Json("+7"), 7}, {Json(",,3,"), 3},
  };
  for (const auto& [v, want] : games) EXPECT_EQ(Games(v), want) << v.dump();
}

}  // namespace
}  // namespace mq::guides
