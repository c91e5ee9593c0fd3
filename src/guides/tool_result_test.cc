/*
 * The tests feed whole result texts to NormalizeToolResult and compare the guide or the error
 * text, so parsing, envelope checks and data reading are exercised together. One test varies the
 * carrier around a single small build and goes through the failures; the other mixes bad entries
 * among good ones in the data itself. Both share a query and a fixed fetch time, which keeps the
 * expected values constant.
 */
#include "guides/tool_result.h"

#include <gtest/gtest.h>

#include "base/json_write.h"
#include "base/times.h"
#include "guides/compact.h"

namespace mq::guides {
namespace {

const Query kQuery{"ranked", 103, "mid", 0, "15.24"};
const WallTime kNow = *ParseRFC3339("2026-03-01T12:00:00Z");

// A result whose only text item holds `text`.
std::string textResult(const std::string& text) {
  json::Out r = {{"content", json::Out::array({{{"type", "text"}, {"text", text}}})}};
  return json::Dump(r);
}

const char* kData =
    R"({"data":{"core_items":[{"ids":[3089],"ids_names":["帽子"],"play":10,"win":6}]}})";
// The class lines name the fields and the last line gives the values by position, so this decodes
// to the same object as kData. A change to one needs the same change in the other.
const char* kCompactData =
    "class Root: data\nclass D: core_items\nclass O: ids, ids_names, play, win\n"
    "Root(D([O([3089], [\"帽子\"], 10, 6)]))";

// Every way of carrying the data, and every way of failing, as one table. `want` is the
// error text, or "" when the guide decodes to one core item with a 60 % win rate.
TEST(ToolResultTest, FindsTheDataInEitherFormat) {
  // The error tells how far a row got: kErrToolFailed means the result or its envelope was
  // refused, kErrContentFormat that no object was found in it, and the other two that the object
  // lacked data or held too little.
  const struct {
    const char* name;
    // Structured content takes kData as bare JSON; for a text item it goes through
    // json::Out(...).dump(), which turns it into a quoted, escaped string.
    std::string raw;
    std::string_view want;
  } cases[] = {
      {"structured content", std::string(R"({"structuredContent":)") + kData + "}", ""},
      {"JSON text item", textResult(kData), ""},
      {"compact text item", textResult(kCompactData), ""},
      {"structured null and a null text item: the next text item",
       std::string(R"({"structuredContent":null,"content":[{"type":"text","text":"null"},)") +
           R"({"type":"image","text":"x"},{"type":"text","text":)" + json::Out(kData).dump() +
           "}]}",
       ""},
      {"a text item that is neither JSON nor compact is passed over",
       std::string(R"({"content":[{"type":"text","text":"oops ("},{"type":"text","text":)") +
           json::Out(kCompactData).dump() + "}]}",
       ""},
      {"compact with one value too few: the next item is tried",
       std::string(
           R"x({"content":[{"type":"text","text":"class A: x, y\nA(1)"},{"type":"text","text":)x") +
           json::Out(kData).dump() + "}]}",
       ""},
      {"type compared exactly",
       std::string(R"({"content":[{"type":"Text","text":)") + json::Out(kData).dump() + "}]}",
       kErrContentFormat},
      {"envelope keys ignore case", std::string(R"({"StructuredContent":)") + kData + "}", ""},
      {"isError wins over data",
       std::string(R"({"isError":true,"structuredContent":)") + kData + "}", kErrToolFailed},
      {"result not JSON", "{", kErrToolFailed},
      {"result a list", "[]", kErrToolFailed},
      {"isError not a boolean", R"({"isError":"no"})", kErrToolFailed},
      {"content not a list", R"({"content":{}})", kErrToolFailed},
      {"text item text not a string", R"({"content":[{"type":"text","text":5}]})", kErrToolFailed},
      {"null result", "null", kErrContentFormat},
      {"no content at all", "{}", kErrContentFormat},
      {"JSON list text stops the search",
       std::string(R"({"content":[{"type":"text","text":"[]"},{"type":"text","text":)") +
           json::Out(kData).dump() + "}]}",
       kErrContentFormat},
      {"compact list body", textResult("[1, 2]"), kErrContentFormat},
      {"structured content a text", R"({"structuredContent":"x"})", kErrContentFormat},
      {"no data member", R"({"structuredContent":{"champion":"AHRI"}})", kErrNoData},
      {"data not an object", R"({"structuredContent":{"data":[]}})", kErrNoData},
      {"only skills and version",
       R"({"structuredContent":{"data":{"skills":{"order":["Q"]},"trends":{"win":{"version":"15.1"}}}}})",
       kErrTooLittle},
      {"JSON nested past the cap",
       std::string(R"({"structuredContent":{"data":)") + std::string(70, '[') +
           std::string(70, ']') + "}}",
       kErrToolFailed},
  };
  // A failed ASSERT ends the whole test, because the guide or error read next would not exist;
  // later rows then do not run.
  for (const auto& c : cases) {
    Result<Guide> g = NormalizeToolResult(kQuery, c.raw, kNow, "https://site.test");
    if (c.want.empty()) {
      ASSERT_TRUE(g.ok()) << c.name << ": " << g.error().Text();
      ASSERT_EQ(g->builds->size(), 1u) << c.name;
      EXPECT_EQ((*g->builds)[0], (BuildSection{"核心装备", {{{3089}, {"帽子"}, 10, 60.0}}}))
          << c.name;
    } else {
      ASSERT_FALSE(g.ok()) << c.name;
      EXPECT_EQ(g.error().Text(), c.want) << c.name;
    }
  }
}

TEST(ToolResultTest, ReadsEveryPartOfTheData) {
  // `starter_items` is a lone object rather than a list and still yields one option.
  const char* data = R"({"data":{
    "starter_items":{"ids":[1055,2003],"ids_names":["多兰之刃"],"play":1000,"win":510},
    "core_items":[{"ids":[0,-5],"play":9},{"ids":[1],"play":10,"win":11},{"ids":[2.9],"play":0,"win":0},
                  {"ids":[3],"play":"10","win":5},{"ids":[4],"play":4,"win":-1},{"ids":[5],"play":7,"win":7}],
    "boots":"not a list",
    "summoner_spells":[{"ids":[4,14],"ids_names":["闪现","点燃"],"play":3,"win":1}],
    "runes":[{"primary_rune_ids":[8112,"x",8139],"primary_rune_names":["电刑",""],
              "secondary_rune_ids":[8275],"secondary_rune_names":["灵光披风"],
              "stat_mod_ids":[5008],"stat_mod_names":["适应之力"]},{"primary_rune_ids":[1]}],
    "skills":[{"order":["Q",2,5,"",4.9,null,"E"]}],
    "trends":{"win":[{"version":"15.24"},{"version":"15.23"}]},
    "opponent_champion_tip":"  先手压制  ",
    "lane_solo_kill_advantage_champion":"",
    "lane_advantage_champion":7,
    "recommended_play_style":"游走"}})";
  Result<Guide> g = NormalizeToolResult(
      kQuery, std::string(R"({"structuredContent":)") + data + "}", kNow, "https://site.test");
  ASSERT_TRUE(g.ok()) << g.error().Text();
  EXPECT_EQ(g->query, kQuery);
  EXPECT_EQ(g->fetchedAt, kNow);
  // The link is built from the query and the given origin; champion 103 appears as `ahri`.
  EXPECT_EQ(
      g->sourceUrl,
      "https://site.test/zh-cn/lol/champions/ahri/build/mid?type=ranked&tier=all&region=global");
  EXPECT_EQ(g->version, "15.24");
  // Among the core items, 11 wins in 10 games give no rate, 2.9 is cut to 2 and has zero games,
  // and the text "10" counts as zero games. Those three fill the section, so the options with ids
  // 4 and 5 are not reached. The last rate is written as 100.0 / 3 to repeat the division the code
  // does.
  const std::vector<BuildSection> builds = {
      {"出门装", {{{1055, 2003}, {"多兰之刃"}, 1000, 51.0}}},
      // The all-non-positive option is skipped and does not count toward the three.
      {"核心装备",
       {{{1}, {}, 10, std::nullopt}, {{2}, {}, 0, std::nullopt}, {{3}, {}, 0, std::nullopt}}},
      {"召唤师技能", {{{4, 14}, {"闪现", "点燃"}, 3, 100.0 / 3}}}};
  EXPECT_EQ(*g->builds, builds);
  // Primary, secondary, then stat ids of the first rune entry; the text "x" is skipped and the
  // second entry is not read.
  EXPECT_EQ(*g->runes, (std::vector<int64_t>{8112, 8139, 8275, 5008}));
  EXPECT_EQ(*g->runeNames, (std::vector<std::string>{"电刑", "灵光披风", "适应之力"}));
  // In the order list 2 gives W and 4.9 gives R, while 5, the empty text and null are dropped.
  EXPECT_EQ(*g->skills, (std::vector<std::string>{"Q", "W", "R", "E"}));
  EXPECT_EQ(*g->tips, (std::vector<Tip>{{"对手应对", "先手压制"}, {"推荐打法", "游走"}}));
  EXPECT_TRUE(g->augments.empty());
  EXPECT_FALSE(g->augmentsStatus.has_value());

  // A lone tip is enough; an over-long one is dropped, not cut.
  auto withTip = [](const std::string& tip) {
    json::Out r = {{"structuredContent", {{"data", {{"recommended_play_style", tip}}}}}};
    return NormalizeToolResult(kQuery, json::Dump(r), kNow);
  };
  // The two spaces take the raw tip to 12002 bytes; trimming brings it back to exactly the limit
  // of 12000.
  Result<Guide> one = withTip(std::string(kMaxTipBytes, 'a') + "  ");
  ASSERT_TRUE(one.ok());
  EXPECT_EQ((*one->tips)[0].text.size(), kMaxTipBytes);
  EXPECT_TRUE(one->builds->empty());
  EXPECT_EQ(json::Dump(ToJson(*one)).find("\"builds\":[]") != std::string::npos, true);
  // At 12001 bytes the only tip is dropped, which leaves nothing to show, so the guide as a whole
  // fails.
  EXPECT_EQ(withTip(std::string(kMaxTipBytes + 1, 'a')).error().Text(), kErrTooLittle);
}

}  // namespace
}  // namespace mq::guides
