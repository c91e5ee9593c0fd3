// pagefixtures: prints the JSON the engine's records give the page for one simulated player
// (a first history page, a second page, a scoreboard, a timeline, an Arena scoreboard and a
// remake), so the page's tests run on exactly what the native side sends. Usage:
//   pagefixtures OUT_DIR
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "base/json_write.h"
#include "core/match.h"
#include "core/match_detail_parser.h"
#include "core/sgp_parser.h"
#include "core/timeline_parser.h"
#include "testing/sim_world.h"

namespace {

using namespace mq;

// A fixed moment, so the fixtures come out the same on every run.
const auto kNow = std::chrono::sys_days{std::chrono::year{2026} / 12 / 15} + std::chrono::hours(12);

bool Write(const std::string& dir, const std::string& name, const json::Out& value) {
  std::ofstream out(dir + "/" + name);
  out << json::Dump(value, 2) << "\n";
  if (!out) std::cerr << "cannot write " << dir << "/" << name << "\n";
  return bool(out);
}

// The regional page for `puuid` with game `remakeId` turned into a game surrendered at 4 minutes.
std::string WithRemake(const std::string& page, int64_t remakeId) {
  nlohmann::json doc = nlohmann::json::parse(page);
  for (auto& game : doc["games"]) {
    auto& g = game["json"];
    if (g["gameId"] != remakeId) continue;
    g["gameDuration"] = 240;
    for (auto& p : g["participants"]) p["gameEndedInEarlySurrender"] = true;
  }
  return doc.dump();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: pagefixtures OUT_DIR\n";
    return 2;
  }
  const std::string dir = argv[1];
  const testing::SimWorld world(7, "HN1", 12, kNow);
  // The third main player has Arena games among ranked and ARAM ones.
  const testing::SimPlayer& player = world.players()[2];
  const std::vector<int64_t> games = world.GamesOf(player.puuid);

  int64_t normalId = 0, arenaId = 0;
  for (int64_t id : games) {
    const testing::SimGame* g = world.Game(id);
    if (g->queueId == 1700 && arenaId == 0) arenaId = id;
    if (g->mapId == 11 && normalId == 0) normalId = id;
  }
  const int64_t remakeId = games.size() > 3 ? games[3] : 0;
  if (normalId == 0 || arenaId == 0 || remakeId == 0 || remakeId == arenaId) {
    std::cerr << "the simulated player lacks a Summoner's Rift, Arena or fourth game\n";
    return 1;
  }

  const auto first = core::ParseSGPHistory(
      WithRemake(world.SGPHistoryPage(player.puuid, 0, 20, std::nullopt), remakeId), player.puuid,
      world.platform(), kNow);
  const auto second =
      core::ParseSGPHistory(world.SGPHistoryPage(player.puuid, 20, 20, std::nullopt), player.puuid,
                            world.platform(), kNow);
  if (!first.ok() || !second.ok()) {
    std::cerr << "history page did not parse\n";
    return 1;
  }
  core::HistoryPage page;
  page.matches = second.history.matches;
  page.meta = second.history.meta;
  page.offset = 20;
  page.nextOffset = 40;
  page.hasMore = games.size() > 40;

  auto detail = core::ParseMatchDetail(world.ClientGame(normalId), normalId, player.puuid, kNow);
  auto arena = core::ParseMatchDetail(world.ClientGame(arenaId), arenaId, player.puuid, kNow);
  if (!detail || !arena) {
    std::cerr << "match detail did not parse\n";
    return 1;
  }
  auto timeline = core::ParseMatchTimeline(world.ClientTimeline(normalId), *detail);
  if (!timeline) {
    std::cerr << "timeline did not parse\n";
    return 1;
  }
  // The parser stamps the read with the wall clock; the fixtures keep one fixed moment.
  timeline->fetchedAt = kNow;

  nlohmann::json ids = {{"puuid", player.puuid},
                        {"riotId", player.gameName + "#" + player.tagLine},
                        {"normalGameId", normalId},
                        {"arenaGameId", arenaId},
                        {"remakeGameId", remakeId}};
  std::ofstream(dir + "/ids.json") << ids.dump(2) << "\n";
  bool ok = Write(dir, "history-first.json", core::ToJson(first.history)) &&
            Write(dir, "history-page-2.json", core::ToJson(page)) &&
            Write(dir, "detail.json", core::ToJson(*detail)) &&
            Write(dir, "detail-arena.json", core::ToJson(*arena)) &&
            Write(dir, "timeline.json", core::ToJson(*timeline));
  return ok ? 0 : 1;
}
