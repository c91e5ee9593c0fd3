// The store: setters, saving and its failures, and a writer killed at random moments.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "apperrors/apperrors.h"
#include "base/error.h"
#include "base/log.h"
#include "settings/settings.h"
#include "settings/test_folder.h"

namespace mq::settings {
namespace {

namespace fs = std::filesystem;

class StoreTest : public TestFolder {
 protected:
  ino_t inode() {
    struct stat st {};
    EXPECT_EQ(::stat(path_.c_str(), &st), 0);
    return st.st_ino;
  }
};

TEST_F(StoreTest, SettersChangeMemoryOnlyUntilSave) {
  auto store = Store::Open(path_).store;
  store->SetBounds(true, {10, 20, 99, 500});   // too narrow: ignored
  store->SetBounds(false, {10, 20, 500, 99});  // too low: ignored
  store->SetBounds(true, {-10, 20, 100, 100});
  store->SetBounds(false, {5, 6, 700, 400});
  store->SetPinned(false);
  store->SetShortcut("whatever");  // the callers validate
  store->SetHold(false, "F9");
  store->SetGuides(false);
  store->SetSkipHonor(true);
  store->SetAutoAccept(true, 7);
  store->SetPostGame(true, true, 15);
  store->SetAnalysisBrief(true, "self", false);
  store->SetCompanion(false, false, 1000);
  EXPECT_FALSE(fs::exists(path_));

  Config want = Default();
  want.main = {-10, 20, 100, 100};
  want.overlay = {5, 6, 700, 400};
  want.pinned = false;
  want.shortcut = "whatever";
  want.holdEnabled = false;
  want.holdKey = "F9";
  want.guidesEnabled = false;
  want.autoSkipHonor = true;
  want.autoAcceptEnabled = true;
  want.autoAcceptDelay = 7;
  want.autoReturnEnabled = true;
  want.autoQueueEnabled = true;
  want.autoQueueDelay = 15;
  want.autoAnalysisBrief = true;
  want.analysisAudience = "self";
  want.analysisIncludeSelf = false;
  want.sidebarEnabled = false;
  want.previewEnabled = false;
  want.sidebarWidth = 420;
  EXPECT_EQ(store->Snapshot(), want);
  store->SetCompanion(true, true, 1);
  EXPECT_EQ(store->Snapshot().sidebarWidth, 280);

  ASSERT_TRUE(store->Save().ok());
  EXPECT_EQ(get(path_), Encode(store->Snapshot()));
}

TEST_F(StoreTest, SavingAnUnchangedRecordLeavesTheFileAlone) {
  auto store = Store::Open(path_).store;
  ASSERT_TRUE(store->Save().ok());
  const ino_t first = inode();
  // Registering the saved shortcut again at start-up: same record, no write.
  store->SetShortcut(store->Snapshot().shortcut);
  ASSERT_TRUE(store->Save().ok());
  EXPECT_EQ(inode(), first);

  // A reopened canonical file is not rewritten either; a change is.
  store = Store::Open(path_).store;
  ASSERT_TRUE(store->Save().ok());
  EXPECT_EQ(inode(), first);
  store->SetPinned(false);
  ASSERT_TRUE(store->Save().ok());
  EXPECT_NE(inode(), first);

  // A file in another layout with the same values is rewritten in the store's own.
  put(path_, R"({"pinned":false})");
  store = Store::Open(path_).store;
  ASSERT_TRUE(store->Save().ok());
  EXPECT_EQ(get(path_), Encode(store->Snapshot()));
}

TEST_F(StoreTest, FailedSaveKeepsTheOldFileAndLeavesNoTemporary) {
  auto opened = Store::Open(path_, {.rename = [](const fs::path& from, const fs::path&) {
                              return Status(MakeError<OsError>("rename", from, EIO));
                            }});
  put(path_, Encode(Default()));
  opened.store->SetPinned(false);
  Status s = opened.store->Save();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(apperrors::CodeOf(s.error()), "SettingsWriteFailed");
  EXPECT_EQ(get(path_), Encode(Default()));
  EXPECT_EQ(names(), std::vector<std::string>{"settings.json"});
  EXPECT_FALSE(opened.store->Snapshot().pinned) << "memory keeps the new value";

  // The folder cannot be made: a file stands where it should be.
  put(dir_ / "blocked", "x");
  auto blocked = Store::Open(dir_ / "blocked" / "settings.json").store;
  EXPECT_EQ(apperrors::CodeOf(blocked->Save().error()), "SettingsWriteFailed");
}

TEST_F(StoreTest, UpdateRollsBackAFailedSave) {
  bool fail = true;
  auto store = Store::Open(path_, {.rename =
                                       [&](const fs::path& from, const fs::path& to) {
                                         if (fail)
                                           return Status(MakeError<OsError>("rename", from, EIO));
                                         return RenameFile(from, to);
                                       }})
                   .store;
  Status s = store->Update([](Config& c) { c.guidesEnabled = false; });
  EXPECT_EQ(apperrors::CodeOf(s.error()), "SettingsWriteFailed");
  EXPECT_TRUE(store->Snapshot().guidesEnabled);
  EXPECT_FALSE(fs::exists(path_));
  fail = false;
  ASSERT_TRUE(store->Update([](Config& c) { c.guidesEnabled = false; }).ok());
  EXPECT_FALSE(Store::Open(path_).store->Snapshot().guidesEnabled);
}

// A rejected file whose usual name beside it is taken by a folder is kept under the first
// free numbered name; no other file is replaced, and later saves work as well.
TEST_F(StoreTest, RejectedFileIsKeptUnderAFreeNameWhenTheUsualOneIsTaken) {
  put(path_, "{broken");
  ASSERT_TRUE(fs::create_directory(dir_ / kRejectedName));
  put(dir_ / kRejectedName / "inside", "kept");
  put(dir_ / RejectedName(1), "an older copy");
  auto opened = Store::Open(path_);
  EXPECT_EQ(apperrors::CodeOf(opened.error), "SettingsReadFailed");
  ASSERT_TRUE(opened.store->Save().ok());
  EXPECT_EQ(get(path_), Encode(Default()));
  EXPECT_EQ(get(dir_ / RejectedName(2)), "{broken");
  EXPECT_EQ(get(dir_ / RejectedName(1)), "an older copy");
  EXPECT_EQ(get(dir_ / kRejectedName / "inside"), "kept");
  opened.store->SetPinned(false);
  ASSERT_TRUE(opened.store->Save().ok());
  EXPECT_FALSE(Store::Open(path_).store->Snapshot().pinned);
  EXPECT_EQ(names(), (std::vector<std::string>{"settings.json", RejectedName(1), RejectedName(2),
                                               std::string(kRejectedName)}));
}

// Every rejected file is kept: a later run that rejects another file puts it under the next
// free name and leaves the copies of earlier runs as they were.
TEST_F(StoreTest, EachRejectedFileIsKeptBesideTheEarlierOnes) {
  const std::vector<std::string> broken = {"{first", "[]", "{\"schema\": 2}"};
  for (const std::string& content : broken) {
    put(path_, content);
    auto opened = Store::Open(path_);
    ASSERT_EQ(apperrors::CodeOf(opened.error), "SettingsReadFailed") << content;
    ASSERT_TRUE(opened.store->Save().ok()) << content;
  }
  EXPECT_EQ(get(dir_ / kRejectedName), "{first");
  EXPECT_EQ(get(dir_ / RejectedName(1)), "[]");
  EXPECT_EQ(get(dir_ / RejectedName(2)), "{\"schema\": 2}");
  EXPECT_EQ(get(path_), Encode(Default()));
}

// When no name beside it takes the rejected file, saving still works (the file is replaced
// and the log says why) instead of failing every save of the run.
TEST_F(StoreTest, RejectedFileThatCannotBeKeptDoesNotBlockSaving) {
  put(path_, "{broken");
  auto opened = Store::Open(path_, {.rename = [this](const fs::path& from, const fs::path& to) {
                              if (to != path_) {
                                return Status(MakeError<OsError>("rename", from, EACCES));
                              }
                              return RenameFile(from, to);
                            }});
  EXPECT_EQ(apperrors::CodeOf(opened.error), "SettingsReadFailed");
  const fs::path logPath = dir_ / "log.txt";
  int fd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int previous = SetLogFd(fd);
  Status saved = opened.store->Save();
  SetLogFd(previous);
  ::close(fd);
  const std::string log = get(logPath);
  fs::remove(logPath);
  ASSERT_TRUE(saved.ok()) << saved.error().Text();
  EXPECT_EQ(get(path_), Encode(Default()));
  EXPECT_NE(log.find("could not be kept"), std::string::npos) << log;
  EXPECT_NE(log.find(path_.string()), std::string::npos) << log;
  opened.store->SetGuides(false);
  ASSERT_TRUE(opened.store->Save().ok());
  EXPECT_FALSE(Store::Open(path_).store->Snapshot().guidesEnabled);
  EXPECT_EQ(names(), std::vector<std::string>{"settings.json"});
}

TEST_F(StoreTest, OnlyTheFirstSaveMovesTheRejectedFileAside) {
  put(path_, "[]");
  auto store = Store::Open(path_).store;
  ASSERT_TRUE(store->Save().ok());
  EXPECT_EQ(get(dir_ / kRejectedName), "[]");
  store->SetPinned(false);
  ASSERT_TRUE(store->Save().ok());
  EXPECT_EQ(get(dir_ / kRejectedName), "[]");
  EXPECT_FALSE(Store::Open(path_).store->Snapshot().pinned);
}

TEST_F(StoreTest, ConcurrentChangesAndSavesStayConsistent) {
  auto store = Store::Open(path_).store;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        store->SetCompanion(true, t % 2 == 0, 280 + i);
        store->SetBounds(t % 2 == 0, {t, i, 500, 500});
        (void)store->Snapshot();
        EXPECT_TRUE(store->Save().ok());
      }
    });
  }
  for (auto& th : threads) th.join();
  auto reopened = Store::Open(path_);
  EXPECT_FALSE(reopened.error);
  EXPECT_EQ(reopened.store->Snapshot(), store->Snapshot());
  EXPECT_EQ(names(), std::vector<std::string>{"settings.json"});
}

