/*
 * Checks the champion table, the mode and query rules, the page addresses, and the JSON of guides
 * and panel states. Most tests walk a list of inputs and print the failing one. The JSON tests
 * share the guide from fullGuide: one compares its text byte for byte, one decodes that text and
 * expects an equal guide, and one places it inside a state. A new guide field therefore belongs in
 * fullGuide and in the expected text, or neither the writer nor the reader is tested for it.
 */
#include "guides/model.h"

#include <gtest/gtest.h>

#include "base/times.h"
#include "guides/addresses.h"
#include "guides/champions.h"

namespace mq::guides {
namespace {

// For literals known to be valid only: the result is dereferenced without a check, and a text that
// does not parse has no value to give.
WallTime at(const char* text) { return *ParseRFC3339(text); }

TEST(ChampionTableTest, EmbeddedTableDecodesWithTheServiceNames) {
  // Stops the test when the embedded data fails to decode, since the checks below would then say
  // nothing useful.
  ASSERT_TRUE(CheckEmbeddedTables().ok()) << CheckEmbeddedTables().error().Text();
  const auto& table = Champions();
  // The size is a lower bound, so the table may grow, but the lowest and highest ids are exact. An
  // entry above 950 needs the check on the last key updated.
  EXPECT_GE(table.size(), 172u);
  EXPECT_EQ(table.begin()->first, 1);
  EXPECT_EQ(table.rbegin()->first, 950);
  // Picks names whose spelling cannot be guessed from a single pattern: LE_BLANC has an
  // underscore, JARVANIV has none, and WUKONG and RENATA are listed under these words.
  const std::pair<int, const char*> samples[] = {
      {1, "ANNIE"},     {4, "TWISTED_FATE"}, {7, "LE_BLANC"},  {20, "NUNU"},
      {36, "DR_MUNDO"}, {59, "JARVANIV"},    {62, "WUKONG"},   {145, "KAISA"},
      {888, "RENATA"},  {897, "KSANTE"},     {950, "NAAFIRI"}, {21, "MISS_FORTUNE"}};
  for (const auto& [id, name] : samples) EXPECT_EQ(ChampionName(id), name) << id;
  EXPECT_FALSE(KnownChampion(0));
  // 46 lies inside the range of ids but has no entry, so a plain range check would wrongly accept
  // it. The query and address tests below reuse it as the unknown champion.
  EXPECT_FALSE(KnownChampion(46));
  EXPECT_FALSE(KnownChampion(-1));
}

TEST(ChampionTableTest, MalformedTablesAreRefused) {
  // The inputs cover text that is no JSON object, an empty table, keys with a leading zero, a
  // letter or seven digits, names with lower case, spaces, punctuation or misplaced underscores, a
  // name used twice, and a name that is a number.
  for (const char* text :
       {"", "[]", "{}", R"({"01":"ANNIE"})", R"({"x":"ANNIE"})", R"({"1":"annie"})",
        R"({"1":"LE BLANC"})", R"({"1":"KAI'SA"})", R"({"1":"DR._MUNDO"})", R"({"1":"_A"})",
        R"({"1":"A__B"})", R"({"1":"ANNIE","2":"ANNIE"})", R"({"1":7})", R"({"1234567":"A"})"}) {
    EXPECT_FALSE(DecodeChampions(text).ok()) << text;
  }
  // The counterpart to the refusals: a decoder that rejected everything would pass the loop above
  // but fail here.
  EXPECT_TRUE(DecodeChampions(R"({"1":"ANNIE","2":"MISS_FORTUNE"})").ok());
}

// Sets just the three fields that Mode reads and leaves the others as NewSnapshot made them.
core::Snapshot snapshot(int queue, int map, std::string gameMode) {
  core::Snapshot s = core::NewSnapshot(WallTime{});
  s.queueId = queue;
  s.mapId = map;
  s.gameMode = std::move(gameMode);
  return s;
}

TEST(ModeRuleTest, CatalogQueuesGiveTheirGuideModes) {
  // In the rows without a mode, the expected label is the message shown to the user, because Mode
  // returns it in that field. Queue 490 is matched with map 0 and no game mode, so such a session
  // still counts as a match.
  struct Case {
    int queue, map;
    const char* gameMode;
    ModeRule want;
  } cases[] = {
      {420, 11, "CLASSIC", {"ranked", "单双排", false}},
      {440, 11, "CLASSIC", {"flex", "灵活组排", false}},
      {450, 12, "ARAM", {"aram", "极地大乱斗", false}},
      {2400, 12, "ARAM_MAYHEM", {"aram-mayhem", "海克斯大乱斗", false}},
      {400, 11, "CLASSIC", {"ranked", "峡谷参考", true}},
      {430, 11, "CLASSIC", {"ranked", "峡谷参考", true}},
      {490, 0, "", {"ranked", "峡谷参考", true}},
      {900, 11, "URF", {"urf", "无限火力", false}},
      {1900, 11, "URF", {"urf", "随机无限火力", false}},
      {1300, 21, "NEXUSBLITZ", {"nexus-blitz", "极限闪击", false}},
      {1700, 30, "CHERRY", {"arena", "斗魂竞技场", false}},
      {1710, 30, "CHERRY", {"arena", "斗魂竞技场（1710）", false}},
      // Known queue, but a custom game on another map or in another game mode.
      {430, 12, "CLASSIC", {"", "当前模式暂无已核验攻略", false}},
      {420, 11, "URF", {"", "当前模式暂无已核验攻略", false}},
      {0, 11, "CLASSIC", {"", "当前模式暂无已核验攻略", false}},
      {3100, 11, "CLASSIC", {"", "当前模式暂无已核验攻略", false}},
  };
  for (const Case& c : cases) {
    // Compares mode, label and reference flag together, so a right mode with a wrong label fails.
    EXPECT_EQ(Mode(snapshot(c.queue, c.map, c.gameMode)), c.want) << c.queue << " " << c.map;
  }
}

TEST(RulesTest, PatchPositionsQueriesAndScope) {
  // The pairs sit on both sides of each limit: 65535 is accepted and 65536 is not. Signs, blanks
  // and a missing number on either side of the dot give an empty patch, while leading zeros are
  // dropped.
  const std::pair<const char*, const char*> patches[] = {{"15.24.734.12", "15.24"},
                                                         {"015.03.1", "15.3"},
                                                         {"15.3", "15.3"},
                                                         {"65535.0", "65535.0"},
                                                         {"15", ""},
                                                         {"", ""},
                                                         {"15.x.1", ""},
                                                         {"-1.2", ""},
                                                         {"+1.2", ""},
                                                         {"65536.1", ""},
                                                         {"15.", ""},
                                                         {".3", ""},
                                                         {"1 5.3", ""}};
  for (const auto& [in, want] : patches) EXPECT_EQ(Patch(in), want) << in;

  for (const char* p : {"top", "jungle", "mid", "adc", "support"}) EXPECT_TRUE(ValidPosition(p));
  // Near misses: a capital letter, two other words for lanes, and a trailing space. The comparison
  // is exact, so callers must translate such names first.
  for (const char* p : {"", "Top", "bottom", "utility", "mid "}) EXPECT_FALSE(ValidPosition(p));
  for (const char* m : {"aram", "aram-mayhem", "arena", "urf", "nexus-blitz"})
    EXPECT_TRUE(NoLane(m));
  for (const char* m : {"ranked", "flex", ""}) EXPECT_FALSE(NoLane(m));

  // Champions 103 and 238 are in the table and 46 is not. Each refused query below differs from an
  // accepted one in a single respect, apart from the opponent cases, which change the mode or the
  // opponent.
  EXPECT_TRUE(ValidQuery({"ranked", 103, "mid", 0, "15.24"}));
  EXPECT_TRUE(ValidQuery({"ranked", 103, "mid", 238, ""}));
  EXPECT_TRUE(ValidQuery({"aram", 103, "mid", 0, ""}));
  EXPECT_FALSE(ValidQuery({"ranked", 103, "", 0, ""}));     // empty position
  EXPECT_FALSE(ValidQuery({"ranked", 46, "mid", 0, ""}));   // not in the table
  EXPECT_FALSE(ValidQuery({"flex", 103, "mid", 238, ""}));  // opponent outside ranked
  EXPECT_FALSE(ValidQuery({"aram", 103, "mid", 238, ""}));
  EXPECT_FALSE(ValidQuery({"ranked", 103, "mid", 46, ""}));  // unknown opponent
  EXPECT_FALSE(ValidQuery({"", 103, "mid", 0, ""}));
  EXPECT_FALSE(ValidQuery({"clash", 103, "mid", 0, ""}));

  core::Snapshot s = core::NewSnapshot(WallTime{});
  s.connectionId = 3;
  s.selfKey = "puuid:abc";
  // A new snapshot has game id 0, and the scope still contains it, so the text always has its last
  // piece.
  EXPECT_EQ(Scope(s), "3:puuid:abc:0");
  // Larger than 4294967295, so narrowing the id to 32 bits anywhere on the way would change the
  // text and fail the check.
  s.gameId = 7012345678;
  EXPECT_EQ(Scope(s), "3:puuid:abc:7012345678");
}

TEST(PageAddressTest, SourceLinksAndGuidePages) {
  const std::string o = "https://site.test";
  // The address form drops the underscore and the capitals of MISS_FORTUNE.
  EXPECT_EQ(ChampionSlug(21), "missfortune");
  EXPECT_EQ(SourceURL({"ranked", 21, "mid", 0, ""}, o),
            o + "/zh-cn/lol/champions/missfortune/build/mid?type=ranked&tier=all&region=global");
  // With an empty or unknown position the address ends at "build", without the lane and the query
  // string that the ranked one carries.
  EXPECT_EQ(SourceURL({"flex", 103, "", 0, ""}, o), o + "/zh-cn/lol/champions/ahri/build");
  EXPECT_EQ(SourceURL({"flex", 103, "bottom", 0, ""}, o), o + "/zh-cn/lol/champions/ahri/build");
  EXPECT_EQ(SourceURL({"aram", 4, "mid", 0, ""}, o), o + "/zh-cn/lol/modes/aram/twistedfate/build");
  EXPECT_EQ(SourceURL({"arena", 7, "mid", 0, ""}, o), o + "/zh-cn/lol/modes/arena/leblanc/build");
  EXPECT_EQ(SourceURL({"nexus-blitz", 36, "mid", 0, ""}, o),
            o + "/zh-cn/lol/modes/nexus-blitz/drmundo/build");
  EXPECT_EQ(GuidePageURL({"aram-mayhem", 59, "mid", 0, ""}, "augments", o),
            o + "/zh-cn/lol/modes/aram-mayhem/jarvaniv/augments");
  EXPECT_EQ(SourceURL({"ranked", 46, "mid", 0, ""}, o), "");
  // The mode becomes part of the path, so one that is not a guide mode must give no address at all
  // instead of being pasted in.
  EXPECT_EQ(SourceURL({"../x", 103, "mid", 0, ""}, o), "");
  EXPECT_TRUE(SourceURL({"ranked", 1, "top", 0, ""}).starts_with(std::string(DefaultSiteOrigin())));
}

// Gives every field a value other than its default, so a key lost in writing or reading makes the
// round trip unequal. The second entries of the lists hold the empty and unknown cases.
Guide fullGuide() {
  Guide g;
  g.responseId = 42;
  g.augmentsStatus = GuidePart{"ready", "15.24", at("2026-01-01T10:00:00.5Z")};
  // A part without a time, to show that its "fetchedAt" key disappears instead of being written as
  // null.
  g.buildsStatus = GuidePart{"retained", "15.24", std::nullopt};
  g.augmentsFetchedAt = at("2026-01-01T10:00:00.5Z");
  g.buildsFetchedAt = at("2026-01-01T09:00:00Z");
  g.query = {"arena", 103, "mid", 0, "15.24"};
  g.version = "15.24";
  g.fetchedAt = at("2026-01-01T10:00:01.123456789Z");
  g.sourceUrl = "https://site.test/zh-cn/lol/modes/arena/ahri/build";
  g.builds = std::vector<BuildSection>{
      {"核心装备",
       {{{3089, 4645}, {"灭世者的死亡之帽"}, 10, 60.0}, {{3157}, {}, 0, std::nullopt}}}};
  g.runes = std::vector<int64_t>{8112, 8139};
  // Set but empty, which must be written as [] and read back as set. An unset list would be
  // written as null.
  g.runeNames = std::vector<std::string>{};
  g.skills = std::vector<std::string>{"Q", "W"};
  g.tips = std::vector<Tip>{{"推荐打法", "先手"}};
  g.augments = {{1, "名", "描述", 2, 3, 1.5, std::nullopt, 55.5, 120},
                {2, "b", "", 0, 0, std::nullopt, 0.25, std::nullopt, 0}};
  g.augmentsOmitted = 4;
  g.notice = "部分攻略暂不可用";
  g.referenceNote = "轮换模式";
  return g;
}

TEST(GuideJsonTest, KeysOrderAndPresence) {
  const std::string full = json::Dump(ToJson(fullGuide()));
  // A comparison of the whole text fixes key order as well as content. It also shows the two ways
  // of writing an unknown number in an augment: popularity becomes null, while winRate and games
  // vanish from the second one.
  EXPECT_EQ(
      full,
      R"({"responseId":42,"augmentsStatus":{"state":"ready","version":"15.24","fetchedAt":"2026-01-01T10:00:00.5Z"},)"
      R"("buildsStatus":{"state":"retained","version":"15.24"},"augmentsFetchedAt":"2026-01-01T10:00:00.5Z",)"
      R"("buildsFetchedAt":"2026-01-01T09:00:00Z","query":{"mode":"arena","champion":103,"position":"mid",)"
      R"("opponent":0,"patch":"15.24"},"version":"15.24","fetchedAt":"2026-01-01T10:00:01.123456789Z",)"
      R"("sourceUrl":"https://site.test/zh-cn/lol/modes/arena/ahri/build","builds":[{"label":"核心装备",)"
      R"("options":[{"ids":[3089,4645],"names":["灭世者的死亡之帽"],"games":10,"winRate":60.0},)"
      R"({"ids":[3157],"names":[],"games":0,"winRate":null}]}],"runes":[8112,8139],"runeNames":[],)"
      R"("skills":["Q","W"],"tips":[{"label":"推荐打法","text":"先手"}],"augments":[{"id":1,"name":"名",)"
      R"("description":"描述","tier":2,"rarity":3,"performance":1.5,"popularity":null,"winRate":55.5,)"
      R"("games":120},{"id":2,"name":"b","description":"","tier":0,"rarity":0,"performance":null,)"
      R"("popularity":0.25}],"augmentsOmitted":4,"notice":"部分攻略暂不可用","referenceNote":"轮换模式"})");

  // A provider that set no lists: null lists, and every left-out field absent.
  Guide bare;
  bare.query = {"ranked", 1, "top", 0, ""};
  bare.fetchedAt = at("2026-01-01T00:00:00Z");
  EXPECT_EQ(json::Dump(ToJson(bare)),
            R"({"query":{"mode":"ranked","champion":1,"position":"top","opponent":0,"patch":""},)"
            R"("version":"","fetchedAt":"2026-01-01T00:00:00Z","sourceUrl":"","builds":null,)"
            R"("runes":null,"runeNames":null,"skills":null,"tips":null})");

  // Pins the exact text, because the cache key is computed from it and even a reordered key would
  // change it.
  EXPECT_EQ(QueryKeyText({"ranked", 103, "mid", 238, "15.24"}),
            R"({"mode":"ranked","champion":103,"position":"mid","opponent":238,"patch":"15.24"})");
}

TEST(GuideJsonTest, CacheBodiesReadBack) {
  const Guide g = fullGuide();
  Result<json::Value> doc = json::Parse(json::Dump(ToJson(g)));
  ASSERT_TRUE(doc.ok());
  Result<Guide> back = DecodeGuide(*doc);
  ASSERT_TRUE(back.ok()) << back.error().Text();
  // Equality holds although some fields were left out of the text: a missing "games" reads back as
  // the default 0 and a missing winRate as unset, just as they were.
  EXPECT_EQ(*back, g);

  // Any RFC 3339 time reads; written back it is UTC.
  Result<Guide> offset = DecodeGuide(*json::Parse(
      R"({"fetchedAt":"2026-01-01T08:00:00+08:00","runes":null,"query":{"mode":"urf"}})"));
  ASSERT_TRUE(offset.ok());
  // 08:00 at an offset of +08:00 is midnight UTC, so both sides name the same instant.
  EXPECT_EQ(offset->fetchedAt, at("2026-01-01T00:00:00Z"));
  EXPECT_FALSE(offset->runes.has_value());
  EXPECT_EQ(offset->query.mode, "urf");

  // Puts the error at different depths: the document itself, a time that does not parse, a text in
  // place of a list, a text among the ids of a build, a list in place of the query, and a number
  // as the time of a part. Each must fail the whole guide.
  for (const char* bad : {R"([])", R"({"fetchedAt":"yesterday"})", R"({"runes":"x"})",
                          R"({"builds":[{"options":[{"ids":["a"]}]}]})", R"({"query":[]})",
                          R"({"augmentsStatus":{"fetchedAt":5}})"}) {
    EXPECT_FALSE(DecodeGuide(*json::Parse(bad)).ok()) << bad;
  }
}

TEST(StateJsonTest, NoGuideAndNoCandidates) {
  State s;
  s.revision = 3;
  s.scope = "1:k:0";
  s.status = std::string(kStatusIdle);
  s.message = std::string(kMessageNoChampion);
  s.modeLabel = "单双排";
  // Both guides appear as null because their pointers are empty, whereas "sourceUrl" and
  // "candidates" are missing altogether.
  EXPECT_EQ(json::Dump(ToJson(s)),
            R"({"revision":3,"scope":"1:k:0","status":"idle","message":"确认英雄后准备攻略",)"
            R"("query":{"mode":"","champion":0,"position":"","opponent":0,"patch":""},)"
            R"("modeLabel":"单双排","reference":false,"positionExplicit":false,"base":null,)"
            R"("matchup":null,"stale":false,"versionMismatch":false})");
  s.base = std::make_shared<const Guide>(fullGuide());
  s.sourceUrl = "https://site.test/x";
  s.candidates = {1, 2};
  const json::Out o = ToJson(s);
  // 42 is the responseId set in fullGuide, so the guide behind the pointer was written as a nested
  // object.
  EXPECT_EQ(o["base"]["responseId"], 42);
  EXPECT_EQ(o["sourceUrl"], "https://site.test/x");
  EXPECT_EQ(json::Dump(o["candidates"]), "[1,2]");
}

}  // namespace
}  // namespace mq::guides
