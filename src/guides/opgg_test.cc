/*
 * Drives the guide client against a simulated HTTPS tool service and checks both the guides it
 * returns and the exact requests it sends. The fixture puts the client, its context and its
 * session expiry on one fake clock, so minutes pass without waiting. Hooks replace single answers
 * of the service by method name, and a hook that returns nullopt leaves the answer to the
 * simulation. Tests that need a client without a session call SetUp again in the middle. The last
 * tests check endpoint and header validation without the simulated service.
 */
#include "guides/opgg.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "apperrors/apperrors.h"
#include "apperrors/failures.h"
#include "guides/tool_result.h"
#include "testing/certificates.h"
#include "testing/sim_guide.h"

namespace mq::guides {
namespace {

using testing::ServerRequest;
using testing::ServerResponse;
using testing::SimGuide;
using testing::SimGuideContent;
using testing::SimGuideReply;
using Json = nlohmann::json;

// The fourth member is the lane opponent, 0 for none. Champion 103 goes out as "AHRI" and 238 as
// "ZED".
const Query kRanked{"ranked", 103, "mid", 0, "15.24"};
const Query kFlex{"flex", 103, "mid", 0, "15.24"};
const Query kAram{"aram", 103, "mid", 0, "15.24"};
const Query kMatchup{"ranked", 103, "mid", 238, "15.24"};

// Wraps a result the way the service answers a tools/call; the id 2 is the one the client uses for
// that method.
std::string jsonReply(const Json& result) {
  return Json{{"jsonrpc", "2.0"}, {"id", 2}, {"result", result}}.dump();
}

class OPggTest : public ::testing::Test {
 protected:
  // Also called directly by tests that need a fresh service, clock and client, so it must replace
  // every member it uses.
  void SetUp() override {
    sim_ = SimGuide::Start();
    clock_ = FakeClock::Create();
    // The context and the options share this clock: advancing it moves both the request time
    // limits and the session's age.
    ctx_ = Context::Background(clock_);
    OPggOptions options;
    options.endpoint = sim_->Endpoint();
    options.siteOrigin = "https://site.test";
    // The test root is the configured anchor, so the simulation's certificate has to chain to it.
    options.trust = TrustAnchor::PemText(testing::SharedPki().root.RootPem());
    options.clock = clock_;
    Result<std::unique_ptr<OPgg>> made = OPgg::Create(options);
    ASSERT_TRUE(made.ok()) << made.error().Text();
    opgg_ = std::move(made).value();
  }

  // The requests of one method, in order.
  std::vector<ServerRequest> requests(const std::string& method) const {
    std::vector<ServerRequest> out;
    for (const ServerRequest& r : sim_->server().Requests()) {
      // Parsing without exceptions gives a discarded value for a body that is not JSON; is_object
      // is then false and the request is skipped.
      const Json body = Json::parse(r.body, nullptr, false);
      if (body.is_object() && body.value("method", "") == method) out.push_back(r);
    }
    return out;
  }

  // The counters are reached through a global function and are not reset by SetUp, so a test
  // compares the count before and after its own calls. A missing entry reads as 0.
  uint64_t failures(const std::string& code, int status) const {
    for (const auto& m : apperrors::Failures().Snapshot()) {
      if (m.service == "guide" && m.code == code && m.status == status) return m.count;
    }
    return 0;
  }

