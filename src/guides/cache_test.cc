/*
 * Tests the cache rules against real files in temporary folders, with a fake clock for fetch times
 * and a metrics collector per scenario. The file tests save a guide through SaveCachedGuide, read
 * it back with ReadCachedGuide or as raw bytes, and then check the folder and the write metric.
 * The part tests touch no disk and call NormalizeGuideParts, MergeGuideParts and RetainedGuide on
 * guides built in memory. Within a test the steps build on each other: metric counts add up, and
 * later checks rely on the files and ages set earlier.
 */
#include "guides/cache.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/files.h"
#include "guides/service_test_support.h"

namespace mq::guides {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

// Guides are built and read back with this same origin, so their source address passes the
// reader's origin check.
const std::string kOrigin = "https://site.test";

// Builds a guide with builds, skills and tips but no augments, runes or part states. Tests that
// need those add them, and tests of filled-in states rely on their absence. The source address is
// derived from the query, so it agrees with the origin given to the reader.
Guide guideFor(const Query& q, WallTime at) {
  Guide g;
  g.query = q;
  g.version = "15.24";
  g.fetchedAt = at;
  g.sourceUrl = SourceURL(q, kOrigin);
  g.builds = std::vector<BuildSection>{{"核心出装", {{{3157}, {"中娅沙漏"}, 10, 51.5}}}};
  g.skills = std::vector<std::string>{"Q", "E"};
  g.tips = std::vector<Tip>{{"对线", "保持距离"}};
  return g;
}

Augment augment(int64_t id, std::string name) {
  Augment a;
  a.id = id;
  a.name = std::move(name);
  return a;
}

// The snapshot lists the "/guide-cache/write" path under the name "guide-cache-write". When
// nothing was recorded the result is a default metric, which lets the test without a folder check
// for zero calls.
diagnostics::Metric writeMetric(const diagnostics::Collector& c) {
  auto all = c.Snapshot();
  auto it = all.find("guide-cache-write");
  return it == all.end() ? diagnostics::Metric{} : it->second;
}

TEST(CacheKeyTest, IsTheDigestOfTheCompactQuery) {
  const Query q{"ranked", 103, "mid", 0, "15.24"};
  EXPECT_EQ(QueryKeyText(q),
            R"({"mode":"ranked","champion":103,"position":"mid","opponent":0,"patch":"15.24"})");
  EXPECT_EQ(CacheKey(q), Sha256Hex(QueryKeyText(q)));
  // 64 hex digits plus the 5 characters of ".json" make 69.
  EXPECT_EQ(CacheFileName(CacheKey(q)).size(), 69u);
  Query other = q;
  other.patch = "15.23";
  EXPECT_NE(CacheKey(other), CacheKey(q));
}

TEST(GuideCacheFileTest, WritesReadsBackAndPrunesTheOldestCacheFiles) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "config" / "guide-cache";
  auto clock = FakeClock::Create();
  diagnostics::Collector metrics;
  const WallTime now = clock->Now();

  // The folder is created with its parents; the file round-trips without its response id.
  const Query first{"ranked", 1, "top", 0, "15.24"};
  Guide g = guideFor(first, now);
  g.responseId = 42;
  ASSERT_TRUE(SaveCachedGuide(dir, CacheKey(first), g, metrics, *clock).ok());
  // The mask leaves just the permission bits, so the comparison demands 0700: full rights for the
  // owner and none for group or others.
  EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
  std::optional<Guide> back = ReadCachedGuide(dir, first, now, kOrigin);
  ASSERT_TRUE(back.has_value());
  // The file carries no response id, so the 42 has to be cleared before the two guides can compare
  // equal.
  g.responseId = 0;
  EXPECT_EQ(*back, g);
  EXPECT_EQ(writeMetric(metrics).calls, 1u);
  EXPECT_EQ(writeMetric(metrics).lastStatus, 200);

  // Leftovers and foreign files are never counted or removed.
  const fs::path leftover = dir / (CacheFileName(CacheKey(first)) + ".123.tmp");
  // This name ends in ".json" like a cache file but has no 64-digit key, so pruning must not go by
  // the extension alone.
  const fs::path foreign = dir / "notes.json";
  std::ofstream(leftover) << "x";
  std::ofstream(foreign) << "{}";

