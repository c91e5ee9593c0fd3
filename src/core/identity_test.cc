#include "core/identity.h"

#include <gtest/gtest.h>

#include "core/code_error.h"
#include "core/session.h"

namespace mq::core {
namespace {

TEST(IdentityTest, KnownPUUID) {
  struct Case {
    const char* puuid;
    bool known;
  } cases[] = {
      {"", false},
      {" ", false},
      {"0", false},
      {" 0 ", false},
      {"\t00000000-0000-0000-0000-000000000000\n", false},
      {"00000000-0000-0000-0000-000000000001", true},
      {"00", true},
      {" abc ", true},
      // Only white space is trimmed: these two characters are not white space.
      {"\u200B", true},
      {" \uFEFF ", true},
  };
  for (const Case& c : cases) EXPECT_EQ(IsKnownPUUID(c.puuid), c.known) << "[" << c.puuid << "]";
}

TEST(IdentityTest, PlaceholderNames) {
  EXPECT_TRUE(IsPlaceholderName(""));
  EXPECT_TRUE(IsPlaceholderName("玩家资料加载中"));
  EXPECT_TRUE(IsPlaceholderName("玩家名称暂不可用"));
  EXPECT_FALSE(IsPlaceholderName(" 玩家资料加载中"));
  EXPECT_FALSE(IsPlaceholderName("身份暂不可用"));
  EXPECT_FALSE(IsPlaceholderName("Ann#01"));
}

TEST(IdentityTest, NormalizeRiotID) {
  struct Case {
    std::string in;
    const char* out;  // null: fails
  } cases[] = {
      {" Name #TAG ", "Name#TAG"},
      {"Na me#TAG", "Na me#TAG"},
      {"Na\u200Fme#TAG", "Name#TAG"},                // right-to-left mark removed
      {"\u2066Ann\u2069#\u202A01\u202C", "Ann#01"},  // isolates and embeddings too
      {"\u200BAnn\uFEFF#\u300001\u00A0", "Ann#01"},  // zero-width and Unicode spaces trimmed
      {"ann#kr1", "ann#kr1"},                        // case unchanged
      {"玩家名#标签", "玩家名#标签"},
      {"Name#", nullptr},
      {"#TAG", nullptr},
      {" #TAG", nullptr},
      {"a#b#c", nullptr},
      {"NameTAG", nullptr},
      {"Na\tme#TAG", nullptr},     // tab is a control character
      {"Name#T\u0085G", nullptr},  // C1 control inside the tag
      {"Name#T\x7FG", nullptr},
      {"Na\xffme#TAG", nullptr},          // not UTF-8
      {"Na\xed\xa0\x80me#TAG", nullptr},  // an encoded surrogate
      {"", nullptr},
  };
  for (const Case& c : cases) {
    Result<std::string> got = NormalizeRiotID(c.in);
    if (c.out == nullptr) {
      ASSERT_FALSE(got.ok()) << c.in;
      EXPECT_EQ(CodedErrorCode(got.error()), "InvalidRiotID");
    } else {
      ASSERT_TRUE(got.ok()) << c.in;
      EXPECT_EQ(*got, c.out);
    }
  }
}

TEST(IdentityTest, ShownName) {
  // Fields in order: gameName, tagLine, riotIdGameName, riotIdTagLine, summonerName,
  // displayName.
  struct Case {
    NameFields f;
    const char* want;
  } cases[] = {
      {{"Ann", "01", "", "", "", ""}, "Ann#01"},
      {{"", "", "Bo", "22", "", ""}, "Bo#22"},
      // The game-name pair wins over the alternative pair even without a tag.
      {{"Ann", "", "Bo", "22", "", ""}, "Ann"},
      {{"   ", "", "", "", "", "Dee"}, ""},
      {{"", "", "", "", "", "玩家名称暂不可用"}, ""},
      {{"", "", "", "", "Cy", ""}, "Cy"},
      {{"", "", "", "", "", "Dee#x y"}, "Dee#x y"},
      // The pair's tag also applies to a display name.
      {{"", " 7 ", "", "", "", " Eve "}, "Eve#7"},
      // A name that already holds "#" keeps its own tag, then is normalised.
      {{" Fay # 9 ", "01", "", "", "", ""}, "Fay#9"},
      {{"Gus#a#b", "", "", "", "", ""}, ""},
      {{"玩家资料加载中", "", "", "", "", ""}, ""},
      {{"", "", "", "", "Ignored", "Hal"}, "Hal"},
      {{"", "", "", "", "", ""}, ""},
      // A tag of a zero width space is not white space: it is kept, and the Riot ID check
      // then refuses the empty tag it trims to.
      {{"Ivy", "\u200B", "", "", "", ""}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Name(c.f), c.want) << c.want;
}

TEST(IdentityTest, RosterKeysAndRows) {
  EXPECT_EQ(PlayerKey(" p-1 ", "ally", 3, 0), " p-1 ");  // untrimmed when usable
  EXPECT_EQ(PlayerKey("", "enemy", 7, 4), "enemy-cell-7");
  EXPECT_EQ(PlayerKey("0", "ally", std::nullopt, 2), "ally-slot-2");

  std::vector<Participant> rows;
  EXPECT_TRUE(AppendRosterRow(rows, IdentifyRosterMember("", {}, "enemy", std::nullopt, 0)));
  EXPECT_TRUE(AppendRosterRow(rows, IdentifyRosterMember("", {}, "enemy", std::nullopt, 1)));
  Participant known = IdentifyRosterMember("p-9", {"Ann", "01", "", "", "", ""}, "ally", 1, 0);
  EXPECT_TRUE(AppendRosterRow(rows, known));
  EXPECT_FALSE(AppendRosterRow(rows, IdentifyRosterMember("p-9", {}, "enemy", 5, 3)));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].key, "enemy-slot-0");
  EXPECT_EQ(rows[1].key, "enemy-slot-1");
  EXPECT_EQ(rows[0].displayName, "身份暂不可用");
  EXPECT_EQ(rows[0].identityState, "unavailable");
  EXPECT_EQ(rows[2].key, "p-9");
  EXPECT_EQ(rows[2].displayName, "Ann#01");
  EXPECT_EQ(rows[2].identityState, "known");
  EXPECT_EQ(rows[2].team, "ally");  // the first listing wins
  EXPECT_EQ(rows[2].privacyState, "unknown");
  EXPECT_EQ(rows[2].historyState, "pending");

  Participant nameless = IdentifyRosterMember("p-2", {}, "ally", std::nullopt, 0);
  EXPECT_EQ(nameless.displayName, "玩家名称暂不可用");
}

TEST(IdentityTest, ReadyCheckPending) {
  EXPECT_TRUE(Pending({"InProgress", "None"}));
  EXPECT_FALSE(Pending({"InProgress", "Accepted"}));
  EXPECT_FALSE(Pending({"inprogress", "None"}));
  EXPECT_FALSE(Pending({"InProgress", "none"}));
}

}  // namespace
}  // namespace mq::core
