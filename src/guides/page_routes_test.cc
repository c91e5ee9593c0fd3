/*
 * Runs the page routes end to end through OPgg against a simulated guide site, checking the
 * requests sent, the partial guides published and the guide or error returned. The fixture starts
 * the site, a fake clock and a client that trusts the site's certificate; a test then replaces
 * single pages before it fetches. Two table tests cover the mixed outcomes of the augment route
 * and the all-or-nothing rotating route, and call SetUp again for each row. The site's stock
 * payloads are the baseline, so the expected counts and texts depend on them.
 */
#include "guides/page_routes.h"

#include <gtest/gtest.h>

#include "apperrors/apperrors.h"
#include "guides/opgg.h"
#include "guides/page_readers.h"
#include "testing/certificates.h"
#include "testing/sim_guide_pages.h"

namespace mq::guides {
namespace {

using testing::ServerResponse;
using testing::SimGuidePages;
using Json = nlohmann::json;

const Query kMayhem{"aram-mayhem", 103, "mid", 0, "15.24"};
const Query kArena{"arena", 103, "mid", 0, "15.24"};
const Query kUrf{"urf", 103, "mid", 0, "15.24"};
const Query kBlitz{"nexus-blitz", 103, "mid", 0, "15.24"};

// The champion segment is fixed to "ahri", which fits the queries above because they all use
// champion 103. A query for another champion would need this changed too.
std::string pathOf(const Query& q, const std::string& tab) {
  return "/zh-cn/lol/modes/" + q.mode + "/ahri/" + tab;
}

class PageRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_ = SimGuidePages::Start();
    // The context and the client share this clock, so it must exist before either is made.
    clock_ = FakeClock::Create();
    ctx_ = Context::Background(clock_);
    OPggOptions options;
    options.endpoint = "https://127.0.0.1:1/mcp";  // never asked: these modes read pages only
    options.siteOrigin = sim_->Origin();
    options.projectPage = "https://project.test/marrowquill";
    // The simulated site is served over HTTPS with a certificate from the test PKI, so the client
    // needs that root to connect.
    options.trust = TrustAnchor::PemText(testing::SharedPki().root.RootPem());
    options.clock = clock_;
    Result<std::unique_ptr<OPgg>> made = OPgg::Create(options);
    ASSERT_TRUE(made.ok()) << made.error().Text();
    opgg_ = std::move(made).value();
  }

  // A callback is passed on each call, even when the test does not collect partials. Guides are
  // stored by copy because the reference is only good during the callback.
  Result<Guide> fetch(const Query& q, std::vector<Guide>* published = nullptr) {
    return opgg_->FetchProgressive(ctx_, q, [&](const Guide& g) {
      if (published != nullptr) published->push_back(g);
    });
  }

  std::unique_ptr<SimGuidePages> sim_;
  std::shared_ptr<FakeClock> clock_;
  Context ctx_;
  std::unique_ptr<OPgg> opgg_;
};

