// Player histories through the real engine, its real discovery and the client-backed source,
// against the simulated game client and regional service on the fake clock: a looked-up
// player's first page across an engine restart, the user's retry of a history the regional
// service refused, and forced reloads.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "apperrors/apperrors.h"
#include "engine/engine.h"
#include "engine/engine_internal.h"
#include "engine/sim_discoverer_test_support.h"
#include "engine/sim_engine_test_support.h"
#include "engine/test_support.h"
#include "testing/certificates.h"
#include "testing/sim_client.h"
#include "testing/sim_regional.h"

namespace mq::engine {
namespace {

namespace ae = apperrors;
using std::chrono::milliseconds;
using std::chrono::seconds;


TEST(HistoryEndToEndTest, ALookedUpFirstPageSurvivesARestartAndIsRefreshedInTheBackground) {
  World w;
  // Idle, so that no pre-game preparation reads histories of its own.
  w.sim->SetPhase("None");
  const testing::SimPlayer& other = w.world->players()[3];
  std::vector<core::Match> first;
  {
    RunningEngine e(w);
    e.WaitFor([](const core::Snapshot& s) { return s.connected; }, "connected");
    Result<core::Participant> found = e->Lookup(e.ctx(), w.riotId(3));
    ASSERT_TRUE(found.ok()) << found.error().Text();
    EXPECT_EQ(found->puuid, other.puuid);
    EXPECT_EQ(found->historyState, "ready");
    EXPECT_FALSE(found->cached);
    EXPECT_FALSE(found->historyMeta.service.has_value());
    ASSERT_FALSE(found->history.empty());
    EXPECT_EQ(found->history.front().gameId, other.games.front());
    first = found->history;
    EXPECT_EQ(w.historyReads(), 1);
  }
  // The file names no player in the clear.
  std::ifstream in(w.dir / "history-cache.json", std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(file.find("\"schema\":3"), std::string::npos);
  EXPECT_EQ(file.find(other.puuid), std::string::npos);
  EXPECT_EQ(file.find(other.gameName), std::string::npos);

  // A regional answer held on the clock shows that the restored page needs no read.
  w.HoldHistoryReads(seconds(2), -1);
  RunningEngine e(w);
  e.WaitFor([](const core::Snapshot& s) { return s.connected; }, "connected again");
  Result<core::Participant> restored = e->Lookup(e.ctx(), w.riotId(3));
  ASSERT_TRUE(restored.ok()) << restored.error().Text();
  EXPECT_TRUE(restored->cached);
  EXPECT_FALSE(restored->stale);  // fetched moments ago on this clock
  // The same games; the stored page keeps no names of the other players.
  EXPECT_EQ(GameIds(restored->history), GameIds(first));
  for (const core::Match& m : restored->history) {
    for (const auto& member : m.roster) EXPECT_TRUE(member.displayName.empty());
  }
  EXPECT_EQ(restored->historyState, "ready");
  EXPECT_TRUE(e->PlayerUpdates().Size() == 0);

  // The background refresh reads it again and streams the refreshed player out.
  ASSERT_TRUE(Eventually([&] { return w.historyReads() == 2; }));
  ASSERT_TRUE(w.clock->WaitForTimerBy(w.clock->Monotonic() + seconds(2), kPublicationWait));
  ASSERT_TRUE(Settle());
  w.clock->Advance(seconds(2));
  ASSERT_TRUE(Eventually([&] { return e->PlayerUpdates().Size() > 0; }));
  std::optional<core::Participant> update = e->PlayerUpdates().TryPop();
  ASSERT_TRUE(update.has_value());
  EXPECT_EQ(update->puuid, other.puuid);
  EXPECT_FALSE(update->cached);
  EXPECT_EQ(update->connectionId, restored->connectionId);
  EXPECT_EQ(update->history.front().gameId, other.games.front());
  EXPECT_TRUE(Eventually([&] { return e->core().historyRecovery.Running() == 0; }));
}

TEST(HistoryEndToEndTest, ARefusedHistoryIsRetriedWithinItsBudgetAndAForcedRefreshReadsAgain) {
  World w;
  w.sim->SetPhase("None");
  RunningEngine e(w);
  // The client is idle from the start, so the engine's first poll finds it so, without
  // the clock moving.
  const core::Snapshot idle =
      e.WaitFor([](const core::Snapshot& s) { return s.stage == "idle"; }, "idle");
  e.PollArmed(seconds(6));
  const uint64_t connection = idle.connectionId;
  const testing::SimPlayer& other = w.world->players()[4];

  // The regional service refuses with a rate limit: the client's own list is shown with the
  // service's state and its retry time.
  testing::SimFault limited;
  limited.pathPrefix = "/match-history-query/";
  limited.status = 429;
  limited.retryAfter = "5";
  w.regional->faults().Add(limited);
  Result<core::Participant> found = e->Lookup(e.ctx(), w.riotId(4));
  ASSERT_TRUE(found.ok()) << found.error().Text();
  ASSERT_TRUE(found->historyMeta.service.has_value());
  EXPECT_EQ(found->historyMeta.service->code, "RateLimited");
  ASSERT_TRUE(found->historyMeta.service->retryAt.has_value());
  EXPECT_FALSE(found->history.empty());
  const int readsAfterLookup = w.historyReads();

  // Before the retry time nothing is read.
  auto [early, earlyErr] = e->RetryHistory(e.ctx(), other.puuid, connection);
  EXPECT_FALSE(earlyErr) << earlyErr.Text();
  EXPECT_EQ(w.historyReads(), readsAfterLookup);

  // Each retry once the service allows one reads again; the service still refuses, so the
  // player keeps its list and the new state. Two attempts, then the budget is used up.
  auto waitForRetryTime = [&](const core::Participant& p) {
    const WallTime at = *p.historyMeta.service->retryAt;
    if (w.clock->Now() < at) e.Advance(at - w.clock->Now() + seconds(1));
  };
  core::Participant shown = *found;
  for (int attempt = 1; attempt <= kRetryAttempts; ++attempt) {
    waitForRetryTime(shown);
    const int before = w.historyReads();
    auto [retried, err] = e->RetryHistory(e.ctx(), other.puuid, connection);
    ASSERT_FALSE(err) << "attempt " << attempt << ": " << err.Text();
    EXPECT_EQ(w.historyReads(), before + 1) << "attempt " << attempt;
    ASSERT_TRUE(retried.historyMeta.service.has_value());
    EXPECT_EQ(retried.historyMeta.service->code, "RateLimited");
    EXPECT_FALSE(retried.history.empty());
    shown = retried;
  }
  waitForRetryTime(shown);
  auto [exhausted, exhaustedErr] = e->RetryHistory(e.ctx(), other.puuid, connection);
  EXPECT_EQ(ae::CodeOf(exhaustedErr), "RecoveryExhausted");
  EXPECT_EQ(exhausted.puuid, other.puuid);

  // The service recovers. A plain look-up answers the fresh player from memory; a forced
  // reload reads again, and its clean history gives the player its budget back.
  w.regional->faults().Clear();
  e.Advance(seconds(61));
  const int beforeLookup = w.historyReads();
  Result<core::Participant> again = e->LookupPlayer(e.ctx(), other.puuid);
  ASSERT_TRUE(again.ok()) << again.error().Text();
  EXPECT_EQ(w.historyReads(), beforeLookup);
  Result<core::Participant> forced = e->RefreshHistory(e.ctx(), other.puuid, connection);
  ASSERT_TRUE(forced.ok()) << forced.error().Text();
  EXPECT_EQ(w.historyReads(), beforeLookup + 1);
  EXPECT_FALSE(forced->historyMeta.service.has_value());
  EXPECT_FALSE(forced->cached);
  EXPECT_EQ(e->core().historyRecovery.Attempts(other.puuid), 0);
  // Read a second ago, read again when forced.
  Result<core::Participant> forcedAgain = e->RefreshHistory(e.ctx(), other.puuid, connection);
  ASSERT_TRUE(forcedAgain.ok());
  EXPECT_EQ(w.historyReads(), beforeLookup + 2);
  Result<core::Participant> data = e->RefreshData(e.ctx(), other.puuid, connection);
  ASSERT_TRUE(data.ok()) << data.error().Text();
  EXPECT_EQ(w.historyReads(), beforeLookup + 3);
  EXPECT_TRUE(data->error.empty());
  // Nothing left to retry.
  auto [clean, cleanErr] = e->RetryHistory(e.ctx(), other.puuid, connection);
  EXPECT_FALSE(cleanErr);
  EXPECT_EQ(w.historyReads(), beforeLookup + 3);

  // A page of an earlier connection is refused.
  auto [old, oldErr] = e->RetryHistory(e.ctx(), other.puuid, connection + 1);
  EXPECT_EQ(ae::CodeOf(oldErr), "StaleData");
}

}  // namespace
}  // namespace mq::engine
