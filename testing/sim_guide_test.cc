/*
 * Checks the simulated guide endpoint through the real HTTP client: the session handshake is
 * demanded step by step, and a chosen session id reaches the client unchanged. Each test gets a
 * fresh server from SetUp(), so no session carries over, and sends its JSON bodies through post().
 */
#include "testing/sim_guide.h"

#include <gtest/gtest.h>

#include "base/http_client.h"
#include "testing/certificates.h"

namespace mq::testing {
namespace {

using Json = nlohmann::json;

class SimGuideTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_ = SimGuide::Start();
    HttpClientOptions o;
    // The client verifies the simulation's certificate against the shared test root.
    o.trust = TrustAnchor::PemText(SharedPki().root.RootPem());
    client_ = std::move(HttpClient::Create(o)).value();
  }

  HttpResponse post(const Json& body, const std::vector<HttpHeaders::Field>& extra = {}) {
    HttpRequest r;
    r.method = "POST";
    r.url = sim_->Endpoint();
    r.headers.Set("Content-Type", "application/json");
    r.headers.Set("Accept", "application/json, text/event-stream");
    for (const auto& f : extra) r.headers.Set(f.name, f.value);
    r.body = body.dump();
    Result<HttpResponse> resp = client_->Do(Context::Background(), r);
    EXPECT_TRUE(resp.ok()) << resp.error().Text();
    // A transport failure is already recorded above; the empty response lets the test go on to its
    // own checks.
    return resp.ok() ? *resp : HttpResponse{};
  }

  std::unique_ptr<SimGuide> sim_;
  std::unique_ptr<HttpClient> client_;
};

const Json kInit = {
    {"jsonrpc", "2.0"},
    {"id", 1},
    {"method", "initialize"},
    {"params", {{"protocolVersion", "2024-11-05"}, {"clientInfo", {{"name", "t"}}}}}};
// Without an id this is a JSON-RPC notification, which asks for no result; the test expects 202.
const Json kNote = {{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}};
const Json kCall = {{"jsonrpc", "2.0"},
                    {"id", 2},
                    {"method", "tools/call"},
                    {"params",
                     {{"name", "lol_get_lane_matchup_guide"},
                      {"arguments",
                       {{"position", "mid"},
                        {"my_champion", "AHRI"},
                        {"opponent_champion", "ZED"},
                        {"lang", "zh_CN"}}}}}};

TEST_F(SimGuideTest, SessionsAreEnforced) {
  const HttpResponse init = post(kInit);
  ASSERT_EQ(init.status, 200);
  const std::string id = init.headers.Get("Mcp-Session-Id").value_or("");
  ASSERT_FALSE(id.empty());
  const std::vector<HttpHeaders::Field> session = {{"Mcp-Session-Id", id},
                                                   {"Mcp-Protocol-Version", "2024-11-05"}};
  EXPECT_EQ(post(kCall).status, 400);                                // no session
  // Has no version header either, so the 404 also shows that the session id is judged before the
  // version.
  EXPECT_EQ(post(kCall, {{"Mcp-Session-Id", "nope"}}).status, 404);  // unknown
  EXPECT_EQ(post(kCall, {{"Mcp-Session-Id", id}}).status, 400);      // no version
  // The same headers succeed once kNote has been sent, so only the missing notification can cause
  // this 400.
  EXPECT_EQ(post(kCall, session).status, 400);                       // not completed
  EXPECT_EQ(post(kNote, session).status, 202);
  const HttpResponse call = post(kCall, session);
  ASSERT_EQ(call.status, 200);
  EXPECT_EQ(Json::parse(call.body)["result"]["structuredContent"]["champion"], "AHRI");
  sim_->DropSessions();
  EXPECT_EQ(post(kCall, session).status, 404);
}

TEST_F(SimGuideTest, SendsTheSessionIdItIsGiven) {
  // The clients' header checks are only tested if such ids really reach them.
  sim_->SetNextSessionId("a\x01z");
  // The hex escape ends at z, which is no hex digit, so the id is three characters with a control
  // byte in the middle.
  EXPECT_EQ(post(kInit).headers.Get("Mcp-Session-Id"), "a\x01z");
}

}  // namespace
}  // namespace mq::testing