TEST_F(PageRoutesTest, AugmentModeWithBothPagesPublishesOnePartialGuide) {
  std::vector<Guide> published;
  Result<Guide> got = fetch(kMayhem, &published);
  ASSERT_TRUE(got.ok()) << got.error().Text();

  // Comparing the whole list checks the order, augments before build, and also that no further
  // request was made.
  EXPECT_EQ(sim_->Paths(),
            (std::vector<std::string>{pathOf(kMayhem, "augments"), pathOf(kMayhem, "build")}));
  for (const testing::ServerRequest& r : sim_->server().Requests()) {
    EXPECT_EQ(r.Header("Accept"), "text/html");
    EXPECT_EQ(r.Header("User-Agent"), "MarrowQuill/1 (+https://project.test/marrowquill)");
  }

  // The partial shows the state between the two requests: augments are in with their version, and
  // builds are loading with no content yet.
  ASSERT_EQ(published.size(), 1u);
  const Guide& partial = published[0];
  EXPECT_EQ(partial.augmentsStatus->state, kPartReady);
  EXPECT_EQ(partial.augmentsStatus->version, "15.24");
  EXPECT_EQ(partial.buildsStatus->state, kPartLoading);
  EXPECT_EQ(partial.notice, kNoticeReadingBuilds);
  EXPECT_FALSE(partial.builds.has_value());
  EXPECT_EQ(partial.augments.size(), 6u);

  const Guide& g = *got;
  EXPECT_EQ(g.query, kMayhem);
  EXPECT_EQ(g.sourceUrl, sim_->Origin() + pathOf(kMayhem, "build"));
  EXPECT_EQ(g.augmentsStatus->state, kPartReady);
  EXPECT_EQ(g.buildsStatus->state, kPartReady);
  EXPECT_EQ(g.buildsStatus->version, "15.24");
  // Both values come from one clock reading, taken when the build page was accepted.
  EXPECT_EQ(g.buildsStatus->fetchedAt, g.buildsFetchedAt);
  EXPECT_TRUE(g.augmentsFetchedAt.has_value());
  // The partial guide carried a notice; a complete guide must end without one.
  EXPECT_EQ(g.notice, "");
  EXPECT_EQ(g.version, "15.24");
  ASSERT_TRUE(g.builds.has_value());
  EXPECT_EQ(g.builds->size(), 4u);  // starter, core, boots, spells
  EXPECT_EQ(g.skills->size(), 18u);
  // Tips are read for arena alone, and runes and the reference note belong to the rotating route,
  // so all three stay unset here.
  EXPECT_FALSE(g.tips.has_value());
  EXPECT_FALSE(g.runes.has_value());
  EXPECT_EQ(g.referenceNote, "");
  // Sorted by tier, then popularity; descriptions as plain text.
  EXPECT_EQ(g.augments[0].id, 1000);
  EXPECT_EQ(g.augments[0].description, "获得 10 点法术强度 & 移速");
  // The guide's JSON carries both part states and no runes.
  const json::Out j = ToJson(g);
  EXPECT_EQ(j["runes"], nullptr);
  EXPECT_EQ(j["augmentsStatus"]["state"], "ready");
}

TEST_F(PageRoutesTest, ArenaReadsAugmentsByQualityAndPartnerTips) {
  Result<Guide> got = fetch(kArena);
  ASSERT_TRUE(got.ok()) << got.error().Text();
  ASSERT_EQ(got->augments.size(), 9u);
  // The first and last entries pin the order by quality, from 1 up to 8.
  EXPECT_EQ(got->augments[0].rarity, 1);
  EXPECT_EQ(got->augments[0].games, 1234);
  EXPECT_EQ(got->augments[8].rarity, 8);
  EXPECT_EQ(got->augments[0].description, "造成 20 点伤害\n持续 3 秒");
  ASSERT_TRUE(got->tips.has_value());
  // A whole-vector comparison also fixes the order of the partners and the win rate's two
  // decimals, as in 53.00%.
  EXPECT_EQ(*got->tips, (std::vector<Tip>{{"阿狸", "搭档组合胜率 56.12% · 2048 场"},
                                          {"劫", "搭档组合胜率 53.00% · 1024 场"}}));
}

