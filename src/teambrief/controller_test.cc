#include "teambrief/controller.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <thread>

#include "apperrors/apperrors.h"

namespace mq::teambrief {
namespace {

namespace ae = mq::apperrors;
using std::chrono::milliseconds;
using std::chrono::seconds;

struct Post {
  std::string room, body, audience;
};

// A scripted champ-select chat: the conversation reads come from a script (then the default
// room, again and again), posts are recorded, and a hook runs inside the session check.
class FakeChat : public source::AnalysisBriefSource, public source::SelectionVerifier {
 public:
  Result<std::string> ChampSelectConversation(const Context&) override {
    std::lock_guard lk(mu);
    ++reads;
    if (!script.empty()) {
      Result<std::string> r = script.front();
      script.pop_front();
      return r;
    }
    return room;
  }
  Result<bool> SendAnalysisBrief(const Context&, std::string_view id, std::string_view text,
                                 std::string_view audience) override {
    std::lock_guard lk(mu);
    posts.push_back({std::string(id), std::string(text), std::string(audience)});
    if (sendFails) return ae::New(ae::kServiceBusy);
    return true;
  }
  Status VerifySelection(const Context&, std::string_view key, int64_t, int) override {
    std::function<Status(std::string_view)> hook;
    {
      std::lock_guard lk(mu);
      ++verifies;
      hook = onVerify;
    }
    return hook ? hook(key) : Status();
  }

  void SetRoom(std::string r) {
    std::lock_guard lk(mu);
    room = std::move(r);
  }
  std::vector<Post> Posts() {
    std::lock_guard lk(mu);
    return posts;
  }
  int Reads() {
    std::lock_guard lk(mu);
    return reads;
  }

  std::mutex mu;
  std::deque<Result<std::string>> script;
  std::string room = "champ-room-1";
  bool sendFails = false;
  std::function<Status(std::string_view)> onVerify;
  std::vector<Post> posts;
  int reads = 0;
  int verifies = 0;
};

// Only the chat, no session check.
class ChatOnly : public source::AnalysisBriefSource {
 public:
  explicit ChatOnly(std::shared_ptr<FakeChat> c) : chat(std::move(c)) {}
  Result<std::string> ChampSelectConversation(const Context& ctx) override {
    return chat->ChampSelectConversation(ctx);
  }
  Result<bool> SendAnalysisBrief(const Context& ctx, std::string_view id, std::string_view text,
                                 std::string_view audience) override {
    return chat->SendAnalysisBrief(ctx, id, text, audience);
  }
  std::shared_ptr<FakeChat> chat;
};

Frame ReadyFrame(std::string scope, std::string selection = "sel-1") {
  Frame f;
  f.Scope = std::move(scope);
  f.SelectionKey = std::move(selection);
  f.GameID = 0;
  f.QueueID = 420;
  f.Active = true;
  f.Lines = {"单双排 队伍速览", "甲 大腿1/5"};
  f.Ready = true;
  f.Rated = 1;
  return f;
}

Frame Inactive() { return Frame{}; }

class BriefTest : public ::testing::Test {
 protected:
  BriefTest() : ctx(Context::Background(clock)) {}

  // Waits (in real time) until the controller shows `status`.
  bool WaitStatus(std::string_view status) {
    for (int i = 0; i < 20000; ++i) {
      if (ctl.Snapshot().status == status) return true;
      std::this_thread::sleep_for(milliseconds(1));
    }
    return false;
  }

  // Drives one task from its start through the due time and the two room reads.
  void DriveToPost() {
    const MonoTime start = clock->Monotonic();
    ASSERT_TRUE(clock->WaitForTimerAt(start + milliseconds(1500)));
    clock->Advance(milliseconds(1500));
    ASSERT_TRUE(clock->WaitForTimerAt(start + milliseconds(2250)));
    clock->Advance(milliseconds(750));
  }

