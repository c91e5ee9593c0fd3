// The settings file as read and written: a table of files and what each loads and saves, the
// rejected file kept aside, and the shared rules (shortcut, hold keys, Clamp).
#include "settings/settings.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>

#include "apperrors/apperrors.h"
#include "base/log.h"
#include "settings/test_folder.h"

namespace mq::settings {
namespace {

namespace fs = std::filesystem;

// Fixture for the tests that need a settings file on disk. The tests write raw bytes to path_,
// open a store on it, and compare the record, the log and the files in dir_ afterwards.
class SettingsFileTest : public TestFolder {
 protected:
  // Opens the store with the log lines captured.
  Opened open(std::string* log) {
    // The log sits in the same folder as the settings file, so it is deleted again before
    // returning and a test sees just what the store itself left there.
    const fs::path logPath = dir_ / "log.txt";
    int fd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int previous = SetLogFd(fd);
    Opened opened = Store::Open(path_);
    // The previous descriptor goes back before fd is closed, since later log lines would otherwise
    // be written to a closed descriptor. Only lines logged during Open are captured; a later Save
    // logs to the usual place.
    SetLogFd(previous);
    ::close(fd);
    *log = get(logPath);
    fs::remove(logPath);
    return opened;
  }
};

// No error gives the empty string, so one EXPECT_EQ covers both accepted and rejected files.
std::string codeOf(const Error& err) { return err ? apperrors::CodeOf(err) : ""; }

// Expected records are written as differences from Default(), so each table row names just the
// fields its file should change.
Config with(const std::function<void(Config&)>& edit) {
  Config c = Default();
  edit(c);
  return c;
}

// The outer object counts as one level, so the result nests depth + 1 levels: nested(63) reaches
// kMaxDepth, 64, and is accepted, while nested(64) reaches 65 and is rejected.
std::string nested(int depth) {
  return R"({"extra":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
}

TEST_F(SettingsFileTest, EachFileLoadsAndSavesAsExpected) {
  // Every value here differs from its default yet must survive the repairs, so a repair that is
  // too eager shows up in the "canonical" row. It includes the lowest sidebar width, 280, an
  // accept delay of 0 and a negative x.
  Config custom = with([](Config& c) {
    c.autoAnalysisBrief = true;
    c.analysisAudience = "self";
    c.autoQueueDelay = 20;
    c.autoAcceptEnabled = true;
    c.autoAcceptDelay = 0;
    c.shortcut = "Ctrl+Shift+Z";
    c.holdKey = "F10";
    c.main = {-1920, 10, 1500, 900};
    c.sidebarWidth = 280;
    c.guidesEnabled = false;
  });
  struct Case {
    const char* name;
    std::string file;
    bool accepted;
    Config loaded;
    // Each rejected row has to fill this in: searching for an empty string always succeeds, so a
    // row without a reason would pass the log check whatever was logged.
    std::string logHas = "";  // for rejected files: the reason in the log line
  };
  // This is a valid empty object of kMaxFileBytes + 2 bytes, so size is the one reason to reject
  // it.
  const std::string big = "{" + std::string(kMaxFileBytes, ' ') + "}";
  // Accepted rows come first, then rejected ones. A repair can also switch off the feature that
  // used the value: audience "Team" becomes "team" and autoAnalysisBrief goes off, while
  // analysisIncludeSelf keeps the file's false; hold key "F11" becomes "Backquote" with
  // holdEnabled off. Size matters differently by key: 99999999999 as queue delay is repaired, but
  // 4294967296 as a rectangle's width rejects the file.
  const Case cases[] = {
      {"canonical", Encode(custom), true, custom},
      {"empty object", "{}", true, Default()},
      {"no schema key", R"({"pinned":false})", true, with([](Config& c) { c.pinned = false; })},
      {"null keeps the default and unknown keys are ignored",
       R"({"shortcut":null,"main":null,"notes":{"a":[1,2]},"holdKey":null})", true, Default()},
      {"keys in another case", R"({"AUTOSKIPHONOR":true,"Main":{"WIDTH":900}})", true,
       with([](Config& c) {
         c.autoSkipHonor = true;
         // Case is ignored inside the rectangle too, and the keys it leaves out keep their
         // defaults, giving 0, 0, 900 x 800.
         c.main.width = 900;
       })},
      {"partial rectangle keeps the other defaults", R"({"overlay":{"x":-5}})", true,
       with([](Config& c) { c.overlay.x = -5; })},
      {"shortcut normalised", R"({"shortcut":"  ctrl+shift+k \t"})", true,
       with([](Config& c) { c.shortcut = "Ctrl+Shift+K"; })},
      {"queue delay repaired",
       R"({"autoQueueDelay":7,"autoReturnEnabled":true,"autoQueueEnabled":true})", true, Default()},
      {"huge queue delay repaired", R"({"autoQueueDelay":99999999999,"autoQueueEnabled":true})",
       true, Default()},
      {"queue delay kept", R"({"autoQueueDelay":15,"autoReturnEnabled":true})", true,
       with([](Config& c) {
         // 15 is an accepted delay, so the switch beside it stays on. In the two rows above, 7 and
         // 99999999999 go back to 10 and the queue and return switches go off with them.
         c.autoQueueDelay = 15;
         c.autoReturnEnabled = true;
       })},
      {"accept delay 3 kept", R"({"autoAcceptDelay":3,"autoAcceptEnabled":true})", true,
       with([](Config& c) {
         // 3 is kept while 2, in the next row, falls back to 1 and turns auto-accept off, so the
         // accepted delays are not one continuous range.
         c.autoAcceptDelay = 3;
         c.autoAcceptEnabled = true;
       })},
      {"accept delay 2 repaired", R"({"autoAcceptDelay":2,"autoAcceptEnabled":true})", true,
       Default()},
      {"audience in another case repaired",
       R"({"analysisAudience":"Team","autoAnalysisBrief":true,"analysisIncludeSelf":false})", true,
       with([](Config& c) { c.analysisIncludeSelf = false; })},
      {"hold key F11 repaired", R"({"holdKey":"F11","holdEnabled":true})", true,
       with([](Config& c) { c.holdEnabled = false; })},
      {"hold key in lower case repaired", R"({"holdKey":"f8"})", true,
       with([](Config& c) { c.holdEnabled = false; })},
      {"sidebar too wide", R"({"sidebarWidth":1000})", true,
       with([](Config& c) { c.sidebarWidth = 420; })},
      {"sidebar too narrow", R"({"sidebarWidth":0})", true,
       with([](Config& c) { c.sidebarWidth = 280; })},
      {"nesting at the cap", nested(kMaxDepth - 1), true, Default()},
      {"byte order mark", "\xEF\xBB\xBF{\"pinned\":false}", true,
       with([](Config& c) { c.pinned = false; })},

      {"empty file", "", false, Default(), "syntax error"},
      {"array", "[]", false, Default(), "not a JSON object"},
      {"null document", "null", false, Default(), "not a JSON object"},
      {"broken JSON", R"({"pinned":false)", false, Default(), "syntax error"},
      {"second value", R"({} {})", false, Default(), "syntax error"},
      {"schema 2", R"({"schema":2,"pinned":false})", false, Default(), "schema 2"},
      {"shortcut with Alt", R"({"shortcut":"Ctrl+Alt+P"})", false, Default(), "shortcut"},
      {"shortcut with a digit", R"({"shortcut":"Ctrl+Shift+1"})", false, Default(), "shortcut"},
      {"shift before control", R"({"shortcut":"Shift+Ctrl+P"})", false, Default(), "shortcut"},
      {"wrong type", R"({"pinned":"yes"})", false, Default(), "pinned"},
      {"rectangle not an object", R"({"main":[1,2,3,4]})", false, Default(), "main"},
      {"fraction", R"({"main":{"x":1.5}})", false, Default(), "x"},
      {"coordinate out of range", R"({"overlay":{"width":4294967296}})", false, Default(), "width"},
      {"invalid UTF-8", "{\"holdKey\":\"F8\xFF\"}", false, Default(), "UTF-8"},
      {"deeply nested", nested(kMaxDepth), false, Default(), "nesting"},
      {"too large", big, false, Default(), "larger than 1 MiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All rows share one folder. A copy left by an earlier rejected row would fail the check that
    // accepted files leave none, and would push the next rejected file to a numbered name.
    fs::remove(dir_ / kRejectedName);
    put(path_, c.file);
    std::string log;
    Opened opened = open(&log);
    ASSERT_NE(opened.store, nullptr);
    EXPECT_EQ(codeOf(opened.error), c.accepted ? "" : "SettingsReadFailed");
    EXPECT_EQ(opened.store->Snapshot(), c.loaded);
    if (c.accepted) {
      // Repaired files count as accepted, so they must log nothing either.
      EXPECT_EQ(log, "");
    } else {
      EXPECT_NE(log.find(path_.string()), std::string::npos) << log;
      EXPECT_NE(log.find(c.logHas), std::string::npos) << log;
      EXPECT_EQ(get(path_), c.file) << "left untouched until the first save";
    }

    ASSERT_TRUE(opened.store->Save().ok());
    // The saved file is in the store's own layout whatever the input looked like, with repaired
    // values written out and unknown keys gone.
    EXPECT_EQ(get(path_), Encode(c.loaded));
    if (c.accepted) {
      EXPECT_FALSE(fs::exists(dir_ / kRejectedName));
    } else {
      // The copy must match byte for byte, including content that is not valid UTF-8 or is over
      // the size limit.
      EXPECT_EQ(get(dir_ / kRejectedName), c.file);
    }
    // What was saved reads back as it was.
    EXPECT_EQ(Store::Open(path_).store->Snapshot(), c.loaded);
  }
}

TEST_F(SettingsFileTest, MissingFileGivesDefaultsSilentlyAndTheFirstSaveCreatesIt) {
  // The parent folder does not exist yet, so Save has to create it as well as the file.
  path_ = dir_ / "MarrowQuill" / "settings.json";
  Opened opened = Store::Open(path_);
  EXPECT_FALSE(opened.error);
  EXPECT_EQ(opened.store->Snapshot(), Default());
  ASSERT_TRUE(opened.store->Save().ok());
  EXPECT_EQ(get(path_), Encode(Default()));
  EXPECT_FALSE(fs::exists(path_.parent_path() / kRejectedName));
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: the file is for its owner alone,
  // and so is the new folder checked below.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(path_.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(SettingsFileTest, NonRegularFilesAreRejectedWithoutBlockingAndKeptAside) {
  for (const char* kind : {"fifo", "folder"}) {
    SCOPED_TRACE(kind);
    // In the second round path_ is the regular file saved by the first and the kept name holds the
    // FIFO, so both are cleared.
    fs::remove_all(path_);
    fs::remove_all(dir_ / kRejectedName);
    if (std::string(kind) == "fifo") {
      // Opening a FIFO for reading normally waits for a writer, and there is none here, so a
      // blocking open would hang the test.
      ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
    } else {
      ASSERT_TRUE(fs::create_directory(path_));
      // A folder with something in it cannot be replaced by renaming a file over it, so Save
      // succeeds only if the folder is moved away first.
      put(path_ / "inside", "kept");
    }
    std::string log;
    Opened opened = open(&log);
    EXPECT_EQ(codeOf(opened.error), "SettingsReadFailed");
    EXPECT_NE(log.find("not a regular file"), std::string::npos) << log;
    ASSERT_TRUE(opened.store->Save().ok());
    EXPECT_EQ(get(path_), Encode(Default()));
    // This is also true when nothing exists, so it needs the next check: together they show that
    // the FIFO or folder itself was moved, not turned into a regular file.
    EXPECT_FALSE(fs::is_regular_file(dir_ / kRejectedName));
    EXPECT_TRUE(fs::exists(dir_ / kRejectedName));
  }
}

TEST(SettingsEncodeTest, WritesEveryKeyInFileOrderIndentedWithoutTrailingNewline) {
  // The literal ends right at the closing brace, so a trailing line feed would fail. A key added
  // to the record, or moved within it, has to change here too.
  EXPECT_EQ(Encode(Default()), R"({
  "autoAnalysisBrief": false,
  "analysisAudience": "team",
  "analysisIncludeSelf": true,
  "autoSkipHonor": false,
  "autoReturnEnabled": false,
  "autoQueueEnabled": false,
  "autoQueueDelay": 10,
  "autoAcceptEnabled": false,
  "autoAcceptDelay": 1,
  "schema": 1,
  "shortcut": "Ctrl+Shift+P",
  "pinned": true,
  "holdEnabled": true,
  "holdKey": "Backquote",
  "main": {
    "x": 0,
    "y": 0,
    "width": 1280,
    "height": 800
  },
  "overlay": {
    "x": 0,
    "y": 0,
    "width": 1100,
    "height": 640
  },
  "sidebarEnabled": true,
  "previewEnabled": true,
  "sidebarWidth": 320,
  "guidesEnabled": true
})");
}

// White space is trimmed at the ends only: " ctrl+shift+a " passes, but spaces around the plus
// signs do not. The whole text must match, so a valid first line followed by a second one is
// refused, as is a letter outside A-Z.
TEST(ShortcutTest, NormalizesOnlyControlShiftAndOneLetter) {
  struct Case {
    const char* in;
    const char* out;  // null: refused
  } cases[] = {
      {"Ctrl+Shift+P", "Ctrl+Shift+P"},
      {" ctrl+shift+a ", "Ctrl+Shift+A"},
      {"CTRL+SHIFT+Z", "Ctrl+Shift+Z"},
      {"Ctrl+Shift+", nullptr},
      {"Ctrl+Shift+PP", nullptr},
      {"Ctrl+Alt+P", nullptr},
      {"Shift+Ctrl+P", nullptr},
      {"Ctrl+Shift+1", nullptr},
      {"Ctrl + Shift + P", nullptr},
      {"Ctrl+Shift+P\nCtrl+Shift+Q", nullptr},
      {"", nullptr},
      {"Ctrl+Shift+\xC3\xA9", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    Result<std::string> got = NormalizeShortcut(c.in);
    if (c.out == nullptr) {
      // ASSERT stops the test here, because error() below is meant for a failed result; the other
      // branch guards *got in the same way.
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(apperrors::CodeOf(got.error()), "InvalidShortcut");
    } else {
      ASSERT_TRUE(got.ok());
      EXPECT_EQ(*got, c.out);
    }
  }
}

TEST(HoldKeyTest, AcceptsExactlyFourNames) {
  for (const char* k : {"Backquote", "F8", "F9", "F10"}) EXPECT_TRUE(ValidHoldKey(k)) << k;
  // Unlike shortcuts, hold keys are neither trimmed nor matched without regard to case, so " F8"
  // and "f8" fail.
  for (const char* k : {"backquote", "f8", "F11", "F1", " F8", ""}) {
    EXPECT_FALSE(ValidHoldKey(k)) << k;
  }
}

TEST(ClampTest, FitsRectanglesOntoWorkAreas) {
  const std::vector<Rect> wide{{0, 0, 1920, 1040}};
  const std::vector<Rect> small{{0, 0, 1024, 600}};
  // The second screen lies left of the first, so its x runs from -1280 to -1 and a negative corner
  // can be a valid position.
  const std::vector<Rect> two{{0, 0, 1920, 1040}, {-1280, 100, 1280, 1000}};
  struct Case {
    const char* name;
    Rect in;
    std::vector<Rect> areas;
    Rect want;
  } cases[] = {
      {"off to the right", {5000, 0, 1280, 800}, wide, {640, 0, 1280, 800}},
      {"small area wins over the minimum", {5000, 0, 1280, 800}, small, {0, 0, 1024, 600}},
      {"no areas", {300, 300, 2000, 1200}, {}, {80, 80, 1600, 1000}},
      {"no areas, grown to the minimum", {300, 300, 10, 10}, {}, {80, 80, 880, 620}},
      {"already inside", {100, 50, 1000, 700}, wide, {100, 50, 1000, 700}},
      {"grown to the minimum", {100, 50, 200, 100}, wide, {100, 50, 880, 620}},
      {"on the second screen", {-1000, 200, 900, 700}, two, {-1000, 200, 900, 700}},
      {"left edge excluded from none", {-5000, -5000, 900, 700}, two, {0, 0, 900, 700}},
      {"right edge belongs to the next screen",
       {1920, 0, 900, 700},
       {{0, 0, 1920, 1040}, {1920, 0, 1920, 1040}},
       {1920, 0, 900, 700}},
      {"extreme values", {INT32_MAX, INT32_MIN, INT32_MAX, INT32_MAX}, wide, {0, 0, 1920, 1040}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The minimum is 880 x 620. A 1280 wide window at x 5000 moves to 1920 - 1280 = 640. An area's
    // right edge is outside it: x 1920 picks the second screen, where the first would have given
    // 1920 - 900 = 1020. In the last row x + width does not fit in 32 bits, yet the result must
    // still be the whole first area.
    EXPECT_EQ(Clamp(c.in, c.areas, 880, 620), c.want);
  }
}

}  // namespace
}  // namespace mq::settings
