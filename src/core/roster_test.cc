/*
 * Checks how JSON rosters from a running game, champion select and a lobby become Participant
 * rows, and how premade groups are then worked out from the rows' tokens. The parser tests feed a
 * fixture file or an inline literal and compare the rows through view(), which keeps the fields
 * the parsers fill in. The grouping tests build rows by hand with row() and compare group ids with
 * groupId(), which computes the expected digest itself. Expected rows and indexes follow the order
 * of entries in the testdata files, so a fixture and its expectations have to change together.
 */
#include "core/roster.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/crypto.h"

namespace mq::core {
namespace {

using ::testing::ElementsAre;

// The directory comes from __FILE__, so the source path known at build time must still resolve
// when the test runs. A file that can't be opened records a failure but doesn't stop the test; the
// caller then gets an empty string.
std::string fixture(const std::string& name) {
  std::filesystem::path p = std::filesystem::path(__FILE__).parent_path() / "testdata" / name;
  std::ifstream in(p, std::ios::binary);
  EXPECT_TRUE(in.good()) << p;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The fields the parsers set, as one comparable line per row.
struct RowView {
  // The text fields come first and championId last, although printing puts the champion before its
  // state. Expected rows are brace lists in this declaration order.
  std::string key, puuid, displayName, team, championState, identityState, position, groupToken;
  int64_t championId;
  bool operator==(const RowView&) const = default;
};

// GoogleTest picks this up to print rows when a comparison fails; without it the message would
// show raw bytes.
std::ostream& operator<<(std::ostream& os, const RowView& r) {
  return os << "{" << r.key << "|" << r.puuid << "|" << r.displayName << "|" << r.team << "|"
            << r.championId << " " << r.championState << "|" << r.identityState << "|" << r.position
            << "|" << r.groupToken << "}";
}

std::vector<RowView> view(const std::vector<Participant>& rows) {
  std::vector<RowView> out;
  for (const Participant& p : rows) {
    // The order must match RowView. Its text fields are adjacent and of one type, so two swapped
    // entries would still compile and compare the wrong things.
    out.push_back({p.key, p.puuid, p.displayName, p.team, p.championState, p.identityState,
                   p.position, p.groupToken, static_cast<int64_t>(p.championId)});
  }
  return out;
}

// The digest covers the token alone and the team is a plain prefix, so the same token in both
// teams gives two different ids.
std::string groupId(const std::string& team, const std::string& token) {
  return team + "-" + Sha256Hex(token);
}

TEST(GameflowRosterTest, OwnAccountInSecondTeamMakesItTheAllies) {
  RosterParse r = ParseGameflowRosterForPlayer(fixture("roster_gameflow.json"), "puuid-self-0001");
  ASSERT_TRUE(r.ok()) << r.error.Text();
  // The id is larger than 32 bits can hold, so this also catches narrowing on the way.
  EXPECT_EQ(r.gameId, 7012345678);
  // Fatal on purpose, since the fixed indexes below would read past the end of a shorter list.
  ASSERT_EQ(r.participants.size(), 10u);
  const auto& p = r.participants;
  // Rows 0, 4 and 5 are the first ally, the last ally and the first enemy: the own team is put in
  // front even though the file lists it second. Row 4 shows that a player without a usable name
  // stays "known" and gets a placeholder name.
  EXPECT_EQ(view({p[0], p[4], p[5]}),
            (std::vector<RowView>{
                {"puuid-self-0001", "puuid-self-0001", "晨星#1234", "ally", "selected", "known",
                 "mid", "9", 157},
                {"puuid-a4", "puuid-a4", "玩家名称暂不可用", "ally", "selected", "known", "support",
                 "", 412},
                {"puuid-e0", "puuid-e0", "Eve#10", "enemy", "selected", "known", "top", "3", 1},
            }));
  // Premade groups: ally token 9 (two players), enemy token 3 (two players); the ally with
  // token 3 is alone in its team and keeps only its source.
  EXPECT_EQ(p[0].premadeGroup, groupId("ally", "9"));
  EXPECT_EQ(p[1].premadeGroup, groupId("ally", "9"));
  EXPECT_EQ(p[0].premadeSize, 2);
  EXPECT_EQ(p[0].groupSource, "lcu");
  EXPECT_EQ(p[2].premadeGroup, "");
  // A lone token gives size 0, not 1; sizes count only real groups.
  EXPECT_EQ(p[2].premadeSize, 0);
  EXPECT_EQ(p[2].groupSource, "lcu");
  EXPECT_EQ(p[3].groupSource, "");
  EXPECT_EQ(p[5].premadeGroup, groupId("enemy", "3"));
  EXPECT_EQ(p[6].premadeGroup, groupId("enemy", "3"));
  EXPECT_EQ(p[7].premadeGroup, "");
  // Row template values stay.
  EXPECT_EQ(p[0].privacyState, "unknown");
  EXPECT_EQ(p[0].historyState, "pending");
}

TEST(GameflowRosterTest, SidesWithoutOrOutsideTheOwnAccount) {
  // Without an own account there is nothing to match, so the first listed team becomes the allies.
  // The same puuid-e0 that was enemy row 5 above is now ally row 0.
  RosterParse listed = ParseGameflowRosterForPlayer(fixture("roster_gameflow.json"), "");
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(listed.participants.front().key, "puuid-e0");
  EXPECT_EQ(listed.participants.front().team, "ally");

  // A PUUID that differs by a surrounding space is not the account.
  RosterParse outside =
      ParseGameflowRosterForPlayer(fixture("roster_gameflow.json"), " puuid-self-0001");
  ASSERT_FALSE(outside.ok());
  EXPECT_EQ(outside.error.Text(), "当前账号不在本局名单中，无法确认双方阵营");
  // The game id survives this failure while the rows don't, so a caller can still tell which game
  // the error belongs to.
  EXPECT_EQ(outside.gameId, 7012345678);
  EXPECT_TRUE(outside.participants.empty());

  // Here teamOne is an object instead of a list and teamTwo is absent; the next input is cut-off
  // JSON. Both must fail even with no account to look for.
  RosterParse broken = ParseGameflowRosterForPlayer(R"({"gameData":{"teamOne":{}}})", "");
  EXPECT_FALSE(broken.ok());
  EXPECT_FALSE(ParseGameflowRosterForPlayer("{", "").ok());
}

TEST(ChampSelectRosterTest, FixtureRows) {
  RosterParse r = ParseChampSelectSession(fixture("roster_champ_select.json"));
  ASSERT_TRUE(r.ok()) << r.error.Text();
  EXPECT_EQ(r.gameId, 7012345678);
  // The whole list is compared, so order and dropped rows count too. Keys show the fallback: a
  // known PUUID is the key itself, otherwise the cell gives "enemy-cell-5", and with no cell the
  // zero-based place in the team gives "enemy-slot-2". A PUUID that doesn't identify anyone is
  // still kept in the row as received.
  EXPECT_EQ(
      view(r.participants),
      (std::vector<RowView>{
          // A selected champion is not replaced by a later pick intent.
          {"puuid-a0", "puuid-a0", "Ann#01", "ally", "selected", "known", "support", "7", 157},
          // A completed pick is not an intent.
          {"puuid-a1", "puuid-a1", "Bo#22", "ally", "unselected", "known", "jungle", "7", 0},
          // The later of two picks in progress wins; " top" and "BOT" do not map.
          {"puuid-a2", "puuid-a2", "Cy#33", "ally", "intent", "known", "", "", 157},
          // A pick that is not in progress is not an intent.
          {"puuid-a3", "puuid-a3", "Dee", "ally", "unavailable", "known", "mid", "", 0},
          {"ally-cell-4", "", "身份暂不可用", "ally", "unavailable", "unavailable", "adc", "", 0},
          {"enemy-cell-5", "", "身份暂不可用", "enemy", "unselected", "unavailable", "", "", 0},
          {"enemy-cell-6", "00000000-0000-0000-0000-000000000000", "身份暂不可用", "enemy",
           "selected", "unavailable", "", "", 238},
          {"enemy-slot-2", "", "身份暂不可用", "enemy", "unavailable", "unavailable", "", "", 0},
          // The enemy listed under an ally's PUUID repeats a key and is skipped.
      }));
  // No premade groups in champ select.
  for (const Participant& p : r.participants) EXPECT_EQ(p.groupSource, "");
}

// Both team lists are required, and null counts as missing; an empty list is a valid answer.
TEST(ChampSelectRosterTest, TeamsMustBePresent) {
  auto missing = ParseChampSelectRoster(R"({"gameId":1,"myTeam":[{"puuid":"p1"}]})");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Text(), "选人名单格式不可用");
  EXPECT_FALSE(ParseChampSelectRoster(R"({"myTeam":[],"theirTeam":null})").ok());

  // An empty enemy list passes, and so does leaving out gameId.
  auto empty = ParseChampSelectRoster(R"({"myTeam":[{"puuid":"p1"}],"theirTeam":[]})");
  ASSERT_TRUE(empty.ok());
  ASSERT_EQ(empty->size(), 1u);
  EXPECT_EQ((*empty)[0].team, "ally");

  // Once the champion is selected the intent no longer shows.
  auto selected = ParseChampSelectRoster(R"({"myTeam":[{"puuid":"p","cellId":2,"championId":157}],
      "theirTeam":[],"actions":[[{"actorCellId":2,"championId":64,"type":"pick",
      "completed":false,"isInProgress":true}]]})");
  ASSERT_TRUE(selected.ok());
  EXPECT_EQ((*selected)[0].championId, 157);
  EXPECT_EQ((*selected)[0].championState, "selected");

