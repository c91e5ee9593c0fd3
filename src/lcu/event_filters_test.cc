/*
 * Drives the filters with whole message texts, so the decoding, topic, uri, event type and data
 * checks are tested together. The phase test is a table of messages and wanted names. The lobby
 * and champ-select tests take one signature as a baseline, then check that irrelevant changes keep
 * it and that relevant ones give another, non-empty text. Apart from "deleted" and the empty
 * string, signatures are compared only with each other, so their layout may change without
 * breaking these tests.
 */
#include "lcu/event_filters.h"

#include <gtest/gtest.h>

#include <string>

namespace mq::lcu {
namespace {

// Pastes its arguments in without escaping. data must already be JSON text, so a string value
// brings its own quotes: R"("Lobby")" gives "data":"Lobby", while 7 gives a number.
std::string msg(std::string_view topic, std::string_view uri, std::string_view type,
                std::string_view data) {
  return "[8,\"" + std::string(topic) + "\",{\"uri\":\"" + std::string(uri) +
         "\",\"eventType\":\"" + std::string(type) + "\",\"data\":" + std::string(data) + "}]";
}

constexpr std::string_view kPhaseUri = "/lol-gameflow/v1/gameflow-phase";
constexpr std::string_view kLobbyUri = "/lol-lobby/v2/lobby";
constexpr std::string_view kChampUri = "/lol-champ-select/v1/session";

// Many rows break one condition of an otherwise accepted message, so a wrong result points at one
// check: event type, letter case, full-name match, data type, uri, topic, the integer 8 or the
// element count.
TEST(PhaseEventTest, Filter) {
  struct Case {
    std::string message;
    std::string want;
  };
  const std::vector<Case> cases = {
      {msg(kPhaseTopic, kPhaseUri, "Update", R"("Lobby")"), "Lobby"},
      {msg(kPhaseTopic, kPhaseUri, "Create", R"("WatchInProgress")"), "WatchInProgress"},
      {msg(kPhaseTopic, kPhaseUri, "Delete", R"("Lobby")"), ""},
      {msg(kPhaseTopic, kPhaseUri, "Update", R"("lobby")"), ""},
      {msg(kPhaseTopic, kPhaseUri, "Update", R"("Lobbying")"), ""},
      {msg(kPhaseTopic, kPhaseUri, "Update", "7"), ""},
      {msg(kPhaseTopic, "/lol-gameflow/v1/session", "Update", R"("Lobby")"), ""},
      {msg(kLobbyTopic, kPhaseUri, "Update", R"("Lobby")"), ""},
      // Keys of the event object match without letter case.
      {R"([8,"OnJsonApiEvent_lol-gameflow_v1_gameflow-phase",{"URI":"/lol-gameflow/v1/gameflow-phase","EventType":"Update","Data":"InProgress"}])",
       "InProgress"},
      {R"([8.0,"OnJsonApiEvent_lol-gameflow_v1_gameflow-phase",{"uri":"/lol-gameflow/v1/gameflow-phase","eventType":"Update","data":"Lobby"}])",
       ""},
      {R"([5,"OnJsonApiEvent_lol-gameflow_v1_gameflow-phase"])", ""},
      {R"([8,"OnJsonApiEvent_lol-gameflow_v1_gameflow-phase",{"uri":"/lol-gameflow/v1/gameflow-phase","eventType":"Update","data":"Lobby"},1])",
       ""},
      {"not json", ""},
      {"", ""},
  };
  // The message is printed on failure because nothing else would tell which case failed.
  for (const Case& c : cases) EXPECT_EQ(parsePhaseEvent(c.message), c.want) << c.message;
}

TEST(LobbyEventTest, Signature) {
  const std::string config =
      R"({"partyId":"p1","members":[],"gameConfig":{"queueId":420,"mapId":11,"gameMode":"CLASSIC","isCustom":false}})";
  const std::string sig = lobbyEventSignature(msg(kLobbyTopic, kLobbyUri, "Update", config));
  EXPECT_FALSE(sig.empty());
  // The same configuration from a creation gives the same signature; members do not count.
  EXPECT_EQ(
      lobbyEventSignature(msg(
          kLobbyTopic, kLobbyUri, "Create",
          R"({"partyId":"p1","members":[{"puuid":"x"}],"gameConfig":{"queueId":420,"mapId":11,"gameMode":"CLASSIC","isCustom":false}})")),
      sig);
  // Each of the five facts changes it.
  for (
      const char* changed :
      {R"({"partyId":"p2","gameConfig":{"queueId":420,"mapId":11,"gameMode":"CLASSIC","isCustom":false}})",
       R"({"partyId":"p1","gameConfig":{"queueId":440,"mapId":11,"gameMode":"CLASSIC","isCustom":false}})",
       R"({"partyId":"p1","gameConfig":{"queueId":420,"mapId":12,"gameMode":"CLASSIC","isCustom":false}})",
       R"({"partyId":"p1","gameConfig":{"queueId":420,"mapId":11,"gameMode":"ARAM","isCustom":false}})",
       R"({"partyId":"p1","gameConfig":{"queueId":420,"mapId":11,"gameMode":"CLASSIC","isCustom":true}})"}) {
    std::string other = lobbyEventSignature(msg(kLobbyTopic, kLobbyUri, "Update", changed));
    // Without this check an update that was wrongly rejected would also differ from sig and pass.
    EXPECT_FALSE(other.empty()) << changed;
    EXPECT_NE(other, sig) << changed;
  }
  EXPECT_EQ(lobbyEventSignature(msg(kLobbyTopic, kLobbyUri, "Delete", "null")), "deleted");
  // A party without gameConfig, or with a null one, has the right shape but nothing to sign, so it
  // gives no signature.
  EXPECT_EQ(lobbyEventSignature(msg(kLobbyTopic, kLobbyUri, "Update", R"({"partyId":"p1"})")), "");
  EXPECT_EQ(lobbyEventSignature(
                msg(kLobbyTopic, kLobbyUri, "Update", R"({"partyId":"p1","gameConfig":null})")),
            "");
  // The empty gameConfig would be enough for a signature, so the numeric partyId is what rejects
  // this one.
  EXPECT_EQ(lobbyEventSignature(
                msg(kLobbyTopic, kLobbyUri, "Update", R"({"partyId":7,"gameConfig":{}})")),
            "");
  EXPECT_EQ(lobbyEventSignature(msg(kLobbyTopic, "/lol-lobby/v2/lobby/members", "Update", config)),
            "");
  EXPECT_EQ(lobbyEventSignature(msg(kPhaseTopic, kLobbyUri, "Update", config)), "");
}

TEST(ChampSelectEventTest, Signature) {
  const std::string base =
      R"({"gameId":1,"queueId":420,"chatDetails":{"multiUserChatId":"c1"},"timer":{"t":1},
      "myTeam":[{"cellId":0,"puuid":"a","championId":0,"championPickIntent":157}],"theirTeam":[]})";
  const std::string sig = champSelectSignature(msg(kChampSelectTopic, kChampUri, "Update", base));
  ASSERT_FALSE(sig.empty());
  // Timers and actions alone do not change it.
  EXPECT_EQ(
      champSelectSignature(msg(
          kChampSelectTopic, kChampUri, "Create",
          R"({"gameId":1,"queueId":420,"chatDetails":{"multiUserChatId":"c1"},"timer":{"t":2},"actions":[[{"id":1}]],
      "myTeam":[{"cellId":0,"puuid":"a","championId":0,"championPickIntent":157,"spell1Id":4}],"theirTeam":[]})")),
      sig);
  // The variants change in turn the game id, the chat id, the presence of chatDetails, the pick
  // intent, its presence, and the number of rows in theirTeam. A missing intent is signed as null,
  // so it differs from 157 and would differ from 0 as well.
  for (
      const char* changed : {
          R"({"gameId":2,"queueId":420,"chatDetails":{"multiUserChatId":"c1"},"myTeam":[{"cellId":0,"puuid":"a","championId":0,"championPickIntent":157}],"theirTeam":[]})",
          R"({"gameId":1,"queueId":420,"chatDetails":{"multiUserChatId":"c2"},"myTeam":[{"cellId":0,"puuid":"a","championId":0,"championPickIntent":157}],"theirTeam":[]})",
          R"({"gameId":1,"queueId":420,"myTeam":[{"cellId":0,"puuid":"a","championId":0,"championPickIntent":157}],"theirTeam":[]})",
          R"({"gameId":1,"queueId":420,"chatDetails":{"multiUserChatId":"c1"},"myTeam":[{"cellId":0,"puuid":"a","championId":0,"championPickIntent":64}],"theirTeam":[]})",
          R"({"gameId":1,"queueId":420,"chatDetails":{"multiUserChatId":"c1"},"myTeam":[{"cellId":0,"puuid":"a","championId":0}],"theirTeam":[]})",
          R"({"gameId":1,"queueId":420,"chatDetails":{"multiUserChatId":"c1"},"myTeam":[{"cellId":0,"puuid":"a","championId":0,"championPickIntent":157}],"theirTeam":[{"cellId":5}]})",
      }) {
    std::string other = champSelectSignature(msg(kChampSelectTopic, kChampUri, "Update", changed));
    EXPECT_FALSE(other.empty()) << changed;
    EXPECT_NE(other, sig) << changed;
  }
  // The data is an empty object that would fail as an update, because both teams are missing; a
  // deletion returns before that check.
  EXPECT_EQ(champSelectSignature(msg(kChampSelectTopic, kChampUri, "Delete", "{}")), "deleted");
  EXPECT_EQ(champSelectSignature(msg(kChampSelectTopic, kChampUri, "Update",
                                     R"({"gameId":1,"myTeam":[],"theirTeam":null})")),
            "");
  // Missing ids keep their 0 and the chat stays null, so two empty team arrays are enough:
  // {"gameId":0,"queueId":0,"multiUserChatId":null,"myTeam":[],"theirTeam":[]}.
  EXPECT_FALSE(champSelectSignature(
                   msg(kChampSelectTopic, kChampUri, "Update", R"({"myTeam":[],"theirTeam":[]})"))
                   .empty());
  // One member with a string where cellId must be an integer rejects the whole event, not only its
  // row.
  EXPECT_EQ(champSelectSignature(msg(kChampSelectTopic, kChampUri, "Update",
                                     R"({"myTeam":[{"cellId":"0"}],"theirTeam":[]})")),
            "");
  EXPECT_EQ(champSelectSignature(msg(kChampSelectTopic, kChampUri, "Update", "null")), "");
}

}  // namespace
}  // namespace mq::lcu