TEST_F(PageRoutesTest, AugmentRouteOutcomes) {
  const std::string noSkills = [] {
    // The build payload without its skill spans (record 4).
    std::string p = SimGuidePages::MadeUpPayload("arena", "build");
    const size_t at = p.find("\n4:");
    // Cuts out one whole line. For "3:a\n4:b\n5:c\n", at is 3, so the first part is "3:a\n" and
    // the second starts after the newline at 7, giving "3:a\n5:c\n". The record must end in a
    // newline, or npos + 1 would wrap to 0 and append the full payload.
    return p.substr(0, at + 1) + p.substr(p.find('\n', at + 1) + 1);
  }();
  // One row sets up the site and names the expected result. A row either expects a guide, with
  // both part states and a notice, or leaves augments empty and gives the error code and HTTP
  // status instead.
  struct Case {
    const char* name;
    Query q;
    std::function<void(SimGuidePages&)> arrange;
    std::string_view augments;  // part states of the returned guide; empty: the fetch fails
    std::string_view builds;
    std::string_view notice;
    std::string_view code = "";  // of the failure
    int status = 0;
  };
  const std::string augPath = pathOf(kMayhem, "augments");
  const std::string buildPath = pathOf(kMayhem, "build");
  const std::vector<Case> cases = {
      {"augments page 404", kMayhem,
       [&](SimGuidePages& s) { s.SetResponse(augPath, ServerResponse::Text(404, "no")); },
       kPartFailed, kPartReady, kNoticeAugmentsFailed},
      {"augments page names another page", kMayhem,
       [&](SimGuidePages& s) {
         // The answer is a 200, but the page gives its own address with an extra trailing slash.
         // The identity check must refuse it even though the difference is one character.
         s.SetResponse(augPath,
                       ServerResponse::Text(
                           200, testing::FlightHtml(s.Origin() + augPath + "/", "", "0:1\n")));
       },
       kPartFailed, kPartReady, kNoticeAugmentsFailed},
      {"augments page over 3 MiB", kMayhem,
       [&](SimGuidePages& s) {
         // The filler string alone is kMaxPageBytes long, so the body passes the limit whatever
         // the rest of the page weighs.
         s.SetPayload(augPath, SimGuidePages::MadeUpPayload("aram-mayhem", "augments") + "9:\"" +
                                   std::string(kMaxPageBytes, 'x') + "\"\n");
       },
       kPartFailed, kPartReady, kNoticeAugmentsFailed},
      {"build page of another version", kMayhem,
       [&](SimGuidePages& s) {
         // The payload is the normal one and could be read; only the version differs from the
         // augments page's 15.24, which is enough to fail the builds.
         s.SetPayload(buildPath, SimGuidePages::MadeUpPayload("aram-mayhem", "build"), "15.23");
       },
       kPartReady, kPartFailed, kNoticeBuildsFailed},
      {"build page without skill order drops the partner tips too", kArena,
       [&](SimGuidePages& s) { s.SetPayload(pathOf(kArena, "build"), noSkills); }, kPartReady,
       kPartFailed, kNoticeBuildsFailed},
      {"build page answering 500", kMayhem,
       [&](SimGuidePages& s) { s.SetResponse(buildPath, ServerResponse::Text(500, "busy")); },
       kPartReady, kPartFailed, kNoticeBuildsFailed},
      {"both pages 404: the augments page's error", kMayhem,
       [&](SimGuidePages& s) {
         // The two statuses differ on purpose: seeing 404 and not 403 proves that the augments
         // page's error is the one returned.
         s.SetResponse(augPath, ServerResponse::Text(404, "no"));
         s.SetResponse(buildPath, ServerResponse::Text(403, "no"));
       },
       "", "", "", apperrors::kDataUnavailable, 404},
      {"a redirect is not followed", kMayhem,
       [&](SimGuidePages& s) {
         // The target answers 404, so a client that followed the redirect would report 404 where
         // 302 is expected.
         s.SetResponse(augPath, ServerResponse::Redirect(302, s.Origin() + buildPath));
         s.SetResponse(buildPath, ServerResponse::Text(404, "no"));
       },
       "", "", "", apperrors::kDataUnavailable, 302},
      {"plain failures on both pages", kMayhem,
       [&](SimGuidePages& s) {
         // Both pages arrive with status 200 but hold nothing usable. The failure then has no HTTP
         // status, so it is reported as kGuideUnavailable with status 0.
         s.SetPayload(augPath, "0:{\"data\":[]}\n");
         s.SetPayload(buildPath, "0:{}\n");
       },
       "", "", "", apperrors::kGuideUnavailable, 0},
  };
  for (const Case& c : cases) {
    // Gives each row a new site and client, so responses and recorded paths do not carry over. It
    // must come before arrange, which works on the new sim_.
    SetUp();
    c.arrange(*sim_);
    std::vector<Guide> published;
    Result<Guide> got = fetch(c.q, &published);
    if (c.augments.empty()) {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_EQ(apperrors::CodeOf(got.error()), c.code) << c.name;
      EXPECT_EQ(apperrors::Status(got.error()), c.status) << c.name;
      continue;
    }
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().Text();
    EXPECT_EQ(got->augmentsStatus->state, c.augments) << c.name;
    EXPECT_EQ(got->buildsStatus->state, c.builds) << c.name;
    EXPECT_EQ(got->notice, c.notice) << c.name;
    // A partial goes out exactly when the augments are in, whatever happens to the build page
    // later.
    EXPECT_EQ(published.size(), c.augments == kPartReady ? 1u : 0u) << c.name;
    if (c.augments == kPartFailed) {
      EXPECT_TRUE(got->augments.empty()) << c.name;
      EXPECT_EQ(got->augmentsStatus->version, "") << c.name;
      EXPECT_FALSE(got->augmentsStatus->fetchedAt.has_value()) << c.name;
    }
    if (c.builds == kPartFailed) {
      EXPECT_FALSE(got->builds.has_value()) << c.name;
      EXPECT_FALSE(got->skills.has_value()) << c.name;
      EXPECT_FALSE(got->tips.has_value()) << c.name;
      EXPECT_FALSE(got->buildsFetchedAt.has_value()) << c.name;
      // With the builds lost, the guide's version must still be the one the augments page gave.
      EXPECT_EQ(got->version, got->augmentsStatus->version) << c.name;
    }
  }
}

