// The pre-game preparation through the real engine and its client-backed source, against the
// simulated client and regional service on the fake clock.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "core/identity.h"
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

using std::chrono::seconds;


// At least `rows` rows of known identity, and each of them has a history read, a usable name
// and a profile (hidden enemies have no identity to read).
bool AllPrepared(const core::Snapshot& s, size_t rows) {
  size_t known = 0;
  for (const core::Participant& p : s.participants) {
    if (!core::IsKnownPUUID(p.puuid)) continue;
    ++known;
    if (p.historyState != "ready" && p.historyState != "empty") return false;
    if (core::IsPlaceholderName(p.displayName) || !p.profile) return false;
  }
  return known >= rows;
}

TEST(PreparationEndToEndTest, EveryLobbyAndChampSelectPlayerGetsHistoryNameAndProfile) {
  World w;
  w.sim->AddLobbyMember(3);
  w.sim->AddLobbyMember(4);
  RunningEngine e(w);
  const core::Snapshot lobby = e.WaitFor(
      [](const core::Snapshot& s) { return s.stage == "party" && AllPrepared(s, 3); },
      "lobby prepared");
  EXPECT_EQ(lobby.participants.size(), 3u);
  for (const core::Participant& p : lobby.participants) {
    EXPECT_EQ(p.connectionId, lobby.connectionId) << p.puuid;
  }

  // Champ select is a new preparation with rows of its own.
  // A champ-select event that lands while a poll reads the room drops that poll's commit;
  // the room then comes with the event's debounce or the next poll, both on the clock.
  w.sim->StepTo("ChampSelect");
  const std::optional<core::Snapshot> champ = e.DriveUntil(
      [](const core::Snapshot& s) { return s.stage == "preparing" && AllPrepared(s, 5); });
  ASSERT_TRUE(champ.has_value()) << "champ select prepared";
  for (const core::Participant& p : champ->participants) {
    EXPECT_EQ(p.connectionId, champ->connectionId) << p.puuid;
  }
}

TEST(PreparationEndToEndTest, AUserLookupInterruptsTheAutomaticReadAndIsAnsweredFirst) {
  World w;
  w.sim->AddLobbyMember(3);
  // The first history read is held on the clock until the lookup has been answered.
  constexpr seconds kHold{1};
  w.HoldHistoryReads(kHold);
  RunningEngine e(w);
  const core::Snapshot loading = e.WaitFor(
      [](const core::Snapshot& s) {
        for (const core::Participant& p : s.participants) {
          if (p.historyState == "loading") return true;
        }
        return false;
      },
      "a row loading");
  std::string interrupted;
  for (const core::Participant& p : loading.participants) {
    if (p.historyState == "loading") interrupted = p.puuid;
  }
  ASSERT_TRUE(Eventually([&] { return w.historyReads() >= 1; }));

  Result<core::Participant> found = e->Lookup(e.ctx(), w.riotId(5));
  ASSERT_TRUE(found.ok()) << found.error().Text();
  EXPECT_EQ(found->historyState, "ready");
  // The interrupted read has left the held load, but the roster scouting's reader of the same
  // player shares it (its page reads do not use the slot) and keeps it going, and the player's
  // next read joins it. Only the service's answer ends it on a clock that stands still.
  w.clock->Advance(kHold);

  // The interrupted player is read again later; the interruption cost it no attempt.
  e.WaitFor([](const core::Snapshot& s) { return s.stage == "party" && AllPrepared(s, 2); },
            "lobby prepared after the interruption");
  EXPECT_EQ(e->core().preparation.Attempts(interrupted), 1);
}

TEST(PreparationEndToEndTest, AConnectionChangeMidPreparationLeavesNoRowOfTheOldConnection) {
  World w;
  w.sim->AddLobbyMember(3);
  w.HoldHistoryReads(seconds(60));
  RunningEngine e(w);
  const core::Snapshot loading = e.WaitFor(
      [](const core::Snapshot& s) {
        for (const core::Participant& p : s.participants) {
          if (p.historyState == "loading") return true;
        }
        return false;
      },
      "a row loading");
  const uint64_t old = loading.connectionId;
  // A row goes "loading" before its read reaches the service; restarting earlier would hand
  // the hold to the new connection's first read, which nothing on the clock would end.
  ASSERT_TRUE(Eventually([&] { return w.historyReads() >= 1; }));
  w.sim->Restart();
  // The held read of the old connection ends with it; the next polls find the new one. Until
  // then the old read stays held, so only the new connection's reads keep the clock still.
  const std::optional<core::Snapshot> fresh = e.DriveUntil(
      [old](const core::Snapshot& s) {
        return s.connectionId != old && s.stage == "party" && AllPrepared(s, 2);
      },
      [&] { return e.Last().connectionId == old || !e->core().preparation.Running(); });
  ASSERT_TRUE(fresh.has_value());
  for (const core::Participant& p : fresh->participants) {
    EXPECT_NE(p.connectionId, old) << p.puuid;
  }
}

}  // namespace
}  // namespace mq::engine
