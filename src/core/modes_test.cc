/*
 * Pins the two embedded tables to literal expectations, so an edit to a catalog row or a class
 * count has to be repeated here. The tests read the tables through the public lookups, then feed
 * small hand-written JSON texts and altered row copies to the same decoders and validator to see
 * them refused. The last test fixes the key order of a row's JSON. The tables are shared by all
 * tests and read-only, so a test that needs a bad row changes its own copy.
 */
#include "core/modes.h"

#include <gtest/gtest.h>

#include <map>

#include "base/json_write.h"

namespace mq::core {
namespace {

TEST(ModesTest, CatalogRowsInOrder) {
  // Goes first because ScoutModes() ends the process on a broken catalog; here the same defect is
  // reported as an ordinary test failure.
  ASSERT_TRUE(CheckEmbeddedTables().ok());
  struct Row {
    int queue;
    const char* label;
    bool ranked, roles, arena;
    int map;
    std::vector<std::string> modes;
    const char* guide;
  } want[] = {
      {420, "单双排", true, true, false, 11, {"CLASSIC"}, "ranked"},
      {440, "灵活组排", true, true, false, 11, {"CLASSIC"}, "flex"},
      {450, "极地大乱斗", false, false, false, 12, {"ARAM"}, "aram"},
      {2400, "海克斯大乱斗", false, false, false, 12, {"ARAM", "ARAM_MAYHEM"}, "aram-mayhem"},
      {400, "征召匹配", false, true, false, 11, {"CLASSIC"}, "ranked"},
      {430, "匹配模式", false, true, false, 11, {"CLASSIC"}, "ranked"},
      {490, "快速模式", false, true, false, 11, {"CLASSIC"}, "ranked"},
      {900, "无限火力", false, false, false, 11, {"URF"}, "urf"},
      {1900, "随机无限火力", false, false, false, 11, {"URF"}, "urf"},
      {1300, "极限闪击", false, false, false, 21, {"NEXUSBLITZ"}, "nexus-blitz"},
      {1700, "斗魂竞技场", false, false, true, 30, {"CHERRY"}, "arena"},
      {1710, "斗魂竞技场（1710）", false, false, true, 30, {"CHERRY"}, "arena"},
  };
  const auto& rows = ScoutModes();
  // Must stop the test on a mismatch, as the loop indexes want by the catalog's size.
  ASSERT_EQ(rows.size(), std::size(want));
  for (size_t i = 0; i < rows.size(); ++i) {
    // The defaulted operator== compares all eight fields, so a difference in one of them fails the
    // row.
    EXPECT_EQ(rows[i], (ScoutMode{want[i].queue, want[i].label, want[i].ranked, want[i].roles,
                                  want[i].arena, want[i].map, want[i].modes, want[i].guide}))
        << "row " << i;
  }
}

TEST(ModesTest, LookupsAndMatching) {
  ASSERT_NE(ScoutModeFor(2400), nullptr);
  EXPECT_EQ(ScoutModeFor(2400)->label, "海克斯大乱斗");
  EXPECT_EQ(ScoutModeFor(0), nullptr);
  EXPECT_EQ(ScoutModeFor(700), nullptr);
  EXPECT_TRUE(IsArenaQueue(1710));
  EXPECT_TRUE(IsArenaQueue(1700));
  EXPECT_FALSE(IsArenaQueue(450));
  EXPECT_FALSE(IsArenaQueue(9));

  // Row 2400 has map 12 and two game modes, which lets one row show both the map check and the
  // search through several modes.
  const ScoutMode& mayhem = *ScoutModeFor(2400);
  EXPECT_TRUE(mayhem.Matches(12, "aram_mayhem"));
  // The map decides first: 11 is not 12, so the listed mode ARAM no longer helps.
  EXPECT_FALSE(mayhem.Matches(11, "ARAM"));
  EXPECT_TRUE(mayhem.Matches(0, ""));
  EXPECT_TRUE(mayhem.Matches(0, "Aram"));
  // Only case is ignored; the trailing space is not trimmed and makes the mode unknown.
  EXPECT_FALSE(mayhem.Matches(12, "ARAM "));
  EXPECT_FALSE(ScoutModeFor(420)->Matches(11, "URF"));
  EXPECT_TRUE(ScoutModeFor(420)->Matches(11, "classic"));
}

TEST(ModesTest, ChampionClasses) {
  EXPECT_EQ(ChampionClass(157), "Fighter");
  EXPECT_EQ(ChampionClass(1), "Mage");
  EXPECT_EQ(ChampionClass(950), "Assassin");
  EXPECT_EQ(ChampionClass(902), "Support");
  EXPECT_EQ(ChampionClass(9999), "");
  EXPECT_EQ(ChampionClass(0), "");

  Result<std::map<int, std::string>> roles = DecodeChampionRoles(kChampionRolesJSON);
  ASSERT_TRUE(roles.ok());
  std::map<std::string, int> perClass;
  for (const auto& [id, cls] : *roles) ++perClass[cls];
  // The class counts below add up to the same number: 50 + 35 + 29 + 24 + 18 + 17 = 173.
  EXPECT_EQ(roles->size(), 173u);
  EXPECT_EQ(perClass, (std::map<std::string, int>{{"Fighter", 50}, {"Mage", 35},
                                                   {"Marksman", 29}, {"Tank", 24},
                                                   {"Support", 18}, {"Assassin", 17}}));
}

TEST(ModesTest, BrokenTablesAreRejected) {
  const std::string good =
      R"([{"queueId":420,"label":"x","ranked":true,"roles":true,"mapId":11,)"
      R"("gameModes":["CLASSIC"],"guide":"ranked"}])";
  // Shows that the plain one-row shape is accepted, so the failures below come from what each text
  // changes.
  ASSERT_TRUE(DecodeScoutModes(good).ok());
  const char* broken[] = {
      "",
      "{}",
      "[]",
      R"([{"queueId":420,"label":"x","ranked":true,"roles":true,"mapId":11,"gameModes":["CLASSIC"]}])",
      R"([{"queueId":"420","label":"x","ranked":true,"roles":true,"mapId":11,"gameModes":["C"],"guide":"g"}])",
      R"([{"queueId":420,"label":"x","ranked":true,"roles":true,"mapId":11,"gameModes":["C"],"guide":"g","arena":1}])",
      R"([{"queueId":420,"label":"x","ranked":true,"roles":true,"mapId":11,"gameModes":[],"guide":"g"}])",
      R"([{"queueId":420,"label":"x","ranked":true,"roles":true,"mapId":11,"gameModes":["C"],"guide":"g","extra":0}])",
      (R"([{"queueId":420,"label":"x","ranked":true,"roles":true,"mapId":11,"gameModes":["C"],"guide":"g"},)"
       R"({"queueId":420,"label":"y","ranked":true,"roles":true,"mapId":11,"gameModes":["C"],"guide":"g"}])"),
  };
  for (const char* text : broken) EXPECT_FALSE(DecodeScoutModes(text).ok()) << text;

  // A copy, since ScoutModes() returns a const reference to the shared catalog.
  std::vector<ScoutMode> rows = ScoutModes();
  rows[3].queueId = rows[0].queueId;
  EXPECT_FALSE(ValidateScoutModes(rows).ok());
  // Taking a fresh copy removes the duplicate id, leaving the empty guide as the only reason for
  // failure.
  rows = ScoutModes();
  rows[5].guide.clear();
  EXPECT_FALSE(ValidateScoutModes(rows).ok());

  EXPECT_TRUE(DecodeChampionRoles(R"({"1":"Mage"})").ok());
  // Keys must be plain decimal ids: "01" is refused although it would read as the number 1.
  for (const char* text : {"[]", "{}", R"({"1":"Wizard"})", R"({"x1":"Mage"})", R"({"01":"Mage"})",
                           R"({"1":7})", "{"}) {
    EXPECT_FALSE(DecodeChampionRoles(text).ok()) << text;
  }
}

TEST(ModesTest, RowJson) {
  // An Arena row, so "arena" is written, between "roles" and "mapId".
  EXPECT_EQ(json::Dump(ToJson(*ScoutModeFor(1700))),
            R"({"queueId":1700,"label":"斗魂竞技场","ranked":false,"roles":false,"arena":true,)"
            R"("mapId":30,"gameModes":["CHERRY"],"guide":"arena"})");
  // A default row shows the opposite case: "arena" disappears, while other empty or zero fields
  // stay.
  EXPECT_EQ(json::Dump(ToJson(ScoutMode{})),
            R"({"queueId":0,"label":"","ranked":false,"roles":false,"mapId":0,)"
            R"("gameModes":[],"guide":""})");
}

}  // namespace
}  // namespace mq::core
