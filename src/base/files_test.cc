/*
 * Runs the file helpers against real files in a temporary folder that is created before each test
 * and removed after it. The fixture's small helpers write a file, read it back, list the folder
 * and read permission bits. The atomic-write tests compare both the target's content and the whole
 * folder listing, so a leftover temporary file fails them as surely as wrong data. Failures are
 * provoked by an injected rename function, a cancelled context, or a file-size limit in a forked
 * child, and retry pauses run on a fake clock that the test moves by hand.
 */
#include "base/files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <thread>
#include <vector>

namespace mq {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "mq_files_test_XXXXXX").string();
    // mkdtemp replaces the X characters inside the buffer itself, so it needs writable storage,
    // and the final folder name is then read back from the same string.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  void put(const fs::path& p, const std::string& data) {
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before the next line of a test reads it.
    std::ofstream(p, std::ios::binary) << data;
  }
  std::string get(const fs::path& p) { return ReadFileLimited(p, 1 << 24).value(); }
  // Directory iteration has no defined order, so the names are sorted to let tests compare with an
  // exact list.
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  static uint32_t modeOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    // The mask drops the file-type bits: a regular file's 0100644 becomes 0644.
    return st.st_mode & 07777;
  }

  fs::path dir_;
};

TEST_F(FilesTest, ReadFileLimitedTellsOverTheLimit) {
  put(dir_ / "four", "1234");
  put(dir_ / "empty", "");
  struct Case {
    const char* name;
    size_t limit;
    bool ok;
  };
  // The limit is inclusive: four bytes pass at 4 and fail at 3. Zero is a real limit, not a sign
  // for unlimited, so it admits the empty file and refuses the other.
  const Case cases[] = {{"four", 4, true},
                        {"four", 5, true},
                        {"four", 3, false},
                        {"empty", 0, true},
                        {"four", 0, false}};
  for (const Case& c : cases) {
    for (bool regular : {false, true}) {
      Result<std::string> got = regular ? ReadRegularFileLimited(dir_ / c.name, c.limit)
                                        : ReadFileLimited(dir_ / c.name, c.limit);
      EXPECT_EQ(got.ok(), c.ok) << c.name << " limit " << c.limit;
      if (!got.ok()) {
        EXPECT_TRUE(Is(got.error(), ErrFileTooLarge()));
      }
    }
  }
  EXPECT_EQ(ReadFileLimited(dir_ / "four", 4).value(), "1234");

  Result<std::string> missing = ReadFileLimited(dir_ / "missing", 10);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(IsNotExist(missing.error()));
  // A file over the limit does exist, so its error must stay distinct from the one for a missing
  // file.
  EXPECT_FALSE(IsNotExist(ReadFileLimited(dir_ / "four", 1).error()));
}

TEST_F(FilesTest, ReadRegularFileRefusesFifoAndFolderWithoutBlocking) {
  // No writer ever opens the FIFO: a blocking open would hang this test.
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir((dir_ / "sub").c_str(), 0700), 0);
  for (const char* name : {"fifo", "sub"}) {
    Result<std::string> got = ReadRegularFileLimited(dir_ / name, 4096);
    ASSERT_FALSE(got.ok()) << name;
    EXPECT_TRUE(Is(got.error(), ErrNotRegularFile())) << got.error().Text();
  }
}

TEST_F(FilesTest, MakeDirsCreatesParentsWithMode) {
  fs::path deep = dir_ / "a" / "b" / "c";
  ASSERT_TRUE(MakeDirs(deep, 0700).ok());
  EXPECT_TRUE(fs::is_directory(deep));
  // The intermediate folder must be as private as the last one. Created with ordinary 0755
  // permissions, it would leave 055 here instead of 0.
  EXPECT_EQ(modeOf(dir_ / "a") & 077, 0u);
  EXPECT_TRUE(MakeDirs(deep, 0700).ok());  // existing is fine
  put(dir_ / "file", "x");
  // A regular file in the way is an error both as a parent and as the final name; only an existing
  // folder counts as success.
  EXPECT_FALSE(MakeDirs(dir_ / "file" / "sub", 0700).ok());
  EXPECT_FALSE(MakeDirs(dir_ / "file", 0700).ok());
}

TEST_F(FilesTest, AtomicWriteCreatesAndReplacesWithExactMode) {
  fs::path target = dir_ / "settings.json";
  // With this mask a plain create asking for 0644 would end up as 0600, so the mode check below
  // passes only if the mode is applied explicitly. The mask belongs to the whole process and is
  // put back after the loop.
  mode_t oldMask = ::umask(077);
  for (bool sync : {true, false}) {
    AtomicWriteOptions opts;
    opts.mode = 0644;
    opts.sync = sync;
    opts.tempPattern = "settings-*.tmp";
    // In the second round the target already holds 100000 bytes, so this also covers replacing a
    // long file with a short one.
    ASSERT_TRUE(WriteFileAtomic(target, "first", opts).ok());
    EXPECT_EQ(get(target), "first");
    ASSERT_TRUE(WriteFileAtomic(target, std::string(100000, 'x'), opts).ok());
    EXPECT_EQ(get(target), std::string(100000, 'x'));
    EXPECT_EQ(modeOf(target), 0644u);  // despite the umask
    EXPECT_EQ(names(), std::vector<std::string>{"settings.json"});
  }
  ::umask(oldMask);
  // The write does not create a missing parent folder, and the listing after it shows that nothing
  // was left behind.
  EXPECT_FALSE(WriteFileAtomic(dir_ / "missing-folder" / "f", "x").ok());
  EXPECT_EQ(names(), std::vector<std::string>{"settings.json"});
}

