// The Linux side of discovery against the real file system and procfs.
#if defined(__linux__)

#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "apperrors/apperrors.h"
#include "lcu/discovery.h"
#include "lcu/process_table.h"
#include "lcu/system_io.h"

namespace mq::lcu {
namespace {

namespace fs = std::filesystem;

// Gives each test its own directory under the system's temporary one; two random numbers in the
// name keep parallel runs apart.
class LinuxIoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ = fs::temp_directory_path() / ("mq-lcu-io-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // With an error code, remove_all does not throw, so a failed cleanup does not fail the test.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string write(const std::string& name, const std::string& text) {
    std::string p = (dir_ / name).string();
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before the path is returned. A subdirectory in `name` must already exist.
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  fs::path dir_;
};

// Folds success and failure into one string; a missing file also counts as "ok", since it is a
// valid empty result.
std::string codeOf(const Result<std::optional<std::string>>& r) {
  return r.ok() ? std::string("ok") : apperrors::CodeOf(r.error());
}

TEST_F(LinuxIoTest, HostileLockfilesFailAtOnce) {
  std::string fifo = (dir_ / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string big = (dir_ / "big").string();
  // One byte is written, then the file is extended to 10 MiB, so the size check has something to
  // refuse without the test writing that much.
  fs::resize_file(write("big", "x"), 10 * 1024 * 1024);
  // The explicit length keeps the leading NUL, which would otherwise end the string at once. The
  // 20 bytes are the 19 spelled out plus the literal's own terminator.
  std::string binary = write("binary", std::string("\x00\xff\xfe LeagueClient:\x01\x02", 20));
  // The password alone fills the limit: 17 + 4096 + 6 = 4119 bytes, well formed but too large.
  std::string justOver = write("over", "LeagueClient:1:2:" + std::string(4096, 'p') + ":https");

  struct Case {
    std::string path;
    std::string_view code;
  };
  const Case cases[] = {
      {fifo, apperrors::kClientConfigurationInvalid},  // never opened for a blocking read
      {"/dev/zero", apperrors::kClientConfigurationInvalid},
      {big, apperrors::kClientConfigurationInvalid},
      {justOver, apperrors::kClientConfigurationInvalid},
      {dir_.string(), apperrors::kClientConfigurationInvalid},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(codeOf(readLockfileText(c.path)), c.code) << c.path;
    // The same path goes through discovery too, which must pass the code on rather than treat the
    // file as absent.
    Result<Client> got = DiscoverFromPaths({c.path});
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(apperrors::CodeOf(got.error()), c.code) << c.path;
  }
  // Binary bytes are read (they are small and regular) and then fail to parse.
  Result<std::optional<std::string>> bin = readLockfileText(binary);
  ASSERT_TRUE(bin.ok());
  EXPECT_EQ((*bin)->size(), 20u);
  EXPECT_EQ(apperrors::CodeOf(DiscoverFromPaths({binary}).error()),
            apperrors::kClientConfigurationInvalid);

  // The boundary itself: exactly 4096 bytes are still accepted.
  std::string exact = write("exact", std::string(4096, 'a'));
  Result<std::optional<std::string>> ok = readLockfileText(exact);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ((*ok)->size(), 4096u);
  Result<std::optional<std::string>> missing = readLockfileText((dir_ / "none").string());
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->has_value());
}

// Covers both places where access can be refused: `locked` can be looked up but not opened, while
// the 0700 directory already makes the stat of `inside` fail.
TEST_F(LinuxIoTest, PermissionDenied) {
  std::string locked = write("locked", "LeagueClient:1:2:pw:https");
  ASSERT_EQ(::chmod(locked.c_str(), 0600), 0);
  fs::create_directories(dir_ / "closed");
  std::string inside = write("closed/lockfile", "LeagueClient:1:2:pw:https");
  ASSERT_EQ(::chmod((dir_ / "closed").c_str(), 0700), 0);
  std::string gotOpen, gotStat;
  // Checks run as another file-system user on a thread of their own (root would bypass them).
  std::thread([&] {
    // The call returns the previous id whether or not it worked, so success is judged below by
    // whether the owner-only file could be read.
    int old = ::setfsuid(65534);
    gotOpen = codeOf(readLockfileText(locked));
    gotStat = codeOf(readLockfileText(inside));
    ::setfsuid(old);
  }).join();
  // Reading "ok" means the identity did not change, and the expectations would then say nothing
  // about permissions.
  if (gotOpen == "ok") GTEST_SKIP() << "cannot change the file-system user here";
  EXPECT_EQ(gotOpen, apperrors::kClientPermissionDenied);
  EXPECT_EQ(gotStat, apperrors::kClientPermissionDenied);
}

TEST(LinuxProcessTableTest, SeesThisProcess) {
  auto table = NewSystemProcessTable();
  ASSERT_TRUE(table);
  Result<ProcessList> list = table->List();
  ASSERT_TRUE(list.ok());
  int64_t self = ::getpid();
  bool found = false;
  for (const ProcessInfo& p : list->processes) {
    if (p.pid != self) continue;
    found = true;
    ASSERT_FALSE(p.imageNames.empty());
    // The exe link is read before argv[0], so its basename comes first. This ties the test to the
    // binary's name, mq_lcu_test.
    EXPECT_EQ(p.imageNames.front(), "mq_lcu_test");
  }
  EXPECT_TRUE(found);
  Result<std::vector<std::string>> args = table->CommandLine(self);
  ASSERT_TRUE(args.ok());
  ASSERT_FALSE(args->empty());
  EXPECT_NE(args->front().find("mq_lcu_test"), std::string::npos);
  // Not the client's image: no path is offered for a lockfile beside it.
  EXPECT_EQ(apperrors::CodeOf(table->ImagePath(self).error()),
            apperrors::kClientConfigurationInvalid);
  // A process id that cannot exist.
  EXPECT_EQ(apperrors::CodeOf(table->CommandLine(INT32_MAX + int64_t{1}).error()),
            apperrors::kClientUnavailable);
}

TEST(ImageNameTest, MatchesClientNamesInAnyCase) {
  for (const char* yes :
       {"LeagueClient.exe", "LEAGUECLIENT.EXE", "leagueclientux.exe", "LeagueClientUx.exe"}) {
    EXPECT_TRUE(IsClientImageName(yes)) << yes;
  }
  // The whole name must match: a missing extension, a longer name, a trailing space and a bare
  // prefix all fail.
  for (const char* no :
       {"LeagueClient", "LeagueClientUxRender.exe", "LeagueClient.exe ", "LeagueClie", ""}) {
    EXPECT_FALSE(IsClientImageName(no)) << no;
  }
}

}  // namespace
}  // namespace mq::lcu

#endif  // __linux__
