/*
 * Translates the settings between a Config in memory and a JSON file, and guards both with one
 * Store. Decode refuses damaged input but repairs single wrong values, and Open falls back to the
 * defaults when the file cannot be used. Setters change memory only; Save and Update write through
 * saveLocked, which skips the write when the encoded bytes equal the last known file content. A
 * file refused at start is moved aside, where possible, before the first write replaces it. mu_
 * guards the current config and what is known about the file.
 */
#include "settings/settings.h"

#include <re2/re2.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <utility>

#include "apperrors/apperrors.h"
#include "base/json_read.h"
#include "base/json_write.h"
#include "base/log.h"
#include "base/text.h"

namespace mq::settings {
namespace {

namespace fs = std::filesystem;

const RE2& shortcutPattern() {
  static const RE2 pattern(R"(^CTRL\+SHIFT\+[A-Z]$)");
  return pattern;
}

json::Out rectJson(const Rect& r) {
  json::Out o = json::Out::object();
  json::Put(o, "x", r.x);
  json::Put(o, "y", r.y);
  json::Put(o, "width", r.width);
  json::Put(o, "height", r.height);
  return o;
}

Status readRect(const json::Value& doc, std::string_view key, Rect& r) {
  return json::WithObject(doc, key, [&](const json::Value& o) -> Status {
    // Later fields are skipped after a failure, which may leave `r` half filled; Decode then drops
    // the whole record.
    Status s = json::Read(o, "x", r.x);
    if (s.ok()) s = json::Read(o, "y", r.y);
    if (s.ok()) s = json::Read(o, "width", r.width);
    if (s.ok()) s = json::Read(o, "height", r.height);
    return s;
  });
}

}  // namespace

const Config& Default() {
  static const Config defaults;
  return defaults;
}

// The output must not vary for equal settings, since saveLocked compares these bytes with the
// file. A new setting needs its line here and a matching read in Decode.
std::string Encode(const Config& c) {
  json::Out o = json::Out::object();
  json::Put(o, "autoAnalysisBrief", c.autoAnalysisBrief);
  json::Put(o, "analysisAudience", c.analysisAudience);
  json::Put(o, "analysisIncludeSelf", c.analysisIncludeSelf);
  json::Put(o, "autoSkipHonor", c.autoSkipHonor);
  json::Put(o, "autoReturnEnabled", c.autoReturnEnabled);
  json::Put(o, "autoQueueEnabled", c.autoQueueEnabled);
  json::Put(o, "autoQueueDelay", c.autoQueueDelay);
  json::Put(o, "autoAcceptEnabled", c.autoAcceptEnabled);
  json::Put(o, "autoAcceptDelay", c.autoAcceptDelay);
  json::Put(o, "schema", c.schema);
  json::Put(o, "shortcut", c.shortcut);
  json::Put(o, "pinned", c.pinned);
  json::Put(o, "holdEnabled", c.holdEnabled);
  json::Put(o, "holdKey", c.holdKey);
  json::Put(o, "main", rectJson(c.main));
  json::Put(o, "overlay", rectJson(c.overlay));
  json::Put(o, "sidebarEnabled", c.sidebarEnabled);
  json::Put(o, "previewEnabled", c.previewEnabled);
  json::Put(o, "sidebarWidth", c.sidebarWidth);
  json::Put(o, "guidesEnabled", c.guidesEnabled);
  return json::Dump(o, 2);
}

Result<Config> Decode(std::string_view bytes) {
  // The file is our own; bytes that are not UTF-8 mean it was damaged or replaced, and
  // reading it leniently could keep a half-understood record.
  if (!ValidUtf8(bytes)) return NewError("not valid UTF-8");
  Result<json::Value> parsed = json::Parse(bytes, {.maxDepth = kMaxDepth});
  if (!parsed.ok()) return parsed.error();
  const json::Value& doc = *parsed;
  if (!doc.is_object()) return NewError("not a JSON object");

  Config c = Default();
  int64_t queueDelay = c.autoQueueDelay;
  int64_t acceptDelay = c.autoAcceptDelay;
  int64_t schema = c.schema;
  // Integers that are repaired rather than rejected are read at full width, so a huge delay
  // is repaired like any other wrong one.
  int64_t sidebarWidth = c.sidebarWidth;
  Status s;
  // The first error stays in `s` and stops later reads, so the check after the last read reports
  // it.
  auto read = [&](std::string_view key, auto& out) {
    if (s.ok()) s = json::Read(doc, key, out);
  };
  read("autoAnalysisBrief", c.autoAnalysisBrief);
  read("analysisAudience", c.analysisAudience);
  read("analysisIncludeSelf", c.analysisIncludeSelf);
  read("autoSkipHonor", c.autoSkipHonor);
  read("autoReturnEnabled", c.autoReturnEnabled);
  read("autoQueueEnabled", c.autoQueueEnabled);
  read("autoQueueDelay", queueDelay);
  read("autoAcceptEnabled", c.autoAcceptEnabled);
  read("autoAcceptDelay", acceptDelay);
  read("schema", schema);
  read("shortcut", c.shortcut);
  read("pinned", c.pinned);
  read("holdEnabled", c.holdEnabled);
  read("holdKey", c.holdKey);
  if (s.ok()) s = readRect(doc, "main", c.main);
  if (s.ok()) s = readRect(doc, "overlay", c.overlay);
  read("sidebarEnabled", c.sidebarEnabled);
  read("previewEnabled", c.previewEnabled);
  read("sidebarWidth", sidebarWidth);
  read("guidesEnabled", c.guidesEnabled);
  if (!s.ok()) return s.error();
  if (schema != 1) return NewError(fmt::format("schema {} is not 1", schema));

  // Unlike the values repaired below, a bad shortcut refuses the whole file.
  Result<std::string> shortcut = NormalizeShortcut(c.shortcut);
  if (!shortcut.ok()) return NewError("the shortcut is not Ctrl+Shift+<A-Z>");

  // Repairs, in this order.
  if (acceptDelay == 0 || acceptDelay == 1 || acceptDelay == 3 || acceptDelay == 5) {
    c.autoAcceptDelay = static_cast<int>(acceptDelay);
  } else {
    c.autoAcceptDelay = 1;
    c.autoAcceptEnabled = false;
  }
  if (c.analysisAudience != "team" && c.analysisAudience != "self") {
    c.analysisAudience = "team";
    c.autoAnalysisBrief = false;
  }
  // One delay stands behind two switches, so a value such as 7 becomes 10 and turns off both
  // return and queue.
  if (queueDelay == 5 || queueDelay == 10 || queueDelay == 15 || queueDelay == 20) {
    c.autoQueueDelay = static_cast<int>(queueDelay);
  } else {
    c.autoQueueDelay = 10;
    c.autoReturnEnabled = false;
    c.autoQueueEnabled = false;
  }
  c.shortcut = std::move(*shortcut);
  // A width outside the range is just limited and disables nothing. The clamp runs at 64 bits, so
  // the result fits an int before the cast.
  c.sidebarWidth =
      static_cast<int>(std::clamp<int64_t>(sidebarWidth, kMinSidebarWidth, kMaxSidebarWidth));
  if (!ValidHoldKey(c.holdKey)) {
    c.holdKey = "Backquote";
    c.holdEnabled = false;
  }
  return c;
}

// For example " ctrl+shift+k " is trimmed, raised to "CTRL+SHIFT+K" and returned as
// "Ctrl+Shift+K". The pattern admits one ASCII letter at the end, so taking the last byte takes
// the whole letter.
Result<std::string> NormalizeShortcut(std::string_view key) {
  std::string upper;
  for (char32_t r : DecodeUtf8(TrimSpace(key))) AppendUtf8(upper, u_toupper(r));
  if (!RE2::FullMatch(upper, shortcutPattern())) return apperrors::New(apperrors::kInvalidShortcut);
  return "Ctrl+Shift+" + upper.substr(upper.size() - 1);
}

bool ValidHoldKey(std::string_view key) {
  return key == "Backquote" || key == "F8" || key == "F9" || key == "F10";
}

// Fits a rectangle into one screen area. With an area of 1920x1080 at 0,0 and small minimum sizes,
// a window of 800x600 at 1800,900 keeps its size and moves to 1120,480, as 1920-800 and 1080-600
// are the furthest positions that keep it inside.
Rect Clamp(const Rect& r, const std::vector<Rect>& areas, int minWidth, int minHeight) {
  // Sums of screen coordinates are formed at 64 bits so no rectangle from a file overflows.
  using I = int64_t;
  if (areas.empty()) {
    // Without a known area the position is fixed and the size limited to 1600x1000, unless the
    // minimum is larger.
    return Rect{80, 80, static_cast<int>(std::max<I>(minWidth, std::min<I>(r.width, 1600))),
                static_cast<int>(std::max<I>(minHeight, std::min<I>(r.height, 1000)))};
  }
  const Rect* area = &areas.front();
  for (const Rect& a : areas) {
    if (I(r.x) >= a.x && I(r.x) < I(a.x) + a.width && I(r.y) >= a.y && I(r.y) < I(a.y) + a.height) {
      area = &a;
      break;
    }
  }
  // The area's own size wins over the minimum, so on a small screen the window may be narrower
  // than minWidth.
  const I width = std::min<I>(area->width, std::max<I>(minWidth, std::min<I>(r.width, 3000)));
  const I height = std::min<I>(area->height, std::max<I>(minHeight, std::min<I>(r.height, 2000)));
  const I x = std::max<I>(area->x, std::min<I>(r.x, I(area->x) + area->width - width));
  const I y = std::max<I>(area->y, std::min<I>(r.y, I(area->y) + area->height - height));
  return Rect{static_cast<int>(x), static_cast<int>(y), static_cast<int>(width),
              static_cast<int>(height)};
}

Store::Store(PassKey, fs::path path, StoreOptions options)
    : path_(std::move(path)), options_(std::move(options)), config_(Default()) {}

Opened Store::Open(fs::path path, StoreOptions options) {
  auto store = std::make_unique<Store>(PassKey{}, std::move(path), std::move(options));
  Result<std::string> bytes = ReadRegularFileLimited(store->path_, kMaxFileBytes);
  // A missing file is the normal first start: defaults, no error and nothing to keep aside.
  if (!bytes.ok() && IsNotExist(bytes.error())) return {std::move(store), {}};
  Result<Config> decoded = bytes.ok() ? Decode(*bytes) : Result<Config>(bytes.error());
  if (!decoded.ok()) {
    std::string reason = decoded.error().Text();
    if (Is(decoded.error(), ErrFileTooLarge())) reason = "larger than 1 MiB";
    if (Is(decoded.error(), ErrNotRegularFile())) reason = "not a regular file";
    Logf("settings: {} ignored, the defaults are used: {}", store->path_.string(), reason);
    store->keepRejected_ = true;
    return {std::move(store), apperrors::New(apperrors::kSettingsReadFailed)};
  }
  store->config_ = std::move(*decoded);
  // Holds the bytes as read, not as they would be encoded. If Decode repaired a value, the next
  // save sees a difference and writes the repair back.
  store->onDisk_ = std::move(*bytes);
  return {std::move(store), {}};
}

Config Store::Snapshot() const {
  std::lock_guard lock(mu_);
  return config_;
}

void Store::SetBounds(bool main, const Rect& r) {
  // A rectangle such as 99x600 is dropped and the former bounds stay.
  if (r.width < 100 || r.height < 100) return;
  std::lock_guard lock(mu_);
  (main ? config_.main : config_.overlay) = r;
}

void Store::SetPinned(bool pinned) {
  std::lock_guard lock(mu_);
  config_.pinned = pinned;
}

void Store::SetShortcut(std::string key) {
  std::lock_guard lock(mu_);
  // Stored as given, so the caller passes a valid one: Decode refuses a whole file over a bad
  // shortcut.
  config_.shortcut = std::move(key);
}

void Store::SetHold(bool enabled, std::string key) {
  std::lock_guard lock(mu_);
  config_.holdEnabled = enabled;
  config_.holdKey = std::move(key);
}

void Store::SetGuides(bool enabled) {
  std::lock_guard lock(mu_);
  config_.guidesEnabled = enabled;
}

void Store::SetSkipHonor(bool enabled) {
  std::lock_guard lock(mu_);
  config_.autoSkipHonor = enabled;
}

void Store::SetAutoAccept(bool enabled, int delay) {
  std::lock_guard lock(mu_);
  config_.autoAcceptEnabled = enabled;
  // Stored as given; a value other than 0, 1, 3 or 5 would be reset by Decode at the next start,
  // with auto-accept off.
  config_.autoAcceptDelay = delay;
}

void Store::SetPostGame(bool ret, bool queue, int delay) {
  std::lock_guard lock(mu_);
  config_.autoReturnEnabled = ret;
  config_.autoQueueEnabled = queue;
  config_.autoQueueDelay = delay;
}

void Store::SetAnalysisBrief(bool enabled, std::string audience, bool self) {
  std::lock_guard lock(mu_);
  config_.autoAnalysisBrief = enabled;
  config_.analysisAudience = std::move(audience);
  config_.analysisIncludeSelf = self;
}

void Store::SetCompanion(bool sidebar, bool preview, int width) {
  std::lock_guard lock(mu_);
  config_.sidebarEnabled = sidebar;
  config_.previewEnabled = preview;
  config_.sidebarWidth = std::clamp(width, kMinSidebarWidth, kMaxSidebarWidth);
}

Status Store::Save() {
  std::lock_guard lock(mu_);
  return saveLocked();
}

// `edit` runs under mu_ and must not call back into the store, or it would deadlock. When the save
// fails the old config returns, whereas a setter followed by a failed Save keeps its change in
// memory.
Status Store::Update(const std::function<void(Config&)>& edit) {
  std::lock_guard lock(mu_);
  Config old = config_;
  edit(config_);
  Status s = saveLocked();
  if (!s.ok()) config_ = std::move(old);
  return s;
}

Error Store::keepRejectedLocked(const fs::path& dir, const RenameFunc& rename) {
  // The usual name when it is free, else the first free numbered name: a rename replaces its
  // target, and a file kept aside on an earlier run must survive the next rejected one.
  Error first;
  for (int n = 0; n <= kRejectedAlternatives; ++n) {
    const fs::path kept = dir / (n == 0 ? std::string(kRejectedName) : RejectedName(n));
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link also counts as a taken name.
    if (fs::symlink_status(kept, ec).type() != fs::file_type::not_found) continue;
    // Looking up a free name can itself set ec, so "no such file" is the expected case here.
    if (ec && ec != std::errc::no_such_file_or_directory) {
      if (!first) first = MakeError<OsError>("stat", kept.string(), ec.value());
      break;
    }
    Status s = rename(path_, kept);
    if (s.ok()) {
      Logf("settings: the ignored file was kept as {}", kept.string());
      return {};
    }
    if (IsNotExist(s.error())) return {};  // gone meanwhile: nothing left to keep
    if (!first) first = s.error();
  }
  if (!first) first = MakeError<OsError>("rename", path_.string(), EEXIST);  // every name is taken
  return first;
}

Status Store::saveLocked() {
  std::string bytes = Encode(config_);
  if (onDisk_ && *onDisk_ == bytes) return {};
  auto failed = [&](const Error& err) -> Status {
    Logf("settings: cannot save {}: {}", path_.string(), err.Text());
    return apperrors::New(apperrors::kSettingsWriteFailed);
  };
  // A bare file name has an empty parent, which means the current directory.
  const fs::path dir = path_.parent_path().empty() ? fs::path(".") : path_.parent_path();
  if (Status s = MakeDirs(dir, 0700); !s.ok()) return failed(s.error());
  const RenameFunc rename = options_.rename ? options_.rename : RenameFunc(RenameFile);
  // The file was rejected at start; it goes aside before anything replaces it. When it cannot
  // be kept the save still goes ahead: refusing would lose every later change of the run.
  Error notKept;
  if (keepRejected_) {
    notKept = keepRejectedLocked(dir, rename);
    if (!notKept) keepRejected_ = false;
  }
  AtomicWriteOptions write;
  write.mode = 0600;
  write.tempPattern = "settings-*.tmp";
  write.sync = true;
  write.rename = rename;
  // onDisk_ is still the old content on this path, so the next save tries again.
  if (Status s = WriteFileAtomic(path_, bytes, write); !s.ok()) return failed(s.error());
  if (keepRejected_) {
    Logf(
        "settings: the ignored file {} could not be kept beside it ({}); it is replaced by the "
        "current settings",
        path_.string(), notKept.Text());
    // The path now holds the current settings; with the flag still set, the next save would move
    // them aside as rejected.
    keepRejected_ = false;
  }
  onDisk_ = std::move(bytes);
  return {};
}

}  // namespace mq::settings