TEST_F(PageRoutesTest, ContextEndingAfterTheAugmentsFailsTheBuilds) {
  CancelableContext c = WithCancel(ctx_);
  std::vector<Guide> published;
  Result<Guide> got = opgg_->FetchProgressive(c.ctx, kMayhem, [&](const Guide& g) {
    published.push_back(g);
    // The callback runs between the two page fetches, so cancelling here ends the context before
    // the build page is requested. The augments already read are kept, which is why the call still
    // succeeds.
    c.cancel();
  });
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ(published.size(), 1u);
  EXPECT_EQ(got->buildsStatus->state, kPartFailed);
  EXPECT_EQ(got->notice, kNoticeBuildsFailed);

  // Already ended: nothing is published and the fetch fails as cancelled.
  published.clear();
  got = opgg_->FetchProgressive(c.ctx, kMayhem, [&](const Guide& g) { published.push_back(g); });
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(apperrors::CodeOf(got.error()), apperrors::kRequestCanceled);
  EXPECT_TRUE(published.empty());
}

// Both pages are valid and the augments page stays under the page limit, so the failure comes from
// the size check on the finished guide. The 70 descriptions, each at its maximum length, push the
// JSON past 256 KiB.
TEST_F(PageRoutesTest, GuideOverTheCacheLimitFails) {
  Json list = Json::array();
  for (int i = 0; i < 70; ++i) {
    list.push_back({{"id", i + 1},
                    {"tier", 1},
                    {"rarity", 4},
                    {"name", "强化"},
                    {"desc", std::string(kMaxAugmentDescBytes, 'd')}});
  }
  sim_->SetPayload(pathOf(kMayhem, "augments"), "0:" + Json{{"data", list}}.dump() + "\n");
  Result<Guide> got = opgg_->Fetch(ctx_, kMayhem);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Text(), kErrGuideTooLarge);
}