// A full disk, faked with a file-size limit in a child process: the write fails part-way,
// the old file keeps its content and no temporary file is left.
TEST_F(FilesTest, AtomicWriteFailingPartWayKeepsOldFile) {
  fs::path target = dir_ / "history-cache.json";
  put(target, "old content");
  for (bool sync : {true, false}) {
    // The size limit cannot be raised again by an ordinary process, so it is set in a child and
    // the test process stays unaffected.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::signal(SIGXFSZ, SIG_IGN);
      // The 65536 bytes written below exceed this limit of 4096, so writing stops part-way. With
      // SIGXFSZ ignored the child gets an error from the write instead of being killed.
      struct rlimit lim = {4096, 4096};
      if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) ::_exit(3);
      AtomicWriteOptions opts;
      opts.sync = sync;
      opts.tempPattern = "history-*.tmp";
      // The outcome travels in the exit code, where 0 is the expected write error and 3 means that
      // the limit could not be set. Leaving through _exit keeps the child from running the
      // fixture's teardown, which would delete the folder under the parent.
      Status st = WriteFileAtomic(target, std::string(64 * 1024, 'n'), opts);
      ::_exit(st.ok() ? 1 : (st.error().Text().find("write") != std::string::npos ? 0 : 2));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The exit code has a meaning only if the child ended by itself and not by a signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: reported success, 2: not a write error";
    EXPECT_EQ(get(target), "old content");
    EXPECT_EQ(names(), std::vector<std::string>{"history-cache.json"});
  }
}

TEST_F(FilesTest, AtomicWriteRetriesRenameWithGrowingPauses) {
  fs::path target = dir_ / "history-cache.json";
  put(target, "old");
  auto clock = FakeClock::Create();
  MonoTime start = clock->Monotonic();
  std::vector<fs::path> froms;
  std::vector<Duration> at;
  int failures = 2;

  AtomicWriteOptions opts;
  opts.tempPattern = "history-*.tmp";
  opts.renameAttempts = 3;
  opts.renamePause = milliseconds(25);
  opts.context = Context::Background(clock);
  opts.rename = [&](const fs::path& from, const fs::path& to) -> Status {
    froms.push_back(from);
    at.push_back(clock->Monotonic() - start);
    // The counter starts at 2, so the first two calls fail and the third does the real rename.
    if (failures-- > 0) return NewError("sharing violation");
    return RenameFile(from, to);
  };
  Status result;
  // The write blocks on the fake clock during its pauses, so it needs its own thread while this
  // one advances the time.
  std::thread writer([&] { result = WriteFileAtomic(target, "new", opts); });
  // Waiting until the pause is armed fixes its starting time; advancing earlier would shift the
  // recorded times.
  ASSERT_TRUE(clock->WaitForTimers(1));
  // One millisecond short of the pause the timer must still be pending; the next millisecond
  // releases the second attempt.
  clock->Advance(milliseconds(24));
  EXPECT_EQ(clock->PendingTimers(), 1u);
  clock->Advance(milliseconds(1));
  ASSERT_TRUE(clock->WaitForTimers(1));
  clock->Advance(milliseconds(50));
  // After the join the result and both recorded vectors can be read without a lock.
  writer.join();

  ASSERT_TRUE(result.ok()) << result.error().Text();
  EXPECT_EQ(get(target), "new");
  // The second pause is twice the first: attempts come at 0, at 25, and at 25 + 50 = 75
  // milliseconds.
  EXPECT_EQ(at, (std::vector<Duration>{milliseconds(0), milliseconds(25), milliseconds(75)}));
  ASSERT_EQ(froms.size(), 3u);
  // The temporary file sits beside the target because a rename cannot cross file systems.
  EXPECT_EQ(froms[0].parent_path(), dir_);
  EXPECT_TRUE(std::regex_match(froms[0].filename().string(), std::regex("history-[0-9]+\\.tmp")))
      << froms[0];
  EXPECT_EQ(names(), std::vector<std::string>{"history-cache.json"});
}

TEST_F(FilesTest, AtomicWriteGivesUpAfterTheAttemptsAndRemovesTemp) {
  fs::path target = dir_ / "settings.json";
  put(target, "old");
  struct Case {
    const char* name;
    int attempts;
    bool canceled;
    int calls;
  };
  // The last case is cancelled before the write starts and still expects one rename: an ended
  // context stops the retries, not the first attempt.
  const Case cases[] = {{"one attempt", 1, false, 1},
                        {"three attempts, no pause", 3, false, 3},
                        {"ended context stops the retries", 3, true, 1}};
  for (const Case& c : cases) {
    int calls = 0;
    AtomicWriteOptions opts;
    opts.renameAttempts = c.attempts;
    CancelableContext ctx = WithCancel(Context::Background(FakeClock::Create()));
    if (c.canceled) {
      opts.renamePause = milliseconds(25);
      ctx.cancel();
    }
    opts.context = ctx.ctx;
    opts.rename = [&](const fs::path&, const fs::path&) -> Status {
      ++calls;
      return NewError("rename refused");
    };
    Status st = WriteFileAtomic(target, "new", opts);
    ASSERT_FALSE(st.ok()) << c.name;
    // The caller gets the rename's own error, even in the cancelled case.
    EXPECT_EQ(st.error().Text(), "rename refused") << c.name;
    EXPECT_EQ(calls, c.calls) << c.name;
    EXPECT_EQ(get(target), "old") << c.name;
    EXPECT_EQ(names(), std::vector<std::string>{"settings.json"}) << c.name;
  }
}

}  // namespace
}  // namespace mq