  // 128 files with distinct ages, the first one the oldest.
  const auto base =
      fs::last_write_time(dir / CacheFileName(CacheKey(first))) - std::chrono::hours(1);
  // Ages are set by hand because files written in quick succession could share a timestamp, which
  // would leave the oldest one undefined. With the base one hour back, even the last stamp, base +
  // 128 s, is older than a file that has just been written.
  fs::last_write_time(dir / CacheFileName(CacheKey(first)), base);
  for (int i = 2; i <= 128; ++i) {
    const Query q{"ranked", i, "top", 0, "15.24"};
    ASSERT_TRUE(SaveCachedGuide(dir, CacheKey(q), guideFor(q, now), metrics, *clock).ok());
    fs::last_write_time(dir / CacheFileName(CacheKey(q)), base + seconds(i));
  }
  // Exactly 128 files are at the limit, not over it, so nothing has been removed yet.
  EXPECT_TRUE(fs::exists(dir / CacheFileName(CacheKey(first))));
  // The 129th removes the oldest.
  const Query last{"ranked", 129, "top", 0, "15.24"};
  ASSERT_TRUE(SaveCachedGuide(dir, CacheKey(last), guideFor(last, now), metrics, *clock).ok());
  EXPECT_FALSE(fs::exists(dir / CacheFileName(CacheKey(first))));
  const Query second{"ranked", 2, "top", 0, "15.24"};
  // The second file, at base + 2 s, is now the oldest; its survival shows that one excess file
  // costs one removal.
  EXPECT_TRUE(fs::exists(dir / CacheFileName(CacheKey(second))));
  EXPECT_TRUE(fs::exists(leftover));
  EXPECT_TRUE(fs::exists(foreign));
  size_t cacheFiles = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    // A length of 69 picks out the cache files: "notes.json" has 10 characters and the leftover
    // has 77.
    cacheFiles += e.path().filename().string().size() == 69;
  }
  EXPECT_EQ(cacheFiles, 128u);
  // One first write, 127 in the loop and one last write make 129; none of the prunes counted as a
  // failure.
  EXPECT_EQ(writeMetric(metrics).calls, 129u);
  EXPECT_EQ(writeMetric(metrics).failed, 0u);
}

TEST(GuideCacheFileTest, FailedWritesLeaveTheOldFileAndCountAsFailed) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "guide-cache";
  auto clock = FakeClock::Create();
  diagnostics::Collector metrics;
  const Query q{"ranked", 103, "mid", 0, "15.24"};
  const Guide good = guideFor(q, clock->Now());
  ASSERT_TRUE(SaveCachedGuide(dir, CacheKey(q), good, metrics, *clock).ok());
  const std::string before =
      ReadFileLimited(dir / CacheFileName(CacheKey(q)), kMaxCacheFileBytes).value();

  // A guide over 256 KiB is not written.
  Guide huge = good;
  // The tip's text alone fills the whole limit, so the JSON around it pushes the body over 256
  // KiB.
  huge.tips = std::vector<Tip>{{"长", std::string(kMaxCacheFileBytes, 'x')}};
  EXPECT_FALSE(SaveCachedGuide(dir, CacheKey(q), huge, metrics, *clock).ok());
  EXPECT_EQ(ReadFileLimited(dir / CacheFileName(CacheKey(q)), kMaxCacheFileBytes).value(), before);
  EXPECT_EQ(writeMetric(metrics).failed, 1u);
  EXPECT_EQ(writeMetric(metrics).lastStatus, 500);

  // A folder that cannot be made (a file in its place).
  const fs::path blocked = tmp.path() / "blocked";
  // A regular file cannot act as a parent folder, so creating "blocked/guide-cache" fails whatever
  // rights the test runs with.
  std::ofstream(blocked) << "file";
  EXPECT_FALSE(SaveCachedGuide(blocked / "guide-cache", CacheKey(q), good, metrics, *clock).ok());
  EXPECT_EQ(writeMetric(metrics).failed, 2u);

  // No folder: no disk cache, no write, no metric.
  diagnostics::Collector none;
  EXPECT_TRUE(SaveCachedGuide("", CacheKey(q), good, none, *clock).ok());
  EXPECT_EQ(writeMetric(none).calls, 0u);
  EXPECT_FALSE(ReadCachedGuide("", q, clock->Now(), kOrigin).has_value());
}

TEST(GuideCacheFileTest, ReadsOnlyRegularFiles) {
  TempDir tmp;
  const Query q{"ranked", 103, "mid", 0, "15.24"};
  // A folder takes the exact name the reader looks for, so the path exists but is not a regular
  // file.
  fs::create_directories(tmp.path() / CacheFileName(CacheKey(q)));
  EXPECT_FALSE(ReadCachedGuide(tmp.path(), q, WallTime{}, kOrigin).has_value());
}

