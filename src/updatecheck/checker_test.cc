// The check against the simulated release host.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "base/clock.h"
#include "base/context.h"
#include "testing/certificates.h"
#include "testing/sim_release.h"
#include "updatecheck/updatecheck.h"

namespace mq::updatecheck {
namespace {

using mq::testing::ServerResponse;
using mq::testing::SimRelease;

// Gives each test its own simulated host and a fake clock that moves only when a test advances it.
// options() describes a checker that accepts that host's certificate and takes its manifest URL as
// the site's.
class CheckerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_ = SimRelease::Start();
    clock_ = FakeClock::Create();
    ctx_ = Context::Background(clock_);
  }

  CheckerOptions options() {
    CheckerOptions o;
    // A pre-release, so "0.2.0" counts as newer, while "0.2.0-dev" itself and "0.1.9" leave the
    // status at "current".
    o.current = "0.2.0-dev";
    o.site = {sim_->ManifestUrl(), sim_->Host(), SimRelease::kReleasesPath};
    o.trust = TrustAnchor::PemText(mq::testing::SharedPki().root.RootPem());
    o.clock = clock_;
    return o;
  }

  std::unique_ptr<SimRelease> sim_;
  std::shared_ptr<FakeClock> clock_;
  Context ctx_;
};

// Runs one check per case and compares the whole State, the number of requests and, for failures,
// the error behind it. The request count separates a refusal before a hop from a failure after it.
TEST_F(CheckerTest, OutcomeOfEachManifest) {
  // The valid manifest that several cases pad, extend or repeat, so that only the change under
  // test can decide the outcome.
  const std::string newer = SimRelease::ManifestFor("0.3.0");
  // Literal sizes: a limit computed from the constant would follow that constant anywhere.
  const std::string exact = newer + std::string(32768 - newer.size(), ' ');
  // Trailing spaces are legal JSON whitespace, so the padded text still parses and only its length
  // matters: 32768 bytes pass, 32769 are refused.
  const std::string oversized = newer + std::string(32769 - newer.size(), ' ');
  // Port and path are those of the simulated server; only the host name differs, so the refusal
  // rests on the name alone.
  const std::string otherHost =
      "https://localhost:" + std::to_string(sim_->server().port()) + SimRelease::kManifestPath;
  // Version 9.0.0 is well formed and newer than the current one, which leaves the url as the only
  // reason to refuse the manifest.
  auto withUrl = [](const std::string& url) {
    return R"({"schemaVersion":1,"version":"9.0.0","url":")" + url + "\"}";
  };
  // The url cases append to this prefix. Backslashes are escaped twice, for C++ and for JSON, so
  // the parsed url holds single ones.
  const std::string releases = std::string("https://127.0.0.1") + SimRelease::kReleasesPath;
  struct Case {
    const char* name;
    std::function<void(SimRelease&)> serve;
    const char* status;
    const char* latest;  // also tells the release page: SimRelease::ReleasePage(latest)
    const char* error;   // the start of Fetch's error when unavailable
    size_t requests;     // requests the check made
  } cases[] = {
      {"newer", [&](SimRelease& s) { s.SetManifest(newer); }, "available", "0.3.0", "", 1},
      {"the release of the current pre-release",
       [](SimRelease& s) { s.SetManifest(SimRelease::ManifestFor("0.2.0")); }, "available", "0.2.0",
       "", 1},
      {"same", [](SimRelease& s) { s.SetManifest(SimRelease::ManifestFor("0.2.0-dev")); },
       "current", "0.2.0-dev", "", 1},
      {"older", [](SimRelease& s) { s.SetManifest(SimRelease::ManifestFor("0.1.9")); }, "current",
       "0.1.9", "", 1},
      {"exactly 32 KiB", [&](SimRelease& s) { s.SetManifest(exact); }, "available", "0.3.0", "", 1},
      {"two redirects on the host",
       [&](SimRelease& s) {
         s.SetManifest(newer);
         // Two redirects and the manifest itself make three requests.
         s.SetRedirects(2);
       },
       "available", "0.3.0", "", 3},
      {"malformed", [](SimRelease& s) { s.SetManifest(R"({"schemaVersion":1,)"); }, "unavailable",
       "", "invalid manifest", 1},
      {"unknown key",
       [&](SimRelease& s) { s.SetManifest(newer.substr(0, newer.size() - 1) + R"(,"notes":""})"); },
       "unavailable", "", "invalid manifest: unknown key", 1},
      {"second value", [&](SimRelease& s) { s.SetManifest(newer + newer); }, "unavailable", "",
       "multiple manifest values", 1},
      {"bad version", [](SimRelease& s) { s.SetManifest(SimRelease::ManifestFor("0.3")); },
       "unavailable", "", "invalid manifest", 1},
      {"oversized", [&](SimRelease& s) { s.SetManifest(oversized); }, "unavailable", "",
       "invalid manifest size", 1},
      {"status 404", [](SimRelease& s) { s.SetManifestResponse(ServerResponse::Text(404, "no")); },
       "unavailable", "", "manifest status 404", 1},
      {"dropped connection", [](SimRelease& s) { s.SetManifestResponse(ServerResponse::Drop()); },
       "unavailable", "", "", 1},
      {"three redirects on the host",
       [&](SimRelease& s) {
         s.SetManifest(newer);
         // Also three requests: the first one and two followed hops. The third redirect is
         // answered but not followed, so the manifest is never reached.
         s.SetRedirects(3);
       },
       "unavailable", "", "update redirect refused", 3},
      {"redirect to another host",
       [&](SimRelease& s) { s.SetManifestResponse(ServerResponse::Redirect(302, otherHost)); },
       "unavailable", "", "update redirect refused", 1},
      {"redirect to http",
       [&](SimRelease& s) {
         // Same address but without TLS; the single request shows that the downgrade was not
         // followed.
         s.SetManifestResponse(
             ServerResponse::Redirect(301, "http://127.0.0.1/" + std::string("x.json")));
       },
       "unavailable", "", "update redirect refused", 1},
      {"release page on another host",
       [&](SimRelease& s) {
         // The manifest arrives with status 200 here; the refusal comes from parsing it, hence one
         // request and a url error.
         s.SetManifest(withUrl("https://localhost/marrowquill/marrowquill/releases/tag/v9"));
       },
       "unavailable", "", "invalid release url", 1},
      {"release page with dot segments",
       [&](SimRelease& s) { s.SetManifest(withUrl(releases + "../../../elsewhere")); },
       "unavailable", "", "invalid release url", 1},
      {"release page with encoded dot segments",
       [&](SimRelease& s) { s.SetManifest(withUrl(releases + "%2e%2E/%2e%2e/elsewhere")); },
       "unavailable", "", "invalid release url", 1},
      {"release page with a backslash",
       [&](SimRelease& s) { s.SetManifest(withUrl(releases + "tag\\\\..\\\\x")); }, "unavailable",
       "", "invalid release url", 1},
      {"release page with a query",
       [&](SimRelease& s) { s.SetManifest(withUrl(releases + "tag/v9?next=evil")); }, "unavailable",
       "", "invalid release url", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one server, so the manifest, the response override and the redirect count
    // return to a known state before the case sets its own.
    sim_->SetManifest(SimRelease::ManifestFor("0.1.0"));
    sim_->SetManifestResponse(std::nullopt);
    sim_->SetRedirects(0);
    c.serve(*sim_);
    Checker checker(options());
    // The server's count keeps growing across cases, so only the difference belongs to this check.
    const size_t before = sim_->server().RequestCount();
    const State got = checker.Check(ctx_);
    EXPECT_EQ(sim_->server().RequestCount() - before, c.requests);
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.currentVersion, "0.2.0-dev");
    EXPECT_EQ(got.latestVersion, c.latest);
    // An empty latest version means that no url is expected either.
    EXPECT_EQ(got.url, *c.latest ? SimRelease::ReleasePage(c.latest) : "");
    EXPECT_EQ(got.checkedAt, clock_->Now());
    EXPECT_EQ(checker.Snapshot(), got);
    if (got.status == kUnavailable) {
      // Check drops the error, so a second fetch is needed to see its text. It comes after the
      // request count was compared and does not disturb it. An empty expected text, as for the
      // dropped connection, matches whatever the error says.
      Result<Manifest> m = checker.Fetch(ctx_);
      ASSERT_FALSE(m.ok());
      EXPECT_TRUE(m.error().Text().starts_with(c.error)) << m.error().Text();
    }
  }
  // The manifest request carries the check's headers.
  const auto requests = sim_->server().Requests();
  ASSERT_FALSE(requests.empty());
  // The front request is the one made by the first case's check.
  EXPECT_EQ(requests.front().Header("Accept"), "application/json");
  EXPECT_EQ(requests.front().Header("User-Agent"), "MarrowQuill-UpdateCheck/1");
}

