/*
 * Tests the in-client actions at two levels. The parser tests feed literal bodies to the plain
 * functions and check both the accepted values and the kind of error on refusal. The
 * ClientActionsTest fixture then drives a real TencentLCU against a local TLS server, so paths,
 * request bodies, statuses and the event subscription are checked as they travel over the
 * connection. Tables of cases carry most of the parser coverage, with each row traced so that a
 * failure names its input.
 */
#include "source/client_actions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "apperrors/apperrors.h"
#include "base/channels.h"
#include "base/crypto.h"
#include "lcu/discovery.h"
#include "source/tencent_lcu.h"
#include "testing/client_routes.h"
#include "testing/tls_server.h"

namespace mq::source {
namespace {

using actions::parseHonorBallot;
using actions::parseHonorCompletion;
using actions::parseLobbyControl;
using actions::parsePostGameSequence;
using actions::parseReadyCheck;

// Compares the code rather than the text, because the code is what tells a malformed document from
// other failures.
bool invalidResponse(const Error& err) {
  return apperrors::CodeOf(err) == apperrors::kInvalidResponse;
}

TEST(ClientActionParsers, ReadyCheck) {
  struct Case {
    const char* body;
    bool ok;
    const char* state;
    const char* response;
  };
  // The second row shows that field names match regardless of letter case and that unknown fields
  // are ignored. The refused rows cover empty strings, a wrong type, null and broken JSON.
  const Case cases[] = {
      {R"({"state":"InProgress","playerResponse":"None"})", true, "InProgress", "None"},
      {R"({"State":"InProgress","PLAYERRESPONSE":"Accepted","x":1})", true, "InProgress",
       "Accepted"},
      {R"({"state":"InProgress","playerResponse":""})", false, "", ""},
      {R"({"state":"","playerResponse":"None"})", false, "", ""},
      {R"({"state":1,"playerResponse":"None"})", false, "", ""},
      {"null", false, "", ""},
      {"{", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = parseReadyCheck(c.body);
    // An ASSERT, so that a wrong outcome ends the test before the value or error of the other kind
    // is read.
    ASSERT_EQ(r.ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(r->state, c.state);
      EXPECT_EQ(r->playerResponse, c.response);
    } else {
      EXPECT_EQ(r.error().Text(), kErrReadyResponseUnknown);
      EXPECT_EQ(apperrors::CodeOf(r.error()), apperrors::kUnexpected);  // a plain error
    }
  }
}

TEST(ClientActionParsers, HonorBallot) {
  // One entry over the limit of ten. The entries are empty objects, which are valid in themselves,
  // so only their number can cause the refusal.
  std::string eleven = R"({"gameId":5,"honoredPlayers":[)";
  for (int i = 0; i < 11; ++i) eleven += std::string(i ? "," : "") + "{}";
  eleven += "]}";
  // Exactly at the limit, and still accepted.
  std::string ten = R"({"gameId":5,"honoredPlayers":[)";
  for (int i = 0; i < 10; ++i) ten += std::string(i ? "," : "") + R"({"puuid":"p"})";
  ten += "]}";
  // Valid JSON with a valid ballot inside; the padding alone is 65536 bytes, so the text around it
  // pushes the body past the limit and size is the only reason to refuse it.
  std::string huge = R"({"gameId":5,"honoredPlayers":[],"pad":")" + std::string(65536, 'x') + "\"}";
  struct Case {
    std::string body;
    bool ok;
    int64_t gameId;
    bool names;
  };
  // The first two rows are the two forms of "no ballot". The row with gameId 5 and no list is
  // refused although gameId 0 without one is accepted: the list is required once there is a game.
  const Case cases[] = {
      {" null\n", true, 0, false},
      {R"({"gameId":0})", true, 0, false},
      {R"({"gameId":5,"honoredPlayers":[]})", true, 5, false},
      {R"({"gameId":5,"honoredPlayers":[{"puuid":"p"}]})", true, 5, true},
      {ten, true, 5, true},
      {eleven, false, 0, false},
      {R"({"gameId":5})", false, 0, false},
      {R"({"gameId":5,"honoredPlayers":null})", false, 0, false},
      {R"({"gameId":5,"honoredPlayers":[1]})", false, 0, false},
      {R"({"gameId":5,"honoredPlayers":{}})", false, 0, false},
      {R"({"honoredPlayers":[]})", false, 0, false},
      {R"({"gameId":-1,"honoredPlayers":[]})", false, 0, false},
      {R"({"gameId":"5","honoredPlayers":[]})", false, 0, false},
      {"[]", false, 0, false},
      {huge, false, 0, false},
  };
  for (const Case& c : cases) {
    // Cut to 80 characters to keep the padded body out of the failure output.
    SCOPED_TRACE(c.body.substr(0, 80));
    auto r = parseHonorBallot(c.body);
    ASSERT_EQ(r.ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(r->gameId, c.gameId);
      EXPECT_EQ(r->namesPlayers, c.names);
    } else {
      EXPECT_TRUE(invalidResponse(r.error())) << r.error().Text();
    }
  }
}

TEST(ClientActionParsers, HonorCompletionAndSequence) {
  struct Case {
    std::string body;
    bool ok;
    int64_t gameId;
  };
  // Zero is a valid completion, while a missing id, a negative one and a fraction are not. In the
  // last row 19 bytes precede the 4080 of padding and 2 follow, 4101 in all, which is over the
  // small-body limit although the JSON is sound.
  const Case completions[] = {
      {R"({"gameId":0})", true, 0},
      {R"({"gameId":77})", true, 77},
      {"{}", false, 0},
      {"null", false, 0},
      {R"({"gameId":-3})", false, 0},
      {R"({"gameId":1.5})", false, 0},
      {R"({"gameId":1,"pad":")" + std::string(4080, 'x') + "\"}", false, 0},
  };
  for (const Case& c : completions) {
    SCOPED_TRACE(c.body.substr(0, 80));
    auto r = parseHonorCompletion(c.body);
    ASSERT_EQ(r.ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*r, c.gameId);
    } else {
      EXPECT_TRUE(invalidResponse(r.error()));
    }
  }

