#include "platform/bridge.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/json_read.h"
#include "base/task_group.h"

namespace mq::platform {
namespace {

using ::testing::HasSubstr;

TEST(PageMessageTest, ParsesTheThreeShapes) {
  auto call = ParsePageMessage(R"({"type":"call","id":3,"method":"Lookup","args":["a#1",2]})");
  ASSERT_TRUE(call.ok());
  EXPECT_EQ(call->kind, PageMessage::Kind::kCall);
  EXPECT_EQ(call->id, 3u);
  EXPECT_EQ(call->method, "Lookup");
  EXPECT_EQ(call->args, R"(["a#1",2])");

  auto noArgs = ParsePageMessage(R"({"type":"call","id":4,"method":"Snapshot"})");
  ASSERT_TRUE(noArgs.ok());
  EXPECT_EQ(noArgs->args, "[]");

  auto cancel = ParsePageMessage(R"({"type":"cancel","id":3})");
  ASSERT_TRUE(cancel.ok());
  EXPECT_EQ(cancel->kind, PageMessage::Kind::kCancel);

  auto window = ParsePageMessage(R"({"type":"window","id":9,"op":"minimise"})");
  ASSERT_TRUE(window.ok());
  EXPECT_EQ(window->kind, PageMessage::Kind::kWindow);
  EXPECT_EQ(window->op, "minimise");
}

TEST(PageMessageTest, RejectsBrokenMessages) {
  const char* bad[] = {
      "",
      "not json",
      "[1,2]",
      R"({"type":"call","method":"X","args":[]})",         // no id
      R"({"type":"call","id":-1,"method":"X"})",           // negative id
      R"({"type":"call","id":1.5,"method":"X"})",          // fractional id
      R"({"type":"call","id":"1","method":"X"})",          // id as text
      R"({"type":"call","id":1})",                         // no method
      R"({"type":"call","id":1,"method":""})",             // empty method
      R"({"type":"call","id":1,"method":7})",              // method not text
      R"({"type":"call","id":1,"method":"X","args":{}})",  // arguments not a list
      R"({"type":"window","id":1})",                       // no op
      R"j({"type":"eval","id":1,"code":"alert(1)"})j",     // unknown type
      R"({"id":1,"method":"X"})",                          // no type
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ParsePageMessage(text).ok());
  }
  std::string deep(200, '[');
  EXPECT_FALSE(ParsePageMessage(R"({"type":"call","id":1,"method":"X","args":)" + deep).ok());
}

TEST(PageMessageTest, NativeMessagesAreWellFormedJSON) {
  EXPECT_EQ(ReplyMessage(1, R"({"a":1})"), R"({"id":1,"result":{"a":1},"type":"reply"})");
  EXPECT_EQ(ReplyMessage(2, ""), R"({"id":2,"type":"reply"})");
  EXPECT_EQ(ErrorReplyMessage(3, R"({"code":"StaleData","message":"m"})"),
            R"({"error":{"code":"StaleData","message":"m"},"id":3,"type":"reply"})");
  // Text that could close a script or a string reaches the page only as JSON data.
  std::string event = EventMessage("marrowquill:snapshot", R"j({"name":"</script>\"');x()"})j");
  auto back = json::Parse(event);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ((*back)["data"]["name"], "</script>\"');x()");
  // Broken handler output never reaches the page as text.
  EXPECT_THAT(ReplyMessage(4, "{oops"), HasSubstr(R"("code":"Unexpected")"));
  EXPECT_THAT(ErrorReplyMessage(5, "\"text\""), HasSubstr(R"("code":"Unexpected")"));
  EXPECT_EQ(EventMessage("e", ""), R"({"data":null,"name":"e","type":"event"})");
  EXPECT_EQ(WindowEventMessage("maximise", "main"),
            R"({"name":"maximise","sender":"main","type":"window-event"})");
  EXPECT_EQ(WindowEventMessage("blur", ""), R"({"name":"blur","type":"window-event"})");
}

// A refused message still settles the page's call when its id can be read; the page's bridge
// writes the id last, which is where an over-long message's id is read from.
TEST(PageMessageTest, ARefusedMessageIsAnsweredWhenItsIdCanBeRead) {
  const std::string huge(5 << 20, 'x');
  struct Case {
    const char* what;
    std::string text;
    std::optional<uint64_t> id;
  };
  const Case cases[] = {
      {"over the cap", R"({"type":"call","method":"Lookup","args":[")" + huge + R"("],"id":2})", 2},
      {"arguments not a list", R"({"type":"call","id":3,"method":"X","args":{}})", 3},
      {"unknown type", R"({"type":"eval","id":4})", 4},
      {"no id", R"({"type":"call","method":"X","args":{}})", std::nullopt},
      {"id as text", R"({"type":"call","id":"5","method":""})", std::nullopt},
      {"not JSON", "{oops", std::nullopt},
      {"over the cap, the id not last", R"({"id":6,"args":[")" + huge + R"("]})", std::nullopt},
      {"over the cap, an inner id last", R"({"args":[")" + huge + R"("],"x":{"id":7}})",
       std::nullopt},
      {"over the cap, no number", R"({"args":[")" + huge + R"("],"id":})", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(ParsePageMessage(c.text).ok());
    std::optional<std::string> reply = RefusedMessageReply(c.text);
    ASSERT_EQ(reply.has_value(), c.id.has_value()) << reply.value_or("");
    if (!reply) continue;
    auto v = json::Parse(*reply);
    ASSERT_TRUE(v.ok());
    EXPECT_EQ((*v)["id"], *c.id);
    EXPECT_EQ((*v)["error"]["code"], "Unexpected");
  }
}

TEST(PageMessageTest, ACallsContextNamesItsPage) {
  EXPECT_EQ(PageOf(Context::Background()), "");
  Context overlay = WithPage(Context::Background(), "overlay");
  EXPECT_EQ(PageOf(WithCancel(overlay).ctx), "overlay");
}

// Records what is sent and lets a test wait for it.
struct Outbox {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> sent;
  void Send(std::string m) {
    {
      std::lock_guard lock(mu);
      sent.push_back(std::move(m));
    }
    cv.notify_all();
  }
  // Bounded, so that a reply that never comes fails the test instead of hanging it.
  std::vector<std::string> WaitFor(size_t n) {
    std::unique_lock lock(mu);
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return sent.size() >= n; }))
        << "only " << sent.size() << " of " << n << " messages";
    std::vector<std::string> copy = sent;
    copy.resize(std::max(copy.size(), n));
    return copy;
  }
};