  // The client is declared last and so destroyed first, while the service and the clock it was
  // built with still exist.
  std::unique_ptr<SimGuide> sim_;
  std::shared_ptr<FakeClock> clock_;
  Context ctx_;
  std::unique_ptr<OPgg> opgg_;
};

TEST_F(OPggTest, RankedFlexAndAramGuidesShareOneSession) {
  Result<Guide> ranked = opgg_->Fetch(ctx_, kRanked);
  ASSERT_TRUE(ranked.ok()) << ranked.error().Text();
  Result<Guide> flex = opgg_->Fetch(ctx_, kFlex);
  ASSERT_TRUE(flex.ok()) << flex.error().Text();
  Result<Guide> aram = opgg_->Fetch(ctx_, kAram);
  ASSERT_TRUE(aram.ok()) << aram.error().Text();

  // Three fetches cost five requests: the handshake's two, then one tool call for each guide.
  EXPECT_EQ(sim_->Methods(), (std::vector<std::string>{"initialize", "notifications/initialized",
                                                       "tools/call", "tools/call", "tools/call"}));
  // Exact bodies: members in ascending order, the notification without id and params.
  const std::vector<ServerRequest> all = sim_->server().Requests();
  EXPECT_EQ(
      all[0].body,
      R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"capabilities":{},)"
      R"("clientInfo":{"name":"MarrowQuill","version":"1"},"protocolVersion":"2024-11-05"}})");
  EXPECT_EQ(all[1].body, R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  EXPECT_FALSE(all[0].Header("Mcp-Session-Id").has_value());
  // Starting at 1 includes the notification: the id from the initialize reply and the agreed
  // version must already be on the second request.
  for (size_t i = 1; i < all.size(); ++i) {
    EXPECT_EQ(all[i].Header("Mcp-Session-Id"), "sim-session-1");
    EXPECT_EQ(all[i].Header("Mcp-Protocol-Version"), "2024-11-05");
    EXPECT_EQ(all[i].Header("Accept"), "application/json, text/event-stream");
  }
  const std::vector<Json> calls = sim_->ToolCalls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0]["name"], "lol_get_champion_analysis");
  EXPECT_EQ(calls[0]["arguments"]["champion"], "AHRI");
  EXPECT_EQ(calls[0]["arguments"]["lang"], "zh_CN");
  EXPECT_EQ(calls[1]["arguments"]["game_mode"], "flex");
  EXPECT_EQ(calls[2]["arguments"]["game_mode"], "aram");

  EXPECT_EQ(ranked->query, kRanked);
  EXPECT_EQ(ranked->version, "15.24");
  // Nothing advances the fake clock here, so the fetch time can be compared exactly.
  EXPECT_EQ(ranked->fetchedAt, clock_->Now());
  EXPECT_EQ(
      ranked->sourceUrl,
      "https://site.test/zh-cn/lol/champions/ahri/build/mid?type=ranked&tier=all&region=global");
  ASSERT_EQ(ranked->builds->size(), 4u);
  // The three modes have different game counts, 1000, 400 and 800, so a guide built from another
  // mode's answer would show.
  EXPECT_EQ((*ranked->builds)[0].options[0].games, 1000);
  EXPECT_EQ((*ranked->builds)[0].options[0].winRate, 50.0);
  EXPECT_EQ((*flex->builds)[0].options[0].games, 400);
  EXPECT_EQ((*aram->builds)[0].options[0].games, 800);
  EXPECT_EQ(*aram->skills, (std::vector<std::string>{"Q", "E", "W", "Q"}));
  EXPECT_EQ(aram->sourceUrl, "https://site.test/zh-cn/lol/modes/aram/ahri/build");
  EXPECT_EQ(*ranked->runes, (std::vector<int64_t>{8112, 8139, 8275, 5008, 5008, 5001}));
}

TEST_F(OPggTest, EveryReplyAndContentFormatGivesTheSameGuide) {
  // The reference guide is fetched with the simulation's initial formats, before the loop switches
  // them.
  Result<Guide> want = opgg_->Fetch(ctx_, kRanked);
  ASSERT_TRUE(want.ok());
  // Two reply formats times three content formats make six combinations, all over the same
  // session.
  for (SimGuideReply reply : {SimGuideReply::kJson, SimGuideReply::kEventStream}) {
    for (SimGuideContent content : {SimGuideContent::kStructured, SimGuideContent::kJsonText,
                                    SimGuideContent::kCompactText}) {
      sim_->SetReply(reply);
      sim_->SetContent(content);
      Result<Guide> got = opgg_->Fetch(ctx_, kRanked);
      ASSERT_TRUE(got.ok()) << int(reply) << "/" << int(content) << ": " << got.error().Text();
      // The whole guides are compared, fetch time included; that works because the clock stands
      // still.
      EXPECT_EQ(*got, *want) << int(reply) << "/" << int(content);
    }
  }
}

TEST_F(OPggTest, MatchupGuideUsesTheMatchupTool) {
  Result<Guide> g = opgg_->Fetch(ctx_, kMatchup);
  ASSERT_TRUE(g.ok()) << g.error().Text();
  const Json args = sim_->ToolCalls().at(0)["arguments"];
  EXPECT_EQ(sim_->ToolCalls().at(0)["name"], "lol_get_lane_matchup_guide");
  // Comparing the complete object also proves that no game_mode or desired_output_fields is sent
  // with a matchup.
  EXPECT_EQ(args, (Json{{"lang", "zh_CN"},
                        {"my_champion", "AHRI"},
                        {"opponent_champion", "ZED"},
                        {"position", "mid"}}));
  EXPECT_EQ(*g->tips,
            (std::vector<Tip>{{"对手应对", "注意 ZED 的技能"}, {"对线优势", "前期优势"}}));
}

