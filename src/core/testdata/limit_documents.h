// Generated documents at and beyond the parsers' limits, for tests, fuzz seeds and benchmarks:
// timelines with a chosen number of frames and kept events, documents padded to an exact
// size, and regional history pages of many records.
//
// Thread-safety: pure functions.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace mq::core::testdata {

inline constexpr std::int64_t kGeneratedGameId = 7100000001;
inline constexpr const char* kGeneratedPlatform = "HN1";

// The PUUID of participant `id` (1-based) in generated games: "puuid-01" and so on.
inline std::string GeneratedPuuid(int id) {
  std::string s = "puuid-";
  if (id < 10) s += '0';
  return s + std::to_string(id);
}

// A timeline of `players` participants (ids 1..players) with `frames` frames one minute apart
// and `events` kept events (item purchases, kills, skill steps) spread evenly over the frames.
inline nlohmann::json TimelineValue(int frames, int events, int players = 10,
                                    std::int64_t gameId = kGeneratedGameId) {
  nlohmann::json doc = {{"gameId", gameId}, {"frameInterval", 60000}};
  nlohmann::json& list = doc["frames"] = nlohmann::json::array();
  int placed = 0;
  for (int f = 0; f < frames; ++f) {
    nlohmann::json frame = {{"timestamp", static_cast<std::int64_t>(f) * 60000}};
    nlohmann::json& entries = frame["participantFrames"] = nlohmann::json::object();
    for (int p = 1; p <= players; ++p) {
      entries[std::to_string(p)] = {{"participantId", p},
                                    {"totalGold", 500 + f * 300 + p},
                                    {"minionsKilled", f * 6},
                                    {"jungleMinionsKilled", p == 2 ? f * 4 : 0},
                                    {"level", std::min(18, 1 + f / 2)},
                                    {"position", {{"x", 500 + p * 900}, {"y", 500 + f * 10}}}};
    }
    nlohmann::json& list2 = frame["events"] = nlohmann::json::array();
    int want = frames == 0 ? 0 : (events - placed) / (frames - f);
    for (int e = 0; e < want; ++e, ++placed) {
      std::int64_t t = static_cast<std::int64_t>(f) * 60000 + 10 + e;
      int who = 1 + placed % players;
      switch (placed % 3) {
        case 0:
          list2.push_back({{"timestamp", t},
                           {"type", "ITEM_PURCHASED"},
                           {"participantId", who},
                           {"itemId", 1001 + placed % 50}});
          break;
        case 1:
          list2.push_back({{"timestamp", t},
                           {"type", "CHAMPION_KILL"},
                           {"killerId", who},
                           {"victimId", 1 + (who % players)},
                           {"position", {{"x", 7000}, {"y", 7000}}}});
          break;
        default:
          list2.push_back({{"timestamp", t},
                           {"type", "SKILL_LEVEL_UP"},
                           {"participantId", who},
                           {"skillSlot", 1 + placed % 4}});
      }
    }
    list.push_back(std::move(frame));
  }
  return doc;
}

inline std::string TimelineDocument(int frames, int events, int players = 10,
                                    std::int64_t gameId = kGeneratedGameId) {
  return TimelineValue(frames, events, players, gameId).dump();
}

// Adds an ignored string field at the start of a JSON object text so that the text is exactly
// `size` bytes long; returns "" when the text is already too long for that.
inline std::string PadTo(const std::string& object, std::size_t size) {
  const std::string head = "{\"padding\":\"";
  const std::string tail = "\",";
  std::size_t fixed = head.size() + tail.size() + (object.size() - 1);
  if (object.size() < 2 || object[0] != '{' || size < fixed) return "";
  return head + std::string(size - fixed, 'x') + tail + object.substr(1);
}

// One regional-service game record (summary) of a 5-against-5 ranked game whose participant
// `targetId` carries `targetPuuid`; the other participants get GeneratedPuuid ids.
inline nlohmann::json SgpGameRecord(std::int64_t gameId, const std::string& targetPuuid,
                                    int targetId = 3,
                                    const std::string& platform = kGeneratedPlatform) {
  static const char* kPositions[] = {"TOP", "JUNGLE", "MIDDLE", "BOTTOM", "UTILITY"};
  nlohmann::json metaParticipants = nlohmann::json::array();
  nlohmann::json participants = nlohmann::json::array();
  for (int p = 1; p <= 10; ++p) {
    std::string puuid = p == targetId ? targetPuuid : GeneratedPuuid(p);
    metaParticipants.push_back(puuid);
    nlohmann::json styles = nlohmann::json::array(
        {{{"style", 8100},
          {"selections", {{{"perk", 8112}}, {{"perk", 8139}}, {{"perk", 8138}}, {{"perk", 8135}}}}},
         {{"style", 8300}, {"selections", {{{"perk", 8347}}, {{"perk", 8410}}}}}});
    participants.push_back({{"participantId", p},
                            {"teamId", p <= 5 ? 100 : 200},
                            {"championId", 100 + p},
                            {"puuid", puuid},
                            {"riotIdGameName", "Player" + std::to_string(p)},
                            {"riotIdTagline", platform},
                            {"teamPosition", kPositions[(p - 1) % 5]},
                            {"summoner1Id", 4},
                            {"summoner2Id", p % 5 == 2 ? 11 : 14},
                            {"win", p <= 5},
                            {"kills", p % 6},
                            {"deaths", 1 + p % 4},
                            {"assists", 2 + p % 7},
                            {"goldEarned", 8000 + p * 250},
                            {"totalDamageDealtToChampions", 12000 + p * 1500},
                            {"totalDamageTaken", 15000 + p * 700},
                            {"totalMinionsKilled", 150 + p},
                            {"neutralMinionsKilled", p % 5 == 2 ? 140 : 4},
                            {"visionScore", 10 + p * 3},
                            {"champLevel", 12 + p % 6},
                            {"item0", 3071},
                            {"item1", 3047},
                            {"item6", 3340},
                            {"perks",
                             {{"statPerks", {{"offense", 5008}, {"flex", 5008}, {"defense", 5011}}},
                              {"styles", styles}}}});
  }
  std::string matchId = platform + "_" + std::to_string(gameId);
  return {{"metadata",
           {{"product", "lol"},
            {"data_version", "2"},
            {"info_type", "summary"},
            {"match_id", matchId},
            {"participants", metaParticipants}}},
          {"json",
           {{"gameId", gameId},
            {"platformId", platform},
            {"gameCreation", 1700000000000 + gameId % 1000 * 3600000},
            {"gameDuration", 1800},
            {"queueId", 420},
            {"mapId", 11},
            {"participants", participants}}}};
}

// A regional history page of `records` games (ids from kGeneratedGameId upward).
inline std::string SgpHistoryPage(int records, const std::string& targetPuuid) {
  nlohmann::json page = {{"games", nlohmann::json::array()}};
  for (int i = 0; i < records; ++i)
    page["games"].push_back(SgpGameRecord(kGeneratedGameId + i, targetPuuid));
  return page.dump();
}

}  // namespace mq::core::testdata