TEST(BridgeCallsTest, RepliesWithHandlerResultOrError) {
  Outbox out;
  BridgeCalls calls(
      [](const Context&, const std::string& method, const std::string& args) {
        if (method == "Echo") return CallReply{true, args};
        return CallReply{false, R"({"code":"Unexpected","message":"unknown method"})"};
      },
      [&](std::string m) { out.Send(std::move(m)); });
  calls.Call(1, "Echo", R"([1,"x"])");
  auto sent = out.WaitFor(1);
  EXPECT_EQ(sent[0], R"({"id":1,"result":[1,"x"],"type":"reply"})");
  calls.Call(2, "Nope", "[]");
  sent = out.WaitFor(2);
  EXPECT_EQ(sent[1],
            R"({"error":{"code":"Unexpected","message":"unknown method"},"id":2,"type":"reply"})");
}

TEST(BridgeCallsTest, CancelEndsTheCallsContextAndSendsNothing) {
  Outbox out;
  std::mutex mu;
  std::condition_variable cv;
  bool started = false;
  Error seen;
  BridgeCalls calls(
      [&](const Context& ctx, const std::string& method, const std::string&) {
        if (method == "Quick") return CallReply{true, "true"};
        {
          std::lock_guard lock(mu);
          started = true;
        }
        cv.notify_all();
        ctx.Wait();  // a long read that only the cancel ends
        {
          std::lock_guard lock(mu);
          seen = ctx.Err();
        }
        return CallReply{true, "1"};
      },
      [&](std::string m) { out.Send(std::move(m)); });
  calls.Call(7, "Slow", "[]");
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return started; });
  }
  EXPECT_EQ(calls.InFlight(), 1u);
  calls.Cancel(7);
  calls.Cancel(7);  // twice is harmless
  // The same id again after the cancel is a new call; the old one's late reply is not sent.
  calls.Call(7, "Quick", "[]");
  auto sent = out.WaitFor(1);
  EXPECT_EQ(sent[0], R"({"id":7,"result":true,"type":"reply"})");
  {
    std::unique_lock lock(mu);
    cv.wait_for(lock, std::chrono::seconds(10), [&] { return !seen.IsNull(); });
    EXPECT_TRUE(Is(seen, ErrorKind::kCanceled));
  }
}

// Waits until `done` holds, for a test to know that another thread has finished; the bound
// only ends a hang.
bool Eventually(const std::function<bool()>& done) {
  auto pause = std::chrono::microseconds(20);
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::microseconds(1000));
  }
  return true;
}