  // A wrong type fails the whole document.
  EXPECT_FALSE(ParseChampSelectRoster(R"({"myTeam":[{"cellId":"2"}],"theirTeam":[]})").ok());
  // The action names no actor, so it belongs to no row, yet its fractional champion id still fails
  // the parse. Actions are checked for type whether or not they are used.
  EXPECT_FALSE(
      ParseChampSelectRoster(R"({"myTeam":[],"theirTeam":[],"actions":[[{"championId":1.5}]]})")
          .ok());
}

TEST(LobbyRosterTest, FixtureRowsAndShape) {
  auto rows = ParseLobbyRoster(fixture("roster_lobby.json"));
  ASSERT_TRUE(rows.ok()) << rows.error().Text();
  // The third row has a PUUID text that isn't a known identity, so its key falls back to the slot.
  // Slot 2 is its index among the members that remain.
  EXPECT_EQ(
      view(*rows),
      (std::vector<RowView>{
          {"puuid-self-0001", "puuid-self-0001", "晨星#1234", "ally", "unavailable", "known", "",
           "", 0},
          {"puuid-mate-0002", "puuid-mate-0002", "Ann#01", "ally", "unavailable", "known", "", "",
           0},
          // The bot and the spectator are dropped before slots are counted.
          {"ally-slot-2", "0", "身份暂不可用", "ally", "unavailable", "unavailable", "", "", 0},
      }));
  // These are empty text, cut-off JSON, a list at the top level, absent members, null members and
  // a flag of the wrong type. They all share one message, so a caller can't tell them apart by it.
  for (std::string_view bad : {"", "{", "[]", R"({"partyId":"x"})", R"({"members":null})",
                               R"({"members":[{"isBot":"yes"}]})"}) {
    auto r = ParseLobbyRoster(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().Text(), "房间成员格式不可用") << bad;
  }
}

// The selected position wins when it maps to a known word, otherwise the assigned one is tried,
// and if neither maps the result is empty. So "middle" with "TOP" gives "mid", while "BOT" with
// "jungle" gives "jungle".
TEST(RosterPositionTest, Words) {
  struct Case {
    std::string_view selected, assigned, want;
  };
  // Letter case doesn't matter but spaces do, and "BOT" is not taken as short for "Bottom". The
  // last case spells mid with a dotless i (UTF-8 C4 B1). Its literal is split because a hex escape
  // swallows every hex digit after it, and d is one.
  for (const Case& c : std::vector<Case>{{"", "utility", "support"},
                                         {" top", "", ""},
                                         {"middle", "TOP", "mid"},
                                         {"Bottom", "", "adc"},
                                         {"BOT", "jungle", "jungle"},
                                         {"NONE", "", ""},
                                         {"adc", "support", "adc"},
                                         {"m\xC4\xB1"
                                          "d",
                                          "", "mid"}}) {
    EXPECT_EQ(RosterPosition({c.selected, c.assigned}), c.want) << c.selected << "/" << c.assigned;
  }
}

Participant row(std::string puuid, std::string team, std::string token) {
  Participant p = NewParticipant();
  // The key must be copied before the next line moves puuid away; the other way round it could end
  // up empty.
  p.key = puuid;
  p.puuid = std::move(puuid);
  p.team = std::move(team);
  p.groupToken = std::move(token);
  return p;
}

// Indexes 0 to 3 are four allies with one token, 4 to 9 six enemies with one token, 10 and 11 one
// player in each team sharing a token, and 12 a spectator. Four form a group; six are too many and
// form none, yet keep their source.
TEST(AssignPremadesTest, GroupSizes) {
  std::vector<Participant> rows;
  for (int i = 0; i < 4; ++i) rows.push_back(row("a" + std::to_string(i), "ally", "7"));
  for (int i = 0; i < 6; ++i) rows.push_back(row("e" + std::to_string(i), "enemy", "8"));
  // The same token on opposite teams must not join these two, so each counts as alone.
  rows.push_back(row("x1", "ally", "5"));
  rows.push_back(row("x2", "enemy", "5"));
  rows.push_back(row("y1", "spectator", "7"));
  rows[0].premadeLabel = "A";  // not this function's field
  // A leftover group has to be cleared even on a row whose team takes no part in grouping.
  rows.back().premadeGroup = "stale";
  AssignPremades(rows, "lcu");

  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(rows[i].premadeGroup, groupId("ally", "7"));
    // The size is 4 and not 5: the spectator with token 7 isn't counted in.
    EXPECT_EQ(rows[i].premadeSize, 4);
    EXPECT_EQ(rows[i].groupSource, "lcu");
  }
  for (int i = 4; i < 10; ++i) {
    EXPECT_EQ(rows[i].premadeGroup, "");
    EXPECT_EQ(rows[i].premadeSize, 0);
    EXPECT_EQ(rows[i].groupSource, "lcu");
  }
  EXPECT_EQ(rows[10].premadeGroup, "");
  EXPECT_EQ(rows[11].premadeGroup, "");
  EXPECT_EQ(rows[12].premadeGroup, "");
  EXPECT_EQ(rows[12].groupSource, "");
  EXPECT_EQ(rows[0].premadeLabel, "A");
  // A fixed literal pins the id format, so a change to the digest or the separator shows up even
  // if groupId() changes along with the code.
  EXPECT_EQ(groupId("ally", "7"),
            "ally-7902699be42c8a8e46fbbb4501726517e86b22c56a189f7625a6da49081b2451");
}