TEST_F(PageRoutesTest, RotatingModes) {
  // Here an empty note marks a row that must fail. Such a row checks the error text, the error
  // code or both, depending on which it fills in.
  struct Case {
    const char* name;
    Query q;
    std::function<void(SimGuidePages&)> arrange;
    std::string note;  // empty: the fetch fails
    bool runes = true;
    std::string_view err = "";
    std::string_view code = "";
  };
  const std::string blitzPath = pathOf(kBlitz, "build");
  const std::vector<Case> cases = {
      {"urf with a version", kUrf, [](SimGuidePages&) {},
       "来源页面版本 15.24；请核对当前轮换模式规则后参考。"},
      {"urf without a version", kUrf, [](SimGuidePages& s) { s.SetVersion(""); },
       std::string(kReferenceNoteNoVersion)},
      {"nexus-blitz without a rune page", kBlitz,
       [&](SimGuidePages& s) {
         std::string p = SimGuidePages::MadeUpPayload("nexus-blitz", "build");
         // Renames the key without changing its length of 10, so the payload stays well formed and
         // only the rune lookup finds nothing. The guide must still succeed, without runes.
         p.replace(p.find("rune_pages"), 10, "rune_pagex");
         s.SetPayload(blitzPath, p);
       },
       "来源页面版本 15.24；请核对当前轮换模式规则后参考。", false},
      {"no skill order", kBlitz,
       [&](SimGuidePages& s) {
         std::string p = SimGuidePages::MadeUpPayload("nexus-blitz", "build");
         // Replaces each occurrence; 8 is the length of the quoted word. The loop ends because the
         // replacement does not contain the text being searched for.
         for (size_t at; (at = p.find("\"strong\"")) != std::string::npos;)
           p.replace(at, 8, "\"b\"");
         s.SetPayload(blitzPath, p);
       },
       "", true, kErrRotatingPage},
      {"page 404", kBlitz,
       [&](SimGuidePages& s) { s.SetResponse(blitzPath, ServerResponse::Text(404, "no")); }, "",
       true, "", apperrors::kDataUnavailable},
      {"duplicated records", kBlitz,
       [&](SimGuidePages& s) { s.SetPayload(blitzPath, "1:[]\n1:[]\n"); }, "", true,
       kErrRecordRepeated},
  };
  for (const Case& c : cases) {
    SetUp();
    c.arrange(*sim_);
    std::vector<Guide> published;
    Result<Guide> got = fetch(c.q, &published);
    EXPECT_TRUE(published.empty()) << c.name;
    // Exactly one request is made in each row, so a failed page is neither retried nor replaced by
    // another tab.
    EXPECT_EQ(sim_->Paths(), std::vector<std::string>{pathOf(c.q, "build")}) << c.name;
    if (c.note.empty()) {
      ASSERT_FALSE(got.ok()) << c.name;
      if (!c.err.empty()) {
        EXPECT_EQ(got.error().Text(), c.err) << c.name;
      }
      if (!c.code.empty()) {
        EXPECT_EQ(apperrors::CodeOf(got.error()), c.code) << c.name;
      }
      continue;
    }
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().Text();
    EXPECT_EQ(got->referenceNote, c.note) << c.name;
    // Part states belong to the augment route; a rotating guide leaves them unset.
    EXPECT_FALSE(got->augmentsStatus.has_value()) << c.name;
    EXPECT_FALSE(got->buildsStatus.has_value()) << c.name;
    EXPECT_EQ(got->builds->size(), 4u) << c.name;
    EXPECT_EQ(got->skills->size(), 18u) << c.name;
    EXPECT_EQ(got->sourceUrl, sim_->Origin() + pathOf(c.q, "build")) << c.name;
    if (c.runes) {
      // The order matters, because runeNames is matched to runes by index.
      EXPECT_EQ(*got->runes,
                (std::vector<int64_t>{8005, 9111, 9104, 8014, 8139, 8135, 5005, 5008, 5001}))
          << c.name;
      EXPECT_EQ((*got->runeNames)[0], "强攻") << c.name;
      // An id without a known name is shown as "#" and the id: index 2 holds 9104, so its name is
      // "#9104".
      EXPECT_EQ((*got->runeNames)[2], "#9104") << c.name;
    } else {
      EXPECT_FALSE(got->runes.has_value()) << c.name;
    }
  }
}

}  // namespace
}  // namespace mq::guides