// A call whose id the page used before and cancelled is a call of its own: the cancelled
// call's late reply is dropped even though the id is in flight again, and its ending neither
// ends the new call's context nor takes the new call off the books.
TEST(BridgeCallsTest, AnIdReusedAfterACancelIsANewCall) {
  Outbox out;
  std::mutex mu;
  std::condition_variable cv;
  bool secondStarted = false;
  bool release = false;
  const size_t tasksBefore = LiveTaskCount();
  std::optional<BridgeCalls> calls;
  calls.emplace(
      [&](const Context& ctx, const std::string& method, const std::string&) {
        std::unique_lock lock(mu);
        if (method == "First") {
          lock.unlock();
          ctx.Wait();  // ends with the page's cancel
          lock.lock();
          // Replies only once the id is in flight again.
          cv.wait(lock, [&] { return secondStarted; });
          return CallReply{true, R"("first")"};
        }
        secondStarted = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
        return CallReply{true, ctx.Done() ? R"("ended")" : R"("live")"};
      },
      [&](std::string m) { out.Send(std::move(m)); });
  calls->Call(7, "First", "[]");
  calls->Cancel(7);
  calls->Call(7, "Second", "[]");
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return secondStarted; });
  }
  // The first call's task has run to its end, reply included, while the second is in flight.
  ASSERT_TRUE(Eventually([&] { return LiveTaskCount() == tasksBefore + 1; }));
  EXPECT_EQ(calls->InFlight(), 1u);
  {
    std::lock_guard lock(out.mu);
    EXPECT_TRUE(out.sent.empty()) << out.sent.front();
  }
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  out.WaitFor(1);
  calls.reset();
  EXPECT_THAT(out.sent, ::testing::ElementsAre(R"({"id":7,"result":"live","type":"reply"})"));
}

// A flood of calls from one page runs at most the cap at once; the rest are answered busy at
// once, and the page's calls work again as soon as the running ones end.
TEST(BridgeCallsTest, CallsPastTheCapAreAnsweredBusyAtOnce) {
  Outbox out;
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  int running = 0;
  const size_t tasksBefore = LiveTaskCount();
  std::optional<BridgeCalls> calls;
  calls.emplace(
      [&](const Context&, const std::string& method, const std::string&) {
        if (method == "Quick") return CallReply{true, "1"};
        std::unique_lock lock(mu);
        running++;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
        return CallReply{true, "2"};
      },
      [&](std::string m) { out.Send(std::move(m)); }, Context::Background(), nullptr, 3);
  for (uint64_t id = 1; id <= 3; id++) calls->Call(id, "Wait", "[]");
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return running == 3; });
  }
  for (uint64_t id = 4; id <= 200; id++) calls->Call(id, "Wait", "[]");
  // Every refusal was sent before Call returned; none of them started a task.
  {
    std::lock_guard lock(out.mu);
    EXPECT_EQ(out.sent.size(), 197u);
    if (!out.sent.empty()) {
      EXPECT_THAT(out.sent.front(), HasSubstr(R"("code":"ServiceBusy")"));
      EXPECT_THAT(out.sent.front(), HasSubstr(R"("id":4)"));
      EXPECT_THAT(out.sent.back(), HasSubstr(R"("id":200)"));
    }
  }
  EXPECT_EQ(calls->InFlight(), 3u);
  EXPECT_LE(LiveTaskCount(), tasksBefore + 3);
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  out.WaitFor(200);
  ASSERT_TRUE(Eventually([&] { return calls->InFlight() == 0; }));
  calls->Call(201, "Quick", "[]");
  EXPECT_EQ(out.WaitFor(201)[200], R"({"id":201,"result":1,"type":"reply"})");
  calls.reset();
}

TEST(BridgeCallsTest, DuplicateIdInFlightIsRefusedAndDestructionEndsCalls) {
  Outbox out;
  std::atomic<int> ended{0};
  {
    BridgeCalls calls(
        [&](const Context& ctx, const std::string&, const std::string&) {
          ctx.Wait();
          ended++;
          return CallReply{true, ""};
        },
        [&](std::string m) { out.Send(std::move(m)); });
    calls.Call(1, "Slow", "[]");
    calls.Call(1, "Slow", "[]");
    auto sent = out.WaitFor(1);
    EXPECT_THAT(sent[0], HasSubstr(R"("code":"Unexpected")"));
    EXPECT_THAT(sent[0], HasSubstr(R"("id":1)"));
  }
  // The page went away: the call's context ended and its task was joined.
  EXPECT_EQ(ended, 1);
}

}  // namespace
}  // namespace mq::platform
