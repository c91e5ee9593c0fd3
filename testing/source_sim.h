// SourceSim: the simulated game client and regional service with the real client-backed source
// on top (the real discovery, local API client and HTTP client), on a fake clock. Header only:
// it needs the source component, which only the tests that include it link.
//
// The regional service serves the origin the source accepts for the world's platform and
// answers the grouping read from the client's running game. Fault delays of both services run
// on the fake clock.
//
// Thread-safety: as the parts it holds; the fixture itself is built and torn down by one test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/clock.h"
#include "base/context.h"
#include "lcu/discovery.h"
#include "source/tencent_lcu.h"
#include "testing/certificates.h"
#include "testing/sim_client.h"
#include "testing/sim_regional.h"

namespace mq::testing {

inline std::string LowerAscii(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

class SourceSim {
 public:
  // `configuredOrigin` is what the client names as the regional endpoint ("" for the right one).
  explicit SourceSim(std::string platform = "HN1", std::string configuredOrigin = "",
                     uint64_t seed = 7) {
    world_ = std::make_shared<SimWorld>(seed, platform);
    const std::string origin =
        "https://" + LowerAscii(platform) + std::string(kSimRegionalSuffix) + ":21019";
    client_ =
        SimClient::Start({.world = world_,
                          .clock = clock_,
                          .actionDelay = std::chrono::seconds(1),
                          .lockfile = {},
                          .regionalOrigin = configuredOrigin.empty() ? origin : configuredOrigin});
    SimTokens* tokens = &client_->tokens();
    SimClient* client = client_.get();
    regional_ = SimRegional::Start(
        {.world = world_,
         .tokenValid = [tokens](const std::string& t,
                                SimTokenKind k) { return tokens->Valid(t, k); },
         .hostSuffix = std::string(kSimRegionalSuffix),
         .currentGame = {},
         .runningGame = [client](const std::string& puuid,
                                 const std::string&) { return client->RunningGame(puuid); }});
    regional_->faults().SetClock(clock_);  // fault delays run on the fake clock, as the client's
    lcu::DiscoveryOptions discovery;
    discovery.trustAnchorPem = SharedPki().root.RootPem();
    auto local = lcu::DiscoverFromPaths({client_->lockfilePath().string()}, discovery);
    EXPECT_TRUE(local.ok()) << local.error().Text();
    source::RegionalOptions options;
    options.hostSuffix = std::string(kSimRegionalSuffix);
    options.trust = TrustAnchor::PemText(SharedPki().root.RootPem());
    options.connectTo = regional_->Connect();
    source_ = std::make_unique<source::TencentLCU>(*local, options);
  }

  std::shared_ptr<FakeClock> clock_ = FakeClock::Create();
  Context ctx_ = Context::Background(clock_);
  std::shared_ptr<SimWorld> world_;
  std::unique_ptr<SimClient> client_;
  std::unique_ptr<SimRegional> regional_;
  std::unique_ptr<source::TencentLCU> source_;

  const SimPlayer& me() const { return client_->Account(); }
  const std::string& puuid() const { return client_->Account().puuid; }
  int historyRequests() const { return regional_->Requests("history"); }
  int tokensIssued() const { return client_->tokens().Issued(SimTokenKind::kHistory); }
  void fault(SimFault f) { regional_->faults().Add(std::move(f)); }
  void clientFault(SimFault f) { client_->faults().Add(std::move(f)); }
  std::string historyPath() const {
    return "/match-history-query/v1/products/lol/player/" + puuid();
  }
  // Requests the simulated client served for exactly `path`, with `method`.
  int clientRequests(const std::string& path, const std::string& method = "GET") {
    int n = 0;
    for (const ServerRequest& r : client_->server().Requests()) {
      n += r.path == path && r.method == method;
    }
    return n;
  }
};

}  // namespace mq::testing
