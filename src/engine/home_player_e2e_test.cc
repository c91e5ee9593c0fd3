// The home player and the automatic profile reads through the real engine, its real discovery
// and the client-backed source, against the simulated game client and regional service on the
// fake clock; and look-ups of Riot IDs the client does not know or knows twice.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "apperrors/apperrors.h"
#include "engine/engine.h"
#include "engine/engine_internal.h"
#include "engine/profile_merge.h"
#include "engine/sim_discoverer_test_support.h"
#include "engine/sim_engine_test_support.h"
#include "engine/test_support.h"
#include "lcu/event_filters.h"
#include "testing/certificates.h"
#include "testing/sim_client.h"
#include "testing/sim_regional.h"

namespace mq::engine {
namespace {

namespace ae = apperrors;
using std::chrono::milliseconds;
using std::chrono::seconds;


int SummonerReads(World& w, const std::string& puuid = "") {
  int n = 0;
  for (const testing::ServerRequest& r : w.sim->server().Requests()) {
    if (r.path.rfind("/lol-summoner/v2/summoners/puuid/" + puuid, 0) == 0) ++n;
  }
  return n;
}

core::Snapshot Live(EngineCore& core) {
  std::shared_lock lk(core.mu);
  return core.snapshot;
}

TEST(HomePlayerEndToEndTest, WhileIdleTheHomePlayerIsReadOnceThenAnsweredFromMemory) {
  World w;
  w.sim->SetPhase("None");
  RunningEngine e(w);
  const core::Snapshot idle =
      e.WaitFor([](const core::Snapshot& s) { return s.stage == "idle"; }, "idle");
  e.PollArmed(seconds(6));
  const testing::SimPlayer& me = w.sim->Account();

  Result<core::Participant> first = e->CurrentPlayer(e.ctx(), idle.connectionId);
  ASSERT_TRUE(first.ok()) << first.error().Text();
  EXPECT_EQ(first->key, me.puuid);
  EXPECT_EQ(first->puuid, me.puuid);
  EXPECT_EQ(first->connectionId, idle.connectionId);
  EXPECT_EQ(first->identityState, "known");
  EXPECT_EQ(first->historyState, "ready");
  EXPECT_FALSE(first->cached);
  ASSERT_FALSE(first->history.empty());
  EXPECT_EQ(first->history.front().gameId, me.games.front());
  EXPECT_NE(first->displayName.find(me.gameName), std::string::npos);
  EXPECT_EQ(w.historyReads(), 1);

  // Known now: answered from memory, fresh, without a read.
  Result<core::Participant> again = e->CurrentPlayer(e.ctx(), idle.connectionId);
  ASSERT_TRUE(again.ok()) << again.error().Text();
  EXPECT_TRUE(again->cached);
  EXPECT_FALSE(again->stale);
  EXPECT_EQ(w.historyReads(), 1);

  // The page still showing an earlier connection is not answered.
  EXPECT_EQ(ae::CodeOf(e->CurrentPlayer(e.ctx(), idle.connectionId + 1).error()), "NotLoggedIn");

  // Five minutes on the history is stale: shown at once and read again in the background.
  e.Advance(std::chrono::minutes(5));
  Result<core::Participant> old = e->CurrentPlayer(e.ctx(), idle.connectionId);
  ASSERT_TRUE(old.ok()) << old.error().Text();
  EXPECT_TRUE(old->cached);
  EXPECT_TRUE(old->stale);
  EXPECT_TRUE(Eventually([&] { return w.historyReads() == 2; }));
  ASSERT_TRUE(Eventually([&] { return e->PlayerUpdates().Size() > 0; }));
  EXPECT_EQ(e->PlayerUpdates().TryPop()->puuid, me.puuid);
  EXPECT_TRUE(Eventually([&] { return e->core().historyRecovery.Running() == 0; }));
}

// A busy client and a rate-limited one are told apart only by their message: either way the
// failed reads end the connection as one failure, and the snapshot keeps the account and the
// connection it was shown with (the page keeps the home player, marked as old data), also
// through the later polls and look-ups of the back-off, with or without a Retry-After.
TEST(HomePlayerEndToEndTest, ABusyOrRateLimitedClientKeepsTheAccountShown) {
  struct Case {
    int status;
    std::optional<std::string> retryAfter;
    std::string_view code;
  };
  const Case cases[] = {
      {503, std::nullopt, ae::kServiceBusy},
      {429, std::nullopt, ae::kRateLimited},
      {429, "30", ae::kRateLimited},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + (c.retryAfter ? " with Retry-After" : ""));
    World w;
    w.sim->SetPhase("None");
    RunningEngine e(w);
    const core::Snapshot idle =
        e.WaitFor([](const core::Snapshot& s) { return s.stage == "idle"; }, "idle");
    e.PollArmed(seconds(6));
    ASSERT_TRUE(e->CurrentPlayer(e.ctx(), idle.connectionId).ok());
    testing::SimFault fault;
    fault.pathPrefix = "/";
    fault.status = c.status;
    fault.retryAfter = c.retryAfter;
    w.sim->faults().Add(fault);
    w.regional->faults().Add(fault);
    const MonoTime from = w.clock->Monotonic();
    // Past the first failure and two more look-ups of the client.
    std::optional<core::Snapshot> later = e.DriveUntil(
        [&](const core::Snapshot&) { return w.clock->Monotonic() - from > seconds(45); });
    ASSERT_TRUE(later.has_value());
    EXPECT_FALSE(later->connected);
    EXPECT_EQ(later->message, ae::Message(c.code));
    EXPECT_EQ(later->selfKey, idle.selfKey);
    EXPECT_EQ(later->connectionId, idle.connectionId);
  }
}

TEST(HomePlayerEndToEndTest, TheHomeLoadIsCancelledWhenTheLobbyOpensAndLeavesNoTrace) {
  World w;
  w.sim->SetPhase("None");
  RunningEngine e(w);
  const core::Snapshot idle =
      e.WaitFor([](const core::Snapshot& s) { return s.stage == "idle"; }, "idle");
  e.PollArmed(seconds(6));
  // The lobby must reach the engine as an event: the clock never moves to the next poll.
  ASSERT_TRUE(w.sim->WaitForSubscriber(std::string(lcu::kPhaseTopic)));
  const testing::SimPlayer& me = w.sim->Account();

  // The history answer is held on the clock, so the load is still reading when the user
  // opens a lobby.
  w.HoldHistoryReads(seconds(2));
  auto pending = std::async(std::launch::async,
                            [&] { return e->CurrentPlayer(e.ctx(), idle.connectionId); });
  ASSERT_TRUE(Eventually([&] { return w.historyReads() == 1; }));
  w.sim->SetPhase("Lobby");
  Result<core::Participant> cancelled = pending.get();
  ASSERT_FALSE(cancelled.ok());
  EXPECT_TRUE(Is(cancelled.error(), ErrorKind::kCanceled)) << cancelled.error().Text();
  {
    std::shared_lock lk(e->core().mu);
    EXPECT_FALSE(e->core().players.Player(me.puuid).has_value());
  }
  const core::Snapshot party =
      e.WaitFor([](const core::Snapshot& s) { return s.stage == "party"; }, "party");
  for (const core::Participant& row : party.participants) EXPECT_TRUE(row.history.empty());
  // Lets the held answer go (a jump well inside a poll's own deadline).
  w.clock->Advance(seconds(2));

  // Outside the idle stage the lobby's own row answers, at once and without a read.
  const int reads = w.historyReads();
  bool rowKnown = false;
  for (const core::Participant& row : party.participants) rowKnown |= row.puuid == me.puuid;
  ASSERT_TRUE(rowKnown);
  Result<core::Participant> inLobby = e->CurrentPlayer(e.ctx(), idle.connectionId);
  ASSERT_TRUE(inLobby.ok()) << inLobby.error().Text();
  EXPECT_TRUE(inLobby->cached);
  EXPECT_TRUE(inLobby->stale);  // the lobby row has no history yet
  EXPECT_EQ(inLobby->puuid, me.puuid);
  EXPECT_EQ(w.historyReads(), reads);
}

TEST(HomePlayerEndToEndTest, AStoredFirstPageIsShownAtOnceAndRefreshedInTheBackground) {
  World w;
  w.sim->SetPhase("None");
  const testing::SimPlayer& me = w.sim->Account();
  {
    RunningEngine e(w);
    const core::Snapshot idle =
        e.WaitFor([](const core::Snapshot& s) { return s.stage == "idle"; }, "idle");
    ASSERT_TRUE(e->CurrentPlayer(e.ctx(), idle.connectionId).ok());
    EXPECT_EQ(w.historyReads(), 1);
  }
  RunningEngine e(w);
  const core::Snapshot idle =
      e.WaitFor([](const core::Snapshot& s) { return s.stage == "idle"; }, "idle again");
  Result<core::Participant> restored = e->CurrentPlayer(e.ctx(), idle.connectionId);
  ASSERT_TRUE(restored.ok()) << restored.error().Text();
  EXPECT_TRUE(restored->cached);
  EXPECT_EQ(restored->historyState, "ready");
  ASSERT_FALSE(restored->history.empty());
  EXPECT_EQ(restored->history.front().gameId, me.games.front());
  // The background refresh reads the page again.
  EXPECT_TRUE(Eventually([&] { return w.historyReads() == 2; }));
  EXPECT_TRUE(Eventually([&] { return e->core().historyRecovery.Running() == 0; }));
}

// Champ select with its ally rows, and what a preparation run would hand to the profile read.
struct ChampSelect {
  World w;
  std::unique_ptr<RunningEngine> e;
  std::shared_ptr<source::Source> source;
  uint64_t version = 0;
  ValidLocked valid;