// p1 has no token and takes "4" from the second roster, which puts it in a group of two with p2,
// whose own token is already "4". p3 and p4 both take "9" and form the enemy group.
TEST(MergeGroupFieldsTest, TokensAndPositionsFromTheSecondRoster) {
  std::vector<Participant> roster = {row("p1", "ally", ""), row("p2", "ally", "4"),
                                     row("p3", "enemy", ""), row("p4", "enemy", "")};
  roster[0].position = "top";
  // The last row has no PUUID and an unknown team. It must not fail the merge, although a bad team
  // on a row with a PUUID does, as the refusals below show.
  std::vector<Participant> second = {row("p1", "ally", "4"), row("p3", "enemy", "9"),
                                     row("p4", "enemy", "9"), row("", "nowhere", "1")};
  second[0].position = "mid";
  second[1].position = "adc";
  // Kept to show at the end that the merge returns new rows and leaves its input as it was.
  const std::vector<Participant> before = roster;

  auto merged = MergeGroupFields(roster, second);
  ASSERT_TRUE(merged.ok()) << merged.error().Text();
  const auto& m = *merged;
  EXPECT_EQ(m[0].groupToken, "4");
  EXPECT_EQ(m[0].position, "top");  // an own position is kept
  // The source tells where the token came from: "sgp" when the second roster supplied it, "lcu"
  // when the row already had one.
  EXPECT_EQ(m[0].groupSource, "sgp");
  EXPECT_EQ(m[1].groupSource, "lcu");
  EXPECT_EQ(m[0].premadeGroup, groupId("ally", "4"));
  EXPECT_EQ(m[1].premadeSize, 2);
  EXPECT_EQ(m[2].position, "adc");
  EXPECT_EQ(m[2].premadeGroup, groupId("enemy", "9"));
  EXPECT_EQ(m[3].groupSource, "sgp");
  EXPECT_EQ(view(roster), view(before));
}