  struct Seq {
    std::string body;
    bool ok;
    const char* event;
  };
  // A null body means no event, but a null name is refused, as is an object without a name.
  // "level-up" stands for any unrecognised event and comes back as "other". The last body is 4111
  // bytes long.
  const Seq sequences[] = {
      {"null", true, ""},
      {R"({"name":""})", true, ""},
      {R"({"name":"missions-celebration"})", true, "missions-celebration"},
      {R"({"NAME":"missions-celebration"})", true, "missions-celebration"},
      {R"({"name":"level-up"})", true, "other"},
      {"{}", false, ""},
      {R"({"name":null})", false, ""},
      {R"({"name":3})", false, ""},
      {"[1]", false, ""},
      {R"({"name":"x","pad":")" + std::string(4090, 'x') + "\"}", false, ""},
  };
  for (const Seq& c : sequences) {
    SCOPED_TRACE(c.body.substr(0, 80));
    auto r = parsePostGameSequence(c.body);
    ASSERT_EQ(r.ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*r, c.event);
    } else {
      EXPECT_TRUE(invalidResponse(r.error()));
    }
  }
}

// A lobby document with the local member "p:me" leading, one other member and the given
// invitations; `patch` replaces parts of it.
std::string lobbyDoc(
    const std::string& members, const std::string& extra = "",
    const std::string& local = R"({"puuid":"me","summonerId":1,"isLeader":true})") {
  // extra is pasted in after the member list, so it has to bring its own leading comma. A key
  // repeated there overrides the earlier one, which is how a test changes gameConfig.
  return R"({"partyId":"party-1","canStartActivity":true,"gameConfig":{"queueId":420,"isCustom":false},)"
         R"("localMember":)" +
         local + R"(,"members":)" + members + extra + "}";
}

