/*
 * Tests the two procfs parsers on text built in memory, then the counters class on a temporary
 * folder that imitates /proc. Two builders supply realistic file contents, and the fixture writes
 * them into per-process folders that exist for one test. The fixtures also imitate a process table
 * that changes while it is read: missing files, truncated lines, a line from another process and a
 * loop of parents.
 */
#include "processstats/procfs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "apperrors/apperrors.h"

namespace mq::processstats {
namespace {

// A stat line with the given fields; the rest are zeros as a real line would have them.
std::string statLine(uint32_t pid, std::string_view comm, uint32_t ppid, uint64_t utime,
                     uint64_t stime, uint64_t start, char state = 'S') {
  // Nine filler values separate the parent from utime and six separate stime from the start time,
  // which puts them at positions 11, 12 and 19 after the name. Changing the filler count would
  // shift what ParseStat picks up.
  std::string s = std::to_string(pid) + " (" + std::string(comm) + ") " + state + " " +
                  std::to_string(ppid) + " 1 1 0 -1 4194560 100 0 0 0 " + std::to_string(utime) +
                  " " + std::to_string(stime) + " 0 0 20 0 1 0 " + std::to_string(start) +
                  " 10000000 250 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 3 0 0 0 0 0\n";
  return s;
}

// VmPeak, RssFile and Threads are there to be skipped, and the tab and spaces before the numbers
// exercise the trimming.
std::string statusText(std::string_view state, uint64_t rssKb, uint64_t anonKb, uint64_t swapKb) {
  return "Name:\tx\nState:\t" + std::string(state) + "\nVmPeak:\t  9000 kB\nVmRSS:\t  " +
         std::to_string(rssKb) + " kB\nRssAnon:\t  " + std::to_string(anonKb) +
         " kB\nRssFile:\t  10 kB\nVmSwap:\t  " + std::to_string(swapKb) + " kB\nThreads:\t1\n";
}

// Counting from the first ')' would take "helper)" for the state and fail.
TEST(ParseStat, ReadsTheFieldsAfterTheLastParenthesis) {
  auto f = ParseStat(statLine(42, "web (view) helper", 7, 150, 50, 123456));
  ASSERT_TRUE(f.ok()) << f.error().Text();
  EXPECT_EQ(f->pid, 42u);
  EXPECT_EQ(f->ppid, 7u);
  EXPECT_EQ(f->state, 'S');
  EXPECT_EQ(f->utime, 150u);
  EXPECT_EQ(f->stime, 50u);
  EXPECT_EQ(f->starttime, 123456u);
}

TEST(ParseStat, MalformedLinesFailWithoutCrashing) {
  const std::string good = statLine(42, "x", 7, 1, 2, 3);
  // Besides truncation, the cases cover a process id that is not a number, a two-letter state, a
  // negative parent, a time too large for 64 bits, and parentheses in the wrong order. Those with
  // a bad state or number still have all 20 fields, so they get past the length check.
  const std::string cases[] = {
      "",
      "42",
      "42 (x",
      "42 (x) S 7 1 1",    // truncated after the parent
      good.substr(0, 45),  // cut before the start time
      "x42 (x) S 7 1 1 0 -1 0 0 0 0 0 1 2 0 0 0 0 1 0 3",
      "42 (x) SS 7 1 1 0 -1 0 0 0 0 0 1 2 0 0 0 0 1 0 3",
      "42 (x) S -7 1 1 0 -1 0 0 0 0 0 1 2 0 0 0 0 1 0 3",
      "42 (x) S 7 1 1 0 -1 0 0 0 0 0 1 99999999999999999999999 0 0 0 0 1 0 3",
      ") 42 ( S 7",
  };
  for (const std::string& text : cases) {
    auto f = ParseStat(text);
    ASSERT_FALSE(f.ok()) << text;
    EXPECT_EQ(apperrors::CodeOf(f.error()), apperrors::kInvalidResponse) << text;
  }
}

TEST(ParseStatus, PrivateIsAnonymousPlusSwap) {
  auto m = ParseStatus(statusText("S (sleeping)", 2048, 1024, 512));
  ASSERT_TRUE(m.ok()) << m.error().Text();
  EXPECT_FALSE(m->zombie);
  EXPECT_EQ(m->residentBytes, 2048u * 1024);
  // 1024 kB anonymous plus 512 kB swapped; the resident figure plays no part.
  EXPECT_EQ(m->anonymousBytes, 1536u * 1024);
}

TEST(ParseStatus, ZombieHoldsNoMemoryAndBrokenTextFails) {
  auto z = ParseStatus("Name:\tx\nState:\tZ (zombie)\nThreads:\t1\n");
  ASSERT_TRUE(z.ok());
  EXPECT_TRUE(z->zombie);
  EXPECT_EQ(z->residentBytes, 0u);

  // A sleeping process without memory lines fails, though the zombie above passes without them.
  // The others have a wrong unit, a value that is not a number, and no state line.
  const std::string cases[] = {
      "",
      "Name:\tx\nState:\tS (sleeping)\n",  // cut before the memory lines
      "State:\tS\nVmRSS:\t12 MB\nRssAnon:\t1 kB\n",
      "State:\tS\nVmRSS:\tlots kB\nRssAnon:\t1 kB\n",
      "VmRSS:\t12 kB\nRssAnon:\t1 kB\n",
  };
  for (const std::string& text : cases) {
    EXPECT_FALSE(ParseStatus(text).ok()) << text;
  }
}

// A procfs tree of fixture files.
class ProcfsTree : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test name in the path gives each test of this fixture its own folder.
    root_ = std::filesystem::temp_directory_path() /
            ("mq_procfs_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // An earlier run that was aborted may have left files under the same path, and they would
    // appear as extra processes.
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  void write(const std::string& rel, const std::string& text) {
    std::filesystem::create_directories((root_ / rel).parent_path());
    std::ofstream(root_ / rel, std::ios::binary) << text;
  }
  void process(uint32_t pid, uint32_t ppid, uint64_t utime = 0, uint64_t start = 1000) {
    write(std::to_string(pid) + "/stat", statLine(pid, "p", ppid, utime, 0, start));
    write(std::to_string(pid) + "/status", statusText("S (sleeping)", 100, 40, 0));
  }

  std::filesystem::path root_;
};

TEST_F(ProcfsTree, DescendantsWalkTheWholeSubtreeAndNothingElse) {
  process(1, 0);
  process(10, 1);
  process(11, 10);
  process(12, 10);
  process(13, 12);
  process(14, 13);
  process(20, 1);
  process(21, 20);
  // A parent loop (possible in a table that changes while it is read) ends the walk.
  process(40, 41);
  process(41, 40);
  std::filesystem::create_directories(root_ / "30");  // ended between listing and reading
  write("31/stat", "31 (p) S 10 1");                  // cut short
  write("net/stat", "not a process");

  // Processes 20 and 21 hang below 1 rather than 10, so they stay out. Process 31 names 10 as its
  // parent, but its line is too short to parse and it is dropped.
  ProcfsCounters counters(root_, 10, 100);
  auto tree = counters.Descendants(10);
  ASSERT_TRUE(tree.ok()) << tree.error().Text();
  EXPECT_EQ(*tree, (std::vector<uint32_t>{10, 11, 12, 13, 14}));

  // 41 is the child of 40 and 40 the child of 41; the second visit to 40 is refused because it was
  // already seen.
  auto loop = counters.Descendants(40);
  ASSERT_TRUE(loop.ok());
  EXPECT_EQ(*loop, (std::vector<uint32_t>{40, 41}));

  // A root that is not listed (it just ended) is still its own set.
  auto gone = counters.Descendants(99);
  ASSERT_TRUE(gone.ok());
  EXPECT_EQ(*gone, (std::vector<uint32_t>{99}));
}

TEST_F(ProcfsTree, WalkBeyondTheTableLimitFails) {
  for (uint32_t pid = 2; pid < 10; ++pid) process(pid, 1);
  ProcfsCounters counters(root_, 1, 100, /*tableLimit=*/5);
  auto tree = counters.Descendants(1);
  ASSERT_FALSE(tree.ok());
  EXPECT_EQ(apperrors::CodeOf(tree.error()), apperrors::kDataUnavailable);
  // Exactly eight processes are listed, so a limit of 8 is still enough: only exceeding it fails.
  EXPECT_TRUE(ProcfsCounters(root_, 1, 100, 8).Descendants(1).ok());
}

TEST_F(ProcfsTree, ReadConvertsTicksAndKilobytes) {
  write("7/stat", statLine(7, "p", 1, 250, 150, 4242));
  write("7/status", statusText("R (running)", 3000, 2000, 100));
  ProcfsCounters counters(root_, 7, 100);
  auto c = counters.Read(7);
  ASSERT_TRUE(c.ok()) << c.error().Text();
  EXPECT_EQ(c->Created, 4242u);
  // (250 + 150) ticks at 100 per second; the private figure below is 2000 + 100 kB.
  EXPECT_DOUBLE_EQ(c->CPUSeconds, 4.0);
  EXPECT_EQ(c->PrivateBytes, 2100u * 1024);
  EXPECT_EQ(c->WorkingSetBytes, 3000u * 1024);
}

TEST_F(ProcfsTree, UnreadableProcessesFailWithCatalogErrors) {
  std::filesystem::create_directories(root_ / "30");  // vanished: no files any more
  write("31/stat", "31 (p) S 1 1");                   // truncated
  write("32/stat", statLine(33, "p", 1, 0, 0, 5));    // another process's line
  write("34/stat", statLine(34, "p", 1, 0, 0, 5));    // status gone after stat was read
  write("35/stat", statLine(35, "p", 1, 0, 0, 5));
  write("35/status", "Name:\tp\nState:\tS (sleeping)\nVmRSS:");  // cut short
  // Missing files give kDataUnavailable, whether the whole folder is absent (36), it is empty (30)
  // or only status is gone (34). Files that exist but make no sense give kInvalidResponse; for 35
  // the empty VmRSS value has no unit.
  struct Case {
    uint32_t pid;
    std::string_view code;
  } cases[] = {
      {30, apperrors::kDataUnavailable}, {31, apperrors::kInvalidResponse},
      {32, apperrors::kInvalidResponse}, {34, apperrors::kDataUnavailable},
      {35, apperrors::kInvalidResponse}, {36, apperrors::kDataUnavailable},
  };
  ProcfsCounters counters(root_, 1, 100);
  for (const Case& c : cases) {
    auto r = counters.Read(c.pid);
    ASSERT_FALSE(r.ok()) << c.pid;
    EXPECT_EQ(apperrors::CodeOf(r.error()), c.code) << c.pid;
  }
}

TEST_F(ProcfsTree, CurrentProcessComesFromTheSelfLinkWhenNotGiven) {
  process(77, 1);
  // The link target is relative, as in a real procfs, and only its name is used.
  std::filesystem::create_directory_symlink("77", root_ / "self");
  EXPECT_EQ(ProcfsCounters(root_, 0, 100).CurrentProcessId(), 77u);
  // An id given at construction wins, although the link still says 77.
  EXPECT_EQ(ProcfsCounters(root_, 5, 100).CurrentProcessId(), 5u);
}

}  // namespace
}  // namespace mq::processstats
