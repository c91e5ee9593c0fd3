/*
 * Drives the guide service with hand-built session snapshots on a fake clock, and checks the
 * states it publishes, the calls that reach the simulated guide source and the cache files it
 * leaves. Most tests take one path: observe a snapshot, wait until the load task has parked on its
 * debounce timer, move the clock past it, then wait for the status that ends the load. Observing
 * publishes the new selection at once, so a state read straight after it needs no waiting. The
 * simulated world belongs to the fixture, so a second service started in the same test finds the
 * cache files of the first. The last test swaps in a provider that ignores cancellation, to hold
 * the fetch slots occupied.
 */
#include "guides/service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "apperrors/apperrors.h"
#include "base/json_write.h"
#include "guides/cache.h"
#include "guides/champions.h"
#include "guides/service_test_support.h"

namespace mq::guides {
namespace {

namespace fs = std::filesystem;
using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::ServerRequest;
using testing::ServerResponse;
using Json = nlohmann::json;

constexpr int kAhri = 103;
constexpr int kYasuo = 157;
constexpr int kZed = 238;

// What one snapshot varies. The defaults describe a ranked selection that starts a load, so a test
// names only what differs; designated initializers must keep the order of these fields.
struct Pick {
  int champion = kAhri;
  std::string position = "mid";
  int queue = 420;
  // Only a chosen champion starts a load in these tests; "intent", a hover, leaves the service
  // idle.
  std::string state = "selected";
  std::vector<std::pair<std::string, int>> enemies{};  // position, champion
  std::string phase = "ChampSelect";
  // Part of the scope: connection 3, self key "me" and game 7 give "3:me:7", so another id here
  // makes a new scope.
  int64_t gameId = 7;
};

// Builds the snapshot for `p`: the user as the only ally, then one enemy per entry with the keys
// "enemy-0", "enemy-1" and so on, so that no two participants share a key.
core::Snapshot champSelect(const Pick& p) {
  core::Snapshot s;
  s.connectionId = 3;
  s.selfKey = "me";
  s.connected = true;
  s.phase = p.phase;
  s.stage = "preparing";
  s.queueId = p.queue;
  s.gameId = p.gameId;
  // The queries expected below carry the patch "15.24", the first two parts of this version.
  s.gameVersion = "15.24.734.12";
  core::Participant me;
  // Must equal selfKey above, which is how the user is told apart from the other participants.
  me.key = "me";
  me.team = "ally";
  me.championId = p.champion;
  me.championState = p.state;
  me.position = p.position;
  s.participants.push_back(me);
  int i = 0;
  for (const auto& [position, champion] : p.enemies) {
    core::Participant e;
    e.key = "enemy-" + std::to_string(i++);
    e.team = "enemy";
    e.position = position;
    e.championId = champion;
    s.participants.push_back(e);
  }
  return s;
}

// The query the service should derive from champSelect() for a ranked queue; the patch matches the
// game version set there, and opponent 0 means no lane opponent.
Query rankedQuery(int champion, std::string position, int opponent = 0) {
  return Query{"ranked", champion, std::move(position), opponent, "15.24"};
}

class ServiceTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test starts a service on a
  // world without its guide client.
  void SetUp() override { ASSERT_NE(w_.opgg, nullptr); }

  // Each call makes a separate service with empty memory; with `disk` false it has no cache folder
  // either, so nothing carries over from an earlier one.
  std::unique_ptr<Service> start(bool disk = true) {
    return std::make_unique<Service>(w_.Options(disk));
  }
  // Lets the load task's debounce pass once it has parked.
  void passDebounce() {
    // The wait has to come before the advance: a load task that parks after the clock has moved
    // would set its timer 800 ms beyond the new time, and nothing would wake it.
    ASSERT_TRUE(w_.clock->WaitForTimerAt(w_.clock->Monotonic() + kDebounce));
    w_.clock->Advance(kDebounce);
  }
  // Builds the path from the same key and name functions as the cache, so a test can plant a file
  // before the service starts or inspect the one it wrote.
  fs::path cacheFile(const Query& q) const {
    return w_.cacheDir.path() / "guide-cache" / CacheFileName(CacheKey(q));
  }