TEST_F(OPggTest, RefusedQueriesAndPageModesNeverTouchTheEndpoint) {
  // Three refusals by ValidQuery: a lane opponent in flex mode, champion 46, and a ranked query
  // without a position.
  EXPECT_EQ(opgg_->Fetch(ctx_, {"flex", 103, "mid", 238, ""}).error().Text(), kErrQueryRefused);
  EXPECT_EQ(opgg_->Fetch(ctx_, {"ranked", 46, "mid", 0, ""}).error().Text(), kErrQueryRefused);
  EXPECT_EQ(opgg_->Fetch(ctx_, {"ranked", 103, "", 0, ""}).error().Text(), kErrQueryRefused);
  Result<Guide> urf = opgg_->Fetch(ctx_, {"urf", 103, "mid", 0, ""});
  EXPECT_FALSE(urf.ok());  // asked of the public guide site, which this test does not serve
  // Counted after all four fetches, so it covers the refused queries as well as the urf one, which
  // takes the page route.
  EXPECT_EQ(sim_->server().RequestCount(), 0u);
  // An unknown champion on the service's side is a tool failure.
  Result<Guide> unknown = opgg_->Fetch(ctx_, {"ranked", 1, "mid", 0, ""});
  EXPECT_EQ(unknown.error().Text(), kErrToolFailed);
}

TEST_F(OPggTest, SessionIsRenewedFifteenMinutesAfterItsStart) {
  ASSERT_TRUE(opgg_->Fetch(ctx_, kRanked).ok());
  // One second short of the limit the session is still used. This fetch must not prolong it: the
  // next second brings the age to exactly 15 minutes, where the strict comparison in
  // sessionHeadersLocked fails.
  clock_->Advance(std::chrono::minutes(14) + std::chrono::seconds(59));
  ASSERT_TRUE(opgg_->Fetch(ctx_, kRanked).ok());
  EXPECT_EQ(requests("initialize").size(), 1u);
  clock_->Advance(std::chrono::seconds(1));
  ASSERT_TRUE(opgg_->Fetch(ctx_, kRanked).ok());
  EXPECT_EQ(requests("initialize").size(), 2u);
  EXPECT_EQ(requests("tools/call").back().Header("Mcp-Session-Id"), "sim-session-2");
}

TEST_F(OPggTest, DroppedSessionIsRecoveredOnce) {
  ASSERT_TRUE(opgg_->Fetch(ctx_, kRanked).ok());
  sim_->DropSessions();
  Result<Guide> again = opgg_->Fetch(ctx_, kRanked);
  ASSERT_TRUE(again.ok()) << again.error().Text();
  // The fourth call meets the dropped session; the handshake and the repeated call follow within
  // the same Fetch.
  EXPECT_EQ(sim_->Methods(), (std::vector<std::string>{"initialize", "notifications/initialized",
                                                       "tools/call", "tools/call", "initialize",
                                                       "notifications/initialized", "tools/call"}));

  // A service that keeps answering 404: one re-initialisation, one repeated call, no third.
  const uint64_t before = failures("DataUnavailable", 404);
  sim_->SetHook(
      [](const std::string& method, const ServerRequest&) -> std::optional<ServerResponse> {
        if (method == "tools/call") return ServerResponse::Json(R"({"error":"gone"})", 404);
        return std::nullopt;
      });
  const size_t calls = requests("tools/call").size();
  Result<Guide> lost = opgg_->Fetch(ctx_, kRanked);
  ASSERT_FALSE(lost.ok());
  EXPECT_EQ(apperrors::CodeOf(lost.error()), "DataUnavailable");
  EXPECT_EQ(apperrors::Status(lost.error()), 404);
  EXPECT_EQ(requests("tools/call").size(), calls + 2);
  // Both the first call and its repetition are counted, since rpc records each failed exchange by
  // itself.
  EXPECT_EQ(failures("DataUnavailable", 404), before + 2);
}

