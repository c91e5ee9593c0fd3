/*
 * Runs both configurators against a real settings store in a temporary directory, with a fake in
 * place of the system's hotkeys. The fake logs calls in order, and the store's rename step can be
 * made to fail, so the tests can observe both ordering and rollback. Lambdas collect what is
 * applied and published.
 */
#include "app/desktop/configurators.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <set>

#include "apperrors/apperrors.h"
#include "base/files.h"

namespace mq::app {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Shortcuts as another program would hold them: `taken` cannot be registered.
class FakeHotkeys : public platform::GlobalHotkeys {
 public:
  std::set<std::string> taken;
  std::map<std::string, std::function<void()>> registered;
  std::vector<std::string> calls;
  // The call is logged before the outcome is decided, so refused attempts also appear in the log.
  Status Register(const std::string& s, std::function<void()> action) override {
    calls.push_back("register " + s);
    if (taken.count(s)) return apperrors::New(apperrors::kShortcutUnavailable);
    registered[s] = std::move(action);
    return {};
  }
  void Unregister(const std::string& s) override {
    calls.push_back("unregister " + s);
    registered.erase(s);
  }
  void Stop() override {}
  // Stands in for the user pressing the keys; a shortcut that is not registered does nothing.
  void Press(const std::string& s) {
    if (auto it = registered.find(s); it != registered.end()) it->second();
  }
};

struct Files {
  // The test seed and the object's address keep the directories of different fixtures apart.
  fs::path dir = fs::temp_directory_path() /
                 ("mq-config-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                  std::to_string(reinterpret_cast<uintptr_t>(this)));
  // Shared with the rename callback held by the store, so a test can switch failure on after the
  // store is open.
  std::shared_ptr<std::atomic<bool>> failRename = std::make_shared<std::atomic<bool>>(false);
  std::unique_ptr<settings::Store> store;
  Files() {
    fs::create_directories(dir);
    settings::StoreOptions o;
    o.rename = [fail = failRename](const fs::path& from, const fs::path& to) -> Status {
      if (*fail) return NewError("disk full");
      return RenameFile(from, to);
    };
    store = settings::Store::Open(dir / "settings.json", o).store;
  }
  ~Files() { fs::remove_all(dir); }
  // Reads the file instead of the store's memory, which shows that the value was really saved. An
  // undecodable file gives an empty string.
  std::string FileShortcut() {
    auto c = settings::Decode(*ReadRegularFileLimited(dir / "settings.json", 1 << 20));
    return c.ok() ? c->shortcut : "";
  }
};

TEST(ShortcutSetupTest, NewKeyRegisteredBeforeOldReleasedAndSavedOnce) {
  Files f;
  FakeHotkeys keys;
  int toggles = 0;
  std::vector<std::string> published;
  ShortcutSetup c(
      &keys, *f.store, [&] { toggles++; }, [&](const std::string& k) { published.push_back(k); });
  // An Error tests true when it holds a failure, so ASSERT_FALSE here means success.
  ASSERT_FALSE(c.Configure("Ctrl+Shift+P"));
  ASSERT_FALSE(c.Configure("Ctrl+Shift+K"));
  // The order matters: the second registration comes before the first is released, and the first
  // key has no predecessor to release.
  EXPECT_THAT(keys.calls, ElementsAre("register Ctrl+Shift+P", "register Ctrl+Shift+K",
                                      "unregister Ctrl+Shift+P"));
  EXPECT_EQ(f.FileShortcut(), "Ctrl+Shift+K");
  EXPECT_THAT(published, ElementsAre("Ctrl+Shift+P", "Ctrl+Shift+K"));
  keys.Press("Ctrl+Shift+K");
  EXPECT_EQ(toggles, 1);

  // The same key again: nothing registered, saved or published.
  fs::remove(f.dir / "settings.json");
  keys.calls.clear();
  ASSERT_FALSE(c.Configure("Ctrl+Shift+K"));
  EXPECT_THAT(keys.calls, IsEmpty());
  // The file was deleted beforehand, so any save would have brought it back.
  EXPECT_FALSE(fs::exists(f.dir / "settings.json"));
  EXPECT_EQ(published.size(), 2u);
}

TEST(ShortcutSetupTest, TakenKeyAndFailedSaveKeepTheOldShortcut) {
  Files f;
  FakeHotkeys keys;
  int toggles = 0;
  int published = 0;
  ShortcutSetup c(
      &keys, *f.store, [&] { toggles++; }, [&](const std::string&) { published++; });
  ASSERT_FALSE(c.Configure("Ctrl+Shift+P"));

  keys.taken.insert("Ctrl+Shift+Q");
  // Registration is refused before the store is touched, so the old shortcut remains in the
  // settings.
  EXPECT_EQ(apperrors::CodeOf(c.Configure("Ctrl+Shift+Q")), "ShortcutUnavailable");
  EXPECT_EQ(f.store->Snapshot().shortcut, "Ctrl+Shift+P");

  *f.failRename = true;
  // This key does register; the save then fails, which exercises the release of the new
  // registration and the restored setting.
  EXPECT_TRUE(c.Configure("Ctrl+Shift+K"));
  EXPECT_EQ(f.store->Snapshot().shortcut, "Ctrl+Shift+P");
  EXPECT_EQ(keys.registered.count("Ctrl+Shift+K"), 0u);
  EXPECT_EQ(c.Registered(), "Ctrl+Shift+P");
  // Only the initial success was published; neither failed attempt was.
  EXPECT_EQ(published, 1);
  keys.Press("Ctrl+Shift+P");
  EXPECT_EQ(toggles, 1);

  ShortcutSetup none(
      nullptr, *f.store, [] {}, nullptr);
  // This object has its own empty registered_, so the key counts as new and the call reaches the
  // null check, although the other object holds the same key.
  EXPECT_EQ(apperrors::CodeOf(none.Configure("Ctrl+Shift+P")), "ShortcutUnavailable");
}

TEST(HoldSetupTest, SaveRollbackAndMissingMonitor) {
  Files f;
  bool monitor = true;
  std::vector<std::pair<bool, uint32_t>> applied;
  std::vector<std::pair<bool, std::string>> published;
  HoldSetup c(
      *f.store, [&] { return monitor; },
      [&](bool on, uint32_t key) { applied.emplace_back(on, key); },
      [&](bool on, const std::string& key) { published.emplace_back(on, key); });
  ASSERT_FALSE(c.Configure(true, "F8"));
  // The key name reaches the hold state as a number: "F8" arrives as 0x77.
  EXPECT_THAT(applied, ElementsAre(std::pair<bool, uint32_t>(true, 0x77)));

  // Without the monitor the choice is saved and shown, yet the hold state stays off.
  monitor = false;
  ASSERT_FALSE(c.Configure(true, "F10"));
  // Enabled but without a monitor gives false, while the new key is still handed over.
  EXPECT_EQ(applied.back(), (std::pair<bool, uint32_t>(false, 0x79)));
  EXPECT_EQ(published.back(), (std::pair<bool, std::string>(true, "F10")));
  EXPECT_TRUE(f.store->Snapshot().holdEnabled);

  *f.failRename = true;
  EXPECT_TRUE(c.Configure(false, "F9"));
  EXPECT_EQ(f.store->Snapshot().holdKey, "F10");
  EXPECT_TRUE(f.store->Snapshot().holdEnabled);
  // Still two entries each: the failed save returned before applying or publishing anything.
  EXPECT_EQ(applied.size(), 2u);
  EXPECT_EQ(published.size(), 2u);
}

}  // namespace
}  // namespace mq::app