  // A fixture member outlives the locals of the test body, so the clock, provider and response
  // registry are still there while a service is destroyed and joins its tasks.
  GuideWorld w_;
};

// Counts reads while the selection keeps changing. Taking the first choice as 0 ms, the change at
// 400 ms restarts the debounce, so the one read starts at 1200 ms and asks for the last position
// only.
TEST_F(ServiceTest, ChampSelectSequenceLoadsOnlyWhatTheDebounceAllows) {
  std::unique_ptr<Service> svc = start();
  EXPECT_EQ(svc->Snapshot().status, kStatusIdle);
  EXPECT_EQ(svc->Snapshot().message, kMessageStarting);

  // Hovering a champion prepares nothing.
  svc->Observe(champSelect({.state = "intent"}));
  EXPECT_EQ(svc->Snapshot().status, kStatusIdle);
  EXPECT_EQ(svc->Snapshot().message, kMessageNoChampion);

  // Champion chosen, then the position changed before the debounce passed.
  svc->Observe(champSelect({}));
  State loading = svc->Snapshot();
  EXPECT_EQ(loading.status, kStatusLoading);
  EXPECT_EQ(loading.message, kMessageLoading);
  EXPECT_EQ(loading.query, rankedQuery(kAhri, "mid"));
  // The same selection again publishes nothing.
  svc->Observe(champSelect({}));
  // An equal revision shows that nothing was published, not merely that the new state looks the
  // same.
  EXPECT_EQ(svc->Snapshot().revision, loading.revision);
  ASSERT_TRUE(w_.clock->WaitForTimerAt(w_.clock->Monotonic() + kDebounce));
  // Half the debounce: the first load's timer at 800 ms has not fired when the position changes.
  w_.clock->Advance(milliseconds(400));
  svc->Observe(champSelect({.position = "top"}));
  // Waits for a timer at 400 + 800 = 1200 ms, which only the new load can have set. The advance
  // also passes 800 ms, but by then the first load has been replaced.
  passDebounce();
  State ready = WaitForStatus(*svc, kStatusReady);
  EXPECT_EQ(w_.ToolCalls(), 1u);
  ASSERT_NE(ready.base, nullptr);
  EXPECT_EQ(ready.base->query, rankedQuery(kAhri, "top"));
  // A guide that was just fetched carries the id of its response span; one read back from disk has
  // 0.
  EXPECT_NE(ready.base->responseId, 0u);
  EXPECT_TRUE(ready.message.empty());
  EXPECT_FALSE(ready.stale);
  EXPECT_FALSE(ready.versionMismatch);
  EXPECT_TRUE(ready.positionExplicit);
  EXPECT_EQ(ready.sourceUrl, SourceURL(rankedQuery(kAhri, "top"), w_.pages->Origin()));

  // Another champion, then another queue within the debounce: one read, for the last choice.
  svc->Observe(champSelect({.champion = kYasuo, .position = "top"}));
  ASSERT_TRUE(w_.clock->WaitForTimerAt(w_.clock->Monotonic() + kDebounce));
  // 500 ms is again short of the debounce, so the solo queue's read for the new champion never
  // starts.
  w_.clock->Advance(milliseconds(500));
  svc->Observe(champSelect({.champion = kYasuo, .position = "top", .queue = 440}));
  passDebounce();
  ready = WaitForState(
      *svc, [](const State& s) { return s.status == kStatusReady && s.query.mode == "flex"; },
      "flex ready");
  EXPECT_EQ(w_.ToolCalls(), 2u);
  const std::vector<Json> calls = w_.sim->ToolCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0]["arguments"]["champion"], "AHRI");
  EXPECT_EQ(calls[0]["arguments"]["position"], "top");
  EXPECT_EQ(calls[1]["arguments"]["champion"], ChampionName(kYasuo));
  EXPECT_EQ(calls[1]["arguments"]["game_mode"], "flex");
  EXPECT_EQ(ready.modeLabel, "灵活组排");
  // One span for each of the two fetches: a ranked guide has no partial publication to open
  // another.
  EXPECT_EQ(w_.responses.Counts().started, 2u);

  // Back to the first selection: it is in memory and fresh, so nothing is read.
  svc->Observe(champSelect({.position = "top"}));
  EXPECT_NE(svc->Snapshot().base, nullptr);
  // A load task runs even when the guide is in memory, and it finds the guide fresh only after its
  // debounce, so the timer must still be passed before the status becomes ready.
  passDebounce();
  WaitForState(
      *svc, [](const State& s) { return s.status == kStatusReady && s.query.mode == "ranked"; },
      "ranked again");
  EXPECT_EQ(w_.ToolCalls(), 2u);
}

