// The regional reads of TencentLCU end to end: the real source, the real local API client and
// the real HTTP client against the simulated game client and regional service, on a fake clock.
#include <gtest/gtest.h>

#include <ctime>
#include <thread>

#include "apperrors/apperrors.h"
#include "apperrors/failures.h"
#include "core/sgp_parser.h"
#include "diagnostics/request_metrics.h"
#include "lcu/discovery.h"
#include "source/tencent_lcu.h"
#include "testing/source_sim.h"

namespace mq::source {
namespace {

namespace ae = apperrors;
using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::SimFault;
using testing::SimTokenKind;

std::string codeOf(const Error& e) { return ae::CodeOf(e); }

std::string httpDate(WallTime t) {
  const time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

// The simulated client and regional service with the real source on top.
using RegionalSim = testing::SourceSim;

// No token of the simulation ever shows in an error text or a counted failure.
void expectNoToken(const Error& e) {
  EXPECT_EQ(e.Text().find("sim-entitlements"), std::string::npos) << e.Text();
  EXPECT_EQ(e.Text().find("sim-league"), std::string::npos) << e.Text();
}

TEST(RegionalReadsTest, FirstPageNextPagesAndTheirCache) {
  RegionalSim sim;
  auto first = sim.source_->History(sim.ctx_, sim.puuid());
  ASSERT_TRUE(first.ok()) << first.error().Text();
  EXPECT_EQ(first->matches.size(), 20u);
  EXPECT_EQ(first->meta.scope, core::kSGPHistoryScope);
  EXPECT_FALSE(first->meta.service.has_value());
  EXPECT_EQ(first->matches.front().gameId, sim.me().games.front());

  auto next = sim.source_->HistoryPage(sim.ctx_, sim.puuid(), 20);
  ASSERT_TRUE(next.ok()) << next.error().Text();
  EXPECT_EQ(next->offset, 20);
  EXPECT_EQ(next->nextOffset, 20 + next->meta.returned);
  EXPECT_EQ(next->matches.front().gameId, sim.me().games[20]);
  EXPECT_TRUE(next->limitReason.empty());
  EXPECT_EQ(sim.historyRequests(), 2);

  // A deeper page read again within 15 s comes from the cache; after that from the service.
  ASSERT_TRUE(sim.source_->HistoryPage(sim.ctx_, sim.puuid(), 20).ok());
  EXPECT_EQ(sim.historyRequests(), 2);
  sim.clock_->Advance(seconds(16));
  ASSERT_TRUE(sim.source_->HistoryPage(sim.ctx_, sim.puuid(), 20).ok());
  EXPECT_EQ(sim.historyRequests(), 3);
  // A first page always asks the service.
  ASSERT_TRUE(sim.source_->History(sim.ctx_, sim.puuid()).ok());
  EXPECT_EQ(sim.historyRequests(), 4);

  // One token served every read; it is replaced after its 120 s.
  EXPECT_EQ(sim.tokensIssued(), 1);
  sim.clock_->Advance(seconds(121));
  ASSERT_TRUE(sim.source_->History(sim.ctx_, sim.puuid()).ok());
  EXPECT_EQ(sim.tokensIssued(), 2);

  // The regional requests carried the named origin's host and the bearer token.
  for (const testing::ServerRequest& r : sim.regional_->server().Requests()) {
    EXPECT_EQ(r.Header("Host").value_or(""), "hn1.regional.test:21019");
    EXPECT_EQ(r.Header("Authorization").value_or("").rfind("Bearer sim-entitlements-", 0), 0u);
  }
}

TEST(RegionalReadsTest, PlatformIdsOutsideThePatternFallBackToTheClient) {
  const char* bad[] = {"H", "A123456789012", "1AB"};
  for (const char* platform : bad) {
    RegionalSim sim(platform);
    auto got = sim.source_->History(sim.ctx_, sim.puuid());
    ASSERT_TRUE(got.ok()) << platform << ": " << got.error().Text();
    ASSERT_TRUE(got->meta.service.has_value()) << platform;
    EXPECT_EQ(got->meta.service->code, "Unsupported") << platform;
    EXPECT_EQ(got->meta.scope, "客户端已核验混合模式记录，第 1 条起");
    EXPECT_EQ(sim.regional_->server().RequestCount(), 0u) << platform;
  }
  // A configured endpoint that is not the expected origin is refused the same way.
  RegionalSim redirected("HN1", "https://evil.example:21019");
  auto got = redirected.source_->History(redirected.ctx_, redirected.puuid());
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->meta.service->code, "Unsupported");
  EXPECT_EQ(redirected.regional_->server().RequestCount(), 0u);
}

TEST(RegionalReadsTest, ExpiredAndStaleTokens) {
  RegionalSim sim;
  // The service stops honouring a token before the source's 120 s are up: the 401 falls back
  // to the client, forgets the token and backs off.
  sim.client_->tokens().SetLifetime(seconds(60));
  ASSERT_TRUE(sim.source_->History(sim.ctx_, sim.puuid()).ok());
  sim.clock_->Advance(seconds(61));
  auto refused = sim.source_->History(sim.ctx_, sim.puuid());
  ASSERT_TRUE(refused.ok());
  ASSERT_TRUE(refused->meta.service.has_value());
  EXPECT_EQ(refused->meta.service->code, "NotLoggedIn");
  ASSERT_TRUE(refused->meta.service->retryAt.has_value());
  EXPECT_GE(*refused->meta.service->retryAt - sim.clock_->Now(), seconds(5));
  EXPECT_EQ(sim.regional_->Unauthorized(), 1);
  sim.clock_->Advance(seconds(7));
  auto again = sim.source_->History(sim.ctx_, sim.puuid());
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again->meta.service.has_value());
  EXPECT_EQ(sim.tokensIssued(), 2);

