/*
 * Pins down how request paths fold into categories and what the collector reports after a known
 * series of calls. The first test calls `Category` alone; the others feed `Record` and read back
 * through `Snapshot`, `Percentile` or the JSON text. Each test builds its own `Collector` instead
 * of using `Default()`, so no counts carry over between them. Expected percentiles are worked out
 * by nearest rank, so they are values that were recorded, not interpolated ones.
 */
#include "diagnostics/request_metrics.h"

#include <gtest/gtest.h>

#include <chrono>

namespace mq::diagnostics {
namespace {

using namespace std::chrono_literals;

TEST(CategoryTest, FoldsPathsIntoFixedNames) {
  struct Case {
    std::string_view path;
    std::string_view category;
  };
  // Neighbouring rows mark where exact and prefix matches end. `/lol-lobby/v2/lobby` is a category
  // while its `/members` child is not, and a single trailing slash turns `chat-list` into
  // `chat-send`.
  const Case cases[] = {
      {"/response/scout/compute", "response/scout/compute"},
      {"/response/history/end-to-end-ack", "response/history/end-to-end-ack"},
      {"/response/guide/ui", "response/guide/ui"},
      {"/response/scout/render", "other"},  // stage outside the list
      {"/response/match/queue", "other"},   // kind outside the list
      {"/response/scout/compute/x", "other"},
      {"/compute/scout", "compute/scout"},
      {"/ui/player-history-ready", "ui/player-history-ready"},
      {"/room/event-to-snapshot", "room/event-to-snapshot"},
      {"/lol-honor-v2/v1/vote-completion", "honor-completion"},
      {"/lol-matchmaking/v1/ready-check", "ready-check"},
      {"/lol-matchmaking/v1/ready-check/accept", "ready-check-accept"},
      {"/lol-lobby/v2/lobby", "lobby"},
      {"/lol-lobby/v2/lobby/matchmaking/search", "start-search"},
      {"/lol-lobby/v2/lobby/members", "other"},
      {"/sgp-history", "sgp-history"},
      {"/history-cache/write", "history-cache-write"},
      {"/lol-gameflow/v1/session", "roster"},
      {"/lol-chat/v1/conversations", "chat-list"},
      {"/lol-chat/v1/conversations/", "chat-send"},
      {"/lol-chat/v1/conversations/abc@champ-select.pvp.net/messages", "chat-send"},
      {"/lol-match-history/v1/products/lol/1c4b-puuid/matches?begIndex=0", "history"},
      {"/lol-ranked/v1/ranked-stats/some-puuid", "rank"},
      {"/lol-seasons/v1/season/product/LOL", "season"},
      {"/lol-champion-mastery/v1/puuid/champion-mastery", "mastery"},
      {"/lol-summoner/", "profile"},
      {"/lol-summoner/v1/summoners/aliases", "profile"},
      {"/lol-summoner/v2/summoners/puuid/名字#标签", "profile"},
      {"/LOL-SUMMONER/v1/current-summoner", "other"},  // case-sensitive
      {"/lol-summoner", "other"},
      {"", "other"},
      {"Player#TAG", "other"},
  };
  // The path is streamed into the failure message because one expectation serves the whole table.
  for (const Case& c : cases) EXPECT_EQ(Category(c.path), c.category) << c.path;
}

TEST(CollectorTest, RecordsCountsTotalsAndStatus) {
  Collector c;
  c.Record("/lol-summoner/v1/current-summoner", 12ms, 200, false);
  c.Record("/lol-summoner/v2/summoners/puuid/abc", 30ms + 999us, 404, true);
  c.Record("/lol-summoner/v2/summoners/puuid/abc", 999us, 200, false);  // truncates to 0
  c.Record("/lol-summoner/x", -5ms, 0, true);                           // negative counts as 0
  auto snap = c.Snapshot();
  ASSERT_EQ(snap.size(), 1u);
  // The four latencies are stored as 12, 30, 0 and 0, which gives the total of 42. Sorted they are
  // 0, 0, 12, 30: p50 takes rank 2, which is 0, and p95 takes rank ceil(3.8) = 4, which is 30.
  // `lastStatus` is 0 because the last call passed 0, replacing the earlier 200.
  Metric want{.calls = 4,
              .failed = 2,
              .totalMs = 42,
              .maxMs = 30,
              .lastStatus = 0,
              .recentSamples = 4,
              .p50Ms = 0,
              .p95Ms = 30};
  EXPECT_EQ(snap.at("profile"), want);
  // Comparing the whole text also fixes the key order, which a field-by-field check would miss.
  EXPECT_EQ(ToJson(snap).dump(),
            R"({"profile":{"calls":4,"failed":2,"totalMs":42,"maxMs":30,"lastStatus":0,)"
            R"("recentSamples":4,"p50Ms":0,"p95Ms":30}})");
}

TEST(CollectorTest, SnapshotNeverHoldsRawPaths) {
  Collector c;
  c.Record("/lol-match-history/v1/products/lol/8f2e-secret-puuid/matches", 1ms, 200, false);
  c.Record("/unknown/玩家名#标签", 1ms, 200, false);
  c.Record("/lol-summoner/v1/summoners?token=abc", 1ms, 200, false);
  std::string dumped = ToJson(c.Snapshot()).dump();
  EXPECT_EQ(dumped.find("secret"), std::string::npos);
  EXPECT_EQ(dumped.find("标签"), std::string::npos);
  EXPECT_EQ(dumped.find("token"), std::string::npos);
  EXPECT_EQ(c.Snapshot().size(), 3u);  // history, other, profile
}

TEST(CollectorTest, WindowKeepsTheLatest256) {
  Collector c;
  for (int i = 1; i <= 300; ++i) c.Record("/sgp-history", std::chrono::milliseconds(i), 200, false);
  Metric m = c.Snapshot().at("sgp-history");
  // `calls` covers the whole run, while `recentSamples` stops at the window size.
  EXPECT_EQ(m.calls, 300u);
  EXPECT_EQ(m.recentSamples, 256);
  EXPECT_EQ(m.maxMs, 300);
  // The window holds 45..300.
  EXPECT_EQ(c.Percentile("sgp-history", 1), 47);  // rank ceil(2.56) = 3
  EXPECT_EQ(c.Percentile("sgp-history", 100), 300);
  // Index 127 after the smallest kept value, 45, so 172. Without eviction the median of 1..300
  // would be 150.
  EXPECT_EQ(m.p50Ms, 45 + 127);  // rank 128 of 256
}

TEST(CollectorTest, NearestRankPercentiles) {
  Collector c;
  // Recorded out of order: percentiles sort a copy.
  for (int i = 100; i >= 1; --i) c.Record("/sgp-rank", std::chrono::milliseconds(i), 200, false);
  // With the values 1..100 the rank equals p, so each result must equal the percentile asked for.
  EXPECT_EQ(c.Percentile("sgp-rank", 95), 95);
  EXPECT_EQ(c.Percentile("sgp-rank", 50), 50);
  EXPECT_EQ(c.Percentile("sgp-rank", 100), 100);
  EXPECT_EQ(c.Percentile("sgp-rank", 1), 1);
  EXPECT_FALSE(c.Percentile("sgp-rank", 0));
  EXPECT_FALSE(c.Percentile("sgp-rank", 101));
  EXPECT_FALSE(c.Percentile("/sgp-rank", 50));  // a category, not a path
  // A category without any recorded call has no window, so it yields none instead of zero.
  EXPECT_FALSE(c.Percentile("sgp-detail", 50));

  c.Record("/sgp-group", 7ms, 200, false);
  // With one sample each p from 1 to 100 rounds up to rank 1.
  for (int p : {1, 50, 95, 100}) EXPECT_EQ(c.Percentile("sgp-group", p), 7);
}

TEST(CollectorTest, FreshSnapshotIsEmptyAndSnapshotsAreCopies) {
  Collector c;
  EXPECT_TRUE(c.Snapshot().empty());
  EXPECT_EQ(ToJson(c.Snapshot()).dump(), "{}");
  c.Record("/phase-events", 1ms, 200, false);
  auto first = c.Snapshot();
  c.Record("/phase-events", 1ms, 200, false);
  // The second `Record` must not show through the map taken before it.
  EXPECT_EQ(first.at("phase-events").calls, 1u);
  EXPECT_EQ(c.Snapshot().at("phase-events").calls, 2u);
}

}  // namespace
}  // namespace mq::diagnostics