// Checks what is derived from a snapshot alone. The clock never moves here: a case that ends in
// "loading" leaves its task in the debounce, and the destructor ends it.
TEST_F(ServiceTest, SelectionFollowsTheModePositionAndLaneOpponent) {
  struct Case {
    const char* name;
    Pick pick;
    std::string status;
    Query query;
    bool reference;
    bool explicitPosition;
  };
  // The query is filled in even where no load follows, as in the unsupported and idle cases. ARAM
  // ignores the session's "top" and uses "mid", which therefore does not count as an explicit
  // position.
  const std::vector<Case> cases = {
      {"one enemy in the lane is the opponent",
       {.enemies = {{"mid", kZed}, {"top", kYasuo}}},
       "loading",
       rankedQuery(kAhri, "mid", kZed),
       false,
       true},
      {"two enemies in the lane give none",
       {.enemies = {{"mid", kZed}, {"mid", kYasuo}}},
       "loading",
       rankedQuery(kAhri, "mid"),
       false,
       true},
      {"a reference queue has no opponent",
       {.queue = 430, .enemies = {{"mid", kZed}}},
       "loading",
       rankedQuery(kAhri, "mid"),
       true,
       true},
      {"ARAM is always mid",
       {.position = "top", .queue = 450},
       "loading",
       Query{"aram", kAhri, "mid", 0, "15.24"},
       false,
       false},
      {"a ranked game without a position asks for one",
       {.position = ""},
       "position",
       rankedQuery(kAhri, ""),
       false,
       false},
      {"a queue without a guide mode",
       {.queue = 1090},
       "unsupported",
       Query{"", kAhri, "mid", 0, "15.24"},
       false,
       true},
      {"an unknown champion",
       {.champion = 99999},
       "unsupported",
       rankedQuery(99999, "mid"),
       false,
       true},
      {"outside champ select and the game",
       {.phase = "Lobby"},
       "idle",
       rankedQuery(kAhri, "mid"),
       false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new service for each case, without disk, so that no choice or cached guide of an earlier
    // case can influence the result.
    std::unique_ptr<Service> svc = start(false);
    svc->Observe(champSelect(c.pick));
    const State s = svc->Snapshot();
    EXPECT_EQ(s.status, c.status);
    EXPECT_EQ(s.query, c.query);
    EXPECT_EQ(s.reference, c.reference);
    EXPECT_EQ(s.positionExplicit, c.explicitPosition);
    EXPECT_EQ(s.scope, "3:me:7");
  }
  // One service is enough for the messages, since none of these three selections starts a load and
  // each snapshot replaces the one before.
  std::unique_ptr<Service> svc = start(false);
  svc->Observe(champSelect({.position = ""}));
  EXPECT_EQ(svc->Snapshot().message, kMessagePosition);
  svc->Observe(champSelect({.queue = 1090}));
  EXPECT_EQ(svc->Snapshot().message, kMessageNoMode);
  svc->Observe(champSelect({.champion = 99999}));
  EXPECT_EQ(svc->Snapshot().message, kMessageUnknownChampion);
}

// The only enemy in the user's lane becomes the opponent without any choice by the user. A single
// debounce covers both reads, and their order is fixed: the base guide first, then the matchup.
TEST_F(ServiceTest, MatchupGuideIsLoadedAfterTheBaseGuide) {
  std::unique_ptr<Service> svc = start();
  svc->Observe(champSelect({.enemies = {{"mid", kZed}}}));
  passDebounce();
  State ready = WaitForStatus(*svc, kStatusReady);
  ASSERT_NE(ready.base, nullptr);
  ASSERT_NE(ready.matchup, nullptr);
  EXPECT_EQ(ready.base->query, rankedQuery(kAhri, "mid"));
  EXPECT_EQ(ready.matchup->query, rankedQuery(kAhri, "mid", kZed));
  const std::vector<Json> calls = w_.sim->ToolCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0]["name"], "lol_get_champion_analysis");
  EXPECT_EQ(calls[1]["name"], "lol_get_lane_matchup_guide");
  EXPECT_TRUE(fs::exists(cacheFile(rankedQuery(kAhri, "mid"))));
  EXPECT_TRUE(fs::exists(cacheFile(rankedQuery(kAhri, "mid", kZed))));
}

TEST_F(ServiceTest, UserChoicesAreCheckedAndClearedWithANewScope) {
  std::unique_ptr<Service> svc = start(false);
  // The session gives no position, so the service has to ask for one; the enemy at the top is what
  // makes the later choice of opponent valid.
  svc->Observe(champSelect({.position = "", .enemies = {{"top", kZed}}}));
  EXPECT_EQ(svc->Snapshot().status, kStatusPosition);

  auto [bad, badErr] = svc->Select("middle", 0, false);
  EXPECT_EQ(apperrors::CodeOf(badErr), apperrors::kInvalidPosition);
  // A refused choice publishes nothing: the state returned with the error is still the current
  // one.
  EXPECT_EQ(bad.revision, svc->Snapshot().revision);
  // This champion is not among the enemies of the snapshot, so the opponent is refused although
  // the position is valid.
  auto [stale, staleErr] = svc->Select("top", kYasuo, false);
  EXPECT_EQ(apperrors::CodeOf(staleErr), apperrors::kStaleData);

  auto [chosen, err] = svc->Select("top", kZed, false);
  EXPECT_FALSE(err);
  EXPECT_EQ(chosen.status, kStatusLoading);
  EXPECT_EQ(chosen.query, rankedQuery(kAhri, "top", kZed));
  EXPECT_TRUE(chosen.positionExplicit);

  // A new game id is a new scope: the user's choices are gone.
  svc->Observe(champSelect({.position = "", .enemies = {{"top", kZed}}, .gameId = 8}));
  // Had the choice of "top" survived, this snapshot would be loading; asking for the position
  // again shows that the choice was cleared.
  EXPECT_EQ(svc->Snapshot().status, kStatusPosition);
  EXPECT_EQ(svc->Snapshot().scope, "3:me:8");
}

