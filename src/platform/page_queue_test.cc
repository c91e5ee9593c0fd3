#include "platform/page_queue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mq::platform {
namespace {

PageItem event(std::string name, std::string body, std::string key = "") {
  PageItem i;
  i.name = std::move(name);
  i.body = std::make_shared<const std::string>(std::move(body));
  i.replaceKey = std::move(key);
  return i;
}

PageItem reply(uint64_t id) {
  PageItem i;
  i.kind = PageItem::Kind::kReply;
  i.id = id;
  i.body = std::make_shared<const std::string>("{}");
  return i;
}

// What the page takes, as "name:body" (replies as "reply:id").
std::vector<std::string> drain(PageQueue& q) {
  std::vector<std::string> out;
  while (auto i = q.Take()) {
    out.push_back(i->kind == PageItem::Kind::kReply ? "reply:" + std::to_string(i->id)
                                                    : i->name + ":" + *i->body);
  }
  return out;
}

TEST(PageQueueTest, TellsThePageOnceUntilItFindsTheQueueEmpty) {
  PageQueue q;
  EXPECT_TRUE(q.Push(event("a", "1")));
  EXPECT_FALSE(q.Push(event("a", "2")));
  ASSERT_TRUE(q.Take().has_value());
  // Still told: the page goes on taking until it finds nothing.
  EXPECT_FALSE(q.Push(event("a", "3")));
  EXPECT_THAT(drain(q), ::testing::ElementsAre("a:2", "a:3"));
  EXPECT_TRUE(q.Push(event("a", "4")));
  q.Clear();
  EXPECT_EQ(q.Size(), 0u);
  EXPECT_TRUE(q.Push(event("a", "5")));  // a new document is told again
}

TEST(PageQueueTest, ANewerSnapshotReplacesTheWaitingOneOfTheSameKeyOnly) {
  struct Case {
    const char* what;
    std::vector<PageItem> pushed;
    std::vector<std::string> taken;
  };
  const Case cases[] = {
      {"same key: only the newest is carried, behind what came between",
       {event("snap", "1", "7:Lobby"), event("overlay", "o1"), event("snap", "2", "7:Lobby")},
       {"overlay:o1", "snap:2"}},
      {"a phase change is never replaced away",
       {event("snap", "1", "7:Lobby"), event("snap", "2", "7:ChampSelect"),
        event("snap", "3", "7:Lobby")},
       {"snap:1", "snap:2", "snap:3"}},
      {"only the newest waiting one of the name is looked at",
       {event("snap", "1", "7:Lobby"), event("snap", "2", "7:ChampSelect"),
        event("snap", "3", "7:ChampSelect"), event("snap", "4", "7:ChampSelect")},
       {"snap:1", "snap:4"}},
      {"another connection is a change of its own",
       {event("snap", "1", "7:Lobby"), event("snap", "2", "8:Lobby")},
       {"snap:1", "snap:2"}},
      {"events without a key keep every value",
       {event("overlay", "o1"), event("overlay", "o2"), event("player", "p1"),
        event("player", "p2")},
       {"overlay:o1", "overlay:o2", "player:p1", "player:p2"}},
      {"the same key under another name is another stream",
       {event("snap", "1", "k"), event("guide", "g1", "k"), event("snap", "2", "k")},
       {"guide:g1", "snap:2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PageQueue q;
    for (const PageItem& i : c.pushed) q.Push(i);
    EXPECT_EQ(drain(q), c.taken);
  }
}

TEST(PageQueueTest, TheOneInTheHandsOfThePageIsNotReplaced) {
  PageQueue q;
  q.Push(event("snap", "1", "7:Lobby"));
  ASSERT_EQ(*q.Take()->body, "1");  // the page is applying it
  q.Push(event("snap", "2", "7:Lobby"));
  q.Push(event("snap", "3", "7:Lobby"));
  EXPECT_THAT(drain(q), ::testing::ElementsAre("snap:3"));
  EXPECT_EQ(q.Replaced(), 1u);
}

TEST(PageQueueTest, APageThatTakesNothingHoldsAtMostTheCapacityAndEveryReply) {
  PageQueue q(3);
  q.Push(reply(1));
  for (int i = 0; i < 5; i++) q.Push(event("player", std::to_string(i)));
  q.Push(reply(2));
  EXPECT_THAT(drain(q),
              ::testing::ElementsAre("reply:1", "player:2", "player:3", "player:4", "reply:2"));
  EXPECT_EQ(q.Dropped(), 2u);
}

PageItem sized(PageItem item, size_t bytes) {
  item.body = std::make_shared<const std::string>(bytes, 'x');
  return item;
}

// A page that fetches nothing holds a bounded number of bytes: the oldest events go, and a
// result that does not fit beside the results waiting is not taken.
TEST(PageQueueTest, WhatWaitsStaysWithinTheByteBudget) {
  PageQueue q(64, {}, 100);
  q.Push(sized(event("player", "1"), 40));
  q.Push(sized(event("player", "2"), 40));
  q.Push(sized(event("player", "3"), 40));  // the first goes
  EXPECT_EQ(q.Bytes(), 80u);
  const PageItem first = sized(reply(1), 60);
  ASSERT_TRUE(q.Admits(first));
  q.Push(first);  // events make room: only the newest stays beside it
  EXPECT_EQ(q.Bytes(), 100u);
  EXPECT_FALSE(q.Admits(sized(reply(2), 60)));
  EXPECT_TRUE(q.Admits(sized(reply(2), 40)));
  // A lone event over the budget still goes to the page: it is the newest state.
  q.Push(sized(event("snap", "big"), 500));
  EXPECT_EQ(q.Dropped(), 3u);
  std::vector<std::string> taken;
  while (auto i = q.Take()) taken.push_back(i->kind == PageItem::Kind::kReply ? "reply" : i->name);
  EXPECT_THAT(taken, ::testing::ElementsAre("reply", "snap"));
  EXPECT_EQ(q.Bytes(), 0u);
  EXPECT_TRUE(q.Admits(sized(reply(2), 100)));
  // A replaced copy gives its bytes back.
  q.Push(sized(event("snap", "a", "k"), 30));
  q.Push(sized(event("snap", "b", "k"), 50));
  EXPECT_EQ(q.Bytes(), 50u);
  q.Clear();
  EXPECT_EQ(q.Bytes(), 0u);
}

TEST(PageQueueTest, AFullStateEventWaitsOutThePaceReplacedByNewerCopiesAndTellsWhenDue) {
  using namespace std::chrono_literals;
  const PageQueue::Time t0{};
  PageQueue q(64, 250ms);
  EXPECT_TRUE(q.Push(event("snap", "1", "7:ChampSelect")));
  ASSERT_EQ(*q.Take(t0)->body, "1");
  // Newer copies within the pace: the page is not told, the newest waits.
  // The page comes back for more once it has applied the first, and finds nothing yet.
  EXPECT_FALSE(q.Push(event("snap", "2", "7:ChampSelect")));
  EXPECT_FALSE(q.Take(t0 + 20ms).has_value());
  EXPECT_EQ(q.HeldUntil(), t0 + 250ms);
  EXPECT_FALSE(q.Push(event("snap", "3", "7:ChampSelect")));
  EXPECT_FALSE(q.TellIfDue(t0 + 249ms));
  EXPECT_TRUE(q.TellIfDue(t0 + 250ms));
  EXPECT_FALSE(q.HeldUntil().has_value());
  ASSERT_EQ(*q.Take(t0 + 260ms)->body, "3");
  EXPECT_FALSE(q.Take(t0 + 261ms).has_value());
  EXPECT_TRUE(q.Push(event("snap", "4", "7:ChampSelect")));  // told: the page found it empty
}

TEST(PageQueueTest, AnythingBehindAWaitingFullStateEventHandsItOverAtOnceInOrder) {
  using namespace std::chrono_literals;
  const PageQueue::Time t0{};
  struct Case {
    const char* name;
    PageItem behind;
    std::vector<std::string> taken;
  } cases[] = {
      {"another event", event("overlay", "o"), {"snap:2", "overlay:o"}},
      {"a reply", reply(9), {"snap:2", "reply:9"}},
      {"a phase change", event("snap", "3", "7:GameStart"), {"snap:2"}},
  };
  for (Case& c : cases) {
    PageQueue q(64, 250ms);
    q.Push(event("snap", "1", "7:ChampSelect"));
    ASSERT_TRUE(q.Take(t0).has_value());
    q.Push(event("snap", "2", "7:ChampSelect"));
    EXPECT_FALSE(q.Take(t0 + 10ms).has_value()) << c.name;
    EXPECT_TRUE(q.Push(std::move(c.behind))) << c.name;  // the page is told at once
    std::vector<std::string> taken;
    while (auto i = q.Take(t0 + 20ms)) {
      taken.push_back(i->kind == PageItem::Kind::kReply ? "reply:" + std::to_string(i->id)
                                                        : i->name + ":" + *i->body);
    }
    EXPECT_EQ(taken, c.taken) << c.name;
  }
  // The phase that came behind waits out its own pace from the copy before it.
  PageQueue q(64, 250ms);
  q.Push(event("snap", "1", "7:ChampSelect"));
  q.Take(t0);
  q.Push(event("snap", "2", "7:ChampSelect"));
  q.Take(t0 + 10ms);
  q.Push(event("snap", "3", "7:GameStart"));
  ASSERT_EQ(*q.Take(t0 + 20ms)->body, "2");
  EXPECT_FALSE(q.Take(t0 + 30ms).has_value());
  EXPECT_EQ(q.HeldUntil(), t0 + 270ms);
}

TEST(PageQueueTest, APageOutOfSightTakesNoFullStateEventUntilInSightOrSomethingComesBehind) {
  using namespace std::chrono_literals;
  const PageQueue::Time t0{};
  PageQueue q(64, 250ms);
  EXPECT_FALSE(q.SetInSight(false, t0));
  // Not told at all: a burst of copies only replaces the one waiting.
  EXPECT_FALSE(q.Push(event("snap", "1", "7:InProgress")));
  EXPECT_FALSE(q.Push(event("snap", "2", "7:InProgress")));
  EXPECT_FALSE(q.Take(t0 + 10s).has_value());
  EXPECT_FALSE(q.HeldUntil().has_value());  // no timer: it waits for sight
  EXPECT_FALSE(q.TellIfDue(t0 + 10s));
  // Other events still go at once, and take the waiting copy with them, in order.
  EXPECT_TRUE(q.Push(event("overlay", "o")));
  EXPECT_THAT(drain(q), ::testing::ElementsAre("snap:2", "overlay:o"));
  // Back in sight: the copy that waited goes at once, or once its pace is out.
  EXPECT_FALSE(q.Push(event("snap", "3", "7:InProgress")));
  EXPECT_FALSE(q.SetInSight(true, t0 + 100ms));  // the copy before went at 0: paced to 250
  EXPECT_EQ(q.HeldUntil(), t0 + 250ms);
  EXPECT_TRUE(q.TellIfDue(t0 + 250ms));
  ASSERT_EQ(*q.Take(t0 + 250ms)->body, "3");
  PageQueue fresh(64, 250ms);
  fresh.SetInSight(false, t0);
  fresh.Push(event("snap", "1", "7:InProgress"));
  EXPECT_TRUE(fresh.SetInSight(true, t0 + 1s));
  ASSERT_EQ(*fresh.Take(t0 + 1s)->body, "1");
  // A page in sight is told of a full-state event as before.
  EXPECT_FALSE(fresh.Take(t0 + 1s).has_value());
  EXPECT_TRUE(fresh.Push(event("snap", "2", "7:InProgress")));
}

}  // namespace
}  // namespace mq::platform