TEST(GuidePartsTest, NormaliseMergeAndRetain) {
  const WallTime t0 = WallTime{} + std::chrono::hours(500000);
  const Query mayhem{"aram-mayhem", 103, "mid", 0, "15.24"};
  Guide cached = guideFor(mayhem, t0);
  cached.augments = {augment(1, "a")};
  cached.augmentsFetchedAt = t0;
  cached.buildsFetchedAt = t0;

  // Normalising fills missing part states by the emptiness of their lists.
  Guide onlyAugments = cached;
  onlyAugments.builds = std::nullopt;
  NormalizeGuideParts(onlyAugments);
  // The states are optional, so both are checked before the lines below look inside them.
  ASSERT_TRUE(onlyAugments.augmentsStatus && onlyAugments.buildsStatus);
  EXPECT_EQ(onlyAugments.augmentsStatus->state, kPartReady);
  EXPECT_EQ(onlyAugments.augmentsStatus->fetchedAt, t0);
  EXPECT_EQ(onlyAugments.buildsStatus->state, kPartFailed);
  Guide ranked = guideFor(Query{"ranked", 103, "mid", 0, "15.24"}, t0);
  NormalizeGuideParts(ranked);
  EXPECT_FALSE(ranked.augmentsStatus.has_value());

  // A new read without builds keeps the cached builds, skills and tips of the same version.
  Guide next = guideFor(mayhem, t0 + seconds(60));
  // An empty list counts as undelivered just like a missing one; the skills and tips below cover
  // the missing case.
  next.builds = std::vector<BuildSection>{};
  next.skills = std::nullopt;
  next.tips = std::nullopt;
  // The cached guide has no runes. The merge therefore works field by field: these runes stay
  // although the builds beside them come from the cache.
  next.runes = std::vector<int64_t>{9};
  next.augments = {augment(2, "b")};
  Guide merged = MergeGuideParts(&cached, next);
  EXPECT_EQ(merged.builds, cached.builds);
  EXPECT_EQ(merged.skills, cached.skills);
  EXPECT_EQ(merged.tips, cached.tips);
  EXPECT_EQ(merged.runes, next.runes);
  EXPECT_EQ(merged.augments, next.augments);
  ASSERT_TRUE(merged.buildsStatus.has_value());
  EXPECT_EQ(merged.buildsStatus->state, kPartRetained);
  // The retained part keeps its original fetch time t0, not the new read's t0 + 60 s, so its age
  // stays visible.
  EXPECT_EQ(merged.buildsStatus->fetchedAt, t0);
  EXPECT_EQ(merged.augmentsStatus->state, kPartReady);

  // Another version, another query or no previous guide: the new read as it is.
  Guide newer = next;
  newer.version = "15.25";
  // Equality with the unmodified input also shows that no part states are added when there is
  // nothing to merge.
  EXPECT_EQ(MergeGuideParts(&cached, newer), newer);
  Guide elsewhere = next;
  elsewhere.query.champion = 1;
  EXPECT_EQ(MergeGuideParts(&cached, elsewhere), elsewhere);
  EXPECT_EQ(MergeGuideParts(nullptr, next), next);

  // Retention after a failed read: parts with content are retained, empty ones failed.
  Guide noBuilds = cached;
  noBuilds.builds = std::nullopt;
  noBuilds.responseId = 5;
  Guide retained = RetainedGuide(noBuilds);
  EXPECT_EQ(retained.responseId, 0u);
  EXPECT_EQ(retained.augmentsStatus->state, kPartRetained);
  EXPECT_EQ(retained.buildsStatus->state, kPartFailed);
  // A failed part still names the guide's version.
  EXPECT_EQ(retained.buildsStatus->version, "15.24");
  EXPECT_TRUE(RetainsParts("arena"));
  EXPECT_FALSE(RetainsParts("urf"));
}

TEST(GuideCacheFileTest, FileWithoutPartStatesGetsThemOnReading) {
  TempDir tmp;
  auto clock = FakeClock::Create();
  diagnostics::Collector metrics;
  const Query q{"arena", 103, "mid", 0, "15.24"};
  Guide g = guideFor(q, clock->Now());
  ASSERT_TRUE(SaveCachedGuide(tmp.path(), CacheKey(q), g, metrics, *clock).ok());
  std::optional<Guide> back = ReadCachedGuide(tmp.path(), q, clock->Now(), kOrigin);
  ASSERT_TRUE(back.has_value());
  // The saved guide has builds but no augments, hence one failed and one ready state.
  EXPECT_EQ(back->augmentsStatus->state, kPartFailed);
  EXPECT_EQ(back->buildsStatus->state, kPartReady);
}

}  // namespace
}  // namespace mq::guides
