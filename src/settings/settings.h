// The user's settings: the record kept in "settings.json", its store, and the small rules
// other parts of the desktop application share (the global shortcut's normal form, the hold
// keys, fitting a saved window rectangle onto the screens).
//
// Reading: a file is decoded onto the defaults (absent or null keys keep theirs, unknown keys
// are ignored, keys match without regard to case); a file that cannot be read, is too large,
// is not a regular file, is not valid UTF-8, is not one JSON object, nests too deeply, holds a
// value of the wrong type, has a schema other than 1 or an invalid shortcut is rejected as a
// whole: the store holds the defaults, Open reports "SettingsReadFailed" and writes a log line
// saying why. A rejected file is left in place and moved aside to "settings.rejected.json"
// (or the first free numbered name) by the first save; when no name beside it will take it,
// the save still goes ahead and logs why, so the user's changes are not lost for the whole
// run. Out-of-range values of an accepted file are repaired one by one without a warning.
//
// Writing: Save replaces the file atomically (temporary file, flush, rename, folder flush).
// A save whose bytes equal what the file is known to hold already writes nothing, so saving
// an unchanged record (an unchanged shortcut registered at start-up) leaves the file alone.
//
// Thread-safety: every Store method takes the store's one mutex for its whole run, Save
// including the disk write; reads hand out copies. No other lock is taken under it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/files.h"
#include "base/result.h"

namespace mq::settings {

// A window rectangle in screen pixels.
struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// The settings record, in file order.
struct Config {
  bool autoAnalysisBrief = false;
  std::string analysisAudience = "team";
  bool analysisIncludeSelf = true;
  bool autoSkipHonor = false;
  bool autoReturnEnabled = false;
  bool autoQueueEnabled = false;
  int autoQueueDelay = 10;
  bool autoAcceptEnabled = false;
  int autoAcceptDelay = 1;
  int schema = 1;
  std::string shortcut = "Ctrl+Shift+P";
  bool pinned = true;
  bool holdEnabled = true;
  std::string holdKey = "Backquote";
  Rect main{0, 0, 1280, 800};
  Rect overlay{0, 0, 1100, 640};
  bool sidebarEnabled = true;
  bool previewEnabled = true;
  int sidebarWidth = 320;
  bool guidesEnabled = true;
  friend bool operator==(const Config&, const Config&) = default;
};

// The defaults: a fresh store and every rejected file give exactly these values.
const Config& Default();

inline constexpr int kMinSidebarWidth = 280;
inline constexpr int kMaxSidebarWidth = 420;
// Larger files are rejected unread; the file the store writes is well under 1 KiB.
inline constexpr size_t kMaxFileBytes = 1 << 20;
// Nesting deeper than this rejects the file (the record itself nests two levels).
inline constexpr int kMaxDepth = 64;

// The file's content for `c`: every key, in file order, indented by two spaces, no trailing
// line feed.
std::string Encode(const Config& c);

// Decodes file content and applies the repairs. The error is a plain error saying why the
// content was rejected (Open turns it into "SettingsReadFailed").
Result<Config> Decode(std::string_view bytes);

// Trims white space, upper-cases, and accepts exactly CTRL+SHIFT+<A-Z>, returned as
// "Ctrl+Shift+<letter>"; anything else fails with "InvalidShortcut".
Result<std::string> NormalizeShortcut(std::string_view key);

// True for exactly "Backquote", "F8", "F9" and "F10".
bool ValidHoldKey(std::string_view key);

// Fits a saved window rectangle onto the screens' work areas: the area holding its top-left
// corner, else the first; without areas at 80, 80 with at most 1600 x 1000. An area smaller
// than the minimum size wins over it.
Rect Clamp(const Rect& r, const std::vector<Rect>& areas, int minWidth, int minHeight);

// The name a rejected file is kept under, beside the settings file; when that name is taken
// by something the file cannot replace, the first free one of RejectedName(1..).
inline constexpr std::string_view kRejectedName = "settings.rejected.json";
inline constexpr int kRejectedAlternatives = 100;
inline std::string RejectedName(int n) {
  return "settings.rejected-" + std::to_string(n) + ".json";
}

struct StoreOptions {
  // The rename used to keep a rejected file and to replace the file; the platform rename
  // when empty (tests inject failures here).
  RenameFunc rename;
};

class Store;

struct Opened {
  std::unique_ptr<Store> store;  // always set
  Error error;                   // "SettingsReadFailed" when the file was rejected
};

class Store {
  struct PassKey {};

 public:
  // Opens the store on `path`. A missing file gives the defaults and no error.
  static Opened Open(std::filesystem::path path, StoreOptions options = {});

  Store(PassKey, std::filesystem::path path, StoreOptions options);
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  Config Snapshot() const;
  const std::filesystem::path& path() const { return path_; }

  // Ignored when `r` is narrower or lower than 100 pixels; else `r` becomes "main" (when
  // `main`) or "overlay".
  void SetBounds(bool main, const Rect& r);
  // The following store their values unchanged, without checks (callers validate first).
  void SetPinned(bool pinned);
  void SetShortcut(std::string key);
  void SetHold(bool enabled, std::string key);
  void SetGuides(bool enabled);
  void SetSkipHonor(bool enabled);
  void SetAutoAccept(bool enabled, int delay);
  void SetPostGame(bool ret, bool queue, int delay);
  void SetAnalysisBrief(bool enabled, std::string audience, bool self);
  // Stores the switches and the width clamped into 280..420.
  void SetCompanion(bool sidebar, bool preview, int width);

  // Writes the file; failure is "SettingsWriteFailed" with the old file intact, no temporary
  // file left, and the new values still in memory.
  Status Save();

  // One preference change as a unit: edits the record, saves, and on a failed save puts the
  // record back as it was, all under the store's lock, so no other change interleaves.
  Status Update(const std::function<void(Config&)>& edit);

 private:
  Status saveLocked();
  // Moves the rejected file aside; the error of the usual name when no name would take it.
  Error keepRejectedLocked(const std::filesystem::path& dir, const RenameFunc& rename);

  const std::filesystem::path path_;
  const StoreOptions options_;
  mutable std::mutex mu_;
  Config config_;
  // The bytes the file is known to hold (as read or last written); none when it is missing
  // or was rejected.
  std::optional<std::string> onDisk_;
  // The file was rejected and has not been moved aside yet.
  bool keepRejected_ = false;
};

}  // namespace mq::settings