  // An account switch revokes every token; after the engine's reset the source fetches anew.
  sim.client_->SwitchAccount(1);
  sim.source_->ResetIdentity();
  auto switched = sim.source_->History(sim.ctx_, sim.puuid());
  ASSERT_TRUE(switched.ok());
  EXPECT_FALSE(switched->meta.service.has_value());
  EXPECT_EQ(sim.tokensIssued(), 3);
  EXPECT_EQ(sim.regional_->Unauthorized(), 1);
}

TEST(RegionalReadsTest, RateLimitsWithRetryAfterInBothForms) {
  RegionalSim sim;
  sim.fault({.pathPrefix = sim.historyPath(), .status = 429, .retryAfter = "120", .times = 1});
  auto limited = sim.source_->History(sim.ctx_, sim.puuid());
  ASSERT_TRUE(limited.ok());
  ASSERT_TRUE(limited->meta.service.has_value());
  EXPECT_EQ(limited->meta.service->code, "RateLimited");
  EXPECT_EQ(limited->meta.service->retryAt, sim.clock_->Now() + seconds(120));
  EXPECT_EQ(limited->matches.size(), 20u);  // the client's own list

  // While backing off, nothing goes to the service.
  sim.clock_->Advance(seconds(100));
  auto blocked = sim.source_->HistoryPage(sim.ctx_, sim.puuid(), 20);
  ASSERT_TRUE(blocked.ok());
  EXPECT_EQ(blocked->meta.service->code, "RateLimited");
  EXPECT_FALSE(blocked->hasMore);
  EXPECT_FALSE(blocked->limitReason.empty());
  EXPECT_EQ(sim.historyRequests(), 1);

  sim.clock_->Advance(seconds(21));
  const WallTime until = sim.clock_->Now() + seconds(300);
  sim.fault(
      {.pathPrefix = sim.historyPath(), .status = 429, .retryAfter = httpDate(until), .times = 1});
  auto dated = sim.source_->History(sim.ctx_, sim.puuid());
  ASSERT_TRUE(dated.ok());
  EXPECT_EQ(dated->meta.service->retryAt, until);
  EXPECT_EQ(sim.historyRequests(), 2);
}

TEST(RegionalReadsTest, ServerErrorStormEscalatesOnTheFakeClock) {
  RegionalSim sim;
  sim.fault({.pathPrefix = sim.historyPath(), .status = 503});
  const std::pair<Duration, Duration> expected[] = {{seconds(5), seconds(6)},
                                                    {seconds(15), seconds(18)},
                                                    {seconds(45), seconds(54)},
                                                    {seconds(60), seconds(60)}};
  for (const auto& [lo, hi] : expected) {
    auto got = sim.source_->History(sim.ctx_, sim.puuid());
    ASSERT_TRUE(got.ok());
    ASSERT_TRUE(got->meta.service && got->meta.service->retryAt);
    EXPECT_EQ(got->meta.service->code, "ServiceBusy");
    const Duration wait = *got->meta.service->retryAt - sim.clock_->Now();
    EXPECT_GE(wait, lo);
    EXPECT_LE(wait, hi);
    const int before = sim.historyRequests();
    sim.clock_->Advance(lo - seconds(1));
    ASSERT_TRUE(sim.source_->History(sim.ctx_, sim.puuid()).ok());
    EXPECT_EQ(sim.historyRequests(), before);  // still backing off
    sim.clock_->Advance(hi - lo + seconds(2));
  }
  // When the client fails too, the regional failure is the answer.
  sim.client_->faults().Add({.pathPrefix = "/lol-match-history/v1/products/lol/", .status = 500});
  auto both = sim.source_->History(sim.ctx_, sim.puuid());
  ASSERT_FALSE(both.ok());
  EXPECT_EQ(codeOf(both.error()), "ServiceBusy");
  auto page = sim.source_->HistoryPage(sim.ctx_, sim.puuid(), 60);
  ASSERT_FALSE(page.ok());
  EXPECT_EQ(codeOf(page.error()), "ServiceBusy");
  expectNoToken(both.error());
}

TEST(RegionalReadsTest, MalformedAndOversizedBodies) {
  RegionalSim sim;
  sim.fault({.pathPrefix = sim.historyPath(), .malformed = true, .times = 1});
  auto malformed = sim.source_->History(sim.ctx_, sim.puuid());
  ASSERT_TRUE(malformed.ok());
  EXPECT_EQ(malformed->meta.service->code, "DataUnavailable");

  sim.fault({.pathPrefix = sim.historyPath(), .oversized = true, .times = 1});
  auto oversized = sim.source_->History(sim.ctx_, sim.puuid());
  ASSERT_TRUE(oversized.ok());
  EXPECT_EQ(oversized->meta.service->code, "InvalidResponse");
  // Neither is the service's trouble: no back-off.
  EXPECT_FALSE(sim.source_->regional().gates().history.Blocked(sim.clock_->Now()));
  auto fine = sim.source_->History(sim.ctx_, sim.puuid());
  ASSERT_TRUE(fine.ok());
  EXPECT_FALSE(fine->meta.service.has_value());
}

TEST(RegionalReadsTest, SlowServiceGivesUpWithinTheAttemptWindow) {
  RegionalSim sim;
  sim.regional_->SetLatency(milliseconds(60000));  // never in time
  CancelableContext call = WithTimeout(sim.ctx_, seconds(6));
  Result<core::HistoryResult> got = NewError("not run");
  std::thread t([&] { got = sim.source_->History(call.ctx, sim.puuid()); });
  ASSERT_TRUE(sim.regional_->server().WaitForRequests(1));
  sim.clock_->Advance(seconds(3));  // the attempt window is half of 6 s
  t.join();
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ(got->meta.service->code, "RequestTimeout");
  EXPECT_EQ(got->matches.size(), 20u);
}

TEST(RegionalReadsTest, ConcurrentReadsShareTokensLoadsAndFourSlots) {
  RegionalSim sim;
  sim.regional_->SetLatency(milliseconds(150));
  // Eight deeper pages of different players at once: one token, at most four in flight.
  std::vector<std::thread> threads;
  std::vector<Status> results(8);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      const std::string& p = sim.world_->players()[size_t(i)].puuid;
      auto page = sim.source_->regional().sgpHistoryPage(sim.ctx_, p, 20);
      results[size_t(i)] = page.ok() ? Status() : Status(page.error());
    });
  }
  for (auto& t : threads) t.join();
  for (const Status& s : results) EXPECT_TRUE(s.ok()) << s.error().Text();
  EXPECT_EQ(sim.historyRequests(), 8);
  // Never more than four at once (how close a run comes to four depends on the machine).
  EXPECT_LE(sim.regional_->MaxInFlight("history"), 4);
  EXPECT_GE(sim.regional_->MaxInFlight("history"), 1);
  EXPECT_EQ(sim.tokensIssued(), 1);

  // Three first-page reads of one player at once make one request.
  threads.clear();
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([&] { EXPECT_TRUE(sim.source_->History(sim.ctx_, sim.puuid()).ok()); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(sim.historyRequests(), 9);

  // Once a cached deeper page has expired, readers asking for it together refresh it once.
  sim.clock_->Advance(seconds(16));
  threads.clear();
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([&] {
      EXPECT_TRUE(sim.source_->HistoryPage(sim.ctx_, sim.world_->players()[0].puuid, 20).ok());
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(sim.historyRequests(), 10);
}

TEST(RegionalReadsTest, ResetDuringARequestDropsItsAnswer) {
  RegionalSim sim;
  ASSERT_TRUE(sim.source_->History(sim.ctx_, sim.puuid()).ok());
  sim.regional_->SetLatency(milliseconds(200));
  Result<core::HistoryPage> got = NewError("not run");
  std::thread t([&] { got = sim.source_->regional().sgpHistoryPage(sim.ctx_, sim.puuid(), 20); });
  ASSERT_TRUE(sim.regional_->server().WaitForRequests(2));
  sim.source_->ResetIdentity();
  t.join();
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(codeOf(got.error()), "StaleData");
  EXPECT_EQ(sim.source_->regional().CachedPages(), 0u);
}

TEST(RegionalReadsTest, DetailFromTheClientThenTheRegionalRecord) {
  RegionalSim sim;
  const int64_t game = sim.me().games.front();
  auto local = sim.source_->MatchDetail(sim.ctx_, game, sim.puuid());
  ASSERT_TRUE(local.ok()) << local.error().Text();
  EXPECT_EQ(sim.regional_->Requests("detail"), 0);

  sim.client_->faults().Add({.pathPrefix = "/lol-match-history/v1/games/", .status = 500});
  auto remote = sim.source_->MatchDetail(sim.ctx_, game, sim.puuid());
  ASSERT_TRUE(remote.ok()) << remote.error().Text();
  EXPECT_EQ(remote->gameId, game);
  EXPECT_EQ(remote->players.size(), local->players.size());
  EXPECT_EQ(sim.regional_->Requests("detail"), 1);

  // A redirect is an answer, never followed.
  sim.regional_->server().Route(
      "GET", "/match-history-query/v1/products/lol/HN1_" + std::to_string(game) + "/SUMMARY",
      [](const testing::ServerRequest&) {
        return testing::ServerResponse::Redirect(302, "https://other.test/x");
      });
  auto redirected = sim.source_->MatchDetail(sim.ctx_, game, sim.puuid());
  ASSERT_FALSE(redirected.ok());
  EXPECT_EQ(codeOf(redirected.error()), "DataUnavailable");
  EXPECT_EQ(ae::Status(redirected.error()), 302);

  EXPECT_EQ(codeOf(sim.source_->MatchDetail(sim.ctx_, 0, sim.puuid()).error()), "InvalidMatch");
}

TEST(RegionalReadsTest, TimelineCompletedWithRegionalEventsAndRunes) {
  RegionalSim sim;
  const int64_t game = sim.me().games.front();
  auto detail = sim.source_->MatchDetail(sim.ctx_, game, sim.puuid());
  ASSERT_TRUE(detail.ok()) << detail.error().Text();
  auto timeline = sim.source_->MatchTimeline(sim.ctx_, *detail, sim.puuid());
  ASSERT_TRUE(timeline.ok()) << timeline.error().Text();
  // The client's timeline lacks the target's purchases and skill-ups; the regional one has them.
  EXPECT_FALSE(timelineNeedsEvents(*timeline, *detail));
  EXPECT_TRUE(
      std::is_sorted(timeline->events.begin(), timeline->events.end(),
                     [](const auto& a, const auto& b) { return a.timestamp < b.timestamp; }));
  EXPECT_EQ(sim.regional_->Requests("detail"), 2);  // DETAILS, then SUMMARY for the shards
  ASSERT_TRUE(timeline->detail.has_value());
  for (const core::MatchPlayer& p : timeline->detail->players) {
    if (p.target) {
      EXPECT_EQ(p.summary.runeShards.size(), 3u);
    }
  }
  EXPECT_FALSE(timeline->partial);

  // Both services failing while the detail gate backs off: the back-off error.
  sim.client_->faults().Add({.pathPrefix = "/lol-match-history/v1/game-timelines/", .status = 500});
  sim.fault({.pathPrefix = "/match-history-query/v1/products/lol/HN1_",
             .status = 429,
             .retryAfter = "30"});
  auto failed = sim.source_->MatchTimeline(sim.ctx_, *detail, sim.puuid());
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(codeOf(failed.error()), "RateLimited");
  EXPECT_EQ(ae::RetryAt(failed.error()), sim.clock_->Now() + seconds(30));
}

int clientGets(RegionalSim& sim, const std::string& path) { return sim.clientRequests(path); }

TEST(RegionalAccessTest, StatusesBodiesAndTokenReuse) {
  RegionalSim sim;
  const int64_t game = sim.me().games.front();
  const std::string path =
      "/match-history-query/v1/products/lol/HN1_" + std::to_string(game) + "/SUMMARY";
  auto answerWith = [&](testing::ServerResponse r) {
    sim.regional_->server().Route("GET", path, [r](const testing::ServerRequest&) { return r; });
  };
  auto read = [&] {
    return sim.source_->regional().sgpGameData(sim.ctx_, game, "SUMMARY", "/sgp-detail");
  };
  ServiceGate& detail = sim.source_->regional().gates().detail;

  answerWith(testing::ServerResponse::Text(200, std::string(kSGPMaxBody, ' ')));
  auto exact = read();
  ASSERT_TRUE(exact.ok()) << exact.error().Text();
  EXPECT_EQ(exact->body.size(), kSGPMaxBody);
  EXPECT_EQ(exact->platform, "HN1");
  answerWith(testing::ServerResponse::Text(200, std::string(kSGPMaxBody + 1, ' ')));
  EXPECT_EQ(codeOf(read().error()), "InvalidResponse");
  EXPECT_FALSE(detail.Blocked(sim.clock_->Now()));

  answerWith(testing::ServerResponse::Text(204, ""));
  auto empty = read();
  EXPECT_EQ(codeOf(empty.error()), "DataUnavailable");
  EXPECT_EQ(ae::Status(empty.error()), 204);

  // 403 forgets the token without backing off; 401 forgets it and backs off.
  const int before = sim.tokensIssued();
  answerWith(testing::ServerResponse::Json("{}", 403));
  EXPECT_EQ(codeOf(read().error()), "AccessDenied");
  EXPECT_FALSE(detail.Blocked(sim.clock_->Now()));
  answerWith(testing::ServerResponse::Json("{}", 401));
  auto refused = read();
  EXPECT_EQ(codeOf(refused.error()), "NotLoggedIn");
  EXPECT_EQ(sim.tokensIssued(), before + 1);  // the 403 made the 401's read fetch a new one
  EXPECT_TRUE(detail.Blocked(sim.clock_->Now()));
  EXPECT_EQ(codeOf(read().error()), "NotLoggedIn");  // refused before the network
  EXPECT_EQ(sim.tokensIssued(), before + 1);
  expectNoToken(refused.error());

  // With a valid league token but an expired history token, only the history token is fetched.
  RegionalSim fresh;
  Regional& r = fresh.source_->regional();
  ASSERT_TRUE(r.sgpSession(fresh.ctx_, false, r.gates().history).ok());
  fresh.clock_->Advance(seconds(60));
  ASSERT_TRUE(r.sgpSession(fresh.ctx_, true, r.gates().rank).ok());
  fresh.clock_->Advance(seconds(70));
  ASSERT_TRUE(r.sgpSession(fresh.ctx_, false, r.gates().history).ok());
  EXPECT_EQ(clientGets(fresh, "/lol-rso-auth/v1/authorization"), 1);
  EXPECT_EQ(clientGets(fresh, "/entitlements/v1/token"), 2);
  EXPECT_EQ(clientGets(fresh, "/lol-league-session/v1/league-session-token"), 1);

  // No counted failure and no request metric carries a token.
  for (const auto& m : ae::Failures().Snapshot()) {
    EXPECT_EQ(m.code.find("sim-"), std::string::npos);
  }
  for (const auto& [category, metric] : diagnostics::Default().Snapshot()) {
    EXPECT_EQ(category.find("sim-"), std::string::npos) << category;
    EXPECT_EQ(category.find(fresh.puuid()), std::string::npos) << category;
  }
}

TEST(ClientHistoryPageTest, TheClientsListAsPages) {
  RegionalSim sim;
  // A player of the world with at least 50 games.
  const testing::SimPlayer* many = nullptr;
  for (int i = 0; i < sim.world_->mainPlayers(); ++i) {
    if (sim.world_->players()[size_t(i)].games.size() >= 50)
      many = &sim.world_->players()[size_t(i)];
  }
  ASSERT_NE(many, nullptr);
  auto at40 = sim.source_->lcuHistoryPage(sim.ctx_, many->puuid, 40, 50);
  ASSERT_TRUE(at40.ok()) << at40.error().Text();
  EXPECT_EQ(at40->matches.size(), 10u);
  EXPECT_EQ(at40->matches.front().gameId, many->games[40]);
  EXPECT_EQ(at40->nextOffset, 50);
  EXPECT_FALSE(at40->hasMore);
  EXPECT_EQ(at40->meta.scope, "客户端已核验混合模式记录，第 41 条起");
  auto first = sim.source_->lcuHistoryPage(sim.ctx_, many->puuid, 0, 20);
  ASSERT_TRUE(first.ok());
  EXPECT_TRUE(first->hasMore);

  const std::pair<int, int> bad[] = {{-1, 20}, {20, 20}, {0, 30}};
  for (auto [offset, count] : bad) {
    EXPECT_EQ(sim.source_->lcuHistoryPage(sim.ctx_, many->puuid, offset, count).error().Text(),
              "客户端历史参数无效");
  }
  EXPECT_EQ(sim.source_->HistoryPage(sim.ctx_, many->puuid, 981).error().Text(),
            "战绩分页参数无效（最多浏览 1000 条）");
  EXPECT_EQ(sim.source_->HistoryPage(sim.ctx_, "0", 0).error().Text(),
            "战绩分页参数无效（最多浏览 1000 条）");
  EXPECT_EQ(sim.regional_->server().RequestCount(), 0u);

  // A list longer than asked, or one that starts elsewhere, is not a page.
  sim.client_->server().Route(
      "GET", "/lol-match-history/v1/products/lol/*", [](const testing::ServerRequest&) {
        return testing::ServerResponse::Json(R"({"games":{"gameIndexBegin":5,"games":[]}})");
      });
  EXPECT_EQ(sim.source_->lcuHistoryPage(sim.ctx_, many->puuid, 0, 20).error().Text(),
            "客户端战绩页范围异常");
}

}  // namespace
}  // namespace mq::source
