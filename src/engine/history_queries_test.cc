// Manual queries, browse reads and profiles, forced reloads and history retries through the
// engine's public calls, against a scripted source on the fake clock and without the run loop:
// the test sets the engine's connection and roster itself.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <thread>

#include "apperrors/apperrors.h"
#include "core/match_stats.h"
#include "engine/engine.h"
#include "engine/engine_internal.h"
#include "engine/test_support.h"
#include "source/fake_source.h"

namespace mq::engine {
namespace {

namespace ae = apperrors;
using std::chrono::minutes;
using std::chrono::seconds;

constexpr uint64_t kConnection = 7;
constexpr char kAlice[] = "puuid-alice";

// The scripted source with profile and rank reads, and reads the test can hold.
class ProfileSource : public source::FakeSource,
                      public source::ProfileSource,
                      public source::RankSource {
 public:
  core::Profile Profile(const Context& ctx, std::string_view) override {
    ++profileReads;
    if (holdProfile) {
      profileHeld = true;
      ctx.Wait();
    }
    std::lock_guard lk(mu_);
    return profile_;
  }
  core::Profile Ranks(const Context&, std::string_view) override {
    ++rankReads;
    std::lock_guard lk(mu_);
    return ranks_;
  }
  Result<core::HistoryResult> History(const Context& ctx, std::string_view puuid) override {
    if (holdHistory) {
      historyHeld = true;
      ctx.Wait();
      historyHeld = false;
      return ctx.Err();
    }
    {
      std::unique_lock lk(gateMu_);
      if (gated_) {
        historyHeld = true;
        gateCv_.wait(lk, [&] { return !gated_; });
        historyHeld = false;
      }
    }
    return FakeSource::History(ctx, puuid);
  }
  // While gated, history reads wait for OpenHistory, whatever their context, and then answer
  // as scripted.
  void GateHistory() {
    std::lock_guard lk(gateMu_);
    gated_ = true;
  }
  void OpenHistory() {
    {
      std::lock_guard lk(gateMu_);
      gated_ = false;
    }
    gateCv_.notify_all();
  }
  void SetProfile(core::Profile p) {
    std::lock_guard lk(mu_);
    profile_ = std::move(p);
  }
  void SetRanks(core::Profile p) {
    std::lock_guard lk(mu_);
    ranks_ = std::move(p);
  }

  std::atomic<int> profileReads{0}, rankReads{0};
  std::atomic<bool> holdProfile{false}, profileHeld{false}, holdHistory{false}, historyHeld{false};

 private:
  std::mutex mu_;
  core::Profile profile_, ranks_;
  std::mutex gateMu_;
  std::condition_variable gateCv_;
  bool gated_ = false;
};

core::HistoryResult Games(std::vector<int64_t> ids, WallTime fetched) {
  core::HistoryResult r;
  for (int64_t id : ids) {
    core::Match m;
    m.gameId = id;
    r.matches.push_back(m);
  }
  r.meta.returned = static_cast<int>(ids.size());
  r.meta.fetchedAt = fetched;
  return r;
}

core::Participant Row(std::string puuid, std::string name) {
  core::Participant p = core::NewParticipant();
  p.key = p.puuid = std::move(puuid);
  p.displayName = std::move(name);
  p.identityState = "known";
  p.team = "ally";
  p.connectionId = kConnection;
  return p;
}

core::Profile UsableProfile(int level) {
  core::Profile p;
  p.level = level;
  p.profileIconId = 9;
  p.privacyState = "public";
  p.rankState = "ready";
  return p;
}

// A read that delivered nothing: the source reports its failure inside the profile.
core::Profile NothingRead() {
  core::Profile p;
  p.privacyState = "unknown";
  p.rankState = "failed";
  return p;
}

// An engine holding the scripted source as its client, connection 7, in the idle stage.
struct Bench {
  std::shared_ptr<FakeClock> clock = FakeClock::Create();
  std::shared_ptr<ProfileSource> source = std::make_shared<ProfileSource>();
  Engine engine{[]() -> Result<std::shared_ptr<source::Source>> { return nullptr; }, nullptr,
                EngineOptions{.clock = clock, .controllers = {}}};
  Context ctx = Context::Background(clock);