// Counted from the failure, the first retry reaches its load at 20 + 0.8 = 20.8 s and is held off.
// The second arrives at 20.8 + 10 + 0.8 = 31.6 s and is sent, which also shows that a retry held
// off does not start the 30 s again.
TEST_F(ServiceTest, FailedFetchBacksOffForThirtySeconds) {
  // Atomic because the hook reads it while the test body changes it.
  std::atomic<bool> failing{true};
  w_.sim->SetHook(
      [&](const std::string& method, const ServerRequest&) -> std::optional<ServerResponse> {
        // Only the tool call fails; for other methods the hook returns nothing and leaves the
        // answer to the simulated service.
        if (method == "tools/call" && failing) return ServerResponse::Text(503, "busy");
        return std::nullopt;
      });
  std::unique_ptr<Service> svc = start();
  svc->Observe(champSelect({}));
  passDebounce();
  State failed = WaitForStatus(*svc, kStatusFailed);
  EXPECT_EQ(w_.ToolCalls(), 1u);
  EXPECT_EQ(failed.base, nullptr);
  EXPECT_FALSE(failed.message.empty());
  // The first failure shows its own reason; the back-off message is for a load that was not
  // allowed to fetch.
  EXPECT_NE(failed.message, kMessageBackoff);
  EXPECT_EQ(w_.responses.Counts().unobserved, 1u);  // the failed fetch's span was discarded

  // A retry within 30 s is not sent, even though the service now answers.
  failing = false;
  w_.clock->Advance(seconds(20));
  auto [retrying, err] = svc->Select("", 0, true);
  EXPECT_FALSE(err);
  EXPECT_EQ(retrying.status, kStatusLoading);
  passDebounce();
  // The retry went through "loading", so this failed state is a new one and not the state left by
  // the first load.
  failed = WaitForStatus(*svc, kStatusFailed);
  EXPECT_EQ(failed.message, kMessageBackoff);
  EXPECT_EQ(w_.ToolCalls(), 1u);

  // After the back-off the retry reads again.
  w_.clock->Advance(seconds(10));
  (void)svc->Select("", 0, true);
  passDebounce();
  State ready = WaitForStatus(*svc, kStatusReady);
  EXPECT_EQ(w_.ToolCalls(), 2u);
  ASSERT_NE(ready.base, nullptr);
}

TEST_F(ServiceTest, FetchThatNeverAnswersTimesOut) {
  w_.sim->SetHook(
      [&](const std::string& method, const ServerRequest&) -> std::optional<ServerResponse> {
        if (method == "tools/call") return ServerResponse::Silent();
        return std::nullopt;
      });
  std::unique_ptr<Service> svc = start(false);
  svc->Observe(champSelect({}));
  passDebounce();
  // Each request has its own 5 s limit inside the fetch's 8 s.
  for (int i = 0; i < 16 && svc->Snapshot().status == kStatusLoading; ++i) {
    // Moves 500 ms at a time, each step once a timer is set or 200 ms of real time have passed. At
    // most 16 steps make 8 s, the limit of the whole fetch, and the loop stops as soon as the load
    // has ended.
    w_.clock->WaitForTimerBy(w_.clock->Monotonic() + seconds(8), milliseconds(200));
    w_.clock->Advance(milliseconds(500));
  }
  State failed = WaitForStatus(*svc, kStatusFailed);
  EXPECT_EQ(failed.message, apperrors::Message("RequestTimeout"));
}

