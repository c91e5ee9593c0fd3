// One poll in champ select, called directly (no run loop) against a scripted source on the
// fake clock: what the poll's commit publishes when the account changed, and when a
// champ-select refresh overtook its read.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "engine/engine.h"
#include "engine/engine_internal.h"
#include "engine/stages.h"
#include "engine/test_support.h"
#include "source/fake_source.h"

namespace mq::engine {
namespace {

core::Participant Row(const std::string& puuid) {
  core::Participant p = core::NewParticipant();
  p.key = p.puuid = puuid;
  p.team = "ally";
  p.identityState = "known";
  return p;
}

std::vector<core::Participant> Rows(std::initializer_list<const char*> puuids) {
  std::vector<core::Participant> rows;
  for (const char* p : puuids) rows.push_back(Row(p));
  return rows;
}

// A client in champ select. One selection read (by its number, from 0) can be held until the
// test lets it go; each read answers the next scripted roster in the order the reads began
// (the last one once the script is used up).
class SelectionSource : public source::FakeSource,
                        public source::AccountSource,
                        public source::IdentityResetter,
                        public source::SessionRosterSource {
 public:
  SelectionSource() { SetPhase(std::string("ChampSelect")); }
  Result<std::string> AccountIdentity(const Context&) override {
    std::lock_guard lk(mu_);
    return account_;
  }
  void ResetIdentity() override { ++resets; }
  Result<source::SessionRoster> ReadGame(const Context&) override {
    return source::SessionRoster{};
  }
  Result<source::SessionRoster> ReadLobby(const Context&) override {
    return source::SessionRoster{};
  }
  Result<source::SessionRoster> ReadSelection(const Context&,
                                              const source::SessionMetadata&) override {
    size_t mine;
    {
      std::lock_guard lk(mu_);
      mine = std::min(next_++, script_.size() - 1);
    }
    if (reads++ == holdRead) {
      held = true;
      letGo_.wait();
    }
    std::lock_guard lk(mu_);
    source::SessionRoster r;
    r.participants = script_.at(mine);
    r.session.SelectionKey = "selection";
    r.session.QueueID = 420;
    return r;
  }

  void SetAccount(std::string a) {
    std::lock_guard lk(mu_);
    account_ = std::move(a);
  }
  void Script(std::vector<std::vector<core::Participant>> rosters) {
    std::lock_guard lk(mu_);
    script_ = std::move(rosters);
  }
  void LetGo() { release_.set_value(); }

  std::atomic<int> reads{0}, resets{0};
  std::atomic<int> holdRead{-1};
  std::atomic<bool> held{false};

 private:
  std::promise<void> release_;
  std::shared_future<void> letGo_ = release_.get_future().share();
  std::mutex mu_;
  std::string account_;
  std::vector<std::vector<core::Participant>> script_;
  size_t next_ = 0;
};

constexpr uint64_t kConnection = 3;

// An engine already in champ select on connection 3 with account `self`, the scripted source
// as its client.
struct Rig {
  std::shared_ptr<FakeClock> clock = FakeClock::Create();
  std::shared_ptr<SelectionSource> source = std::make_shared<SelectionSource>();
  Engine engine{[]() -> Result<std::shared_ptr<source::Source>> { return nullptr; }, nullptr,
                EngineOptions{.clock = clock, .controllers = {}}};
  Context ctx = Context::Background(clock);

  Rig(const std::string& self, std::vector<core::Participant> rows) {
    EngineCore& c = core();
    std::unique_lock lk(c.mu);
    c.client = source;
    c.clientVersion = kConnection;
    c.accountIdentity = self;
    c.snapshot.connectionId = kConnection;
    c.snapshot.stage = std::string(kStagePreparing);
    c.snapshot.phase = "ChampSelect";
    c.snapshot.connected = true;
    c.snapshot.selfKey = self;
    c.snapshot.participants = RosterForConnection(std::move(rows), kConnection);
  }
  EngineCore& core() { return engine.core(); }
  core::Snapshot snapshot() { return engine.Snapshot(); }
};

std::vector<std::string> Keys(const core::Snapshot& s) {
  std::vector<std::string> keys;
  for (const core::Participant& p : s.participants) keys.push_back(p.key);
  return keys;
}

TEST(PollTest, AnAccountChangeSeenInChampSelectCommitsInThatPoll) {
  Rig r("puuid-old", Rows({"puuid-old", "puuid-mate"}));
  r.source->SetAccount("puuid-new");
  r.source->Script({Rows({"puuid-new", "puuid-friend"})});
  const uint64_t generation = r.snapshot().generation;

  r.core().poll(r.ctx);

  core::Snapshot s = r.snapshot();
  EXPECT_GT(s.generation, generation);
  EXPECT_EQ(s.connectionId, kConnection + 1);
  EXPECT_EQ(s.selfKey, "puuid-new");
  EXPECT_EQ(s.stage, "preparing");
  EXPECT_TRUE(s.connected);
  EXPECT_EQ(Keys(s), (std::vector<std::string>{"puuid-new", "puuid-friend"}));
  for (const core::Participant& p : s.participants) EXPECT_EQ(p.connectionId, kConnection + 1);
  EXPECT_EQ(r.source->resets, 1);
}

// A champ-select event came in while the poll's selection read was out, and its refresh found
// the roster the snapshot already shows: the refresh publishes nothing, and the poll's older
// read must not replace the refresh's rows either.
TEST(PollTest, ASelectionReadOvertakenByAChampSelectRefreshKeepsTheRefreshsRows) {
  const std::vector<core::Participant> current = Rows({"puuid-me", "puuid-new-mate"});
  Rig r("puuid-me", current);
  r.source->SetAccount("puuid-me");
  // Reads in order: a first poll, the second poll's (older) answer, the refresh's.
  r.source->Script({current, Rows({"puuid-me", "puuid-old-mate"}), current});
  r.core().poll(r.ctx);  // the session's selection is known from here on
  const uint64_t generation = r.snapshot().generation;

  r.source->holdRead = 1;
  std::thread poll([&] { r.core().poll(r.ctx); });
  ASSERT_TRUE(Eventually([&] { return r.source->held.load(); }));
  {
    std::unique_lock lk(r.core().mu);
    ++r.core().champEpoch;  // the event
  }
  r.core().refreshChampSelect(r.ctx);
  EXPECT_EQ(r.snapshot().generation, generation);  // nothing changed: nothing published

  r.source->LetGo();
  poll.join();
  core::Snapshot s = r.snapshot();
  EXPECT_EQ(Keys(s), (std::vector<std::string>{"puuid-me", "puuid-new-mate"}));
  EXPECT_EQ(s.generation, generation);
}

}  // namespace
}  // namespace mq::engine