TEST(ClientActionParsers, LobbyControl) {
  // The second member has an empty puuid, so its identity falls back to the summonerId and becomes
  // "s:42".
  const std::string two =
      R"([{"puuid":"me","summonerId":1,"isLeader":true},{"puuid":"","summonerId":42,"isLeader":false}])";
  auto base = parseLobbyControl(lobbyDoc(two));
  ASSERT_TRUE(base.ok()) << base.error().Text();
  EXPECT_EQ(base->QueueID, 420);
  EXPECT_TRUE(base->Leader);
  EXPECT_TRUE(base->Ready);
  EXPECT_EQ(base->PartyKey, Sha256Hex("party-1"));
  // Spells out the exact input of the key: sorted identities with a NUL between them. The
  // std::string is needed for the NUL to be appended as a character; adding it to a bare literal
  // would be pointer arithmetic.
  EXPECT_EQ(base->MembersKey, Sha256Hex(std::string("p:me") + '\0' + "s:42"));

  // Member order does not change the key.
  const std::string swapped =
      R"([{"puuid":"","summonerId":42,"isLeader":false},{"puuid":"me","summonerId":1,"isLeader":true}])";
  EXPECT_EQ(parseLobbyControl(lobbyDoc(swapped))->MembersKey, base->MembersKey);

  // A pending invitation makes a startable lobby not ready.
  auto pending = parseLobbyControl(
      lobbyDoc(two, R"(,"invitations":[{"state":"Accepted"},{"state":"Pending"}])"));
  ASSERT_TRUE(pending.ok());
  EXPECT_FALSE(pending->Ready);
  auto declined = parseLobbyControl(lobbyDoc(two, R"(,"invitations":[{"state":"Declined"}])"));
  // A declined invitation no longer holds the lobby back.
  EXPECT_TRUE(declined->Ready);

  // Not the leader.
  auto member = parseLobbyControl(
      lobbyDoc(R"([{"puuid":"me","isLeader":false},{"puuid":"boss","isLeader":true}])", "",
               R"({"puuid":"me","isLeader":false})"));
  // Not leading is a valid answer, not a refusal. These members carry no summonerId, which is fine
  // as long as the puuid is there.
  ASSERT_TRUE(member.ok());
  EXPECT_FALSE(member->Leader);

  // Bodies written out in full change parts that lobbyDoc fixes, such as partyId, canStartActivity
  // or queueId. Between them the rows cover missing fields, contradictions between localMember and
  // members, wrong types and documents that are not lobbies.
  const std::string refused[] = {
      lobbyDoc(two, R"(,"gameConfig":{"queueId":420,"isCustom":true})"),  // custom (last key wins)
      R"({"partyId":"p","canStartActivity":true,"gameConfig":{"queueId":420,"isCustom":false},"localMember":{"puuid":"me"},"members":[{"puuid":"me"}]})",
      lobbyDoc(R"([{"puuid":"other","isLeader":true}])"),  // self missing
      lobbyDoc(R"([{"puuid":"me","isLeader":false}])"),    // leader flag differs
      lobbyDoc(R"([{"puuid":"me","isLeader":true},{"puuid":"","summonerId":0}])"),  // no identity
      lobbyDoc("[]"),
      lobbyDoc(two, "", R"({"puuid":"","summonerId":0,"isLeader":true})"),
      R"({"partyId":"","canStartActivity":true,"gameConfig":{"queueId":420,"isCustom":false},"localMember":{"puuid":"me","isLeader":true},"members":[{"puuid":"me","isLeader":true}]})",
      R"({"partyId":"p","gameConfig":{"queueId":420,"isCustom":false},"localMember":{"puuid":"me","isLeader":true},"members":[{"puuid":"me","isLeader":true}]})",
      R"({"partyId":"p","canStartActivity":true,"gameConfig":{"queueId":0,"isCustom":false},"localMember":{"puuid":"me","isLeader":true},"members":[{"puuid":"me","isLeader":true}]})",
      R"({"partyId":"p","canStartActivity":true,"gameConfig":{"queueId":420},"localMember":{"puuid":"me","isLeader":true},"members":[{"puuid":"me","isLeader":true}]})",
      lobbyDoc(R"([{"puuid":7}])"),
      "null",
      "not json",
  };
  for (const std::string& body : refused) {
    SCOPED_TRACE(body);
    auto r = parseLobbyControl(body);
    ASSERT_FALSE(r.ok());
    // The same text for each cause: a caller cannot learn from the error which rule a lobby broke.
    EXPECT_EQ(r.error().Text(), kErrLobbyNotQueueable);
  }
}