TEST_F(OPggTest, FaultsGiveTheirFailures) {
  const std::string twoMiB(kMaxReplyBytes, ' ');
  // Fills a valid reply with trailing spaces up to the given size. JSON allows them, so only the
  // length can decide whether the reply is accepted.
  auto padded = [&](size_t size) {
    std::string body = jsonReply(Json{
        {"structuredContent",
         SimGuide::GuideData({{"name", "lol_get_champion_analysis"},
                              {"arguments", {{"champion", "AHRI"}, {"game_mode", "ranked"}}}})}});
    body.resize(size, ' ');
    return body;
  };
  // Each case replaces the answer to one method. Text that is not JSON, such as "<html>" or an
  // empty 204 body, is searched for events and gives kErrEventStream, while valid JSON without a
  // usable result, such as "[1]", gives kErrNoGuide. The JSON-RPC error case also carries a
  // result, to show that the error wins. The size case is 2097153 bytes, one more than the limit.
  const struct {
    const char* name;
    std::string method;
    ServerResponse answer;
    std::string code;  // application error code, or "" for a plain error
    int status;
    std::string_view text;  // the plain error's text; "" with a code
  } cases[] = {
      {"tools/call 500", "tools/call", ServerResponse::Text(500, "x"), "ServiceBusy", 500, ""},
      {"tools/call 401", "tools/call", ServerResponse::Text(401, "x"), "GuideUnavailable", 401, ""},
      {"tools/call 403", "tools/call", ServerResponse::Text(403, "x"), "GuideUnavailable", 403, ""},
      {"tools/call 429", "tools/call", ServerResponse::Text(429, "x"), "RateLimited", 429, ""},
      {"tools/call 504", "tools/call", ServerResponse::Text(504, "x"), "RequestTimeout", 504, ""},
      {"tools/call 418", "tools/call", ServerResponse::Text(418, "x"), "DataUnavailable", 418, ""},
      {"redirect not followed", "tools/call", ServerResponse::Redirect(302, "/mcp2"),
       "DataUnavailable", 302, ""},
      {"initialize 503", "initialize", ServerResponse::Text(503, "x"), "ServiceBusy", 503, ""},
      {"connection dropped", "tools/call", ServerResponse::Drop(), "NetworkUnavailable", 0, ""},
      {"204 without a body", "tools/call", ServerResponse::Text(204, ""), "", 0, kErrEventStream},
      {"body neither JSON nor events", "tools/call", ServerResponse::Text(200, "<html>"), "", 0,
       kErrEventStream},
      {"event stream without a result", "tools/call",
       ServerResponse::Text(200, "data: {\"jsonrpc\":\"2.0\",\"method\":\"x\"}\n\ndata: [\n",
                            "text/event-stream"),
       "", 0, kErrEventStream},
      {"reply one byte over 2 MiB", "tools/call", ServerResponse::Json(padded(kMaxReplyBytes + 1)),
       "", 0, kErrReplyTooLarge},
      {"JSON-RPC error", "tools/call",
       ServerResponse::Json(R"({"jsonrpc":"2.0","id":2,"error":{"code":-32602},"result":{}})"), "",
       0, kErrNoGuide},
      {"JSON without a result", "tools/call", ServerResponse::Json(R"({"jsonrpc":"2.0","id":2})"),
       "", 0, kErrNoGuide},
      {"JSON list body", "tools/call", ServerResponse::Json("[1]"), "", 0, kErrNoGuide},
      {"result without guide data", "tools/call",
       ServerResponse::Json(jsonReply({{"content", Json::array()}})), "", 0, kErrContentFormat},
      {"initialize without a protocol version", "initialize",
       ServerResponse::Json(R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":""}})"), "", 0,
       kErrProtocol},
      {"protocol version with a control character", "initialize",
       ServerResponse::Json(
           R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2024\u0001"}})"),
       "", 0, kErrProtocol},
  };
  for (const auto& c : cases) {
    // A fresh client each time: no session survives from one case to the next.
    SetUp();
    // The hook refers to these two locals, so the fetch has to finish within the same round of the
    // loop.
    const std::string method = c.method;
    const ServerResponse answer = c.answer;
    sim_->SetHook([&](const std::string& m, const ServerRequest&) -> std::optional<ServerResponse> {
      if (m == method) return answer;
      return std::nullopt;
    });
    Result<Guide> g = opgg_->Fetch(ctx_, kRanked);
    ASSERT_FALSE(g.ok()) << c.name;
    // Plain errors are told apart by their text, application errors by code and status; a dropped
    // connection has status 0.
    if (c.code.empty()) {
      EXPECT_EQ(g.error().Text(), c.text) << c.name;
    } else {
      EXPECT_EQ(apperrors::CodeOf(g.error()), c.code) << c.name << ": " << g.error().Text();
      EXPECT_EQ(apperrors::Status(g.error()), c.status) << c.name;
    }
    EXPECT_TRUE(requests("mcp2").empty());
    // A followed redirect would show up here as a request for "/mcp2".
    for (const ServerRequest& r : sim_->server().Requests()) EXPECT_EQ(r.path, "/mcp") << c.name;
  }

  // Exactly 2 MiB is read; a notification's body is never looked at.
  SetUp();
  sim_->SetHook([&](const std::string& m, const ServerRequest&) -> std::optional<ServerResponse> {
    // At 2097152 bytes the reply just passes, because exchange refuses only sizes above the limit.
    if (m == "tools/call") return ServerResponse::Json(padded(kMaxReplyBytes));
    // The client sets the body cap of a notification to 0 and returns before the size and JSON
    // checks, so this text cannot fail the handshake.
    if (m == "notifications/initialized") return ServerResponse::Text(202, "not for reading");
    return std::nullopt;
  });
  Result<Guide> full = opgg_->Fetch(ctx_, kRanked);
  EXPECT_TRUE(full.ok()) << full.error().Text();
}