  explicit Bench(std::vector<core::Participant> rows = {Row(kAlice, "Alice#CN1")}) {
    EngineCore& c = core();
    std::unique_lock lk(c.mu);
    c.client = source;
    c.clientVersion = kConnection;
    c.snapshot.connectionId = kConnection;
    c.snapshot.stage = "idle";
    c.snapshot.connected = true;
    c.snapshot.participants = std::move(rows);
  }
  EngineCore& core() { return engine.core(); }
  core::Participant row(size_t i = 0) {
    std::shared_lock lk(core().mu);
    return core().snapshot.participants.at(i);
  }
  int histories() const { return source->Calls("History"); }
};

TEST(ManualQueryTest, FreshAnswersNeedNoReadForcedOnesAlwaysRead) {
  Bench b;
  b.source->SetHistory(kAlice, Games({3, 2, 1}, b.clock->Now()));
  Result<core::Participant> first = b.engine.LookupPlayer(b.ctx, kAlice);
  ASSERT_TRUE(first.ok()) << first.error().Text();
  EXPECT_EQ(b.histories(), 1);
  EXPECT_EQ(first->historyState, "ready");
  EXPECT_EQ(first->history.size(), 3u);
  // The roster row of that player carries the committed history.
  EXPECT_EQ(b.row().historyState, "ready");
  EXPECT_EQ(b.row().history.size(), 3u);

  // Four minutes on the history is still fresh: answered without a read.
  b.clock->Advance(minutes(4));
  Result<core::Participant> again = b.engine.LookupPlayer(b.ctx, kAlice);
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again->cached);
  EXPECT_FALSE(again->stale);
  EXPECT_EQ(b.histories(), 1);

  // Forced reads read even a history fetched a moment ago.
  b.source->SetHistory(kAlice, Games({4, 3, 2, 1}, b.clock->Now()));
  Result<core::Participant> forced = b.engine.RefreshHistory(b.ctx, kAlice, kConnection);
  ASSERT_TRUE(forced.ok()) << forced.error().Text();
  EXPECT_EQ(b.histories(), 2);
  EXPECT_EQ(forced->history.size(), 4u);
  ASSERT_TRUE(b.engine.RefreshPlayer(b.ctx, kAlice).ok());
  EXPECT_EQ(b.histories(), 3);