TEST(ClientActionParsers, ReadyCheckEvents) {
  const char* topic = "OnJsonApiEvent_lol-matchmaking_v1_ready-check";
  // Builds the three-element array of an event message. The code and the payload go in as raw
  // JSON, so a row can pass a payload of the wrong type, such as [].
  auto msg = [&](std::string code, std::string t, std::string payload) {
    return "[" + code + ",\"" + t + "\"," + payload + "]";
  };
  struct Case {
    std::string message;
    bool notify;
  };
  // Each refused row differs from an accepted one in a single respect: the uri, the case of the
  // event type, the leading code, the topic or the payload. The last two are an array without a
  // payload and text that is not JSON.
  const Case cases[] = {
      {msg("8", topic, R"({"uri":"/lol-matchmaking/v1/ready-check","eventType":"Update"})"), true},
      {msg("8", topic, R"({"uri":"/lol-matchmaking/v1/ready-check","eventType":"Create"})"), true},
      {msg("8", topic, R"({"uri":"/lol-matchmaking/v1/ready-check","eventType":"Delete"})"), true},
      {msg("8", topic, R"({"uri":"/lol-matchmaking/v1/ready-check/accept","eventType":"Update"})"),
       false},
      {msg("8", topic, R"({"uri":"/lol-matchmaking/v1/ready-check","eventType":"update"})"), false},
      {msg("7", topic, R"({"uri":"/lol-matchmaking/v1/ready-check","eventType":"Update"})"), false},
      {msg("8", "OnJsonApiEvent_lol-lobby_v2_lobby",
           R"({"uri":"/lol-matchmaking/v1/ready-check","eventType":"Update"})"),
       false},
      {msg("8", topic, "[]"), false},
      {"[8,\"" + std::string(topic) + "\"]", false},
      {"not json", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(actions::readyCheckEvent(c.message), c.notify);
  }
}

// Given to both the server routes and the client's credentials, which have to agree.
constexpr char kPassword[] = "pw-actions";

// The real source against a local HTTPS server with the action routes.
class ClientActionsTest : public ::testing::Test {
 protected:
  // The server has to be running first, because the credentials need its port. The client is told
  // to trust the root of the shared test PKI, the one behind the local server.
  void SetUp() override {
    server_ = testing::TlsServer::Start();
    routes_ = std::make_unique<testing::ClientRoutes>(*server_, kPassword);
    lcu::DiscoveryOptions options;
    options.trustAnchorPem = testing::SharedPki().root.RootPem();
    auto client = lcu::NewClient(lcu::Credentials{server_->port(), kPassword, ""}, options);
    ASSERT_TRUE(client.ok()) << client.error().Text();
    source_ = std::make_shared<TencentLCU>(std::move(*client));
  }

  // Answers 204 with an empty body and other statuses with "{}". Tests call it again for the same
  // path, so the newest route has to take over from the one before.
  void postStatus(const std::string& path, int status) {
    server_->Route("POST", path, [status](const testing::ServerRequest&) {
      return testing::ServerResponse::Json(status == 204 ? "" : "{}", status);
    });
  }

  // Leaves out requests with other methods, so that a count of posts measures actions only.
  std::vector<testing::ServerRequest> posts() const {
    std::vector<testing::ServerRequest> out;
    for (auto& r : server_->Requests()) {
      if (r.method == "POST") out.push_back(r);
    }
    return out;
  }

  Context ctx_ = Context::Background();
  // Members are destroyed in reverse order, so the source with its client goes first, then the
  // routes that refer to the server, and the server last.
  std::unique_ptr<testing::TlsServer> server_;
  std::unique_ptr<testing::ClientRoutes> routes_;
  std::shared_ptr<TencentLCU> source_;
};

TEST_F(ClientActionsTest, TheSourceOffersEveryAutomationCapability) {
  Source* src = source_.get();
  EXPECT_NE(As<ReadyCheckSource>(src), nullptr);
  // Starts from one capability to reach another, not from Source, since As must also work between
  // interfaces that are only joined in the concrete object.
  EXPECT_NE(As<ReadyCheckEventSource>(As<ReadyCheckSource>(src)), nullptr);
  PostGameSource* pg = As<PostGameSource>(src);
  // The lookups below start from this pointer, so a null one ends the test here.
  ASSERT_NE(pg, nullptr);
  EXPECT_NE(As<HonorSource>(pg), nullptr);
  EXPECT_NE(As<HonorCompletionSource>(pg), nullptr);
  EXPECT_NE(As<PostGameSequenceSource>(pg), nullptr);
}

TEST_F(ClientActionsTest, ActionsPostWithoutBodyAndAcceptTheirStatuses) {
  struct Case {
    const char* path;
    std::function<Status()> call;
  };
  const Case cases[] = {
      {"/lol-matchmaking/v1/ready-check/accept", [&] { return source_->AcceptReadyCheck(ctx_); }},
      {"/lol-lobby/v2/play-again", [&] { return source_->PlayAgain(ctx_); }},
      {"/lol-lobby/v2/lobby/matchmaking/search", [&] { return source_->StartSearch(ctx_); }},
      {"/lol-honor/v1/ballot", [&] { return source_->CompleteHonorBallot(ctx_); }},
      {"/lol-pre-end-of-game/v1/complete/missions-celebration",
       [&] { return source_->ContinuePostGameProgress(ctx_); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Both 204 and 200 count as accepted; 500 and 404 must come back as errors that keep their
    // status.
    for (int status : {204, 200, 500, 404}) {
      postStatus(c.path, status);
      // The server's log grows across all cases, so each call is measured by the difference and
      // not by the total.
      const size_t before = posts().size();
      Status s = c.call();
      EXPECT_EQ(s.ok(), status < 300) << status;
      if (!s.ok()) {
        EXPECT_EQ(apperrors::Status(s.error()), status);
      }
      auto sent = posts();
      ASSERT_EQ(sent.size(), before + 1);  // sent once, never retried
      EXPECT_EQ(sent.back().path, c.path);
      EXPECT_EQ(sent.back().body, "");
      // With no body there must be no content type either.
      EXPECT_FALSE(sent.back().Header("Content-Type").has_value());
    }
  }
}

TEST_F(ClientActionsTest, ReadsParseTheClientDocumentsAndKeepTheStatus) {
  routes_->SetDocument("/lol-matchmaking/v1/ready-check",
                       R"({"state":"InProgress","playerResponse":"None"})");
  auto ready = source_->ReadyCheck(ctx_);
  ASSERT_TRUE(ready.ok());
  // "InProgress" with the response "None" is the combination that still awaits an answer.
  EXPECT_TRUE(core::Pending(*ready));

  routes_->SetDocument("/lol-honor-v2/v1/ballot", R"({"gameId":9,"honoredPlayers":[]})");
  // Each of these reads has its own path on the server, so a method that asked the wrong one would
  // not find its document.
  EXPECT_EQ(source_->HonorBallot(ctx_)->gameId, 9);
  routes_->SetDocument("/lol-honor-v2/v1/vote-completion", R"({"gameId":9})");
  EXPECT_EQ(*source_->HonorVoteCompletion(ctx_), 9);
  routes_->SetDocument("/lol-pre-end-of-game/v1/currentSequenceEvent",
                       R"({"name":"missions-celebration"})");
  EXPECT_EQ(*source_->PostGameSequence(ctx_), "missions-celebration");
  routes_->SetDocument("/lol-lobby/v2/lobby",
                       lobbyDoc(R"([{"puuid":"me","summonerId":1,"isLeader":true}])"));
  auto lobby = source_->LobbyControl(ctx_);
  ASSERT_TRUE(lobby.ok()) << lobby.error().Text();
  EXPECT_EQ(lobby->QueueID, 420);

  // A client without the sequence endpoint answers 404; the status stays readable.
  routes_->ClearDocument("/lol-pre-end-of-game/v1/currentSequenceEvent");
  // The failure must stay a request error: turned into an empty event name, it would look like a
  // sequence that has nothing to show.
  auto missing = source_->PostGameSequence(ctx_);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(apperrors::Status(missing.error()), 404);
}

TEST_F(ClientActionsTest, WatchReadyCheckNotifiesOnlyForReadyCheckEvents) {
  server_->WebSocket("/", testing::WebSocketRoute{});
  // Incremented on the watching thread and read on this one.
  std::atomic<int> notified{0};
  Signal arrived;
  CancelableContext watch = WithCancel(ctx_);
  // WatchReadyCheck blocks until the subscription ends, so it needs a thread of its own. The
  // result is dropped because the test ends the watch by cancelling it.
  std::thread t([&] {
    (void)source_->WatchReadyCheck(watch.ctx, [&] {
      notified++;
      arrived.Notify();
    });
  });
  auto peer = server_->WaitForPeer();
  ASSERT_NE(peer, nullptr);
  // The first message from the client is its subscription. Waiting for it before sending events
  // ensures that the client has asked for the topic by then.
  ASSERT_TRUE(peer->WaitForMessages(1));
  EXPECT_THAT(peer->Messages()[0], ::testing::HasSubstr("lol-matchmaking_v1_ready-check"));
  const std::string topic = "OnJsonApiEvent_lol-matchmaking_v1_ready-check";
  // Right topic but a uri below the ready check, so this event must not notify.
  peer->SendText(
      testing::EventMessage(topic, "/lol-matchmaking/v1/ready-check/accept", "Update", "{}"));
  peer->SendText(testing::EventMessage(topic, "/lol-matchmaking/v1/ready-check", "Update", "{}"));
  // The ignored event came first on the one connection, so the notify of the second one
  // shows that both were read.
  EXPECT_TRUE(arrived.Wait(WithTimeout(ctx_, std::chrono::seconds(10)).ctx).ok());
  // Cancelling is what makes the blocked call return. The join comes before the count is read, so
  // no late notify can be missed, and the locals captured by the thread outlive it.
  watch.cancel();
  t.join();
  // Exactly one: two would mean that the accept event had been let through.
  EXPECT_EQ(notified.load(), 1);
}

}  // namespace
}  // namespace mq::source