// A writer killed at any moment leaves either the old or the new file, never a broken one.
TEST_F(StoreTest, KilledWriterNeverLeavesABrokenFile) {
  {
    auto store = Store::Open(path_).store;
    ASSERT_TRUE(store->Save().ok());
  }
  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> pause(0, 400);  // microseconds after the child's signal
  for (int round = 0; round < 200; ++round) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(ready[0]);
      auto store = Store::Open(path_).store;
      bool signalled = false;
      for (int i = 0;; ++i) {
        store->SetCompanion(i % 2 == 0, true, 280 + i % 141);
        store->SetBounds(true, {i, -i, 1000 + i % 500, 700});
        if (!store->Save().ok()) ::_exit(3);
        if (!signalled) {
          signalled = ::write(ready[1], "x", 1) == 1;
        }
      }
    }
    ::close(ready[1]);
    char byte;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the child saved at least once";
    ::close(ready[0]);
    ::usleep(pause(rng));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped on its own: " << status;

    Opened opened = Store::Open(path_);
    ASSERT_FALSE(opened.error) << "round " << round;
    const Config c = opened.store->Snapshot();
    EXPECT_GE(c.sidebarWidth, 280);
    EXPECT_EQ(c.main.height, 700);
  }
  // Temporary files of killed writers may stay behind; nothing else does.
  for (const std::string& name : names()) {
    if (name == "settings.json") continue;
    EXPECT_TRUE(name.starts_with("settings-") && name.ends_with(".tmp")) << name;
  }
}

}  // namespace
}  // namespace mq::settings
