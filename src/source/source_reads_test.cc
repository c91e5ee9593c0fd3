// Profiles, ranks, scouting reads, queue-filtered history, the grouping read and champ-select
// chat of TencentLCU end to end: the real source and clients against the simulated game client
// and regional service, on a fake clock; and the plain decoders behind them.
#include "source/source_reads.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "apperrors/apperrors.h"
#include "base/url.h"
#include "diagnostics/request_metrics.h"
#include "testing/source_sim.h"

namespace mq::source {
namespace {

namespace ae = apperrors;
using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::SimFault;
using testing::SourceSim;

std::string codeOf(const Error& e) { return ae::CodeOf(e); }

// Stands for a player other than the one asked about. Documents that carry it must be refused for
// their identity, whatever else they hold.
const std::string kOther = "00000000-0000-4000-8000-00000000beef";

// --- Ranked documents ---

TEST(RankedStatsTest, DecoderRules) {
  const std::string me = "p-1";
  // Builds one ranked entry. Division "II" and rank "III" differ on purpose, so a later assertion
  // can tell which of the two fields the decoder read. The extra fields are merged last and
  // replace the defaults, for example wins 11 instead of 10.
  auto entry = [](std::string queue, json tier, json extra = json::object()) {
    json e = {{"queueType", queue}, {"division", "II"}, {"rank", "III"},
              {"wins", 10},         {"losses", 0},      {"leaguePoints", 50}};
    // A null tier leaves the key out of the entry altogether, which is the "missing" half of the
    // third case below.
    if (!tier.is_null()) e["tier"] = tier;
    e.update(extra);
    return e;
  };
  struct Case {
    const char* name;
    json doc;
    std::vector<std::string> queues;  // kept, in order
  };
  // Each document here must decode. An entry that breaks a rule shortens the list without failing
  // the read, so three of the cases expect success with no ranks at all. In the keyed forms the
  // key supplies the queue, and an entry that names a different queue than its key is dropped, not
  // filed under either name.
  const Case cases[] = {
      {"both queues, flex first in the document",
       {{"queues", {entry("RANKED_FLEX_SR", "SILVER"), entry("RANKED_SOLO_5x5", "GOLD")}}},
       {"RANKED_SOLO_5x5", "RANKED_FLEX_SR"}},
      {"other queue types dropped",
       {{"queues", {entry("RANKED_TFT", "GOLD"), entry("CHERRY", "GOLD")}}},
       {}},
      {"tier not upper case, or missing",
       {{"queues", {entry("RANKED_SOLO_5x5", "Gold"), entry("RANKED_FLEX_SR", nullptr)}}},
       {}},
      {"two tiers for one queue drop it",
       {{"queues", {entry("RANKED_SOLO_5x5", "GOLD"), entry("RANKED_SOLO_5x5", "SILVER")}}},
       {}},
      {"queues as an object keyed by type; a mismatched key is dropped",
       {{"queues",
         {{"RANKED_SOLO_5x5", entry("", "GOLD")},
          {"RANKED_FLEX_SR", entry("RANKED_SOLO_5x5", "GOLD")}}}},
       {"RANKED_SOLO_5x5"}},
      {"queueMap adds entries",
       {{"queueMap", {{"RANKED_FLEX_SR", entry("", "IRON")}}}},
       {"RANKED_FLEX_SR"}},
      {"an empty puuid is accepted",
       {{"puuid", ""}, {"queues", {entry("RANKED_SOLO_5x5", "NONE")}}},
       {"RANKED_SOLO_5x5"}},
  };
  for (const Case& c : cases) {
    auto got = decodeRankedStats(c.doc.dump(), me, "lcu");
    // Stops the test on failure, because the loop below reads the value and a failed result has
    // none.
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().Text();
    std::vector<std::string> queues;
    for (const core::Rank& r : *got) queues.push_back(r.queue);
    // Compares order as well as content: the first case lists flex before solo in the document and
    // expects solo first in the result.
    EXPECT_EQ(queues, c.queues) << c.name;
  }

  // Same tier, different wins: one entry without counters.
  json twice = {
      {"queues",
       {entry("RANKED_SOLO_5x5", "GOLD"), entry("RANKED_SOLO_5x5", "GOLD", {{"wins", 11}})}}};
  // The two entries agree on tier, 50 points and 0 losses and differ only in wins, 10 against 11.
  // The merge drops both counters together, even the losses that agree, and keeps the points.
  auto merged = decodeRankedStats(twice.dump(), me, "lcu");
  ASSERT_TRUE(merged.ok());
  ASSERT_EQ(merged->size(), 1u);
  EXPECT_FALSE((*merged)[0].wins);
  EXPECT_FALSE((*merged)[0].losses);
  EXPECT_EQ((*merged)[0].lp, 50);

  // Divisions by source; the season only for the regional service.
  json seasons = {{"queues",
                   {entry("RANKED_SOLO_5x5", "GOLD",
                          {{"highestTier", "PLATINUM"},
                           {"highestRank", "I"},
                           {"highestDivision", "IV"},
                           {"previousSeasonEndTier", "bad"}})}},
                  {"seasons", {{"RANKED_SOLO_5x5", {{"currentSeasonId", 15}}}}}};
  // One document decoded under both source names shows which fields each service is trusted for.
  // With "sgp" the divisions come from rank ("III") and highestRank ("I"); with "lcu" they come
  // from division ("II") and highestDivision ("IV"). Swapping the source argument would therefore
  // show a wrong division without any error.
  auto sgp = decodeRankedStats(seasons.dump(), me, "sgp");
  auto lcu = decodeRankedStats(seasons.dump(), me, "lcu");
  ASSERT_TRUE(sgp.ok() && lcu.ok());
  EXPECT_EQ((*sgp)[0].division, "III");
  EXPECT_EQ((*sgp)[0].highestDivision, "I");
  EXPECT_EQ((*sgp)[0].seasonId, 15);
  EXPECT_EQ((*sgp)[0].source, "sgp");
  // The previous tier "bad" is not an upper-case tier, so it is left empty while the rest of the
  // entry is kept.
  EXPECT_TRUE((*sgp)[0].previousTier.empty());
  EXPECT_EQ((*lcu)[0].division, "II");
  EXPECT_EQ((*lcu)[0].highestDivision, "IV");
  EXPECT_FALSE((*lcu)[0].seasonId);

  // The identity is checked even when the document has no queues, so a foreign document can't pass
  // as a player without ranks.
  EXPECT_EQ(decodeRankedStats(R"({"puuid":"p-2","queues":[]})", me, "lcu").error().Text(),
            "段位返回身份不匹配");
  // In order: a top-level array, cut-off JSON, queues as a number, queueMap as an array, and a
  // counter of the wrong type. The last one shows that a single mistyped field fails the whole
  // document, unlike an entry with an unusable tier, which is just skipped.
  for (const char* bad :
       {"[]", "{", R"({"queues":5})", R"({"queueMap":[]})", R"({"queues":[{"wins":"ten"}]})"}) {
    EXPECT_EQ(decodeRankedStats(bad, me, "lcu").error().Text(), "段位响应格式暂不兼容") << bad;
  }
}

TEST(RankedStatsTest, MergeOfTwoEntries) {
  // The two entries complement each other: this one has wins but no division, losses or highest
  // tier, and the earlier one has those but no wins.
  core::Rank current{.queue = "RANKED_SOLO_5x5", .tier = "GOLD", .lp = 20, .wins = 5};
  core::Rank earlier{.queue = "RANKED_SOLO_5x5",
                     .tier = "GOLD",
                     .division = "II",
                     .lp = 20,
                     .losses = 3,
                     .highestTier = "GOLD",
                     .highestDivision = "I"};
  // A value present in the current entry stays, and a gap is filled from the earlier one. A
  // missing division is a gap and not a disagreement, so no conflict is reported.
  auto [merged, conflict] = mergeRankedQueue(current, earlier);
  EXPECT_FALSE(conflict);
  EXPECT_EQ(merged.division, "II");
  EXPECT_EQ(merged.wins, 5);
  EXPECT_EQ(merged.losses, 3);
  EXPECT_EQ(merged.highestTier, "GOLD");
  EXPECT_EQ(merged.highestDivision, "I");
  // Now both entries carry a division, "III" against "II", with the same tier. That alone is
  // enough to report a conflict.
  current.division = "III";
  EXPECT_TRUE(mergeRankedQueue(current, earlier).second);
}

TEST(ProfileIconTest, OnlySmallPngAndJpeg) {
  // The explicit length is needed because the header contains zero bytes, at which a plain C
  // string would end. It covers 8 signature bytes, 4 of chunk length, 4 of chunk name and 4 each
  // for width and height, here 16 by 16.
  std::string png("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x10\0\0\0\x10", 24);
  EXPECT_EQ(profileIconDataURL(png).rfind("data:image/png;base64,", 0), 0u);
  // The width is big-endian in bytes 16 to 19. Setting the last two to 0x02 and 0x58 gives 2 * 256
  // + 88 = 600, above the limit of 512 in kProfileIconMaxSide.
  std::string big = png;
  big[18] = '\x02';  // 600 px wide
  big[19] = '\x58';
  EXPECT_EQ(profileIconDataURL(big), "");
  // An application segment comes before the frame header, so the reader has to step over it by its
  // length. A JPEG frame stores the height before the width: 0x20 is 32 and 0x40 is 64, which the
  // pair returns as (64, 32).
  std::string jpeg("\xFF\xD8\xFF\xE0\0\x04xx\xFF\xC0\0\x0b\x08\0\x20\0\x40\x03\x01\x22\0", 22);
  EXPECT_EQ(imageSize(jpeg, sniffImageType(jpeg)), std::make_pair(64, 32));
  EXPECT_EQ(profileIconDataURL(jpeg).rfind("data:image/jpeg;base64,", 0), 0u);
  // Sniffing knows more types than an icon may have: a GIF is recognised here and still gives no
  // data URL on the next line.
  EXPECT_EQ(sniffImageType("GIF89a...."), "image/gif");
  EXPECT_EQ(profileIconDataURL("GIF89a\x10\0\x10\0"), "");
  EXPECT_EQ(profileIconDataURL(std::string(kProfileIconMaxBytes + 1, '\xFF')), "");
}

// --- Profiles and ranks through the source ---

const std::string kRankedSGP = "/leagues-ledge/v2/rankedStats/puuid/";
const std::string kRankedLCU = "/lol-ranked/v1/ranked-stats/";

TEST(ProfileReadTest, WholeProfileOfTheWorld) {
  SourceSim sim;
  ASSERT_TRUE(sim.source_->AccountIdentity(sim.ctx_).ok());
  core::Profile p = sim.source_->Profile(sim.ctx_, sim.puuid());
  EXPECT_EQ(p.level, sim.me().summonerLevel);
  EXPECT_EQ(p.profileIconId, sim.me().profileIconId);
  EXPECT_EQ(p.profileIconData.rfind("data:image/png;base64,", 0), 0u);
  EXPECT_EQ(p.privacyState, "public");
  EXPECT_EQ(p.rankState, "ready");
  // Must hold before the indexed reads below, which would otherwise run past the end of the list.
  ASSERT_EQ(p.ranks.size(), 2u);
  EXPECT_EQ(p.ranks[0].queue, "RANKED_SOLO_5x5");
  EXPECT_EQ(p.ranks[0].tier, sim.me().tier);
  EXPECT_EQ(p.ranks[0].division, sim.me().division);
  EXPECT_EQ(p.ranks[0].source, "sgp");
  EXPECT_EQ(p.ranks[0].seasonId, testing::kSimSeasonId);
  EXPECT_EQ(p.ranks[1].previousHighestTier, "PLATINUM");
  EXPECT_EQ(p.ranks[1].previousTier, "GOLD");
  // Both queues from the regional service: the client's ranks were not asked.
  EXPECT_EQ(sim.clientRequests(kRankedLCU + sim.puuid()), 0);
  ASSERT_TRUE(p.masteries.has_value());
  EXPECT_FALSE(p.masteries->empty());
  // The fake clock has not moved since the read, so the fetch time equals the present time
  // exactly.
  EXPECT_EQ(p.masteryFetchedAt, sim.clock_->Now());

  // A private profile of another player.
  for (const testing::SimPlayer& other : sim.world_->players()) {
    if (!other.privateProfile) continue;
    // Only the first private player is checked; the loop ends after it.
    EXPECT_EQ(sim.source_->BasicProfile(sim.ctx_, other.puuid).privacyState, "private");
    break;
  }
  // An icon the client serves as a GIF: no image, the id stays.
  sim.clientFault({.pathPrefix = "/lol-game-data/assets/v1/profile-icons/", .body = "GIF89a\x01"});
  // The same icon was read as a PNG earlier in this test, so the empty image also shows that it is
  // asked for again and not repeated from that read.
  core::Profile gif = sim.source_->BasicProfile(sim.ctx_, sim.puuid());
  EXPECT_EQ(gif.profileIconId, sim.me().profileIconId);
  EXPECT_EQ(gif.profileIconData, "");
}

TEST(ProfileReadTest, RankFallbacksAndTheirStates) {
  SourceSim sim;
  const std::string& me = sim.puuid();
  json soloOnly = json::parse(sim.world_->SGPRanked(sim.me()));
  // Removes the flex entry and leaves solo. The first case then expects solo from "sgp" and the
  // gap filled by the client, which gives the sources "sgp", "lcu".
  soloOnly["queues"].erase(1);

  struct Case {
    const char* name;
    std::vector<SimFault> regional, client;
    std::string state, message;
    std::vector<std::string> sources;
  };
  // The cases separate two outcomes without ranks. A client document that decodes but holds
  // neither solo nor flex gives "unavailable", because it doesn't prove the player is unranked. A
  // failed read, or a document of another player, gives "failed". A regional failure alone is not
  // visible in the state as long as the client answers.
  const Case cases[] = {
      {"regional solo only, client both: the client adds flex",
       {{.pathPrefix = kRankedSGP, .body = soloOnly.dump()}},
       {},
       "ready",
       "",
       {"sgp", "lcu"}},
      {"regional busy, client fine",
       {{.pathPrefix = kRankedSGP, .status = 503}},
       {},
       "ready",
       "",
       {"lcu", "lcu"}},
      {"client knows only another queue",
       {{.pathPrefix = kRankedSGP, .status = 404}},
       {{.pathPrefix = kRankedLCU, .body = R"({"queues":[{"queueType":"CHERRY","tier":"GOLD"}]})"}},
       "unavailable",
       std::string(kRankMsgUnverified),
       {}},
      {"both fail",
       {{.pathPrefix = kRankedSGP, .status = 404}},
       {{.pathPrefix = kRankedLCU, .status = 500}},
       "failed",
       std::string(kRankMsgFailed),
       {}},
      {"the client's document names another player",
       {{.pathPrefix = kRankedSGP, .status = 404}},
       {{.pathPrefix = kRankedLCU, .body = R"({"puuid":")" + kOther + R"(","queues":[]})"}},
       "failed",
       std::string(kRankMsgFailed),
       {}},
  };
  for (const Case& c : cases) {
    // The cases share one simulation, so the faults of both servers are cleared first. The gates
    // are reset as well, because a failed regional request can leave one backing off, and the next
    // case would then be refused before its own fault was reached.
    sim.regional_->faults().Clear();
    sim.client_->faults().Clear();
    sim.source_->regional().gates().ResetAll();
    for (const SimFault& f : c.regional) sim.fault(f);
    for (const SimFault& f : c.client) sim.clientFault(f);
    core::Profile p = sim.source_->Ranks(sim.ctx_, me);
    EXPECT_EQ(p.rankState, c.state) << c.name;
    EXPECT_EQ(p.rankMessage, c.message) << c.name;
    // The source of each rank, in queue order, shows which service supplied it. The state alone
    // would not tell the first case from the second.
    std::vector<std::string> sources;
    for (const core::Rank& r : p.ranks) sources.push_back(r.source);
    EXPECT_EQ(sources, c.sources) << c.name;
  }

  // An unusable PUUID asks nobody.
  const size_t before = sim.client_->server().RequestCount();
  core::Profile none = sim.source_->Ranks(sim.ctx_, "0");
  EXPECT_EQ(none.rankState, "unavailable");
  EXPECT_EQ(none.rankMessage, kRankMsgNoIdentity);
  EXPECT_EQ(sim.client_->server().RequestCount(), before);

  // A 12-0 record of another player loses its zero; the account's own keeps it.
  sim.regional_->faults().Clear();
  sim.client_->faults().Clear();
  sim.source_->regional().gates().ResetAll();
  // Starts from the world's own document and changes only the flex entry to 12 wins and 0 losses,
  // so the zero is the one value in question.
  json unbeaten = json::parse(sim.world_->SGPRanked(sim.me()));
  unbeaten["puuid"] = nullptr;
  unbeaten["queues"][1]["wins"] = 12;
  unbeaten["queues"][1]["losses"] = 0;
  sim.fault({.pathPrefix = kRankedSGP, .body = unbeaten.dump()});
  // The requested PUUID is the account's own, but the source has not learned the account yet and
  // treats it as somebody else. After AccountIdentity the same document for the same PUUID keeps
  // its losses of 0.
  EXPECT_FALSE(sim.source_->Ranks(sim.ctx_, me).ranks[1].losses.has_value());
  ASSERT_TRUE(sim.source_->AccountIdentity(sim.ctx_).ok());
  EXPECT_EQ(sim.source_->Ranks(sim.ctx_, me).ranks[1].losses, 0);
}

TEST(ProfileReadTest, ATimedOutRankReadSaysSo) {
  SourceSim sim;
  // Both services slower than the caller: the regional try gives up at half the time left,
  // the client read at the caller's deadline.
  sim.fault({.pathPrefix = kRankedSGP, .delay = milliseconds(10000)});
  sim.clientFault({.pathPrefix = kRankedLCU, .delay = milliseconds(10000)});
  // The budget of two seconds splits into one for the regional try and one for the client, which
  // is why the clock is moved in two steps of a second below.
  CancelableContext call = WithTimeout(sim.ctx_, seconds(2));
  core::Profile got;
  // The read blocks until the fake clock moves, so it runs on its own thread. Its result is looked
  // at only after the join.
  std::thread t([&] { got = sim.source_->Ranks(call.ctx, sim.puuid()); });
  // The clock must stand still until the regional request has arrived. Moving it earlier would
  // spend the caller's time before the first try had begun.
  ASSERT_TRUE(sim.regional_->server().WaitForRequests(1));
  sim.clock_->Advance(seconds(1));
  ASSERT_TRUE(sim.client_->server().WaitForRequests(4));  // origin, token, then the ranks
  // Brings the total to two seconds, the caller's deadline, while the client's answer is still
  // eight or more seconds away.
  sim.clock_->Advance(seconds(1));
  t.join();
  EXPECT_EQ(got.rankState, "failed");
  EXPECT_EQ(got.rankMessage, kRankMsgTimeout);
}

// --- Scouting reads ---

TEST(ScoutReadsTest, SeasonWindow) {
  SourceSim sim;
  // The result has two layers: a failed read is an error, while a source that knows no season
  // answers with an empty optional. Both are checked before the season is used.
  auto season = sim.source_->ScoutSeason(sim.ctx_);
  ASSERT_TRUE(season.ok()) << season.error().Text();
  ASSERT_TRUE(season->has_value());
  EXPECT_EQ((*season)->name, "模拟赛季");
  EXPECT_LT((*season)->start, sim.clock_->Now());
  EXPECT_GT((*season)->end, sim.clock_->Now());

  const int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(sim.clock_->Now().time_since_epoch())
          .count();
  // The season fields are plain numbers, so the test dates are computed in seconds and converted
  // to milliseconds only in the second entry.
  const int64_t day = 86400;
  // Seconds and milliseconds give the same window; the later of two current seasons wins; a
  // season ending at 0 is never current; names fall back to the year and then a plain word.
  json list = json::array(
      {{{"seasonStart", now - 100 * day}, {"seasonEnd", now + day}, {"metadata", {{"year", 2026}}}},
       {{"seasonStart", (now - 10 * day) * 1000},
        {"seasonEnd", (now + day) * 1000},
        {"metadata", {{"year", 2026}}}},
       {{"seasonStart", now - 5 * day}, {"seasonEnd", 0}}});
  // The first two seasons both end tomorrow. The second started 10 days ago and the first 100 days
  // ago, so the second wins. The third started most recently, 5 days ago, but its end of 0 rules
  // it out.
  auto later = parseScoutSeason(list.dump(), sim.clock_->Now());
  ASSERT_TRUE(later.ok());
  EXPECT_EQ(later->name, "2026 赛季");
  EXPECT_EQ(later->start, WallTime(seconds(now - 10 * day)));
  // A single season object is accepted as well as a list. It has no metadata, so the name falls
  // back to the plain word.
  auto plainName = parseScoutSeason(
      json{{"seasonStart", now - day}, {"seasonEnd", now + day}}.dump(), sim.clock_->Now());
  ASSERT_TRUE(plainName.ok());
  EXPECT_EQ(plainName->name, "当前赛季");

  // The document is well formed but its only season is not current, which gives the plain text
  // error. The 503 further down keeps its catalog code instead, so the two causes stay
  // distinguishable.
  sim.clientFault({.pathPrefix = "/lol-seasons/", .body = list[2].dump()});
  EXPECT_EQ(sim.source_->ScoutSeason(sim.ctx_).error().Text(), kErrSeasonUnavailable);
  sim.client_->faults().Clear();
  sim.clientFault({.pathPrefix = "/lol-seasons/", .status = 503});
  EXPECT_EQ(codeOf(sim.source_->ScoutSeason(sim.ctx_).error()), "ServiceBusy");
}

TEST(ScoutReadsTest, MasteriesAndTheirCache) {
  SourceSim sim;
  const std::string path = "/lol-champion-mastery/v1/" + sim.puuid() + "/champion-mastery";
  // This lower-case read returns the fetch time along with the list, which the cache checks below
  // need. The capitalised one, used further down, returns the list alone.
  auto first = sim.source_->championMasteries(sim.ctx_, sim.puuid());
  ASSERT_TRUE(first.ok()) << first.error().Text();
  // A set, because the world's list may name a champion more than once while the result holds it
  // once.
  std::set<int> champions;
  for (const testing::SimMastery& m : sim.me().masteries) champions.insert(m.championId);
  EXPECT_EQ(first->items.size(), champions.size());  // each champion once
  // One second short of the five minutes in kMasteryLifetime. The same fetch time and the request
  // count of 1 both show that the stored list was returned.
  sim.clock_->Advance(seconds(299));
  auto cached = sim.source_->championMasteries(sim.ctx_, sim.puuid());
  ASSERT_TRUE(cached.ok());
  EXPECT_EQ(cached->at, first->at);
  EXPECT_EQ(sim.clientRequests(path), 1);
  // The list is now 301 seconds old, past its lifetime, and the next read has to ask the client
  // again.
  sim.clock_->Advance(seconds(2));
  ASSERT_TRUE(sim.source_->ChampionMasteries(sim.ctx_, sim.puuid()).ok());
  EXPECT_EQ(sim.clientRequests(path), 2);

  struct Case {
    std::string body, error;
  };
  // The last body is an empty array padded with spaces; it is a valid list without masteries, and
  // so no error. A null body or a bare object is not a list and fails on its format.
  const Case cases[] = {
      {R"([{"puuid":")" + kOther + R"(","championId":1,"championLevel":1,"championPoints":1}])",
       std::string(kErrMasteryMismatch)},
      {"null", std::string(kErrMasteryFormat)},
      {R"({"championId":1})", std::string(kErrMasteryFormat)},
      {"[" + std::string(1000, ' ') + "]", ""},
  };
  for (const Case& c : cases) {
    auto got = parseMasteries(c.body, sim.puuid());
    EXPECT_EQ(got.ok() ? "" : got.error().Text(), c.error) << c.body;
  }
  std::string many = "[";
  // Makes 1001 elements, one more than kMasteryMaxEntries. The limit counts elements as they stand
  // in the document, although none of these holds a usable mastery.
  for (int i = 0; i < 1001; ++i) many += std::string(i ? "," : "") + "{}";
  EXPECT_EQ(parseMasteries(many + "]", sim.puuid()).error().Text(), kErrMasteryFormat);
  // Champion 7 appears twice and the first entry is kept, so the level is 2 although the second
  // says 5. Champion 8 has no points and is skipped, which leaves one entry.
  auto skipped = parseMasteries(
      R"([{"championId":7,"championLevel":2,"championPoints":9},{"championId":7,"championLevel":5,"championPoints":1},{"championId":8,"championLevel":1}])",
      "");
  ASSERT_TRUE(skipped.ok());
  ASSERT_EQ(skipped->size(), 1u);
  EXPECT_EQ((*skipped)[0].level, 2);
  EXPECT_EQ(sim.source_->ChampionMasteries(sim.ctx_, "0").error().Text(), kErrMasteryIdentity);

  // A failed read stores nothing; a reset forgets everything.
  sim.clientFault({.pathPrefix = "/lol-champion-mastery/", .status = 500, .times = 1});
  // A different player, because the account's own list is cached and would be answered without
  // meeting the fault.
  const std::string& other = sim.world_->players()[1].puuid;
  EXPECT_EQ(codeOf(sim.source_->ChampionMasteries(sim.ctx_, other).error()), "ServiceBusy");
  // The one entry is the account's own list from above; the failed read added nothing and removed
  // nothing.
  EXPECT_EQ(sim.source_->CachedMasteries(), 1u);
  sim.source_->ResetIdentity();
  EXPECT_EQ(sim.source_->CachedMasteries(), 0u);
}

TEST(ScoutReadsTest, ConcurrentMasteryReadsShareOneRequestAndHoldNoLock) {
  SourceSim sim;
  const std::string path = "/lol-champion-mastery/v1/" + sim.puuid() + "/champion-mastery";
  const std::string& other = sim.world_->players()[2].puuid;
  // Stores this player's list before the slow read starts, so that it can be asked for from the
  // cache while the other request is still running.
  ASSERT_TRUE(sim.source_->ChampionMasteries(sim.ctx_, other).ok());
  sim.clientFault({.pathPrefix = path, .delay = milliseconds(2000)});
  // Both results begin as errors, so a thread that never stored its answer could not pass as a
  // success.
  Result<MasteryRead> patient = NewError("not run");
  Result<MasteryRead> hurried = NewError("not run");
  CancelableContext shortCall = WithTimeout(sim.ctx_, milliseconds(300));
  // Counted before the thread starts, so that waiting for one more request means this read's own
  // request and not an earlier one.
  const size_t served = sim.client_->server().RequestCount();
  std::thread a([&] { patient = sim.source_->championMasteries(sim.ctx_, sim.puuid()); });
  ASSERT_TRUE(sim.client_->server().WaitForRequests(served + 1));
  // The answer's delay is armed on the fake clock before the clock moves.
  ASSERT_TRUE(sim.clock_->WaitForTimerAt(sim.clock_->Monotonic() + milliseconds(2000)));
  // Asks for the same player while the first request is in flight, so it joins that load and sends
  // nothing of its own.
  std::thread b([&] { hurried = sim.source_->championMasteries(shortCall.ctx, sim.puuid()); });
  // The short reader gives up at its own deadline while the request runs on.
  ASSERT_TRUE(sim.clock_->WaitForTimerAt(sim.clock_->Monotonic() + milliseconds(300)));
  // At 300 ms only the short caller's deadline has passed; the answer is due at 2000 ms. The error
  // must come from the caller's context, not from the shared load.
  sim.clock_->Advance(milliseconds(300));
  b.join();
  ASSERT_FALSE(hurried.ok());
  EXPECT_TRUE(Is(hurried.error(), ErrorKind::kDeadlineExceeded));
  // Nothing waits on a lock the request holds: a cached list is answered meanwhile.
  EXPECT_TRUE(sim.source_->ChampionMasteries(sim.ctx_, other).ok());
  // 300 ms plus 1700 ms reach the 2000 ms at which the delayed answer is released. The patient
  // reader still gets it, although the caller who shared the load has left.
  sim.clock_->Advance(milliseconds(1700));
  a.join();
  ASSERT_TRUE(patient.ok()) << patient.error().Text();
  EXPECT_EQ(sim.clientRequests(path), 1);

  // A reset while a read runs: the reset does not wait, and the old read stores nothing.
  sim.clock_->Advance(seconds(301));
  // After 301 seconds the stored list has expired, so this read goes to the client again and meets
  // the same two-second delay.
  Result<MasteryRead> old = NewError("not run");
  const size_t before = sim.client_->server().RequestCount();
  std::thread c([&] { old = sim.source_->championMasteries(sim.ctx_, sim.puuid()); });
  ASSERT_TRUE(sim.client_->server().WaitForRequests(before + 1));
  ASSERT_TRUE(sim.clock_->WaitForTimerAt(sim.clock_->Monotonic() + milliseconds(2000)));
  // The clock stands still at this point, so a reset that waited for the running read would hang
  // here.
  sim.source_->ResetIdentity();
  EXPECT_EQ(sim.source_->CachedMasteries(), 0u);
  sim.clock_->Advance(seconds(2));
  c.join();
  // Checked again after the read has finished. A load begun before the reset must not write into
  // the emptied cache, or masteries of the previous account would come back.
  EXPECT_EQ(sim.source_->CachedMasteries(), 0u);
}

TEST(ScoutReadsTest, ScoutPages) {
  SourceSim sim;
  auto page = sim.source_->ScoutPage(sim.ctx_, sim.puuid(), 0);
  ASSERT_TRUE(page.ok()) << page.error().Text();
  EXPECT_EQ(page->matches.size(), 20u);
  // Pages run from the newest game to the oldest, so the first match at offset 0 is the front of
  // the account's game list.
  EXPECT_EQ(page->matches.front().gameId, sim.me().games.front());
  // A page of 20 from 19980 ends exactly at kScoutOffsetLimit, so this is the last offset allowed.
  // Past the end of the history the answer is an empty page and not an error, while 20000 is
  // refused outright.
  auto deep = sim.source_->ScoutPage(sim.ctx_, sim.puuid(), 19980);
  ASSERT_TRUE(deep.ok()) << deep.error().Text();
  EXPECT_TRUE(deep->matches.empty());
  EXPECT_EQ(sim.source_->ScoutPage(sim.ctx_, sim.puuid(), 20000).error().Text(), kErrScoutRange);
  EXPECT_EQ(sim.source_->ScoutPage(sim.ctx_, "0", 0).error().Text(), kErrScoutRange);
  // No fallback to the client: the regional failure is the answer.
  sim.fault({.pathPrefix = sim.historyPath(), .status = 429, .retryAfter = "30"});
  auto limited = sim.source_->ScoutPage(sim.ctx_, sim.puuid(), 0);
  ASSERT_FALSE(limited.ok());
  EXPECT_EQ(codeOf(limited.error()), "RateLimited");
  // The header's 30 seconds become an absolute time counted from the fake clock.
  EXPECT_EQ(ae::RetryAt(limited.error()), sim.clock_->Now() + seconds(30));
}

// --- Queue-filtered history ---

// The account's queue-2400 games among its newest `limit` games.
int queueGames(const SourceSim& sim, int queue, size_t limit) {
  int n = 0;
  const std::vector<int64_t>& games = sim.me().games;
  for (size_t i = 0; i < games.size() && i < limit; ++i) {
    // The comparison binds tighter than the addition, so each game of the queue adds 1 and each
    // other game 0.
    n += sim.world_->Game(games[i])->queueId == queue;
  }
  return n;
}

TEST(QueueHistoryTest, VerificationThenTaggedPages) {
  SourceSim sim;
  // The queue counts as supported only after a check with the verdict "verified". Until then the
  // tagged read is refused as well, so unproven filtering never reaches a caller.
  EXPECT_FALSE(sim.source_->SupportsHistoryQueue(2400));
  EXPECT_EQ(codeOf(sim.source_->HistoryPageForQueue(sim.ctx_, sim.puuid(), 2400, 0).error()),
            "Unsupported");
  EXPECT_EQ(codeOf(sim.source_->VerifyHistoryQueue(sim.ctx_, 450).error()), "Unsupported");

  auto checked = sim.source_->VerifyHistoryQueue(sim.ctx_, 2400);
  ASSERT_TRUE(checked.ok()) << checked.error().Text();
  // The check reads the 60 newest games of the mixed history, so the expected numbers are counted
  // over the same span.
  const int inMixed = queueGames(sim, 2400, 60);
  ASSERT_GE(inMixed, 21);  // the world gives the first main player enough
  EXPECT_EQ(checked->state, "verified");
  // A history shorter than 60 games gives its full length.
  EXPECT_EQ(checked->mixed, int(std::min<size_t>(60, sim.me().games.size())));
  // The tagged list may reach further back than the 60 mixed games, so its expectation is counted
  // over a much longer span and then capped at 40. The compared number is limited by both lists:
  // 25 queue games among the 60 would give 25.
  EXPECT_EQ(checked->filtered, std::min(40, queueGames(sim, 2400, 1000)));
  EXPECT_EQ(checked->compared, std::min(40, inMixed));
  EXPECT_TRUE(sim.source_->SupportsHistoryQueue(2400));

  auto tagged = sim.source_->HistoryPageForQueue(sim.ctx_, sim.puuid(), 2400, 0);
  ASSERT_TRUE(tagged.ok()) << tagged.error().Text();
  EXPECT_EQ(tagged->queueId, 2400);
  for (const core::Match& m : tagged->matches) EXPECT_EQ(m.queueId, 2400);
  // 980 plus a page of 20 ends at 1000 and is still allowed, while a page that starts at 1000 is
  // an invalid page.
  EXPECT_TRUE(sim.source_->HistoryPageForQueue(sim.ctx_, sim.puuid(), 2400, 980).ok());
  EXPECT_EQ(codeOf(sim.source_->HistoryPageForQueue(sim.ctx_, sim.puuid(), 2400, 1000).error()),
            "InvalidPage");
  EXPECT_EQ(codeOf(sim.source_->HistoryPageForQueue(sim.ctx_, "0", 2400, 0).error()),
            "InvalidPage");
  // Requests were tagged, in the documented query form.
  bool sawTag = false;
  // Looks at the raw query text, so the order of the parameters matters as well as the tag.
  for (const testing::ServerRequest& r : sim.regional_->server().Requests()) {
    sawTag = sawTag || r.query == "count=20&startIndex=0&tag=q_2400";
  }
  EXPECT_TRUE(sawTag);

  // A reset takes the mark away.
  sim.source_->ResetIdentity();
  // The account is still the same, yet the queue has to be verified again before tagged pages are
  // served.
  EXPECT_FALSE(sim.source_->SupportsHistoryQueue(2400));
}

TEST(QueueHistoryTest, VerdictsOtherThanVerified) {
  SourceSim sim;
  // During champ select the check does not run.
  sim.client_->StepTo("ChampSelect");
  EXPECT_EQ(codeOf(sim.source_->VerifyHistoryQueue(sim.ctx_, 2400).error()), "QueryBusy");
  // Leaves champ select, since the later checks would otherwise end with the same busy error.
  sim.client_->SetPhase("Lobby");

  // The second main player has too few games of the queue.
  sim.client_->SwitchAccount(1);
  // Each account switch is followed by a reset, so that the source drops what it knows of the
  // previous account before the next check.
  sim.source_->ResetIdentity();
  auto few = sim.source_->VerifyHistoryQueue(sim.ctx_, 2400);
  // A verdict other than "verified" is still a successful result. The error path is kept for a
  // check that could not be carried out, as with the failing page below.
  ASSERT_TRUE(few.ok()) << few.error().Text();
  EXPECT_EQ(few->state, "insufficient");
  EXPECT_FALSE(sim.source_->SupportsHistoryQueue(2400));

  // A tagged history that lacks one of the queue's games does not match.
  sim.client_->SwitchAccount(0);
  sim.source_->ResetIdentity();
  const std::string path = sim.historyPath() + "/SUMMARY";
  // A failing page fails the check with its error.
  sim.fault({.pathPrefix = path, .status = 503, .times = 1});
  EXPECT_EQ(codeOf(sim.source_->VerifyHistoryQueue(sim.ctx_, 2400).error()), "ServiceBusy");
  // The 503 can leave the history gate backing off. Without this reset the next check might be
  // refused before it reached the route set up below.
  sim.source_->regional().gates().ResetAll();
  const testing::SimWorld& w = *sim.world_;
  const std::string me = sim.puuid();
  // Serves the history from the world itself, so that one page can be altered. The world is
  // captured by reference and has to outlive the route, and the PUUID is captured as a copy.
  sim.regional_->server().Route("GET", path, [&w, me](const testing::ServerRequest& r) {
    const bool taggedPage = r.query.find("tag=q_2400") != std::string::npos;
    const int start = r.query.find("startIndex=20") != std::string::npos   ? 20
                      : r.query.find("startIndex=40") != std::string::npos ? 40
                                                                           : 0;
    // Tagged requests get the history filtered to the queue and the others the full one, so apart
    // from the removed game the two lists agree.
    json page = json::parse(
        w.SGPHistoryPage(me, start, 20, taggedPage ? std::optional(2400) : std::nullopt));
    if (taggedPage && start == 0) page["games"].erase(2);  // the third game goes missing
    return testing::ServerResponse::Json(page.dump());
  });
  // With its third game gone, the tagged list is shifted by one against the mixed list from that
  // place on. One missing game is enough to deny the queue its mark.
  auto swapped = sim.source_->VerifyHistoryQueue(sim.ctx_, 2400);
  ASSERT_TRUE(swapped.ok()) << swapped.error().Text();
  EXPECT_EQ(swapped->state, "mismatch");
  EXPECT_FALSE(sim.source_->SupportsHistoryQueue(2400));
}

TEST(QueueHistoryTest, ComparisonRules) {
  auto games = [](std::vector<std::pair<int64_t, int>> list) {
    std::vector<core::Match> out;
    for (auto [id, queue] : list) out.push_back(core::Match{.gameId = id, .queueId = queue});
    return out;
  };
  std::vector<std::pair<int64_t, int>> mixed, tagged;
  // Ids fall from 1000 to 941, newest first. The first five of every twelve games belong to the
  // queue, and five such blocks give the 25 games that both lists share.
  for (int i = 0; i < 60; ++i) {
    const int queue = i % 12 < 5 ? 2400 : 420;  // 25 of 60
    mixed.push_back({1000 - i, queue});
    if (queue == 2400) tagged.push_back({1000 - i, 2400});
  }
  // The head is the newest game read once more. It equals the first mixed game here, which says
  // that no game was added while the pages were read.
  const auto head = games({mixed[0]});
  EXPECT_EQ(compareQueueHistory(games(mixed), games(tagged), head, 2400),
            std::make_pair(std::string("verified"), 25));
  // Only one id differs, at the third place, and the count stays 25. The comparison is therefore
  // by id and position and not by number of games.
  auto third = tagged;
  third[2].first = 5;
  EXPECT_EQ(compareQueueHistory(games(mixed), games(third), head, 2400).first, "mismatch");
  // The five added games are older than the whole mixed span, so the 25 shared games still agree.
  // The middle one is of queue 420, and a foreign game in the tagged list spoils the verdict even
  // outside the compared part.
  auto longer = tagged;
  for (int i = 0; i < 5; ++i) longer.push_back({100 - i, i == 2 ? 420 : 2400});
  EXPECT_EQ(compareQueueHistory(games(mixed), games(longer), head, 2400).first, "mismatch");
  // Game 2000 is now the newest and is not the first mixed game. The lists were read around a
  // change, so the verdict is "changed" and says nothing about the filter.
  EXPECT_EQ(compareQueueHistory(games(mixed), games(tagged), games({{2000, 420}}), 2400).first,
            "changed");
  // Places 0 to 4, 12 to 16 and 24 to 28 hold queue games, which makes 15 among the first 30. That
  // is below the 21 of kQueueAuditMinGames, so too little is left to judge by.
  auto fewer = mixed;
  fewer.resize(30);  // 13 queue games
  EXPECT_EQ(compareQueueHistory(games(fewer), games(tagged), head, 2400).first, "insufficient");
  // Places 6 and 7 are both games of queue 420, so the queue's own games are untouched. A repeated
  // game anywhere in the mixed list still counts as a mismatch.
  auto repeated = mixed;
  repeated[7] = repeated[6];
  EXPECT_EQ(compareQueueHistory(games(repeated), games(tagged), head, 2400).first, "mismatch");
}

// --- Current-game grouping ---

TEST(GroupingReadTest, RunningGameWithItsGroups) {
  SourceSim sim;
  // The account is not known yet, so there is no player from whose side a roster could be read.
  // The id 0 below is refused in the same way, because it names no game.
  EXPECT_EQ(sim.source_->Grouping(sim.ctx_, 1).error().Text(), kErrGroupingUnconfirmed);
  ASSERT_TRUE(sim.source_->AccountIdentity(sim.ctx_).ok());
  EXPECT_EQ(sim.source_->Grouping(sim.ctx_, 0).error().Text(), kErrGroupingUnconfirmed);
  // Outside a game the service has none.
  auto outside = sim.source_->Grouping(sim.ctx_, 1);
  ASSERT_FALSE(outside.ok());
  EXPECT_EQ(codeOf(outside.error()), "DataUnavailable");
  EXPECT_EQ(ae::Status(outside.error()), 404);

  // Makes the user's party a pair, which becomes one of the two allied pairs counted below.
  sim.client_->AddLobbyMember(1);
  sim.client_->StepTo("InProgress");
  const int64_t game = sim.client_->CurrentGameId();
  auto roster = sim.source_->Grouping(sim.ctx_, game);
  ASSERT_TRUE(roster.ok()) << roster.error().Text();
  ASSERT_EQ(roster->size(), 10u);
  // Counts players, not groups, by team and group size: two allied pairs give 4 under "ally:2".
  // The three counts add up to 9 of the 10 players, and the remaining one has no group and is
  // skipped.
  std::map<std::string, int> sizes;
  for (const core::Participant& p : *roster) {
    if (p.premadeGroup.empty()) continue;
    EXPECT_EQ(p.groupSource, "sgp");
    ++sizes[p.team + ":" + std::to_string(p.premadeSize)];
  }
  // The user's party of two and two allies; three and two enemies.
  EXPECT_EQ(sizes, (std::map<std::string, int>{{"ally:2", 4}, {"enemy:2", 2}, {"enemy:3", 3}}));
  // The user comes first in the roster, and "ally" means the user's side, whichever team of the
  // document that is.
  EXPECT_EQ((*roster)[0].puuid, sim.puuid());
  EXPECT_EQ((*roster)[0].team, "ally");

  EXPECT_EQ(sim.source_->Grouping(sim.ctx_, game + 1).error().Text(), kErrGroupingOtherGame);
  // Every call fetched its own origin and league token; nothing is kept.
  EXPECT_EQ(sim.clientRequests("/lol-league-session/v1/league-session-token"), 3);
  // Three of the five calls got this far: the one outside a game, the running game and the id one
  // higher. The call without an account and the call with id 0 were refused before a token was
  // fetched.
  EXPECT_EQ(sim.regional_->Requests("group"), 3);
}

TEST(GroupingReadTest, Failures) {
  SourceSim sim;
  ASSERT_TRUE(sim.source_->AccountIdentity(sim.ctx_).ok());
  sim.client_->StepTo("InProgress");
  const int64_t game = sim.client_->CurrentGameId();

  // A game object without an id can't be matched and counts as another game. A missing or null
  // game means there is none, and an array is a shape error. The last document has the right id,
  // but the user is in neither team, so it is refused as another game too.
  const std::pair<std::string, std::string> documents[] = {
      {R"({"game":{}})", std::string(kErrGroupingOtherGame)},
      {R"({})", std::string(kErrGroupingMissing)},
      {R"({"game":null})", std::string(kErrGroupingMissing)},
      {R"({"game":[1]})", std::string(kErrGroupingShape)},
      {R"({"game":{"id":)" + std::to_string(game) + R"(,"teamOne":[{"puuid":"x"}]}})",
       std::string(kErrGroupingOtherGame)},
  };
  for (const auto& [doc, error] : documents) {
    EXPECT_EQ(parseCurrentGrouping(doc, sim.puuid(), game).error().Text(), error) << doc;
  }

  // A token of two spaces is sent as it is; the service refuses it and the gate backs off.
  sim.clientFault({.pathPrefix = "/lol-league-session/", .times = 1, .body = R"("  ")"});
  auto refused = sim.source_->Grouping(sim.ctx_, game);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(codeOf(refused.error()), "NotLoggedIn");
  EXPECT_TRUE(sim.source_->regional().gates().group.Blocked(sim.clock_->Now()));
  EXPECT_EQ(sim.regional_->Unauthorized(), 1);
  // The count is taken after the refused call, so that the next attempt can be shown to stop at
  // the gate. It repeats the login error without sending anything.
  const int sent = sim.regional_->Requests("group");
  EXPECT_EQ(codeOf(sim.source_->Grouping(sim.ctx_, game).error()), "NotLoggedIn");
  EXPECT_EQ(sim.regional_->Requests("group"), sent);  // refused before the network
  // Opens the gate again, since the calls below have to get past it to reach their own failures.
  sim.source_->regional().gates().group.Reset();

  // The line break is escaped inside a JSON string, so it appears only once the body is decoded.
  // The token is then refused locally and no regional request is made with it.
  sim.clientFault({.pathPrefix = "/lol-league-session/", .times = 1, .body = "\"a\\nb\""});
  EXPECT_EQ(sim.source_->Grouping(sim.ctx_, game).error().Text(), kErrGroupingToken);
  sim.fault({.pathPrefix = "/gsm/", .status = 503, .times = 1});
  EXPECT_EQ(codeOf(sim.source_->Grouping(sim.ctx_, game).error()), "ServiceBusy");
  sim.source_->regional().gates().group.Reset();

  // A reset while the request runs: no roster.
  sim.fault({.pathPrefix = "/gsm/", .delay = milliseconds(1000), .times = 1});
  Result<std::vector<core::Participant>> got = NewError("not run");
  const size_t before = sim.regional_->server().RequestCount();
  std::thread t([&] { got = sim.source_->Grouping(sim.ctx_, game); });
  ASSERT_TRUE(sim.regional_->server().WaitForRequests(before + 1));
  ASSERT_TRUE(sim.clock_->WaitForTimerAt(sim.clock_->Monotonic() + milliseconds(1000)));
  // The request has arrived and its delay is armed, so the reset falls between sending and
  // answering. The service then delivers a good roster, which is still refused as stale because it
  // belongs to the state before the reset.
  sim.source_->ResetIdentity();
  sim.clock_->Advance(seconds(1));
  t.join();
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(codeOf(got.error()), "StaleData");
}

// --- Champ-select chat ---

// Messages posted so far, as (conversation id, body, type) from the client's request record.
std::vector<std::tuple<std::string, std::string, std::string>> posts(SourceSim& sim) {
  std::vector<std::tuple<std::string, std::string, std::string>> out;
  const std::string prefix = "/lol-chat/v1/conversations/";
  for (const testing::ServerRequest& r : sim.client_->server().Requests()) {
    if (r.method != "POST" || r.path.rfind(prefix, 0) != 0) continue;
    // Takes the path segment between the prefix and the next slash and undoes its escaping, so
    // that the tests can compare it with the plain conversation id.
    std::string rest = r.path.substr(prefix.size());
    auto id = UnescapePathSegment(rest.substr(0, rest.find('/')));
    json body = json::parse(r.body, nullptr, false);
    out.emplace_back(id.ok() ? *id : "?", body.value("body", ""), body.value("type", ""));
  }
  return out;
}

TEST(ChatTest, PostsOnlyToTheVerifiedConversation) {
  SourceSim sim;
  // Outside champ select there is no conversation to find, and the answer is stale data and not an
  // empty id.
  EXPECT_EQ(codeOf(sim.source_->ChampSelectConversation(sim.ctx_).error()), "StaleData");
  sim.client_->StepTo("ChampSelect");
  auto id = sim.source_->ChampSelectConversation(sim.ctx_);
  ASSERT_TRUE(id.ok()) << id.error().Text();
  EXPECT_EQ(*id, sim.client_->ChampSelectConversation());

  auto sent = sim.source_->SendAnalysisBrief(sim.ctx_, *id, "上单稳住", "team");
  ASSERT_TRUE(sent.ok()) << sent.error().Text();
  EXPECT_TRUE(*sent);
  // The audience decides the type of the posted message: "team" becomes "chat" and "self" becomes
  // "celebration", as the record at the end of this test shows.
  ASSERT_TRUE(sim.source_->SendAnalysisBrief(sim.ctx_, *id, "自己看", "self").ok());
  EXPECT_EQ(sim.client_->ChatMessages(), (std::vector<std::string>{"上单稳住", "自己看"}));

  // A wrong id, and after the next champ select the old one: nothing is posted.
  EXPECT_EQ(
      codeOf(
          sim.source_->SendAnalysisBrief(sim.ctx_, "other@champ-select.sim", "x", "team").error()),
      "StaleData");
  // Leaving and entering again starts a new conversation, so the id kept from before is now an old
  // one.
  sim.client_->SetPhase("Lobby");
  sim.client_->StepTo("ChampSelect");
  EXPECT_EQ(codeOf(sim.source_->SendAnalysisBrief(sim.ctx_, *id, "old", "team").error()),
            "StaleData");

  // Two champ-select conversations are ambiguous; an id breaking the rule is refused.
  sim.client_->SetSecondChampSelectConversation(true);
  const std::string current = sim.client_->ChampSelectConversation();
  EXPECT_EQ(codeOf(sim.source_->ChampSelectConversation(sim.ctx_).error()), "InvalidResponse");
  // Even the right id is refused while two conversations match, because the send looks the
  // conversation up again and does not rely on the caller's id.
  EXPECT_EQ(codeOf(sim.source_->SendAnalysisBrief(sim.ctx_, current, "x", "team").error()),
            "InvalidResponse");
  sim.client_->SetSecondChampSelectConversation(false);
  // The id becomes a segment of the post's path. A slash would split it, two dots would step up a
  // level and a number sign would cut the path off; the last id is not ASCII.
  for (const char* odd : {"a/b", "..", "x#y", "名"}) {
    sim.client_->SetChampSelectConversationId(odd);
    EXPECT_EQ(codeOf(sim.source_->ChampSelectConversation(sim.ctx_).error()), "InvalidResponse")
        << odd;
  }
  // An id that needs escaping is still one segment, which the client takes back apart.
  sim.client_->SetChampSelectConversationId("team+1:a@b.c");
  ASSERT_TRUE(sim.source_->SendAnalysisBrief(sim.ctx_, "team+1:a@b.c", "ok", "team").ok());
  sim.client_->SetChampSelectConversationId("");

  // The request record: every post went to the conversation current at the time.
  const auto record = posts(sim);
  // Six sends were tried in this test. The wrong id, the old id and the ambiguous moment left no
  // post at all.
  ASSERT_EQ(record.size(), 3u);
  EXPECT_EQ(record[0], std::make_tuple(*id, std::string("上单稳住"), std::string("chat")));
  EXPECT_EQ(record[1], std::make_tuple(*id, std::string("自己看"), std::string("celebration")));
  EXPECT_EQ(std::get<0>(record[2]), "team+1:a@b.c");
}

TEST(ChatTest, MessageRulesAndChatSessionStates) {
  SourceSim sim;
  sim.client_->StepTo("ChampSelect");
  const std::string id = sim.client_->ChampSelectConversation();
  const size_t before = sim.client_->server().RequestCount();
  // In order: one byte over the 256 allowed, only spaces, a line break, the Unicode line
  // separator, invalid UTF-8, a wrongly cased audience and an unknown one.
  const std::pair<std::string, std::string> broken[] = {
      {std::string(257, 'a'), "team"},
      {"   ", "team"},
      {"a\nb", "team"},
      {"a\u2028b", "team"},
      {"\xff", "team"},
      {"ok", "Team"},
      {"ok", "all"},
  };
  for (const auto& [body, audience] : broken) {
    auto got = sim.source_->SendAnalysisBrief(sim.ctx_, id, body, audience);
    EXPECT_EQ(codeOf(got.error()), "InvalidResponse") << body << "/" << audience;
  }
  EXPECT_EQ(sim.client_->server().RequestCount(), before);  // nothing asked, nothing sent
  // Exactly 256 bytes pass, which fixes the limit from the other side.
  EXPECT_TRUE(sim.source_->SendAnalysisBrief(sim.ctx_, id, std::string(256, 'a'), "team").ok());

  struct State {
    std::string state, code;
  };
  // The two states of a chat that is still starting are reported as data not available yet, and
  // one that is shutting down as stale. A state that is not recognised is an invalid response.
  const State states[] = {{"connected", ""},
                          {"connecting", "DataUnavailable"},
                          {"initializing", "DataUnavailable"},
                          {"shutting-down", "StaleData"},
                          {"", "InvalidResponse"}};
  for (const State& s : states) {
    sim.client_->SetChatState(s.state);
    auto got = sim.source_->ChampSelectConversation(sim.ctx_);
    EXPECT_EQ(got.ok() ? "" : codeOf(got.error()), s.code) << s.state;
  }
  // This state counts as ready too: the send further down gets past the session check and reaches
  // its post.
  sim.client_->SetChatState("loaded");
  bool notReadyMeasured = false;
  // "connecting" and "initializing" above each ended as not ready, so at least two calls must be
  // recorded under this category. A lower bound is used and not an exact count.
  for (const auto& [category, metric] : diagnostics::Default().Snapshot()) {
    notReadyMeasured = notReadyMeasured || (category == "chat-not-ready" && metric.calls >= 2);
  }
  EXPECT_TRUE(notReadyMeasured);
  // A client that doesn't know the chat session at all lacks the feature, which is a different
  // answer from a session that isn't ready.
  sim.clientFault({.pathPrefix = "/lol-chat/v1/session", .status = 404, .times = 1});
  EXPECT_EQ(codeOf(sim.source_->ChampSelectConversation(sim.ctx_).error()), "Unsupported");
  EXPECT_EQ(
      codeOf(lcu::parseChampSelectConversation(R"([{"id":"a","type":"customGame"}])").error()),
      "DataUnavailable");
  // Makes 65 conversations, none of them for champ select. The error is an invalid response and
  // not the missing data of the list above, so the size is judged before the contents.
  std::string many = "[";
  for (int i = 0; i < 65; ++i) many += std::string(i ? "," : "") + R"({"id":"a","type":"x"})";
  EXPECT_EQ(codeOf(lcu::parseChampSelectConversation(many + "]").error()), "InvalidResponse");
  EXPECT_EQ(*lcu::parseChampSelectConversation(R"([{"id":"c-1","type":"CHAMPIONSELECT"}])"), "c-1");

  // A post the client refuses was sent all the same.
  sim.clientFault({.pathPrefix = "/lol-chat/v1/conversations/", .status = 500, .times = 1});
  auto refused = sim.source_->SendAnalysisBrief(sim.ctx_, id, "x", "team");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(codeOf(refused.error()), "ServiceBusy");
  // A caller needs this to tell a post the client refused from a send that ended before posting.
  // The stale-data error on the next line is of the second kind.
  EXPECT_TRUE(lcu::BriefPosted(refused.error()));
  EXPECT_FALSE(lcu::BriefPosted(ae::New(ae::kStaleData)));
}

TEST(ChatTest, AResetAfterTheConversationWasFoundVetoesThePost) {
  SourceSim sim;
  sim.client_->StepTo("ChampSelect");
  const std::string id = sim.client_->ChampSelectConversation();
  // The exact match delays only the list of conversations. The post goes to a longer path under it
  // and would not be held up, so the pause falls between the lookup and the post.
  sim.clientFault({.pathPrefix = "/lol-chat/v1/conversations",
                   .delay = milliseconds(500),
                   .times = 1,
                   .exact = true});
  Result<bool> got = NewError("not run");
  std::thread t([&] { got = sim.source_->SendAnalysisBrief(sim.ctx_, id, "late", "team"); });
  // Once this timer is armed the lookup is under way, and the reset that follows lands before its
  // answer.
  ASSERT_TRUE(sim.clock_->WaitForTimerAt(sim.clock_->Monotonic() + milliseconds(500)));
  sim.source_->ResetIdentity();  // the account changed while the conversation was looked up
  sim.clock_->Advance(milliseconds(500));
  t.join();
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(codeOf(got.error()), "StaleData");
  EXPECT_FALSE(lcu::BriefPosted(got.error()));
  // The client's request record and its chat are both empty, so the message was neither sent nor
  // shown.
  EXPECT_TRUE(posts(sim).empty());
  EXPECT_TRUE(sim.client_->ChatMessages().empty());
}

TEST(ChatTest, SelectionCheck) {
  SourceSim sim;
  const size_t before = sim.client_->server().RequestCount();
  EXPECT_TRUE(sim.source_->VerifySelection(sim.ctx_, "", 0, 420).ok());
  // The count is unchanged, so this selection was accepted without asking the client.
  EXPECT_EQ(sim.client_->server().RequestCount(), before);
  sim.client_->StepTo("ChampSelect");
  const std::string key = sim.client_->ChampSelectConversation();
  const int64_t game = sim.client_->CurrentGameId();
  // A game id of 0 means the caller knows none, and only the key and the queue are compared. The
  // next line passes with the real id.
  EXPECT_TRUE(sim.source_->VerifySelection(sim.ctx_, key, 0, 420).ok());
  EXPECT_TRUE(sim.source_->VerifySelection(sim.ctx_, key, game, 420).ok());
  // Each of the three refusals changes one fact, the key, the game or the queue, and leaves the
  // others right, so each is shown to be checked on its own.
  EXPECT_EQ(codeOf(sim.source_->VerifySelection(sim.ctx_, "old-key", 0, 420).error()), "StaleData");
  EXPECT_EQ(codeOf(sim.source_->VerifySelection(sim.ctx_, key, game + 1, 420).error()),
            "StaleData");
  EXPECT_EQ(codeOf(sim.source_->VerifySelection(sim.ctx_, key, game, 440).error()), "StaleData");
  sim.client_->SetPhase("Lobby");
  EXPECT_EQ(codeOf(sim.source_->VerifySelection(sim.ctx_, key, game, 420).error()),
            "DataUnavailable");  // the session is gone (404)
}

}  // namespace
}  // namespace mq::source
