// Sequential keep-alive GETs against the local TLS server: requests per second of one client
// reusing one connection, for comparing changes to the HTTP client.
#include <benchmark/benchmark.h>

#include "base/http_client.h"
#include "testing/certificates.h"
#include "testing/tls_server.h"

namespace {

void BM_SequentialKeepAliveGet(benchmark::State& state) {
  mq::testing::TlsServerOptions serverOptions;
  serverOptions.recordRequests = false;
  auto server = mq::testing::TlsServer::Start(serverOptions);
  const std::string body(static_cast<size_t>(state.range(0)), 'x');
  // The handler captures its own copy of the body, so it does not depend on this function's local
  // string.
  server->Route("GET", "/item", [body](const mq::testing::ServerRequest&) {
    return mq::testing::ServerResponse::Json(body);
  });
  mq::HttpClientOptions options;
  options.trust = mq::TrustAnchor::PemText(mq::testing::SharedPki().root.RootPem());
  options.timeout = std::chrono::seconds(5);
  auto client = mq::HttpClient::Create(options);
  if (!client.ok()) {
    state.SkipWithError(client.error().Text().c_str());
    return;
  }
  mq::HttpRequest request;
  request.url = server->Origin() + "/item";
  const mq::Context ctx = mq::Context::Background();
  for (auto _ : state) {
    auto res = (*client)->Do(ctx, request);
    // A transport failure and any status but 200 both end the run; SkipWithError only marks the
    // state, so the break is what leaves the loop.
    if (!res.ok() || res->status != 200) {
      state.SkipWithError("request failed");
      break;
    }
    benchmark::DoNotOptimize(res->body.data());
  }
  // kIsRate divides the iteration count by the elapsed time: 5000 GETs in 2 s give 2500.
  state.counters["requests_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["connections"] = static_cast<double>(server->ConnectionCount());
}
// Bodies of 64 and 65536 bytes. Real time counts the waits for the server, which this thread's CPU
// time would leave out.
BENCHMARK(BM_SequentialKeepAliveGet)->Arg(64)->Arg(64 * 1024)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