TEST_F(OPggTest, LiveSessionSurvivesServerErrorsAndBadProtocolAnswers) {
  sim_->SetHook([](const std::string& m, const ServerRequest&) -> std::optional<ServerResponse> {
    if (m == "initialize") {
      return ServerResponse::Json(R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":""}})");
    }
    return std::nullopt;
  });
  // The handshake stops at the empty version, before the notification, and no session is stored.
  EXPECT_EQ(opgg_->Fetch(ctx_, kRanked).error().Text(), kErrProtocol);
  sim_->SetHook(nullptr);
  ASSERT_TRUE(opgg_->Fetch(ctx_, kRanked).ok());  // initialises again
  // One initialize from the failed attempt and one from the good one.
  EXPECT_EQ(requests("initialize").size(), 2u);

  sim_->SetHook([](const std::string& m, const ServerRequest&) -> std::optional<ServerResponse> {
    if (m == "tools/call") return ServerResponse::Text(500, "busy");
    return std::nullopt;
  });
  // Status 500 is not among the codes that mean a lost session, so there is neither a retry nor a
  // reset.
  EXPECT_EQ(apperrors::CodeOf(opgg_->Fetch(ctx_, kRanked).error()), "ServiceBusy");
  sim_->SetHook(nullptr);
  ASSERT_TRUE(opgg_->Fetch(ctx_, kRanked).ok());
  EXPECT_EQ(requests("initialize").size(), 2u);  // the session stayed live
}

TEST_F(OPggTest, UnsafeOrOverlongSessionIdsAreNeverSentBack) {
  // A 4096-byte id in a later reply is ignored: the earlier id stays in use.
  ASSERT_TRUE(opgg_->Fetch(ctx_, kRanked).ok());
  // One byte more than kMaxSessionIdBytes, which is 4095.
  const std::string longId(4096, 'a');
  sim_->SetHook([&](const std::string& m, const ServerRequest&) -> std::optional<ServerResponse> {
    if (m != "tools/call") return std::nullopt;
    return ServerResponse::Json(
               jsonReply({{"structuredContent",
                           SimGuide::GuideData({{"name", "lol_get_champion_analysis"},
                                                {"arguments", {{"champion", "AHRI"}}}})}}))
        .WithHeader("Mcp-Session-Id", longId);
  });
  // The fetch itself succeeds: an unusable id is passed over without failing the reply that
  // brought it.
  ASSERT_TRUE(opgg_->Fetch(ctx_, kRanked).ok());
  sim_->SetHook(nullptr);
  // Only this request, sent after the overlong id arrived, can show which id the client kept.
  ASSERT_TRUE(opgg_->Fetch(ctx_, kRanked).ok());
  EXPECT_EQ(requests("tools/call").back().Header("Mcp-Session-Id"), "sim-session-1");

  // An id with a control character is dropped: the service then refuses the session-less
  // calls, and the id never comes back to it.
  SetUp();
  // The literal is split because a hex escape takes in every hex digit that follows: unsplit, the
  // "e" of "evil" would become part of it.
  sim_->SetNextSessionId(
      "sim\x01"
      "evil");
  Result<Guide> g = opgg_->Fetch(ctx_, kRanked);
  ASSERT_FALSE(g.ok());
  EXPECT_EQ(apperrors::Status(g.error()), 400);
  // Goes through all requests, so a repeated handshake would be covered too.
  for (const ServerRequest& r : sim_->server().Requests()) {
    EXPECT_FALSE(r.Header("Mcp-Session-Id").has_value());
  }
}