TEST(MergeGroupFieldsTest, Refusals) {
  std::vector<Participant> roster = {row("p1", "ally", "4")};
  std::vector<Participant> eleven;
  // The keys are distinct, the team is valid and there are no tokens, so only the number of rows
  // can cause the refusal.
  for (int i = 0; i < 11; ++i) eleven.push_back(row("q" + std::to_string(i), "ally", ""));

  struct Case {
    std::string name;
    std::vector<Participant> second;
    std::string want;
  };
  // The team and duplicate cases use p9, who isn't in the roster: the second list is checked in
  // itself, not just where it matches. The last two use p1 and contradict its team "ally" or its
  // token "4"; a differing token is refused, not overwritten.
  for (const Case& c : std::vector<Case>{
           {"eleven rows", eleven, "分组名单人数异常"},
           {"bad team", {row("p9", "red", "")}, "分组阵营异常"},
           {"duplicate", {row("p9", "ally", ""), row("p9", "ally", "")}, "分组身份重复"},
           {"other team", {row("p1", "enemy", "4")}, "分组数据与当前名单冲突"},
           {"other token", {row("p1", "ally", "5")}, "分组数据与当前名单冲突"},
       }) {
    auto r = MergeGroupFields(roster, c.second);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().Text(), c.want) << c.name;
  }
}

}  // namespace
}  // namespace mq::core
