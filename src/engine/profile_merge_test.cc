/*
 * Tests the profile merge and the freshness rules on plain values and fixed times, without a
 * source. Full() supplies the old profile, complete and read at kT, and each merge runs at kNow,
 * one hour later. The gap shows where a mark came from: kNow was set by the merge, while kT came
 * along from the old profile.
 */
#include "engine/profile_merge.h"

#include <gtest/gtest.h>

namespace mq::engine {
namespace {

using namespace std::chrono_literals;
const WallTime kT = WallTime{} + std::chrono::hours(24 * 365 * 56);
const WallTime kNow = kT + 1h;

core::Rank Rank(std::string queue, std::optional<int> season = std::nullopt,
                std::string tier = "GOLD") {
  core::Rank r;
  r.queue = std::move(queue);
  r.tier = std::move(tier);
  r.seasonId = season;
  return r;
}

// A profile read at kT with everything present.
core::Profile Full() {
  core::Profile p;
  p.updatedAt = kT;
  p.privacyState = "public";
  p.profileIconId = 7;
  p.profileIconData = "data:icon7";
  p.level = 5;
  p.rankState = "ready";
  p.ranks = {Rank(kSoloQueue, 14), Rank(kFlexQueue, 14)};
  p.masteries = std::vector<core::ChampionMastery>{{1, 7, 1000}};
  for (const char* k : {"level", "icon", "avatar", "privacy", "rank", "mastery",
                        "rank/RANKED_SOLO_5x5", "rank/RANKED_FLEX_SR"}) {
    p.fields[k] = {"ready", kT};
  }
  return p;
}

core::FieldFreshness Mark(const char* state, std::optional<WallTime> at = std::nullopt) {
  return {state, at};
}

// The read brings no value, only a failed rank state, so every base field takes the fallback and
// each mark keeps kT instead of kNow.
TEST(ProfileMergeTest, AnEmptyReadKeepsEveryOldValueAsRetained) {
  core::Profile nothing;
  nothing.rankState = "failed";
  nothing.rankMessage = "rank service down";
  core::Profile m = MergeProfile(nothing, Full(), {}, kNow);
  EXPECT_EQ(m.level, 5);
  EXPECT_EQ(m.profileIconId, 7);
  EXPECT_EQ(m.profileIconData, "data:icon7");
  EXPECT_EQ(m.privacyState, "public");
  EXPECT_EQ(m.rankState, "ready");
  // The state and the entries come from the old standings, but the message is the new read's, so
  // the failure stays visible.
  EXPECT_EQ(m.rankMessage, "rank service down");
  EXPECT_EQ(m.ranks.size(), 2u);
  ASSERT_TRUE(m.masteries);
  EXPECT_EQ(m.updatedAt, kNow);
  for (const char* k : {"level", "icon", "avatar", "privacy", "rank", "mastery",
                        "rank/RANKED_SOLO_5x5", "rank/RANKED_FLEX_SR"}) {
    EXPECT_EQ(m.fields[k], Mark("retained", kT)) << k;
  }

  // Without a previous profile nothing is retained; a failed rank read is marked failed.
  core::Profile fresh = MergeProfile(nothing, std::nullopt, {}, kNow);
  EXPECT_EQ(fresh.fields["level"], Mark("unavailable"));
  EXPECT_EQ(fresh.fields["rank"], Mark("failed"));
  EXPECT_EQ(fresh.fields["rank/RANKED_SOLO_5x5"], Mark("failed"));
  EXPECT_TRUE(fresh.ranks.empty());
}

TEST(ProfileMergeTest, ARankOnlyMergeLeavesTheRestAsItWas) {
  core::Profile old = Full();
  old.fields["level"] = Mark("retained", kT - 1h);
  core::Profile ranks;
  ranks.rankState = "ready";
  ranks.ranks = {Rank(kSoloQueue, 14, "PLATINUM"), Rank(kFlexQueue, 14)};
  core::Profile m = MergeProfile(ranks, old, {"rank"}, kNow);
  EXPECT_EQ(m.level, 5);
  EXPECT_EQ(m.fields["level"], Mark("retained", kT - 1h));
  // Still ready and not retained: a field outside the request was not tried, so its old mark is
  // copied as it is.
  EXPECT_EQ(m.fields["avatar"], Mark("ready", kT));
  EXPECT_EQ(m.profileIconData, "data:icon7");
  EXPECT_EQ(m.privacyState, "public");
  EXPECT_EQ(m.masteries, old.masteries);
  EXPECT_EQ(m.ranks[0].tier, "PLATINUM");
  EXPECT_EQ(m.fields["rank"], Mark("ready", kNow));
  EXPECT_EQ(m.fields["rank/RANKED_SOLO_5x5"], Mark("ready", kNow));
}

TEST(ProfileMergeTest, NotRequestedStandingsKeepTheOldOnes) {
  core::Profile next;
  next.level = 6;
  // The empty field list below asks for everything; this state alone takes the standings out of
  // the request.
  next.rankState = "not-requested";
  core::Profile m = MergeProfile(next, Full(), {}, kNow);
  EXPECT_EQ(m.rankState, "ready");
  EXPECT_EQ(m.ranks.size(), 2u);
  // The old mark stays ready at kT because no read of the standings was tried.
  EXPECT_EQ(m.fields["rank"], Mark("ready", kT));
  EXPECT_EQ(m.level, 6);

  core::Profile bare;
  bare.level = 1;
  core::Profile n = MergeProfile(next, bare, {}, kNow);
  EXPECT_EQ(n.rankState, "not-requested");
}

TEST(ProfileMergeTest, SeasonChangeAndMissingQueues) {
  core::Profile next;
  next.rankState = "ready";
  // Solo moves from season 14 to 15, so the old flex entry is dropped too, although the read says
  // nothing about flex. The CHERRY entry comes from the read and follows the ranked queues.
  next.ranks = {Rank(kSoloQueue, 15), Rank("CHERRY")};
  core::Profile m = MergeProfile(next, Full(), {}, kNow);
  ASSERT_EQ(m.ranks.size(), 2u);
  EXPECT_EQ(m.ranks[0].seasonId, 15);
  EXPECT_EQ(m.ranks[1].queue, "CHERRY");
  EXPECT_EQ(m.fields["rank/RANKED_FLEX_SR"], Mark("unavailable"));

  // Same season: the missing flex entry stays, retained with its old time.
  next.ranks = {Rank(kSoloQueue, 14)};
  core::Profile old = Full();
  // This time differs from the kT of the whole "rank" mark, so the check below proves that the
  // queue's own mark is the one kept.
  old.fields["rank/RANKED_FLEX_SR"] = Mark("ready", kT - 2h);
  core::Profile k = MergeProfile(next, old, {}, kNow);
  ASSERT_EQ(k.ranks.size(), 2u);
  EXPECT_EQ(k.ranks[1].queue, kFlexQueue);
  EXPECT_EQ(k.fields["rank/RANKED_FLEX_SR"], Mark("retained", kT - 2h));
  EXPECT_EQ(k.fields["rank/RANKED_SOLO_5x5"], Mark("ready", kNow));
}

TEST(ProfileMergeTest, IconImagesFollowTheirIconAndEmptyMasteriesCount) {
  core::Profile newIcon;
  // Icon 8 replaces icon 7, so the old image no longer belongs to the profile and is not carried
  // over.
  newIcon.profileIconId = 8;
  newIcon.masteries = std::vector<core::ChampionMastery>{};
  core::Profile m = MergeProfile(newIcon, Full(), {}, kNow);
  EXPECT_EQ(m.profileIconData, "");
  EXPECT_EQ(m.fields["avatar"], Mark("unavailable"));
  ASSERT_TRUE(m.masteries);
  EXPECT_TRUE(m.masteries->empty());
  EXPECT_EQ(m.fields["mastery"], Mark("ready", kNow));

  // The read has the id but no image: the icon is ready at kNow, while the image of the same id 7
  // is retained from kT.
  core::Profile sameIcon;
  sameIcon.profileIconId = 7;
  sameIcon.masteryFetchedAt = kT;  // no list: the time is not used
  core::Profile s = MergeProfile(sameIcon, Full(), {}, kNow);
  EXPECT_EQ(s.profileIconData, "data:icon7");
  EXPECT_EQ(s.fields["avatar"], Mark("retained", kT));
  EXPECT_EQ(s.fields["icon"], Mark("ready", kNow));

  core::Profile read;
  read.masteries = std::vector<core::ChampionMastery>{{2, 1, 10}};
  // A list that comes with its own fetch time is marked with that time, not with the merge time
  // kNow.
  read.masteryFetchedAt = kT + 5min;
  EXPECT_EQ(MergeProfile(read, std::nullopt, {}, kNow).fields["mastery"], Mark("ready", kT + 5min));
}

TEST(ProfileMergeTest, AvailabilityAndFreshness) {
  core::Profile icon;
  icon.profileIconData = "data:x";
  EXPECT_FALSE(ProfileAvailable(icon));
  core::Profile priv;
  priv.privacyState = "private";
  EXPECT_TRUE(ProfileAvailable(priv));
  core::Profile masteries;
  masteries.masteries = std::vector<core::ChampionMastery>{};
  EXPECT_TRUE(ProfileAvailable(masteries));

  core::Profile p = Full();
  // The two ages, 299 s and 301 s, lie on either side of the 300 s limit.
  EXPECT_TRUE(AutomaticProfileFresh(p, kT + 299s));
  EXPECT_FALSE(AutomaticProfileFresh(p, kT + 301s));
  EXPECT_FALSE(AutomaticProfileFresh(std::nullopt, kT));
  // Full() lists solo before flex, so pop_back removes the flex entry.
  core::Profile noFlex = p;
  noFlex.ranks.pop_back();
  EXPECT_FALSE(AutomaticProfileFresh(noFlex, kT + 1s));
  // By updatedAt this profile is one second old, yet it fails because one queue was only retained.
  core::Profile retained = p;
  retained.fields["rank/RANKED_SOLO_5x5"] = Mark("retained", kT);
  EXPECT_FALSE(AutomaticProfileFresh(retained, kT + 1s));
}

}  // namespace
}  // namespace mq::engine
