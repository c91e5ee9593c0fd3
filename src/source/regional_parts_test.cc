// The plain rules of the regional reads: origins, token bodies, page keys, the page cache and
// heads, the attempt window, and the timeline merge.
#include <gtest/gtest.h>

#include "apperrors/apperrors.h"
#include "source/regional.h"
#include "source/sgp_pages.h"
#include "source/tencent_lcu.h"

namespace mq::source {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The tests compare an error's code instead of its text, so rewording a message does not break
// them.
std::string codeOf(const Error& e) { return apperrors::CodeOf(e); }

// The accepted cases sit at the edges of the rule: "AB123456789Z" has 12 characters, the longest
// form, and "HN1" comes with the one trailing slash that is tolerated.
TEST(RegionalOriginTest, OnlyTheOriginBuiltFromAValidPlatform) {
  const std::string sfx = ".regional.test";
  auto ok = trustedSGPOrigin("HN1", "https://hn1.regional.test:21019/", sfx);
  ASSERT_TRUE(ok.ok());
  // The result is the rebuilt origin rather than the configured text: the platform is lowercased
  // for the host and the trailing slash is gone.
  EXPECT_EQ(*ok, "https://hn1.regional.test:21019");
  EXPECT_TRUE(
      trustedSGPOrigin("AB123456789Z", "https://ab123456789z.regional.test:21019", sfx).ok());
  struct Case {
    const char* platform;
    const char* configured;
  };
  // The first five rows pair a bad platform with the endpoint it would produce, so only the
  // platform rule can refuse them: lower case, 1 character, 13 characters, a leading digit, a
  // hyphen. The other five keep a valid platform and change the endpoint: a second slash, another
  // port, the right origin merely inside a query, plain http, and nothing at all.
  const Case refused[] = {
      {"hn1", "https://hn1.regional.test:21019"},
      {"H", "https://h.regional.test:21019"},
      {"A123456789012", "https://a123456789012.regional.test:21019"},
      {"1AB", "https://1ab.regional.test:21019"},
      {"HN-1", "https://hn-1.regional.test:21019"},
      {"HN1", "https://hn1.regional.test:21019//"},
      {"HN1", "https://hn1.regional.test:443"},
      {"HN1", "https://evil.test/?x=https://hn1.regional.test:21019"},
      {"HN1", "http://hn1.regional.test:21019"},
      {"HN1", ""},
  };
  for (const Case& c : refused) {
    EXPECT_EQ(codeOf(trustedSGPOrigin(c.platform, c.configured, sfx).error()), "Unsupported")
        << c.platform << " " << c.configured;
  }
}

TEST(RegionalTokenTest, TokenBodies) {
  // The longest accepted token; a later row appends one "x" to it and must be refused, which pins
  // the limit as inclusive.
  const std::string max(kSGPMaxToken, 't');
  struct Case {
    std::string body;
    bool league;
    std::optional<std::string> token;
  };
  // The two kinds differ in shape: a history body is an object whose key matches in either case, a
  // league body is a bare JSON string, and each shape is refused for the other kind. Spaces around
  // a token are kept as they are, yet a token of spaces alone is refused. In the raw strings, \n
  // and \r are JSON escapes, so the decoded token holds a real line break, which must not reach a
  // header.
  const Case cases[] = {
      {R"({"accessToken":"abc"})", false, "abc"},
      {R"({"ACCESSTOKEN":"abc"})", false, "abc"},
      {R"({"accessToken":"  in  "})", false, "  in  "},
      {R"({"accessToken":")" + max + R"("})", false, max},
      {R"({"accessToken":")" + max + R"(x"})", false, std::nullopt},
      {R"({"accessToken":"  "})", false, std::nullopt},
      {R"({"accessToken":"a\nb"})", false, std::nullopt},
      {R"({"accessToken":"a\rb"})", false, std::nullopt},
      {R"({"accessToken":12})", false, std::nullopt},
      {R"({})", false, std::nullopt},
      {R"("abc")", false, std::nullopt},
      {R"("league-token")", true, "league-token"},
      {R"({"accessToken":"abc"})", true, std::nullopt},
      {R"("")", true, std::nullopt},
      {"not json", true, std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = parseSGPToken(c.body, c.league);
    if (c.token) {
      // Only the first 40 characters are printed, since a body here can exceed 32 KiB.
      ASSERT_TRUE(got.ok()) << c.body.substr(0, 40);
      EXPECT_EQ(*got, *c.token);
    } else {
      ASSERT_FALSE(got.ok()) << c.body.substr(0, 40);
      EXPECT_EQ(codeOf(got.error()), "NotLoggedIn");
      // The refused body is never quoted back.
      EXPECT_EQ(got.error().Text().find("abc"), std::string::npos);
    }
  }
}

TEST(SGPPagesTest, KeysCacheAndHeads) {
  // Queue 0 leaves the tag out, so a mixed page and a tagged page at the same offset have
  // different keys.
  EXPECT_EQ(sgpPageKey("p-1", 40, 0),
            "/match-history-query/v1/products/lol/player/p-1/SUMMARY?count=20&startIndex=40");
  EXPECT_EQ(
      sgpPageKey("p-1", 20, 2400),
      "/match-history-query/v1/products/lol/player/p-1/SUMMARY?count=20&startIndex=20&tag=q_2400");
  EXPECT_EQ(sgpPageKey("a/b", 0, 0).find("a/b"), std::string::npos);  // one escaped segment
  EXPECT_EQ(sgpHeadKey("p-1", 2400), "p-1/q_2400");

  // Times are passed in as offsets from this fixed instant, so expiry is tested without waiting.
  const WallTime t0{seconds(1767225600)};
  SGPPageStore store;
  auto page = [](int offset) {
    core::HistoryPage p;
    p.offset = offset;
    return p;
  };
  // Three pages at one offset, differing only in queue or player, show exactly which ones a new
  // head drops.
  store.pages.put(sgpPageKey("p-1", 20, 0), page(20), t0);
  store.pages.put(sgpPageKey("p-1", 20, 2400), page(20), t0);
  store.pages.put(sgpPageKey("p-2", 20, 0), page(20), t0);
  // A page lives for less than 15 s: it is still served at 14 s and already gone at exactly 15 s.
  EXPECT_TRUE(store.pages.get(sgpPageKey("p-1", 20, 0), t0 + seconds(14)).has_value());
  EXPECT_FALSE(store.pages.get(sgpPageKey("p-1", 20, 0), t0 + seconds(15)).has_value());
  // The expired read also removed its entry, leaving two of the three pages.
  EXPECT_EQ(store.pages.len(), 2u);

  // A new tagged head drops only that queue's pages; a new mixed head all of the player's.
  store.pages.put(sgpPageKey("p-1", 20, 0), page(20), t0);
  // No head was stored for this key before, and a first head counts as a new one.
  store.rememberHead(sgpHeadKey("p-1", 2400), 7, t0);
  EXPECT_FALSE(store.pages.get(sgpPageKey("p-1", 20, 2400), t0).has_value());
  EXPECT_TRUE(store.pages.get(sgpPageKey("p-1", 20, 0), t0).has_value());
  // Put back so that the mixed head below has both a mixed and a tagged page to drop.
  store.pages.put(sgpPageKey("p-1", 20, 2400), page(20), t0);
  store.rememberHead(sgpHeadKey("p-1", 0), 9, t0);
  EXPECT_FALSE(store.pages.get(sgpPageKey("p-1", 20, 0), t0).has_value());
  EXPECT_FALSE(store.pages.get(sgpPageKey("p-1", 20, 2400), t0).has_value());
  // A new mixed head forgets the player's tagged heads too, not just the pages.
  EXPECT_FALSE(store.head(sgpHeadKey("p-1", 2400)).has_value());
  EXPECT_TRUE(store.pages.get(sgpPageKey("p-2", 20, 0), t0).has_value());
  // The same head again keeps the pages.
  store.pages.put(sgpPageKey("p-1", 20, 0), page(20), t0);
  store.rememberHead(sgpHeadKey("p-1", 0), 9, t0 + seconds(1));
  EXPECT_TRUE(store.pages.get(sgpPageKey("p-1", 20, 0), t0).has_value());

  // The 65th head evicts the least recently stored one with its player's pages.
  for (int i = 0; i < 63; ++i) {
    store.rememberHead(sgpHeadKey("q-" + std::to_string(i), 0), 1, t0 + seconds(2 + i));
  }
  // The 63 new heads and the one of p-1 just fill the store. That one was last stored at 1 s and
  // the others from 2 s on, so it is next to go.
  EXPECT_EQ(store.heads(), 64u);
  store.rememberHead(sgpHeadKey("q-new", 0), 1, t0 + seconds(100));
  EXPECT_EQ(store.heads(), 64u);
  EXPECT_FALSE(store.head("p-1").has_value());
  // Read at the time it was stored, so the miss comes from the eviction and not from expiry.
  EXPECT_FALSE(store.pages.get(sgpPageKey("p-1", 20, 0), t0).has_value());
}

TEST(SGPPagesTest, CacheIsBoundedLeastRecentlyUsedFirst) {
  const WallTime t0{seconds(1767225600)};
  SGPPageCache cache;
  // All entries share one time, so only the order of use can decide which is evicted.
  for (size_t i = 0; i < kSGPPageCacheSize; ++i) {
    cache.put("k" + std::to_string(i), core::HistoryPage{}, t0);
  }
  // Without this read k0 would be the oldest entry and the next put would evict it instead of k1.
  ASSERT_TRUE(cache.get("k0", t0).has_value());  // k0 becomes the most recently used
  cache.put("k-new", core::HistoryPage{}, t0);
  EXPECT_EQ(cache.len(), kSGPPageCacheSize);
  EXPECT_TRUE(cache.get("k0", t0).has_value());
  EXPECT_FALSE(cache.get("k1", t0).has_value());
}

TEST(AttemptWindowTest, HalfOfWhatIsLeftWithinBounds) {
  auto clock = FakeClock::Create();
  Context bg = Context::Background(clock);
  // With no deadline the window is the 4 s maximum. Of 3 s left, half is 1.5 s; of 20 s, half
  // would be 10 s and is cut to 4 s.
  EXPECT_EQ(sgpAttemptWindow(bg), seconds(4));
  EXPECT_EQ(sgpAttemptWindow(WithTimeout(bg, seconds(3)).ctx), milliseconds(1500));
  EXPECT_EQ(sgpAttemptWindow(WithTimeout(bg, seconds(20)).ctx), seconds(4));
  CancelableContext ended = WithTimeout(bg, seconds(1));
  // The deadline is now 1 s in the past, so half of what is left would be negative; the lower
  // bound of 1 ms applies.
  clock->Advance(seconds(2));
  EXPECT_EQ(sgpAttemptWindow(ended.ctx), milliseconds(1));
}

core::TimelineEvent event(int64_t at, const char* type, int participant) {
  core::TimelineEvent e;
  e.timestamp = at;
  e.type = type;
  e.participantId = participant;
  return e;
}

// Participant 1 is the target and participant 2 another player. The duration is set on the
// players' summaries, which is where this helper puts it for the timeline rules.
core::MatchDetail detailOf(int duration) {
  core::MatchDetail d;
  d.gameId = 5;
  for (int id = 1; id <= 2; ++id) {
    core::MatchPlayer p;
    p.participantId = id;
    p.target = id == 1;
    p.summary.duration = duration;
    d.players.push_back(p);
  }
  return d;
}

TEST(TimelineMergeTest, NeedsAndMerges) {
  const core::MatchDetail detail = detailOf(1500);
  core::MatchTimeline local;
  // The only skill-up belongs to participant 2, so it does not count for the target.
  local.events = {event(1000, "ITEM_PURCHASED", 1), event(2000, "CHAMPION_KILL", 1),
                  event(3000, "SKILL_LEVEL_UP", 2)};
  EXPECT_TRUE(timelineNeedsEvents(local, detail));          // no skill-up of the target
  // The same events with only the duration changed, so the length alone turns the answer.
  EXPECT_FALSE(timelineNeedsEvents(local, detailOf(150)));  // too short to need any

  core::MatchTimeline remote;
  // For the target this holds two skill-ups against none locally, and one purchase against one.
  // The skill-up of participant 2 and the ward must not get through.
  remote.events = {event(500, "SKILL_LEVEL_UP", 1), event(2500, "SKILL_LEVEL_UP", 1),
                   event(900, "ITEM_PURCHASED", 1), event(100, "SKILL_LEVEL_UP", 2),
                   event(2600, "WARD_PLACED", 1)};
  core::MatchTimeline merged = mergeTimelineEvents(local, remote, detail);
  // The regional timeline has more skill-ups of the target: those replace the local ones. Its
  // purchases are no more than the local ones, so the items stay local; other players' events
  // and other kinds of event come from the local timeline only.
  std::vector<std::pair<int64_t, std::string>> got;
  for (const auto& e : merged.events) got.emplace_back(e.timestamp, e.type);
  // Three local events plus two regional skill-ups, in time order across both sources: the
  // regional one at 500 comes before the local purchase at 1000.
  EXPECT_EQ(got, (std::vector<std::pair<int64_t, std::string>>{{500, "SKILL_LEVEL_UP"},
                                                               {1000, "ITEM_PURCHASED"},
                                                               {2000, "CHAMPION_KILL"},
                                                               {2500, "SKILL_LEVEL_UP"},
                                                               {3000, "SKILL_LEVEL_UP"}}));
  EXPECT_FALSE(merged.partial);

  // Equal purchases but more regional item events: the regional item events replace the local.
  local.events = {event(1000, "ITEM_PURCHASED", 1), event(1100, "SKILL_LEVEL_UP", 1)};
  // Purchases tie at one each, but the sale makes two regional item events against one. The local
  // skill-up stays, as the regional timeline now has none.
  remote.events = {event(900, "ITEM_PURCHASED", 1), event(950, "ITEM_SOLD", 1)};
  merged = mergeTimelineEvents(local, remote, detail);
  // Two regional item events and one local skill-up; a fourth event would mean the local purchase
  // at 1000 was kept beside its replacement. The assertion also guards the indexing below.
  ASSERT_EQ(merged.events.size(), 3u);
  EXPECT_EQ(merged.events[0].timestamp, 900);
  EXPECT_EQ(merged.events[1].type, "ITEM_SOLD");
  EXPECT_EQ(merged.events[2].type, "SKILL_LEVEL_UP");
}

}  // namespace
}  // namespace mq::source