  void On(std::string_view audience = kAudienceTeam, bool self = true) {
    ASSERT_TRUE(ctl.Configure(true, audience, self).ok());
  }

  std::shared_ptr<FakeClock> clock = FakeClock::Create();
  std::shared_ptr<FakeChat> chat = std::make_shared<FakeChat>();
  Context ctx;
  Controller ctl{clock};
};

TEST_F(BriefTest, PostsOncePerRoomAcrossChampSelects) {
  On();
  EXPECT_EQ(ctl.Observe(ctx, chat, ReadyFrame("1:me:sel-1:420")).status, kStatusWaiting);
  DriveToPost();
  ASSERT_TRUE(WaitStatus(kStatusSent));
  ASSERT_EQ(chat->Posts().size(), 1u);
  EXPECT_EQ(chat->Posts()[0].room, "champ-room-1");
  EXPECT_EQ(chat->Posts()[0].body, "单双排 队伍速览 | 甲 大腿1/5");
  EXPECT_EQ(chat->Posts()[0].audience, "team");

  // More frames of the same champ select start nothing.
  EXPECT_EQ(ctl.Observe(ctx, chat, ReadyFrame("1:me:sel-1:420")).status, kStatusSent);
  clock->Advance(seconds(10));
  EXPECT_EQ(clock->PendingTimers(), 0u);

  // Leaving and re-entering the same room (a new scope, the same conversation): skipped.
  EXPECT_EQ(ctl.Observe(ctx, chat, Inactive()).status, kStatusIdle);
  ctl.Observe(ctx, chat, ReadyFrame("1:me:sel-1:440"));
  DriveToPost();
  ASSERT_TRUE(WaitStatus(kStatusSkipped));
  EXPECT_EQ(chat->Posts().size(), 1u);

  // A second champ select in a new room posts again.
  ctl.Observe(ctx, chat, Inactive());
  chat->SetRoom("champ-room-2");
  ctl.Observe(ctx, chat, ReadyFrame("1:me:sel-2:420", "sel-2"));
  DriveToPost();
  ASSERT_TRUE(WaitStatus(kStatusSent));
  ASSERT_EQ(chat->Posts().size(), 2u);
  EXPECT_EQ(chat->Posts()[1].room, "champ-room-2");
  EXPECT_EQ(ctl.Rooms(), 2u);
}

TEST_F(BriefTest, NothingBeforeDueAndRoomNeedsTwoEqualReads) {
  On(kAudienceSelf, false);
  chat->script = {std::string("room-a"), std::string("room-b"), std::string("room-b")};
  chat->SetRoom("never");
  const MonoTime start = clock->Monotonic();
  ctl.Observe(ctx, chat, ReadyFrame("1:me:sel-1:420"));
  ASSERT_TRUE(clock->WaitForTimerAt(start + milliseconds(1500)));
  clock->Advance(milliseconds(1499));
  EXPECT_EQ(chat->Reads(), 0);
  clock->Advance(milliseconds(1));
  for (int i = 1; i <= 2; ++i) {
    ASSERT_TRUE(clock->WaitForTimerAt(start + milliseconds(1500 + 750 * i)));
    clock->Advance(milliseconds(750));
  }
  ASSERT_TRUE(WaitStatus(kStatusSent));
  ASSERT_EQ(chat->Posts().size(), 1u);
  EXPECT_EQ(chat->Posts()[0].room, "room-b");
  EXPECT_EQ(chat->Posts()[0].audience, "self");
  EXPECT_EQ(chat->Reads(), 3);
}

// Room reads that never settle, or fail, or a session check that fails: no post ever goes out.
TEST_F(BriefTest, UnsettledOrUncheckedRoomIsNeverPostedTo) {
  struct Case {
    const char* name;
    std::deque<Result<std::string>> script;
    bool verifyFails;
    std::string_view want;
  };
  std::vector<Case> cases;
  cases.push_back({"alternating ids",
                   {std::string("a"), std::string("b"), std::string("a"), std::string("b"),
                    std::string("a"), std::string("b"), std::string("a"), std::string("b")},
                   false,
                   kStatusUnavailable});
  cases.push_back({"empty ids",
                   {std::string(""), std::string(""), std::string(""), std::string(""),
                    std::string(""), std::string(""), std::string(""), std::string("")},
                   false,
                   kStatusUnavailable});
  cases.push_back({"busy between equal reads",
                   {std::string("a"), ae::New(ae::kServiceBusy), std::string("a"),
                    ae::New(ae::kRequestTimeout), std::string("a"), ae::New(ae::kDataUnavailable),
                    std::string("a"), ae::New(ae::kServiceBusy)},
                   false,
                   kStatusUnavailable});
  cases.push_back({"chat not offered", {ae::New(ae::kUnsupported)}, false, kStatusUnsupported});
  cases.push_back({"chat refused", {ae::New(ae::kClientUnavailable)}, false, kStatusUnavailable});
  cases.push_back({"session changed", {}, true, kStatusUnavailable});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto fake = std::make_shared<FakeChat>();
    fake->script = c.script;
    if (c.verifyFails) fake->onVerify = [](std::string_view) { return ae::New(ae::kStaleData); };
    auto clk = FakeClock::Create();
    Controller brief(clk);
    ASSERT_TRUE(brief.Configure(true, kAudienceTeam, true).ok());
    brief.Observe(Context::Background(clk), fake, ReadyFrame("1:me:sel-1:420"));
    for (int i = 0; i < 20 && brief.Snapshot().status != c.want; ++i) {
      clk->WaitForTimerBy(clk->Monotonic() + seconds(2), milliseconds(200));
      clk->Advance(milliseconds(750));
    }
    EXPECT_EQ(brief.Snapshot().status, c.want);
    EXPECT_TRUE(fake->Posts().empty());
    // The attempt is over for this champ select: nothing more is read or posted.
    const int reads = fake->Reads();
    brief.Observe(Context::Background(clk), fake, ReadyFrame("1:me:sel-1:420"));
    clk->Advance(seconds(20));
    EXPECT_EQ(fake->Reads(), reads);
    brief.Stop();
  }
}

// The session changes while the room is being checked: the check under the lock sees the new
// frame and the post goes only where the new session's check allows.
TEST_F(BriefTest, RecheckedJustBeforePosting) {
  On();
  chat->onVerify = [&](std::string_view key) -> Status {
    if (key == "sel-1") {
      // The selection moved on within the same champ select.
      ctl.Observe(ctx, chat, ReadyFrame("1:me:sel-1:420", "sel-1b"));
    }
    return {};
  };
  ctl.Observe(ctx, chat, ReadyFrame("1:me:sel-1:420"));
  DriveToPost();
  // The task searched again for the new selection: two more reads 750 ms apart.
  ASSERT_TRUE(clock->WaitForTimerAt(clock->Monotonic() + milliseconds(750)));
  clock->Advance(milliseconds(750));
  ASSERT_TRUE(WaitStatus(kStatusSent));
  EXPECT_EQ(chat->Posts().size(), 1u);
  EXPECT_EQ(chat->verifies, 2);
}

TEST_F(BriefTest, ConnectionLostDuringCheckPostsNothing) {
  On();
  chat->onVerify = [&](std::string_view) -> Status {
    ctl.Observe(ctx, nullptr, Inactive());  // what a connection reset hands over
    return {};
  };
  ctl.Observe(ctx, chat, ReadyFrame("1:me:sel-1:420"));
  DriveToPost();
  ASSERT_TRUE(WaitStatus(kStatusIdle));
  ctl.Stop();
  EXPECT_TRUE(chat->Posts().empty());
  EXPECT_EQ(ctl.Rooms(), 0u);
}

TEST_F(BriefTest, SwitchedOffPostsNothing) {
  // Off from the start: frames start nothing.
  EXPECT_EQ(ctl.Observe(ctx, chat, ReadyFrame("1:me:sel-1:420")).status, kStatusOff);
  EXPECT_EQ(clock->PendingTimers(), 0u);

  // Switched off while waiting: the task ends and its timers with it.
  On();
  ctl.Observe(ctx, chat, ReadyFrame("1:me:sel-1:420"));
  ASSERT_TRUE(ctl.Configure(false, kAudienceTeam, true).ok());
  EXPECT_EQ(ctl.Snapshot().status, kStatusOff);
  ctl.Stop();
  clock->Advance(seconds(30));
  EXPECT_EQ(chat->Reads(), 0);
  EXPECT_TRUE(chat->Posts().empty());

  // Back on after a sent brief in the same champ select: "sent" again, nothing posted.
  On();
  ctl.Observe(ctx, chat, ReadyFrame("1:me:sel-1:420"));
  DriveToPost();
  ASSERT_TRUE(WaitStatus(kStatusSent));
  ASSERT_TRUE(ctl.Configure(false, kAudienceTeam, true).ok());
  On();
  EXPECT_EQ(ctl.Snapshot().status, kStatusSent);
  ctl.Observe(ctx, chat, ReadyFrame("1:me:sel-1:420"));
  clock->Advance(seconds(30));
  EXPECT_EQ(chat->Posts().size(), 1u);
}

TEST_F(BriefTest, NoSourceEndsUnsupported) {
  On();
  EXPECT_EQ(ctl.Observe(ctx, nullptr, ReadyFrame("1:me:sel-1:420")).status, kStatusUnsupported);
  EXPECT_EQ(clock->PendingTimers(), 0u);

  // A later frame of the same champ select without the chat: the send ends "unsupported" and
  // no chat request is made.
  chat->SetRoom("room-x");
  ctl.Observe(ctx, nullptr, Inactive());
  Frame notReady = ReadyFrame("1:me:sel-2:420", "sel-2");
  notReady.Ready = false;
  ctl.Observe(ctx, chat, notReady);
  ctl.Observe(ctx, nullptr, ReadyFrame("1:me:sel-2:420", "sel-2"));
  ASSERT_TRUE(clock->WaitForTimerAt(clock->Monotonic() + milliseconds(1500)));
  clock->Advance(milliseconds(1500));
  ASSERT_TRUE(WaitStatus(kStatusUnsupported));
  EXPECT_EQ(chat->Reads(), 0);
  EXPECT_TRUE(chat->Posts().empty());
}

TEST_F(BriefTest, LateBriefIsStillPosted) {
  On();
  Frame pending = ReadyFrame("1:me:sel-1:420");
  pending.Ready = false;
  const MonoTime start = clock->Monotonic();
  ctl.Observe(ctx, chat, pending);
  ASSERT_TRUE(clock->WaitForTimerAt(start + seconds(8)));
  clock->Advance(seconds(8));
  ASSERT_TRUE(WaitStatus(kStatusWaitingData));
  ctl.Observe(ctx, chat, ReadyFrame("1:me:sel-1:420"));
  ASSERT_TRUE(clock->WaitForTimerAt(clock->Monotonic() + milliseconds(750)));
  clock->Advance(milliseconds(750));
  ASSERT_TRUE(WaitStatus(kStatusSent));
  EXPECT_EQ(chat->Posts().size(), 1u);
}

TEST_F(BriefTest, FailedPostCountsAsTried) {
  // Without the source telling whether the request was made, a failure is "unavailable";
  // with it, "uncertain". Either way the room is never posted to again.
  for (bool told : {false, true}) {
    SCOPED_TRACE(told);
    auto clk = FakeClock::Create();
    auto fake = std::make_shared<FakeChat>();
    fake->sendFails = true;
    Options options;
    if (told) options.postedOnFailure = [](const Error&) { return true; };
    Controller brief(clk, options);
    ASSERT_TRUE(brief.Configure(true, kAudienceTeam, true).ok());
    for (const char* scope : {"1:me:a:420", "1:me:b:420"}) {
      const MonoTime start = clk->Monotonic();
      brief.Observe(Context::Background(clk), fake, ReadyFrame(scope));
      ASSERT_TRUE(clk->WaitForTimerAt(start + milliseconds(1500)));
      clk->Advance(milliseconds(1500));
      ASSERT_TRUE(clk->WaitForTimerAt(start + milliseconds(2250)));
      clk->Advance(milliseconds(750));
      for (int i = 0; i < 20000 && (brief.Snapshot().status == kStatusWaiting ||
                                    brief.Snapshot().status == kStatusWaitingChat ||
                                    brief.Snapshot().status == kStatusSending);
           ++i) {
        std::this_thread::sleep_for(milliseconds(1));
      }
      brief.Observe(Context::Background(clk), fake, Inactive());
    }
    brief.Stop();
    EXPECT_EQ(fake->Posts().size(), 1u);
    EXPECT_EQ(brief.Snapshot().status, kStatusIdle);
  }
}

TEST_F(BriefTest, RoomsAreBounded) {
  On();
  auto only = std::make_shared<ChatOnly>(chat);
  for (int i = 0; i <= static_cast<int>(kRoomLimit); ++i) {
    chat->SetRoom("room-" + std::to_string(i));
    ctl.Observe(ctx, only, ReadyFrame("1:me:" + std::to_string(i) + ":420"));
    DriveToPost();
    ASSERT_TRUE(WaitStatus(kStatusSent));
    ctl.Observe(ctx, only, Inactive());
  }
  EXPECT_EQ(ctl.Rooms(), kRoomLimit);
  // The oldest room was forgotten and may get a brief again; a recent one may not.
  chat->SetRoom("room-0");
  ctl.Observe(ctx, only, ReadyFrame("1:me:again-0:420"));
  DriveToPost();
  ASSERT_TRUE(WaitStatus(kStatusSent));
  ctl.Observe(ctx, only, Inactive());
  chat->SetRoom("room-32");
  ctl.Observe(ctx, only, ReadyFrame("1:me:again-32:420"));
  DriveToPost();
  ASSERT_TRUE(WaitStatus(kStatusSkipped));
  EXPECT_EQ(chat->Posts().size(), kRoomLimit + 2);
}

TEST_F(BriefTest, ConfigureChecksAudienceAndSignalsOnlyChanges) {
  EXPECT_EQ(ae::CodeOf(ctl.Configure(true, "everyone", true).error()), ae::kInvalidResponse);
  EXPECT_EQ(ctl.Snapshot().status, kStatusOff);
  EXPECT_FALSE(ctl.Snapshot().enabled);
  EXPECT_FALSE(ctl.Changes().TryTake());

  ASSERT_TRUE(ctl.Configure(false, kAudienceTeam, true).ok());  // the stored values
  EXPECT_FALSE(ctl.Changes().TryTake());

  clock->Advance(seconds(5));
  On();
  EXPECT_TRUE(ctl.Changes().TryTake());
  EXPECT_EQ(ctl.Snapshot().status, kStatusIdle);
  EXPECT_EQ(ctl.Snapshot().updatedAt, clock->Now());
  // A new audience with the same status: no new update time, no signal.
  clock->Advance(seconds(5));
  ASSERT_TRUE(ctl.Configure(true, kAudienceSelf, false).ok());
  EXPECT_FALSE(ctl.Changes().TryTake());
  EXPECT_EQ(ctl.Snapshot().audience, "self");
  EXPECT_FALSE(ctl.Snapshot().includeSelf);
  EXPECT_NE(ctl.Snapshot().updatedAt, clock->Now());
}

}  // namespace
}  // namespace mq::teambrief