TEST_F(CheckerTest, AnotherSourceIsNeverFetched) {
  CheckerOptions o = options();
  // The query makes the source differ from the site's manifest URL, although the same server would
  // answer it.
  o.source = sim_->ManifestUrl() + "?v=2";
  Checker checker(o);
  EXPECT_EQ(checker.Snapshot().status, kIdle);
  EXPECT_EQ(checker.Check(ctx_).status, kUnavailable);
  EXPECT_EQ(checker.Fetch(ctx_).error().Text(), "invalid manifest source");
  EXPECT_EQ(sim_->server().RequestCount(), 0u);

  // The built-in site of a build without release settings never fetches either.
  CheckerOptions unset = options();
  unset.site = ReleaseSite{};
  // The source points at a running server, so the zero count below comes from a refusal and not
  // from an unreachable address.
  unset.source = sim_->ManifestUrl();
  EXPECT_EQ(Checker(unset).Check(ctx_).status, kUnavailable);
  EXPECT_EQ(sim_->server().RequestCount(), 0u);
}

TEST_F(CheckerTest, SilentHostTimesOutOnTheClockAndOverlappingChecksDoNotStartTwo) {
  sim_->SetManifestResponse(ServerResponse::Silent());
  Checker checker(options());
  State first;
  // Check blocks until the request ends, so it needs its own thread; its result is read only after
  // the join.
  std::thread running([&] { first = checker.Check(ctx_); });
  ASSERT_TRUE(sim_->server().WaitForRequests(1));
  // The timeout must be registered before the clock moves. Otherwise its deadline would be counted
  // from the advanced time, nothing would reach it, and the join would hang.
  ASSERT_TRUE(clock_->WaitForTimers(1));

  const State second = checker.Check(ctx_);
  EXPECT_EQ(second.status, kChecking);
  EXPECT_EQ(second.currentVersion, "0.2.0-dev");
  // A check in progress has no time yet; it is set with the outcome.
  EXPECT_FALSE(second.checkedAt.has_value());
  EXPECT_EQ(checker.Snapshot().status, kChecking);
  EXPECT_EQ(sim_->server().RequestCount(), 1u);

  // Taken before the advance: the finished check must carry its start time, not the later moment
  // at which it timed out.
  const WallTime started = clock_->Now();
  clock_->Advance(kRequestTimeout);
  running.join();
  EXPECT_EQ(first.status, kUnavailable);
  EXPECT_EQ(first.checkedAt, started);
  EXPECT_TRUE(first.latestVersion.empty());
  EXPECT_EQ(checker.Snapshot(), first);
}

// The fake clock never moves here, so the silent request can end only through the cancel, not
// through the timeout.
TEST_F(CheckerTest, CancelledCheckIsUnavailable) {
  sim_->SetManifestResponse(ServerResponse::Silent());
  Checker checker(options());
  CancelableContext ctx = WithCancel(ctx_);
  State got;
  std::thread running([&] { got = checker.Check(ctx.ctx); });
  // Waiting for the request makes the cancel land while it is in flight, not before it was sent.
  ASSERT_TRUE(sim_->server().WaitForRequests(1));
  ctx.cancel();
  running.join();
  EXPECT_EQ(got.status, kUnavailable);
}

}  // namespace
}  // namespace mq::updatecheck