// The second service starts with empty memory, so a guide shown at once can only come from the
// file.
TEST_F(ServiceTest, RestartShowsTheCachedGuideWithoutARequest) {
  const Query q = rankedQuery(kAhri, "mid");
  {
    std::unique_ptr<Service> first = start();
    first->Observe(champSelect({}));
    passDebounce();
    WaitForStatus(*first, kStatusReady);
  }
  // Leaving the block destroyed the first service and joined its load, so its cache write is
  // finished before the file is examined.
  ASSERT_EQ(w_.ToolCalls(), 1u);
  ASSERT_TRUE(fs::exists(cacheFile(q)));
  EXPECT_EQ(fs::status(cacheFile(q)).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  const std::string body = ReadFileLimited(cacheFile(q), kMaxCacheFileBytes).value();
  // The id names a span of the running process, so it is not stored; the guide read back below has
  // 0.
  EXPECT_EQ(body.find("responseId"), std::string::npos);

  std::unique_ptr<Service> second = start();
  // One hour is well inside the 6 h after which a guide is read again, so the load ends ready
  // without a call.
  w_.clock->Advance(hours(1));
  second->Observe(champSelect({}));
  State shown = second->Snapshot();
  EXPECT_EQ(shown.status, kStatusLoading);
  ASSERT_NE(shown.base, nullptr);
  EXPECT_EQ(shown.base->query, q);
  EXPECT_EQ(shown.base->responseId, 0u);
  passDebounce();
  WaitForStatus(*second, kStatusReady);
  EXPECT_EQ(w_.ToolCalls(), 1u);
}

// Seven hours lies between the two age limits: past 6 h, so a new read is due, but far below 7
// days, so the file is still accepted and stays on show.
TEST_F(ServiceTest, OldCachedGuideStaysShownWhenItsRefreshFails) {
  const Query q = rankedQuery(kAhri, "mid");
  {
    std::unique_ptr<Service> first = start();
    first->Observe(champSelect({}));
    passDebounce();
    WaitForStatus(*first, kStatusReady);
  }
  w_.sim->SetHook(
      [&](const std::string& method, const ServerRequest&) -> std::optional<ServerResponse> {
        if (method == "tools/call") return ServerResponse::Text(503, "busy");
        return std::nullopt;
      });
  const auto before = fs::last_write_time(cacheFile(q));
  w_.clock->Advance(hours(7));
  std::unique_ptr<Service> svc = start();
  svc->Observe(champSelect({}));
  passDebounce();
  // A failed refresh ends as partial, not failed, because there is still a guide to show.
  State partial = WaitForStatus(*svc, kStatusPartial);
  // One call by the first service and the one that failed; the count belongs to the shared world,
  // not to a service.
  EXPECT_EQ(w_.ToolCalls(), 2u);
  ASSERT_NE(partial.base, nullptr);
  EXPECT_TRUE(partial.stale);
  EXPECT_FALSE(partial.message.empty());
  // The older guide is written again after the failure.
  EXPECT_GE(fs::last_write_time(cacheFile(q)), before);
  EXPECT_EQ(
      DecodeGuide(Json::parse(ReadFileLimited(cacheFile(q), kMaxCacheFileBytes).value()))->query,
      q);
}

// A guide file as the cache writes it, for `q` fetched at `at`.
Guide storedGuide(const Query& q, WallTime at, const std::string& origin) {
  // The address is built from `origin` because the service accepts a cached guide only if it links
  // to its own site; a test that wants a refused file changes one field afterwards.
  Guide g;
  g.query = q;
  g.version = "15.24";
  g.fetchedAt = at;
  g.sourceUrl = SourceURL(q, origin);
  g.builds = std::vector<BuildSection>{{"核心出装", {{{3157}, {"中娅沙漏"}, 10, 51.5}}}};
  g.runes = std::vector<int64_t>{8112};
  g.runeNames = std::vector<std::string>{"电刑"};
  g.skills = std::vector<std::string>{"Q", "W", "E"};
  g.tips = std::vector<Tip>{};
  return g;
}

// Fills up with trailing spaces, which JSON permits, so only the size of the file changes and not
// its meaning: "{}" padded to 5 becomes "{}" and three spaces. A body already longer than `size`
// is returned whole.
std::string padTo(const std::string& body, size_t size) {
  std::string out(std::max(size, body.size()), ' ');
  out.replace(0, body.size(), body);
  return out;
}

// Each case plants one file under the name the service looks for. `served` says whether it is
// shown at once, `fetched` whether the load reads the guide again; a guide older than 6 h but
// still accepted has both.
TEST_F(ServiceTest, DamagedCacheFileIsIgnoredAndReplaced) {
  const Query q = rankedQuery(kAhri, "mid");
  const std::string origin = w_.pages->Origin();
  auto dump = [](const Guide& g) { return json::Dump(ToJson(g)); };
  auto good = [&](WallTime at) { return dump(storedGuide(q, at, origin)); };
  struct Case {
    const char* name;
    // Takes the time as an argument because each case moves the shared clock; an age worked out
    // while the table is built would be wrong for the later cases.
    std::function<std::string(WallTime now)> body;
    bool served;
    bool fetched;
  };
  const std::vector<Case> cases = {
      {"not JSON", [](WallTime) { return std::string("\x01\x02 garbage"); }, false, true},
      {"cut short",
       [&](WallTime now) {
         const std::string g = good(now);
         return g.substr(0, g.size() / 2);
       },
       false, true},
      {"not an object", [](WallTime) { return std::string("[1,2,3]"); }, false, true},
      {"another patch under the same name",
       [&](WallTime now) {
         // The file name still belongs to patch 15.24, so the mismatch shows only in the query
         // stored inside.
         Guide g = storedGuide(q, now, origin);
         g.query.patch = "15.23";
         return dump(g);
       },
       false, true},
      {"a foreign source address",
       [&](WallTime now) {
         Guide g = storedGuide(q, now, origin);
         g.sourceUrl = "https://elsewhere.test/zh-cn/lol/champions/ahri/build/mid";
         return dump(g);
       },
       false, true},
      {"fetched 61 s in the future", [&](WallTime now) { return good(now + seconds(61)); }, false,
       true},
      {"older than 7 days", [&](WallTime now) { return good(now - hours(168) - seconds(1)); },
       false, true},
      {"one byte over 256 KiB",
       [&](WallTime now) { return padTo(good(now), kMaxCacheFileBytes + 1); }, false, true},
      {"exactly 256 KiB", [&](WallTime now) { return padTo(good(now), kMaxCacheFileBytes); }, true,
       false},
      // Served at once, and read again since it is older than 6 h.
      {"exactly 7 days old", [&](WallTime now) { return good(now - hours(168)); }, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(cacheFile(q).parent_path());
    {
      // Truncates, so nothing of the file left by the previous case remains behind a shorter body.
      std::ofstream out(cacheFile(q), std::ios::binary | std::ios::trunc);
      out << c.body(w_.clock->Now());
    }
    // Calls add up over the cases, so each case is measured against its own starting count.
    const size_t callsBefore = w_.ToolCalls();
    std::unique_ptr<Service> svc = start();
    svc->Observe(champSelect({}));
    // Read before the clock moves, so the file that is 168 h old is exactly at the limit when it
    // is judged.
    EXPECT_EQ(svc->Snapshot().base != nullptr, c.served);
    passDebounce();
    State ready = WaitForStatus(*svc, kStatusReady);
    // Joins the load task, so a cache write is complete before the file is read below.
    svc.reset();
    if (!c.fetched) {
      EXPECT_EQ(w_.ToolCalls(), callsBefore);
      continue;
    }
    EXPECT_EQ(w_.ToolCalls(), callsBefore + 1);
    Result<std::string> body = ReadFileLimited(cacheFile(q), kMaxCacheFileBytes);
    ASSERT_TRUE(body.ok());
    Result<Guide> replaced = DecodeGuide(Json::parse(*body));
    ASSERT_TRUE(replaced.ok());
    EXPECT_EQ(replaced->query, q);
    // The clock has stood still since the debounce passed, so a guide fetched now carries exactly
    // this time; the planted one would carry another.
    EXPECT_EQ(replaced->fetchedAt, w_.clock->Now());
    ASSERT_NE(ready.base, nullptr);
    EXPECT_NE(ready.base->responseId, 0u);
  }
  // The writes left nothing beside the cache files.
  for (const auto& entry : fs::directory_iterator(cacheFile(q).parent_path())) {
    EXPECT_EQ(entry.path().extension(), ".json") << entry.path();
  }
}

// The read is held open by a request that is never answered, so the switch happens in the middle
// of a fetch.
TEST_F(ServiceTest, SwitchingOffDuringALoadPublishesDisabledAndDropsTheLateResult) {
  std::atomic<bool> received{false};
  w_.sim->SetHook(
      [&](const std::string& method, const ServerRequest&) -> std::optional<ServerResponse> {
        if (method != "tools/call") return std::nullopt;
        received = true;
        return ServerResponse::Silent();
      });
  std::unique_ptr<Service> svc = start();
  svc->Observe(champSelect({}));
  passDebounce();
  // Polls in real time for up to 10 s. The fake clock stands still meanwhile, so the fetch cannot
  // time out before the service is switched off.
  for (int i = 0; i < 2000 && !received; ++i) std::this_thread::sleep_for(milliseconds(5));
  ASSERT_TRUE(received);
  State off = svc->SetEnabled(false);
  EXPECT_EQ(off.status, kStatusDisabled);
  EXPECT_EQ(off.message, kMessageDisabled);
  EXPECT_EQ(off.sourceUrl, SourceURL(rankedQuery(kAhri, "mid"), w_.pages->Origin()));
  EXPECT_EQ(svc->SetEnabled(false).revision, off.revision);  // unchanged: nothing happens
  // Shutdown joins the load task, whose cancelled fetch published nothing and wrote nothing.
  svc->Shutdown();
  // Compared after the join, when no load task is left that could still publish.
  EXPECT_EQ(svc->Snapshot().revision, off.revision);
  EXPECT_FALSE(fs::exists(cacheFile(rankedQuery(kAhri, "mid"))));
  // Each span that was started has been discarded, so the cancelled fetch leaves none open.
  EXPECT_EQ(w_.responses.Counts().unobserved, w_.responses.Counts().started);

  // Switched on again: a fresh evaluation.
  State on = svc->SetEnabled(true);
  // Evaluation goes on after Shutdown and publishes "loading", but no task starts, so this state
  // is as far as it gets.
  EXPECT_EQ(on.status, kStatusLoading);
  EXPECT_GT(on.revision, off.revision);
}

// At 8 h the planted guide is due for a new read but still accepted, which gives a fetch to
// interrupt while a complete file is already in place.
TEST_F(ServiceTest, ShutdownDuringAFetchLeavesTheOldCacheFile) {
  const Query q = rankedQuery(kAhri, "mid");
  // An old guide: shown at once, read again.
  const std::string old =
      json::Dump(ToJson(storedGuide(q, w_.clock->Now() - hours(8), w_.pages->Origin())));
  fs::create_directories(cacheFile(q).parent_path());
  {
    std::ofstream out(cacheFile(q), std::ios::binary);
    out << old;
  }
  std::atomic<bool> received{false};
  w_.sim->SetHook(
      [&](const std::string& method, const ServerRequest&) -> std::optional<ServerResponse> {
        if (method != "tools/call") return std::nullopt;
        received = true;
        return ServerResponse::Silent();
      });
  std::unique_ptr<Service> svc = start();
  svc->Observe(champSelect({}));
  EXPECT_TRUE(svc->Snapshot().stale);
  passDebounce();
  for (int i = 0; i < 2000 && !received; ++i) std::this_thread::sleep_for(milliseconds(5));
  ASSERT_TRUE(received);
  svc->Shutdown();
  // Compares the bytes, since a rewritten file could hold the same guide and still differ.
  EXPECT_EQ(ReadFileLimited(cacheFile(q), kMaxCacheFileBytes).value(), old);
  // A snapshot after shutdown is evaluated but starts no task.
  svc->Observe(champSelect({.champion = kZed}));
  EXPECT_EQ(svc->Snapshot().status, kStatusLoading);
}

class TwoPageServiceTest : public ServiceTest {
 protected:
  // The arena queue comes without a position; the query below has "mid" all the same, and the
  // service does not count it as explicit.
  core::Snapshot arena() { return champSelect({.position = "", .queue = 1700}); }
  Query arenaQuery() const { return Query{"arena", kAhri, "mid", 0, "15.24"}; }
};

TEST_F(TwoPageServiceTest, CandidatesAndRetainedPartsAfterAFailedRead) {
  std::unique_ptr<Service> svc = start();
  svc->Observe(arena());
  EXPECT_EQ(svc->Snapshot().query, arenaQuery());
  EXPECT_FALSE(svc->Snapshot().positionExplicit);
  passDebounce();
  State ready = WaitForStatus(*svc, kStatusReady);
  ASSERT_NE(ready.base, nullptr);
  // The refusal of four ids needs four different augments of this guide, so that the count alone
  // is wrong.
  ASSERT_GE(ready.base->augments.size(), 4u);
  ASSERT_TRUE(ready.base->augmentsStatus && ready.base->buildsStatus);
  EXPECT_EQ(ready.base->augmentsStatus->state, kPartReady);
  EXPECT_EQ(ready.base->buildsStatus->state, kPartReady);
  // The partial guide and the final one each had a span.
  EXPECT_EQ(w_.responses.Counts().started, 2u);

  // Refers into the guide held by `ready`, which is not reassigned in this test, so the list stays
  // valid and unchanged when the service replaces its guide.
  const std::vector<Augment>& a = ready.base->augments;
  struct Case {
    const char* name;
    std::string scope;
    int champion;
    std::vector<int64_t> ids;
  };
  // Each case breaks a single rule and keeps the rest valid, so a refusal can be put down to that
  // rule.
  const std::vector<Case> refused = {
      {"four ids", ready.scope, kAhri, {a[0].id, a[1].id, a[2].id, a[3].id}},
      {"a repeated id", ready.scope, kAhri, {a[0].id, a[0].id}},
      {"an id not in the guide", ready.scope, kAhri, {a[0].id, 999999999}},
      {"an old scope", "3:me:6", kAhri, {a[0].id}},
      {"another champion", ready.scope, kZed, {a[0].id}},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    auto [s, err] = svc->Candidates(c.scope, c.champion, c.ids);
    EXPECT_EQ(apperrors::CodeOf(err), apperrors::kInvalidCandidates);
    EXPECT_TRUE(s.candidates.empty());
  }
  auto [picked, err] = svc->Candidates(ready.scope, kAhri, {a[2].id, a[0].id});
  EXPECT_FALSE(err);
  // The ids keep the order in which the user gave them, not the order of the guide.
  EXPECT_EQ(picked.candidates, (std::vector<int64_t>{a[2].id, a[0].id}));
  EXPECT_GT(picked.revision, ready.revision);

  // The partial guide carried the reading notice, which holds the key off for 30 s.
  (void)svc->Select("", 0, true);
  passDebounce();
  State held = WaitForStatus(*svc, kStatusPartial);
  EXPECT_EQ(held.message, kMessageBackoff);
  EXPECT_EQ(held.candidates, (std::vector<int64_t>{a[2].id, a[0].id}));

  // After it, a read whose augments page fails keeps the cached augments of the same version.
  w_.clock->Advance(seconds(31));
  const std::string augmentsPath = "/zh-cn/lol/modes/arena/ahri/augments";
  const std::string buildPath = "/zh-cn/lol/modes/arena/ahri/build";
  // Only the augments page fails; the builds page still answers, so the new guide is half fresh
  // and half kept.
  w_.pages->SetResponse(augmentsPath, ServerResponse::Text(500, "down"));
  (void)svc->Select("", 0, true);
  passDebounce();
  State merged = WaitForStatus(*svc, kStatusPartial);
  ASSERT_NE(merged.base, nullptr);
  EXPECT_EQ(merged.base->augmentsStatus->state, kPartRetained);
  EXPECT_EQ(merged.base->buildsStatus->state, kPartReady);
  EXPECT_EQ(merged.base->augments, a);
  EXPECT_FALSE(merged.base->notice.empty());
  EXPECT_EQ(merged.message, merged.base->notice);
  EXPECT_NE(merged.base->responseId, 0u);

  // A read that fails outright keeps the cached guide with both parts retained.
  w_.clock->Advance(seconds(31));
  // The augments page still answers 500 from the step before, so now neither page can be read.
  w_.pages->SetResponse(buildPath, ServerResponse::Text(500, "down"));
  (void)svc->Select("", 0, true);
  passDebounce();
  // "partial" was already the status before this read, so the status alone could match too early.
  // The revision must also be beyond the first one after `merged`, which leaves room for the
  // publication made by Select.
  State partial = WaitForState(
      *svc,
      [&](const State& s) {
        return s.status == kStatusPartial && s.revision > merged.revision + 1;
      },
      "retained");
  ASSERT_NE(partial.base, nullptr);
  EXPECT_EQ(partial.base->augmentsStatus->state, kPartRetained);
  EXPECT_EQ(partial.base->buildsStatus->state, kPartRetained);
  // No response delivered this guide; it is the cached one kept after the failure, so it has no
  // span.
  EXPECT_EQ(partial.base->responseId, 0u);
  EXPECT_NE(partial.message, kMessageBackoff);
  const Json written =
      Json::parse(ReadFileLimited(cacheFile(arenaQuery()), kMaxCacheFileBytes).value());
  EXPECT_EQ(written["augmentsStatus"]["state"], "retained");
}

TEST_F(ServiceTest, CandidatesNeedATwoPageMode) {
  std::unique_ptr<Service> svc = start();
  svc->Observe(champSelect({}));
  passDebounce();
  State ready = WaitForStatus(*svc, kStatusReady);
  // Even an empty list, which would clear the candidates in a two-page mode, is refused for a
  // ranked guide.
  auto [s, err] = svc->Candidates(ready.scope, kAhri, {});
  EXPECT_EQ(apperrors::CodeOf(err), apperrors::kInvalidCandidates);
}

}  // namespace
}  // namespace mq::guides