  // At five minutes the answer is the stale player at once, refreshed in the background; the
  // refreshed player streams out as an update.
  b.clock->Advance(minutes(5));
  b.source->SetHistory(kAlice, Games({5, 4, 3, 2, 1}, b.clock->Now()));
  Result<core::Participant> old = b.engine.LookupPlayer(b.ctx, kAlice);
  ASSERT_TRUE(old.ok());
  EXPECT_TRUE(old->stale);
  EXPECT_EQ(old->history.size(), 4u);
  ASSERT_TRUE(Eventually([&] { return b.engine.PlayerUpdates().Size() == 1; }));
  std::optional<core::Participant> update = b.engine.PlayerUpdates().TryPop();
  EXPECT_EQ(update->history.size(), 5u);
  EXPECT_FALSE(update->stale);
  EXPECT_EQ(b.histories(), 4);
  EXPECT_TRUE(Eventually([&] { return b.core().historyRecovery.Running() == 0; }));
  EXPECT_EQ(b.row().history.size(), 5u);
}

TEST(ManualQueryTest, FailedReadsKeepWhatWasHeld) {
  Bench b;
  // No history yet: the failure is committed on the player, not returned.
  b.source->SetHistory(kAlice, ae::New(ae::kRateLimited));
  Result<core::Participant> failed = b.engine.LookupPlayer(b.ctx, kAlice);
  ASSERT_TRUE(failed.ok()) << failed.error().Text();
  EXPECT_EQ(failed->historyState, "failed");
  EXPECT_EQ(failed->error, std::string(kIdentityConfirmed) + ae::Message(ae::kRateLimited));
  EXPECT_EQ(b.row().historyState, "failed");

  b.source->SetHistory(kAlice, Games({2, 1}, b.clock->Now()));
  ASSERT_TRUE(b.engine.RefreshHistory(b.ctx, kAlice, kConnection).ok());
  EXPECT_EQ(b.row().historyState, "ready");

  // With a history held, a failed forced read is only an error; nothing held changes.
  b.source->SetHistory(kAlice, ae::New(ae::kServiceBusy));
  Result<core::Participant> refused = b.engine.RefreshHistory(b.ctx, kAlice, kConnection);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(ae::CodeOf(refused.error()), "ServiceBusy");
  EXPECT_EQ(b.row().historyState, "ready");
  EXPECT_EQ(b.row().history.size(), 2u);
  EXPECT_TRUE(b.row().error.empty());

  // The reload of history and profile reports the failure on the player and its row, and
  // still reads the profile.
  b.source->SetProfile(UsableProfile(30));
  Result<core::Participant> data = b.engine.RefreshData(b.ctx, kAlice, kConnection);
  ASSERT_TRUE(data.ok()) << data.error().Text();
  EXPECT_EQ(data->error, std::string(kRefreshKeptHistory));
  EXPECT_EQ(data->history.size(), 2u);
  ASSERT_TRUE(data->profile);
  EXPECT_EQ(data->profile->level, 30);
  EXPECT_EQ(b.row().error, std::string(kRefreshKeptHistory));
  EXPECT_EQ(b.row().profile, data->profile);
}

TEST(ManualQueryTest, ReadsAsAUserRequestAndHoldsNoEngineLockWhileWaiting) {
  Bench b;
  b.source->SetHistory(kAlice, Games({1}, b.clock->Now()));
  // An automatic read holds the request slot.
  Result<Admission> automatic = b.core().scheduler.AcquireAutomatic(b.ctx);
  ASSERT_TRUE(automatic.ok());
  auto refresh = std::async(std::launch::async,
                            [&] { return b.engine.RefreshHistory(b.ctx, kAlice, kConnection); });
  // The user request interrupts the automatic one at once and waits for the slot...
  ASSERT_TRUE(Eventually([&] { return automatic->ctx.Done(); }));
  EXPECT_TRUE(Is(automatic->ctx.Err(), ErrorKind::kCanceled));
  ASSERT_TRUE(Eventually([&] { return b.core().scheduler.Waiting() == 1; }));
  // ... with the engine's lock free, and the query gate held against other user requests.
  {
    std::unique_lock lk(b.core().mu, std::try_to_lock);
    EXPECT_TRUE(lk.owns_lock());
  }
  EXPECT_EQ(b.engine.Snapshot().participants.size(), 1u);
  auto [busy, busyErr] = b.engine.LoadProfile(b.ctx, kAlice, kConnection);
  EXPECT_EQ(ae::CodeOf(busyErr), "QueryBusy");
  EXPECT_EQ(b.histories(), 0);

  automatic->release();
  Result<core::Participant> done = refresh.get();
  ASSERT_TRUE(done.ok()) << done.error().Text();
  EXPECT_EQ(b.histories(), 1);
  EXPECT_EQ(b.engine.WaitForQueryIdle(b.ctx).ok(), true);
}

TEST(ManualQueryTest, ARefreshJoiningABackgroundRefreshQueuedBehindAnotherReadIsAnswered) {
  Bench b;
  {
    std::unique_lock lk(b.core().mu);
    core::ApplyHistory(b.core().snapshot.participants[0],
                       Games({2, 1}, b.clock->Now() - minutes(10)), b.clock->Now());
  }
  b.source->SetHistory(kAlice, Games({3, 2, 1}, b.clock->Now()));
  // Another automatic read holds the slot, and the stale player's background refresh queues
  // behind it.
  Result<Admission> automatic = b.core().scheduler.AcquireAutomatic(b.ctx);
  ASSERT_TRUE(automatic.ok());
  Result<core::Participant> stale = b.engine.LookupPlayer(b.ctx, kAlice);
  ASSERT_TRUE(stale.ok());
  EXPECT_TRUE(stale->stale);
  ASSERT_TRUE(Eventually([&] { return b.core().scheduler.Waiting() == 1; }));

  auto refresh =
      std::async(std::launch::async, [&] { return b.engine.RefreshPlayer(b.ctx, kAlice); });
  ASSERT_TRUE(Eventually([&] { return automatic->ctx.Done(); }));
  automatic->release();
  // The queued refresh runs at once for the user who joined it.
  const bool read = Eventually([&] { return b.histories() == 1; });
  EXPECT_TRUE(read) << "the joined refresh never took the slot";
  if (!read) b.clock->Advance(kQueryTimeout);  // the query's deadline ends the wait
  Result<core::Participant> done = refresh.get();
  ASSERT_TRUE(done.ok()) << done.error().Text();
  EXPECT_EQ(done->history.size(), 3u);
  EXPECT_EQ(b.histories(), 1);
  EXPECT_TRUE(Eventually([&] { return b.core().historyRecovery.Running() == 0; }));
  EXPECT_EQ(b.row().history.size(), 3u);
}

// A background refresh whose read was out when a lobby or idle-stage event moved the phase
// epoch on commits nothing: no update streams out and the row keeps what it showed.
TEST(StaleCommitTest, ABackgroundRefreshOvertakenByAPhaseEventChangesNothing) {
  Bench b;
  {
    std::unique_lock lk(b.core().mu);
    core::ApplyHistory(b.core().snapshot.participants[0],
                       Games({2, 1}, b.clock->Now() - minutes(10)), b.clock->Now());
  }
  b.source->SetHistory(kAlice, Games({3, 2, 1}, b.clock->Now()));
  b.source->GateHistory();
  Result<core::Participant> stale = b.engine.LookupPlayer(b.ctx, kAlice);
  ASSERT_TRUE(stale.ok());
  ASSERT_TRUE(stale->stale);
  ASSERT_TRUE(Eventually([&] { return b.source->historyHeld.load(); }));
  {
    std::unique_lock lk(b.core().mu);
    ++b.core().phaseEpoch;
  }
  b.source->OpenHistory();
  ASSERT_TRUE(Eventually([&] { return b.core().historyRecovery.Running() == 0; }));
  EXPECT_EQ(b.histories(), 1);
  EXPECT_EQ(b.engine.PlayerUpdates().Size(), 0u);
  EXPECT_EQ(b.row().history.size(), 2u);
  EXPECT_TRUE(b.row().error.empty());
}

// The lobby's preparation is reading a player when a rebuild for champ select resets the
// preparation: that read ends cancelled, and its failure is not written onto the new
// snapshot's row of the same player.
TEST(StaleCommitTest, APreparationReadCancelledByARebuildDoesNotFailTheNewRow) {
  Bench b;
  const size_t idle = b.core().tasks.Active();
  b.source->SetPhase(std::string("Lobby"));
  b.source->holdHistory = true;
  {
    std::unique_lock lk(b.core().mu);
    b.core().snapshot.stage = "party";
    b.core().snapshot.phase = "Lobby";
    b.core().snapshot.gameId = 1;
    b.core().startPreparationLocked();
  }
  ASSERT_TRUE(Eventually([&] { return b.source->historyHeld.load(); }));
  ASSERT_EQ(b.row().historyState, core::kHistoryLoading);

  // Champ select of another game: the same player, whose history is already at hand, so the
  // new preparation has no read of its own to make for that row.
  b.source->SetPhase(std::string("ChampSelect"));
  {
    std::unique_lock lk(b.core().mu);
    core::Participant alice = Row(kAlice, "Alice#CN1");
    core::ApplyHistory(alice, Games({1}, b.clock->Now()), b.clock->Now());
    b.core().replaceLocked("preparing", "ChampSelect", 2, {alice}, "");
  }
  // Both preparations have ended (so the cancelled read's step has run), or the row changed.
  ASSERT_TRUE(Eventually([&] {
    return b.core().tasks.Active() == idle || b.row().historyState != core::kHistoryReady;
  }));
  EXPECT_EQ(b.row().historyState, core::kHistoryReady);
  EXPECT_EQ(b.row().history.size(), 1u);
  EXPECT_TRUE(b.row().error.empty()) << b.row().error;
}

TEST(ManualQueryTest, RefreshingVariantsReadTheProfileToo) {
  Bench b;
  b.source->SetHistory(kAlice, Games({1}, b.clock->Now()));
  b.source->SetProfile(UsableProfile(40));
  Result<core::Participant> refreshed = b.engine.RefreshPlayer(b.ctx, kAlice);
  ASSERT_TRUE(refreshed.ok()) << refreshed.error().Text();
  EXPECT_EQ(b.source->profileReads, 1);
  ASSERT_TRUE(refreshed->profile);
  EXPECT_EQ(refreshed->profile->level, 40);
  EXPECT_EQ(refreshed->privacyState, "public");
  EXPECT_EQ(b.row().profile, refreshed->profile);
  // The read started the player's cooldown: an optional read right after makes none.
  (void)b.engine.EnsureProfile(b.ctx, kAlice, kConnection);
  EXPECT_EQ(b.source->profileReads, 1);
  // The plain look-up reads no profile.
  ASSERT_TRUE(b.engine.RefreshHistory(b.ctx, kAlice, kConnection).ok());
  EXPECT_EQ(b.source->profileReads, 1);
}

TEST(ManualQueryTest, AFailedBackgroundRefreshKeepsTheShownHistory) {
  Bench b;
  {
    std::unique_lock lk(b.core().mu);
    core::Participant& alice = b.core().snapshot.participants[0];
    core::ApplyHistory(alice, Games({2, 1}, b.clock->Now() - minutes(10)), b.clock->Now());
  }
  b.source->SetHistory(kAlice, ae::New(ae::kRateLimited));
  Result<core::Participant> stale = b.engine.LookupPlayer(b.ctx, kAlice);
  ASSERT_TRUE(stale.ok());
  EXPECT_TRUE(stale->stale);
  ASSERT_TRUE(Eventually([&] { return b.engine.PlayerUpdates().Size() == 1; }));
  core::Participant update = *b.engine.PlayerUpdates().TryPop();
  EXPECT_EQ(update.history.size(), 2u);
  EXPECT_EQ(update.historyState, "ready");
  EXPECT_EQ(update.error, ae::Message(ae::kRateLimited));
  ASSERT_TRUE(Eventually([&] { return b.row().error == ae::Message(ae::kRateLimited); }));
  EXPECT_EQ(b.row().history.size(), 2u);
  EXPECT_TRUE(Eventually([&] { return b.core().historyRecovery.Running() == 0; }));
}

TEST(ManualQueryTest, AResultOfAnEarlierConnectionIsNeitherStoredNorShown) {
  Bench b;
  b.source->holdHistory = true;
  auto refresh = std::async(std::launch::async,
                            [&] { return b.engine.RefreshHistory(b.ctx, kAlice, kConnection); });
  ASSERT_TRUE(Eventually([&] { return b.source->historyHeld.load(); }));
  {
    std::unique_lock lk(b.core().mu);
    b.core().invalidateConnectionLocked();
  }
  // The read ends with the query's deadline.
  ASSERT_TRUE(b.clock->WaitForTimerBy(b.clock->Monotonic() + kQueryTimeout));
  b.clock->Advance(kQueryTimeout);
  Result<core::Participant> late = refresh.get();
  ASSERT_TRUE(late.ok()) << late.error().Text();
  EXPECT_TRUE(late->stale);
  EXPECT_EQ(late->historyState, "failed");
  EXPECT_EQ(b.row().historyState, "pending");
  EXPECT_FALSE(b.core().players.Player(kAlice).has_value());

  // A commit whose validity test fails stores nothing.
  core::Participant p = Row(kAlice, "Alice#CN1");
  uint64_t version, generation;
  {
    std::shared_lock lk(b.core().mu);
    version = b.core().clientVersion;
    generation = b.core().snapshot.generation;
  }
  p.connectionId = version;
  Result<core::Participant> refused =
      b.core().commitManualQuery(generation, version, p, [] { return false; });
  EXPECT_TRUE(Is(refused.error(), ErrorKind::kCanceled));
  EXPECT_FALSE(b.core().players.Player(kAlice).has_value());
}

TEST(ManualQueryTest, ALookupAnsweredFromTheRosterAndOneThatIsNotKnown) {
  Bench b({Row(kAlice, "Alice#CN1"), Row("0", "身份暂不可用")});
  {
    std::unique_lock lk(b.core().mu);
    core::Participant& alice = b.core().snapshot.participants[0];
    core::ApplyHistory(alice, Games({1}, b.clock->Now() - minutes(2)), b.clock->Now());
  }
  Result<core::Participant> byName = b.engine.Lookup(b.ctx, "alice#cn1");
  ASSERT_TRUE(byName.ok()) << byName.error().Text();
  EXPECT_EQ(byName->puuid, kAlice);
  EXPECT_TRUE(byName->cached);
  EXPECT_FALSE(byName->stale);
  EXPECT_EQ(b.histories(), 0);
  EXPECT_EQ(b.source->Calls("FindByRiotID"), 0);

  Result<core::Participant> unknown = b.engine.Lookup(b.ctx, "Bob#CN2");
  EXPECT_EQ(ae::CodeOf(unknown.error()), "PlayerNotFound");
  EXPECT_EQ(ae::CodeOf(b.engine.Lookup(b.ctx, "no tag").error()), "InvalidRiotID");
  EXPECT_EQ(ae::CodeOf(b.engine.LookupPlayer(b.ctx, "0").error()), "PlayerIdentityUnavailable");
}

TEST(BrowseTest, OnlyPlayersOfTheCurrentConnectionAreBrowsed) {
  Bench b({Row(kAlice, "Alice#CN1"), Row("0", "身份暂不可用")});
  b.source->SetProfile(UsableProfile(12));
  struct Case {
    const char* name;
    std::string key;
    uint64_t connection;
    const char* code;
  } cases[] = {
      {"earlier connection", kAlice, kConnection - 1, "StaleData"},
      {"unusable PUUID", "0", kConnection, "StaleData"},
      {"unknown key", "nobody", kConnection, "StaleData"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ae::CodeOf(b.engine.LoadProfile(b.ctx, c.key, c.connection).second), c.code)
        << c.name;
    EXPECT_EQ(ae::CodeOf(b.engine.RefreshHistory(b.ctx, c.key, c.connection).error()), c.code)
        << c.name;
    EXPECT_EQ(ae::CodeOf(b.engine.RetryHistory(b.ctx, c.key, c.connection).second), c.code)
        << c.name;
  }
  EXPECT_EQ(b.source->profileReads, 0);

  // A player in the player cache is browsed from there, with what was read since.
  {
    std::unique_lock lk(b.core().mu);
    core::Participant cached = Row(kAlice, "Alice#CN1");
    cached.error = "from the cache";
    b.core().players.Remember(cached);
  }
  Result<Browsed> browsed = b.core().browsePlayer(kAlice, kConnection);
  ASSERT_TRUE(browsed.ok());
  EXPECT_EQ(browsed->player.error, "from the cache");

  {
    std::unique_lock lk(b.core().mu);
    b.core().client.reset();
  }
  EXPECT_EQ(ae::CodeOf(b.engine.EnsureProfile(b.ctx, kAlice, kConnection).second),
            "ClientNotRunning");
}

TEST(BrowseTest, ProfileReadsCooldownsAndMerging) {
  Bench b;
  b.source->SetProfile(UsableProfile(12));
  auto [loaded, err] = b.engine.EnsureProfile(b.ctx, kAlice, kConnection);
  ASSERT_FALSE(err) << err.Text();
  ASSERT_TRUE(loaded.profile);
  EXPECT_EQ(loaded.profile->level, 12);
  EXPECT_EQ(b.row().profile, loaded.profile);
  EXPECT_EQ(b.row().privacyState, "public");
  EXPECT_EQ(b.source->profileReads, 1);

  // Within 30 s of a started read the optional read is skipped; the forced one is not.
  b.clock->Advance(seconds(29));
  auto [skipped, skipErr] = b.engine.EnsureProfile(b.ctx, kAlice, kConnection);
  EXPECT_FALSE(skipErr);
  EXPECT_EQ(b.source->profileReads, 1);
  b.source->SetProfile(NothingRead());
  auto [forced, forcedErr] = b.engine.LoadProfile(b.ctx, kAlice, kConnection);
  ASSERT_FALSE(forcedErr) << forcedErr.Text();
  EXPECT_EQ(b.source->profileReads, 2);
  // A read that delivered nothing keeps what was known, marked retained.
  EXPECT_EQ(forced.profile->level, 12);
  EXPECT_EQ(forced.profile->fields.at("level").state, "retained");
  EXPECT_EQ(forced.profile->privacyState, "public");
  // The forced read restarted the cooldown.
  b.clock->Advance(seconds(29));
  (void)b.engine.EnsureProfile(b.ctx, kAlice, kConnection);
  EXPECT_EQ(b.source->profileReads, 2);

  // Standings alone are stored as the rank field only.
  core::Profile standings;
  standings.privacyState = "unknown";
  standings.rankState = "ready";
  core::Rank solo;
  solo.queue = "RANKED_SOLO_5x5";
  standings.ranks.push_back(solo);
  b.source->SetRanks(standings);
  auto [ranked, rankErr] = b.engine.LoadRanks(b.ctx, kAlice, kConnection);
  ASSERT_FALSE(rankErr) << rankErr.Text();
  EXPECT_EQ(b.source->rankReads, 1);
  ASSERT_EQ(ranked.profile->ranks.size(), 1u);
  EXPECT_EQ(ranked.profile->level, 12);
  EXPECT_EQ(ranked.profile->privacyState, "public");
}

TEST(BrowseTest, ProfileFailures) {
  Bench b({Row(kAlice, "Alice#CN1"), Row("puuid-bob", "Bob#CN2")});
  {
    std::unique_lock lk(b.core().mu);
    b.core().snapshot.participants[1].identityState = "unavailable";
  }
  // An optional read that delivered nothing for a player who had nothing.
  b.source->SetProfile(NothingRead());
  EXPECT_EQ(ae::CodeOf(b.engine.EnsureProfile(b.ctx, kAlice, kConnection).second),
            "DataUnavailable");
  EXPECT_EQ(ae::CodeOf(b.engine.LoadRanks(b.ctx, "puuid-bob", kConnection).second),
            "PlayerIdentityUnavailable");
  EXPECT_EQ(b.source->rankReads, 0);

  // An optional read that a user request cancels returns the player unchanged with the
  // cancellation; nothing is stored.
  b.clock->Advance(seconds(31));
  b.source->holdProfile = true;
  auto ensure = std::async(std::launch::async,
                           [&] { return b.engine.EnsureProfile(b.ctx, kAlice, kConnection); });
  ASSERT_TRUE(Eventually([&] { return b.source->profileHeld.load(); }));
  {
    Result<Release> user = b.core().scheduler.AcquireRequest(b.ctx, true, std::nullopt);
    ASSERT_TRUE(user.ok());
    auto [unchanged, cancelled] = ensure.get();
    EXPECT_TRUE(Is(cancelled, ErrorKind::kCanceled)) << cancelled.Text();
    EXPECT_EQ(unchanged.puuid, kAlice);
    EXPECT_FALSE(unchanged.profile);
  }
  EXPECT_FALSE(b.row().profile);

  // A source without profile reads.
  Bench plain;
  {
    std::unique_lock lk(plain.core().mu);
    plain.core().client = std::make_shared<source::FakeSource>();
  }
  EXPECT_EQ(ae::CodeOf(plain.engine.LoadProfile(plain.ctx, kAlice, kConnection).second),
            "Unsupported");
}

// A player whose last history read the regional service refused.
core::Participant Refused(WallTime now, std::string code, std::optional<WallTime> retryAt) {
  core::Participant p = Row(kAlice, "Alice#CN1");
  core::ApplyHistory(p, Games({1}, now), now);
  p.historyMeta.service = core::HistoryServiceState{std::move(code), retryAt};
  return p;
}

TEST(RetryHistoryTest, WhatIsRetriedAndWhatIsNot) {
  struct Case {
    const char* name;
    std::string stage;
    std::string code;  // "" for a player without a service state
    std::optional<Duration> retryIn;
    const char* error;  // "" for none
    int reads;
  } cases[] = {
      {"not idle", "preparing", "RateLimited", seconds(0), "RecoveryExhausted", 0},
      {"nothing to retry", "idle", "", std::nullopt, "", 0},
      {"not retryable", "idle", "AccessDenied", seconds(0), "RecoveryExhausted", 0},
      {"no retry time", "idle", "RateLimited", std::nullopt, "RecoveryExhausted", 0},
      {"retry time ahead", "idle", "RateLimited", seconds(10), "", 0},
      {"due", "idle", "RateLimited", seconds(0), "", 1},
  };
  for (const Case& c : cases) {
    Bench b;
    const WallTime now = b.clock->Now();
    core::Participant p =
        Refused(now, c.code, c.retryIn ? std::optional(now + *c.retryIn) : std::nullopt);
    if (c.code.empty()) p.historyMeta.service.reset();
    {
      std::unique_lock lk(b.core().mu);
      b.core().snapshot.stage = c.stage;
      b.core().players.Remember(p);
    }
    b.source->SetHistory(kAlice, Games({2, 1}, now));
    auto [player, err] = b.engine.RetryHistory(b.ctx, kAlice, kConnection);
    EXPECT_EQ(ae::CodeOf(err), c.error) << c.name;
    EXPECT_EQ(player.puuid, kAlice) << c.name;
    EXPECT_EQ(b.histories(), c.reads) << c.name;
    if (c.reads == 1) {
      EXPECT_EQ(player.history.size(), 2u);
      EXPECT_FALSE(player.historyMeta.service.has_value());
      // A clean history gives the budget back.
      EXPECT_EQ(b.core().historyRecovery.Attempts(kAlice), 0);
    }
  }
}

TEST(RetryHistoryTest, TimedOutAttemptsUseTheBudgetCancelledOnesDoNot) {
  Bench b;
  {
    std::unique_lock lk(b.core().mu);
    b.core().players.Remember(Refused(b.clock->Now(), "ServiceBusy", b.clock->Now()));
  }
  b.source->holdHistory = true;
  auto retry = [&] {
    return std::async(std::launch::async,
                      [&] { return b.engine.RetryHistory(b.ctx, kAlice, kConnection); });
  };
  // Cancelled by the engine's stop: given back.
  auto stopped = retry();
  ASSERT_TRUE(Eventually([&] { return b.source->historyHeld.load(); }));
  // A second retry of the same player while one runs.
  EXPECT_EQ(ae::CodeOf(b.engine.RetryHistory(b.ctx, kAlice, kConnection).second), "QueryBusy");
  b.core().historyRecovery.Stop();
  EXPECT_TRUE(Is(stopped.get().second, ErrorKind::kCanceled));
  EXPECT_EQ(b.core().historyRecovery.Attempts(kAlice), 0);

  // Two that run out of time exhaust the player.
  for (int i = 0; i < kRetryAttempts; ++i) {
    auto timed = retry();
    ASSERT_TRUE(Eventually([&] { return b.source->historyHeld.load(); }));
    ASSERT_TRUE(b.clock->WaitForTimerBy(b.clock->Monotonic() + kRetryTimeout));
    b.clock->Advance(kRetryTimeout);
    EXPECT_TRUE(Is(timed.get().second, ErrorKind::kDeadlineExceeded));
    ASSERT_TRUE(Eventually([&] { return !b.source->historyHeld.load(); }));
  }
  EXPECT_EQ(b.core().historyRecovery.Attempts(kAlice), kRetryAttempts);
  EXPECT_EQ(ae::CodeOf(b.engine.RetryHistory(b.ctx, kAlice, kConnection).second),
            "RecoveryExhausted");
}

TEST(HistoryRecoveryTest, RetryBudgetsAndBackgroundLimits) {
  auto clock = FakeClock::Create();
  const Context ctx = Context::Background(clock);
  HistoryRecovery r;
  const MonoTime t0 = clock->Monotonic();
  Result<HistoryRecovery::Attempt> first = r.BeginRetry(ctx, "a", t0);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(*first->ctx.Deadline(), t0 + kRetryTimeout);
  r.FinishRetry(*first, false);
  // 58 s after the first retry the deadline is the end of the 60 s window.
  Result<HistoryRecovery::Attempt> late = r.BeginRetry(ctx, "a", t0 + seconds(58));
  ASSERT_TRUE(late.ok());
  EXPECT_EQ(*late->ctx.Deadline(), t0 + kRetryWindow);
  r.FinishRetry(*late, true);  // refunded
  r.FinishRetry(*late, true);  // a second finish changes nothing
  EXPECT_EQ(r.Attempts("a"), 1);
  EXPECT_EQ(ae::CodeOf(r.BeginRetry(ctx, "a", t0 + seconds(60)).error()), "RecoveryExhausted");
  r.Forget("a");
  EXPECT_TRUE(r.BeginRetry(ctx, "a", t0 + seconds(61)).ok());

  // 64 players carry a budget at most.
  HistoryRecovery full;
  for (int i = 0; i < static_cast<int>(kRetryBudgets); ++i) {
    Result<HistoryRecovery::Attempt> a = full.BeginRetry(ctx, "p" + std::to_string(i), t0);
    ASSERT_TRUE(a.ok());
    full.FinishRetry(*a, false);
  }
  EXPECT_EQ(ae::CodeOf(full.BeginRetry(ctx, "p64", t0).error()), "RecoveryExhausted");
  full.Reset();
  EXPECT_TRUE(full.BeginRetry(ctx, "p64", t0).ok());

  // One background refresh per PUUID, 64 at once, each with 12 s.
  std::vector<HistoryRecovery::Background> running;
  for (int i = 0; i < static_cast<int>(kBackgroundRefreshes); ++i) {
    auto bg = r.BeginBackground(ctx, "u" + std::to_string(i));
    ASSERT_TRUE(bg.has_value());
    running.push_back(*bg);
  }
  EXPECT_EQ(*running[0].ctx.Deadline(), clock->Monotonic() + kBackgroundTimeout);
  EXPECT_FALSE(r.BeginBackground(ctx, "u64").has_value());
  r.FinishBackground("u0", running[0].handle);
  EXPECT_TRUE(running[0].ctx.Done());
  EXPECT_FALSE(r.BeginBackground(ctx, "u1").has_value());
  EXPECT_TRUE(r.BeginBackground(ctx, "u64").has_value());
  r.Stop();
  EXPECT_TRUE(running[1].ctx.Done());
  EXPECT_EQ(r.Running(), kBackgroundRefreshes);  // registered until they finish

  // The update queue keeps the newest 64.
  for (int i = 0; i < 65; ++i) {
    core::Participant p;
    p.puuid = "u" + std::to_string(i);
    r.Publish(p);
  }
  EXPECT_EQ(r.Updates().Size(), kPlayerUpdates);
  EXPECT_EQ(r.Updates().TryPop()->puuid, "u1");
}

}  // namespace
}  // namespace mq::engine