  ChampSelect() {
    w.sim->StepTo("ChampSelect");
    e = std::make_unique<RunningEngine>(w);
    e->WaitFor(
        [](const core::Snapshot& s) { return s.stage == "preparing" && !s.participants.empty(); },
        "champ select");
    EngineCore& c = core();
    std::shared_lock lk(c.mu);
    source = c.client;
    version = c.clientVersion;
    valid = [&c, v = version] {
      return c.client && c.clientVersion == v && c.snapshot.stage == "preparing";
    };
  }
  EngineCore& core() { return (*e)->core(); }
  // Ends the engine's own preparation, which reads the same profiles on its own schedule (how
  // far it gets before a test's step depends on the machine's load), so that the reads a test
  // counts are the test's own.
  void StopPreparation() {
    core().preparation.Stop();
    ASSERT_TRUE(Eventually([&] { return !core().preparation.Running(); }));
  }
  std::vector<bool> flags() {
    std::shared_lock lk(core().mu);
    return core().preparationProfilesLocked();
  }
};

TEST(AutomaticProfileEndToEndTest, FlaggedPlayersGetTheirProfilesOnceAndNoCooldown) {
  ChampSelect cs;
  ASSERT_NO_FATAL_FAILURE(cs.StopPreparation());
  EngineCore& core = cs.core();
  const int earlier = SummonerReads(cs.w);  // the preparation's, before it stopped
  const core::Snapshot before = Live(core);
  const std::vector<bool> flags = cs.flags();
  ASSERT_EQ(flags.size(), before.participants.size());
  int flagged = 0;
  for (size_t i = 0; i < flags.size(); ++i) {
    const core::Participant& row = before.participants[i];
    EXPECT_EQ(flags[i], row.identityState == "known" && core::IsKnownPUUID(row.puuid)) << row.key;
    flagged += flags[i];
  }
  ASSERT_GT(flagged, 0);

  // A run that is no longer current reads nothing.
  const core::Participant& firstRow = before.participants[0];
  core.prepareOptionalProfile(cs.e->ctx(), cs.source, firstRow, [] { return false; });
  EXPECT_EQ(SummonerReads(cs.w), earlier);

  for (size_t i = 0; i < flags.size(); ++i) {
    if (flags[i]) core.prepareOptionalProfile(cs.e->ctx(), cs.source, before.participants[i], cs.valid);
  }
  const int reads = SummonerReads(cs.w);
  EXPECT_EQ(reads - earlier, flagged);
  const core::Snapshot after = Live(core);
  const std::vector<bool> later = cs.flags();
  for (size_t i = 0; i < flags.size(); ++i) {
    if (!flags[i]) continue;
    const core::Participant& row = after.participants[i];
    const testing::SimPlayer* sim = cs.w.world->Player(row.puuid);
    ASSERT_NE(sim, nullptr);
    ASSERT_NE(row.profile, nullptr) << row.key;
    EXPECT_EQ(row.profile->level, sim->summonerLevel);
    EXPECT_EQ(row.privacyState, sim->privateProfile ? "private" : "public");
    EXPECT_EQ(row.profile->rankState, "ready");
    EXPECT_TRUE(AutomaticProfileFresh(*row.profile, cs.w.clock->Now())) << row.key;
    // Only a missing name keeps a player wanted once its profile is fresh.
    EXPECT_EQ(later[i], core::IsPlaceholderName(row.displayName)) << row.key;
    std::shared_lock lk(core.mu);
    EXPECT_FALSE(core.players.ProfileCooling(row.key, cs.w.clock->Now()));
    ASSERT_TRUE(core.players.Player(row.puuid).has_value());
    EXPECT_NE(core.players.Player(row.puuid)->profile, nullptr);
  }
  // Fresh profiles cost no request.
  for (size_t i = 0; i < flags.size(); ++i) {
    if (flags[i]) core.prepareOptionalProfile(cs.e->ctx(), cs.source, after.participants[i], cs.valid);
  }
  EXPECT_EQ(SummonerReads(cs.w), reads);
}

TEST(AutomaticProfileEndToEndTest, AUserLookupInterruptsTheAutomaticReadAndIsServed) {
  ChampSelect cs;
  EngineCore& core = cs.core();
  const core::Snapshot before = Live(core);
  const std::vector<bool> flags = cs.flags();
  size_t target = 0;
  while (target < flags.size() && !flags[target]) ++target;
  ASSERT_LT(target, flags.size());
  const core::Participant row = before.participants[target];

  // The client holds its answer on the clock: the automatic read waits in the slot.
  testing::SimFault slow;
  slow.pathPrefix = "/lol-summoner/v2/summoners/puuid/";
  slow.delay = seconds(1);
  slow.times = 1;
  cs.w.sim->faults().Add(slow);
  auto automatic = std::async(std::launch::async, [&] {
    core.prepareOptionalProfile(cs.e->ctx(), cs.source, row, cs.valid);
  });
  ASSERT_TRUE(Eventually([&] { return SummonerReads(cs.w, row.puuid) == 1; }));
  ASSERT_TRUE(core.scheduler.Busy());

  Result<core::Participant> found = (*cs.e)->Lookup(cs.e->ctx(), cs.w.riotId(11));
  ASSERT_TRUE(found.ok()) << found.error().Text();
  EXPECT_EQ(found->puuid, cs.w.world->players()[11].puuid);
  automatic.get();
  for (const core::Participant& p : Live(core).participants) {
    if (p.puuid == row.puuid) {
      EXPECT_EQ(p.profile, nullptr);
    }
  }
  // Lets the held answer go (a jump well inside a poll's own deadline).
  cs.w.clock->Advance(seconds(1));
}

TEST(LookupEndToEndTest, UnknownAndAmbiguousRiotIDsAreTold) {
  World w;
  RunningEngine e(w);
  e.WaitFor([](const core::Snapshot& s) { return s.connected; }, "connected");
  Result<core::Participant> unknown = e->Lookup(e.ctx(), "Nobody#0000");
  EXPECT_EQ(ae::CodeOf(unknown.error()), "PlayerNotFound");

  // The client knows two accounts under one Riot ID.
  testing::SimFault twins;
  twins.pathPrefix = "/lol-summoner/v1/summoners/aliases";
  twins.exact = true;
  twins.body =
      R"([{"puuid":"11111111-1111-1111-1111-111111111111","gameName":"Twin","tagLine":"7"},)"
      R"({"puuid":"22222222-2222-2222-2222-222222222222","gameName":"Twin","tagLine":"7"}])";
  w.sim->faults().Add(twins);
  Result<core::Participant> ambiguous = e->Lookup(e.ctx(), "Twin#7");
  EXPECT_EQ(ae::CodeOf(ambiguous.error()), "PlayerIdentityUnavailable");
  // Neither account's history is read (the lobby's own preparation reads other players'
  // meanwhile).
  EXPECT_EQ(w.regional->HistoryRequestsOf("11111111-1111-1111-1111-111111111111") +
                w.regional->HistoryRequestsOf("22222222-2222-2222-2222-222222222222"),
            0);
}

}  // namespace
}  // namespace mq::engine