namespace mq::guides {
namespace {

// A provider whose reads block until the test lets them go, whatever their context says.
class StuckProvider : public Provider {
 public:
  // Counts the call, then blocks until it gets a permit from Release or ReleaseAll has been
  // called. Waiting gives up the lock, so several reads can be in flight together and the peak can
  // be measured.
  Result<Guide> Fetch(const Context&, const Query&) override {
    std::unique_lock lk(mu_);
    ++calls_;
    maxInFlight_ = std::max(maxInFlight_, ++inFlight_);
    cv_.notify_all();
    cv_.wait(lk, [&] { return released_ > 0 || all_; });
    // One permit ends one read. After ReleaseAll the permits no longer count, and later reads
    // return at once.
    if (!all_) --released_;
    --inFlight_;
    return NewError("guide service down");
  }
  // Waits (in real time, bounded) until `pred` holds for the counters.
  bool WaitUntil(const std::function<bool(int calls)>& pred) {
    std::unique_lock lk(mu_);
    // `pred` runs with the lock held, so it must not call back into the provider.
    return cv_.wait_for(lk, std::chrono::seconds(10), [&] { return pred(calls_); });
  }
  int Calls() {
    std::lock_guard lk(mu_);
    return calls_;
  }
  int MaxInFlight() {
    std::lock_guard lk(mu_);
    return maxInFlight_;
  }
  void Release(int n) {
    std::lock_guard lk(mu_);
    released_ += n;
    // Wakes everyone, because blocked reads and WaitUntil share one condition variable and a
    // single wake-up could reach the wrong one.
    cv_.notify_all();
  }
  void ReleaseAll() {
    std::lock_guard lk(mu_);
    all_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  // `released_` holds the permits not yet used, so a permit given before a read arrives is not
  // lost.
  int calls_ = 0, inFlight_ = 0, maxInFlight_ = 0, released_ = 0;
  bool all_ = false;
};

// Three selections in a row, each past its debounce, with reads that neither answer nor end
// with their cancelled loads: the third load waits for a slot instead of a third fetch.
TEST_F(ServiceTest, NoMoreThanTwoFetchesRunWhenReadsIgnoreTheirCancellation) {
  auto provider = std::make_shared<StuckProvider>();
  ServiceOptions options = w_.Options(false);
  options.provider = provider;
  auto svc = std::make_unique<Service>(options);
  // Must be declared after `svc`: locals are destroyed in reverse order, so the reads are let go
  // first even when an assertion leaves the test early. Otherwise the service's destructor would
  // wait for reads that never end.
  struct Unblock {
    StuckProvider& p;
    ~Unblock() { p.ReleaseAll(); }  // before the service joins its loads
  } unblock{*provider};

  int n = 0;
  for (int champion : {kAhri, kYasuo, kZed}) {
    svc->Observe(champSelect({.champion = champion}));
    passDebounce();
    ++n;
    if (n < 3) {
      // The read must have begun before the next selection cancels its load, or the load could end
      // without ever holding a slot. The third selection is not waited for, since its read should
      // not begin yet.
      ASSERT_TRUE(provider->WaitUntil([&](int calls) { return calls == n; })) << n;
    }
  }
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Stops when the third load is waiting for a slot, when a third read has begun, or after 10 s of
  // real time; the checks below tell which of these it was.
  while (svc->WaitingForAFetchSlot() == 0 && provider->Calls() < 3 &&
         std::chrono::steady_clock::now() < limit) {
    std::this_thread::yield();
  }
  EXPECT_EQ(svc->WaitingForAFetchSlot(), 1);
  EXPECT_EQ(provider->Calls(), 2);

  provider->Release(1);  // one of the first two reads ends: the third load takes its slot
  ASSERT_TRUE(provider->WaitUntil([](int calls) { return calls == 3; }));
  // The peak is still 2 after the third read has begun, so it started only once an earlier one had
  // ended.
  EXPECT_EQ(provider->MaxInFlight(), 2);
}

}  // namespace
}  // namespace mq::guides