TEST_F(OPggTest, SlowAnswersTimeOutAfterFiveSecondsAndCancelStops) {
  sim_->SetHook([](const std::string& m, const ServerRequest&) -> std::optional<ServerResponse> {
    if (m == "tools/call") return ServerResponse::Silent();
    return std::nullopt;
  });
  // Fetch blocks until the fake clock moves, so it runs on another thread while this one advances
  // the time.
  auto pending = std::async(std::launch::async, [&] { return opgg_->Fetch(ctx_, kRanked); });
  // The third request is the tools/call, after the two of the handshake; only that one stays
  // unanswered.
  ASSERT_TRUE(sim_->server().WaitForRequests(3));
  // The request's timer has to be on the clock before it is advanced, or the 5 seconds would start
  // counting too late.
  ASSERT_TRUE(clock_->WaitForTimers(1));
  clock_->Advance(std::chrono::milliseconds(4999));
  // A wait of zero only asks whether the fetch is done. At 4999 ms it must still be running; one
  // more millisecond reaches the limit.
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  clock_->Advance(std::chrono::milliseconds(1));
  Result<Guide> g = pending.get();
  ASSERT_FALSE(g.ok());
  EXPECT_EQ(apperrors::CodeOf(g.error()), "RequestTimeout");

  // The caller's cancellation ends a silent request at once, and a fetch waiting for the
  // session lock gives up with its own context.
  CancelableContext caller = WithCancel(ctx_);
  auto first = std::async(std::launch::async, [&] { return opgg_->Fetch(caller.ctx, kRanked); });
  // The timeout did not end the session, so the fourth request is already the next tools/call.
  // Once it has arrived, the first fetch is known to hold the session lock.
  ASSERT_TRUE(sim_->server().WaitForRequests(4));
  CancelableContext waiter = WithCancel(ctx_);
  auto second = std::async(std::launch::async, [&] { return opgg_->Fetch(waiter.ctx, kFlex); });
  // It does not matter whether the second fetch is already waiting: with the lock held and its
  // context ended, Lock returns the context's error either way.
  waiter.cancel();
  // Collected before the first fetch is canceled, which shows that the waiter did not need the
  // lock to be released.
  EXPECT_EQ(apperrors::CodeOf(second.get().error()), "RequestCanceled");
  caller.cancel();
  EXPECT_EQ(apperrors::CodeOf(first.get().error()), "RequestCanceled");
}

TEST(OPggCreateTest, EndpointMustBeHttpsMcp) {
  // Each address breaks one rule: the scheme, a path that is too short, one that is too long, a
  // query, user info, and an empty host.
  for (const char* bad : {"http://127.0.0.1/mcp", "https://127.0.0.1/", "https://127.0.0.1/mcp/x",
                          "https://127.0.0.1/mcp?x=1", "https://u@127.0.0.1/mcp", "https:///mcp"}) {
    OPggOptions o;
    o.endpoint = bad;
    EXPECT_FALSE(OPgg::Create(o).ok()) << bad;
  }
  EXPECT_TRUE(OPgg::Create().ok());  // the built-in address
}

}  // namespace
}  // namespace mq::guides

namespace mq::guides {
namespace {

TEST(SafeHeaderValueTest, LengthAndControlCharacters) {
  EXPECT_TRUE(SafeHeaderValue("sim-session-1"));
  // The two lengths sit on either side of the default limit.
  EXPECT_TRUE(SafeHeaderValue(std::string(4095, 'a')));
  EXPECT_FALSE(SafeHeaderValue(std::string(4096, 'a')));
  EXPECT_FALSE(SafeHeaderValue(""));
  // Tab is refused like the other control characters. The "z" after each hex escape is not a hex
  // digit, so it ends the escape.
  for (const char* bad : {"a\x01z", "a\rz", "a\nz", "a\tz", "a\x7fz"}) {
    EXPECT_FALSE(SafeHeaderValue(bad)) << bad;
  }
  // Fails if the bytes are compared as signed: 0xE4 would then be negative and fall below 0x20.
  EXPECT_TRUE(SafeHeaderValue("\xE4\xB8\xAD"));  // bytes past ASCII are not control characters
}

}  // namespace
}  // namespace mq::guides
