/*
 * Serves the page's calls by forwarding them to the engine, guide service, overlay controller or
 * settings store, and turns failures into presented errors on the way out. Player and history
 * reads mostly go through `traced`, which opens a response span and stamps its id on the result;
 * the page later sends that id back through `AcknowledgeResponse`. Preference changes are
 * validated, saved, then applied to the running component, and answer with a fresh `Info`. Hold
 * and shortcut changes instead go through configurators that must first be installed. The
 * diagnostics export gathers the same `Info` and `Performance` figures into one new JSON file.
 */
#include "app/service/app_service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <random>

#include "apperrors/apperrors.h"
#include "apperrors/failures.h"
#include "base/files.h"
#include "base/task_group.h"
#include "core/time_format.h"
#include "engine/engine.h"
#include "guides/service.h"
#include "heap/heap.h"
#include "processstats/counters.h"

namespace mq::app {

namespace ae = apperrors;

// Text for the reader of the memory figure: it covers only the native heap, without the web view,
// and says nothing about total memory, frame rate or network delay.
const char* const kPerformanceScope =
    "内存数值只统计本程序原生部分自身的堆内存，不含网页视图，既不代表程序的总内存，"
    "也不代表游戏帧率或网络延迟。";

// Describes how the report's figures are measured, including details set elsewhere, such as the
// two-frame confirmation and the 256 latest samples per category. A change to the measuring has to
// be matched in this text, or the exported report misdescribes its own numbers.
const char* const kReportScope =
    "英雄选择的首个数据指后端快照的发布时刻；"
    "响应类别以本地临时编号把后端与页面渲染后两帧的确认关联起来，确认时间包含桥接的回传；"
    "“source”包含排队与解析，不能与各子阶段相加；"
    "未观察的跨度包含已取消与被淘汰的跨度；"
    "快照计数是本进程发出的数量；"
    "“ui”类别是可见窗口中本地页面调度到两帧之后的时间，评分与攻略从数据变化时起算；"
    "“compute”是解析与汇总；"
    "P50 与 P95 取每个类别最近 256 个样本，包含失败；"
    "英雄选择评分统计首次与最近一次退出；"
    "回调数值只是所设按键非注入事件的回调自身耗时；"
    "资源是游戏内助手及其可读子进程按整机归一化的 CPU、私有字节与工作集，工作集可能重复计入共享页面，"
    "采样可能漏掉短暂的进程；"
    "不包含游戏帧率与网络往返时间。";

namespace {

// Three minutes in milliseconds, the upper limit for a time reported by the page. The limit itself
// is still accepted.
constexpr double kMaxPageMs = 180000;
// The closed list of names `RecordUIResponse` accepts. A new page category must be added here too,
// otherwise its samples are dropped without an error.
constexpr std::string_view kUICategories[] = {
    "room-render",         "guide-render",        "rating-render",
    "sidebar-render",      "history-feedback",    "history-cache-ready",
    "history-first-ready", "player-history-ready"};

// The presentation step on one way out.
Error presented(Error err) {
  // An error should pass here once, at the outermost return, because presenting also counts it.
  // `traced` presents its own errors, so its callers return its result unwrapped, while the other
  // forwarding methods wrap theirs.
  ae::Present(err);
  return err;
}

// A good result passes through untouched; an error takes the overload above and comes back as a
// failed result of the same type.
template <class T>
Result<T> presented(Result<T> r) {
  if (r.ok()) return r;
  return presented(r.error());
}

// Adapts engine and guide calls that answer with a value and an error side by side. The error
// wins: when it is set, the value beside it is dropped, even if it was filled in.
template <class T>
Result<T> fromPair(std::pair<T, Error> p) {
  if (p.second) return std::move(p.second);
  return std::move(p.first);
}

// Built without being presented, so each caller wraps it in `presented`.
Error notConnected() { return ae::New(ae::kClientNotRunning); }

// A finite page time within the accepted range, in nanoseconds.
std::optional<Duration> pageTime(double ms) {
  // The finite check is needed by itself: NaN compares false with both bounds and would otherwise
  // reach the integer cast, where the conversion is undefined. Infinities are refused as well.
  if (!std::isfinite(ms) || ms < 0 || ms > kMaxPageMs) return std::nullopt;
  // For example, 16.5 ms becomes 16,500,000 ns. Fractions below a nanosecond are cut off, and the
  // largest accepted input, 180000 ms, gives 180,000,000,000 ns, well inside 64 bits.
  return Duration(static_cast<int64_t>(ms * 1'000'000));
}

// The folder exists as a real folder (never a link planted under its name) and is the
// owner's alone.
Status prepareFolder(const std::filesystem::path& dir) {
  // The mode matters only for folders created now; one that already exists keeps its own bits,
  // which is why they are checked again below.
  if (Status s = MakeDirs(dir, 0700); !s.ok()) return s;
  struct stat st {};
  // `lstat` reports on the name itself, whereas `stat` would follow a symbolic link and describe
  // its target. A link to a folder therefore fails the directory test below with ENOTDIR.
  if (::lstat(dir.c_str(), &st) != 0) return MakeError<OsError>("lstat", dir.string(), errno);
  if (!S_ISDIR(st.st_mode)) return MakeError<OsError>("mkdir", dir.string(), ENOTDIR);
  // Tests the group and other bits only. An existing folder with mode 0755 gives 0755 & 077 = 055
  // and is tightened to 0700; one already at 0700 gives 0 and needs no `chmod`.
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
    return MakeError<OsError>("chmod", dir.string(), errno);
  }
  return {};
}

// Writes `text` into a new file "marrowquill-<random>.json" of `dir`, created exclusively; a
// file that could not be written in full is deleted.
Result<std::filesystem::path> writeNewFile(const std::filesystem::path& dir,
                                           std::string_view text) {
  if (Status s = prepareFolder(dir); !s.ok()) return s.error();
  std::random_device seed;
  // Two draws fill the upper and lower halves of the 64-bit seed. The random name only makes
  // collisions rare; it is the exclusive open below that keeps an existing file from being
  // overwritten.
  std::mt19937_64 gen((static_cast<uint64_t>(seed()) << 32) ^ seed());
  for (int attempt = 0; attempt < 16; ++attempt) {
    // The remainder leaves a number of one to ten digits, without zero padding, so names differ in
    // length.
    const std::filesystem::path path =
        dir / ("marrowquill-" + std::to_string(gen() % 10'000'000'000ULL) + ".json");
    // O_EXCL makes the open fail with EEXIST when the name is taken, and mode 0600 gives access to
    // the owner only from the moment the file exists.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      // A taken name is the one failure worth another try, with the next random number. Others,
      // such as a missing permission or a full disk, would most likely repeat, so they are
      // returned at once.
      if (errno == EEXIST) continue;
      return MakeError<OsError>("open", path.string(), errno);
    }
    int failed = 0;
    // `write` may take only part of the text, so the loop goes on from `done` until everything is
    // handed over. Empty text skips the loop and leaves an empty file, which counts as success.
    for (size_t done = 0; done < text.size() && failed == 0;) {
      const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      // A signal arrived before anything was written; the same range is tried again.
      if (n < 0 && errno == EINTR) continue;
      // A return of 0 sets no error code, so EIO stands in for it. Treating it as progress would
      // repeat the same write forever.
      if (n <= 0) {
        failed = n < 0 ? errno : EIO;
        break;
      }
      done += static_cast<size_t>(n);
    }
    // Some file systems report a delayed write error only at `close`, so its result counts as
    // well. An earlier write error is kept, since it is the first cause.
    if (::close(fd) != 0 && failed == 0) failed = errno == 0 ? EIO : errno;
    // The code was saved in `failed` beforehand because `unlink` may change `errno`. The
    // descriptor is already closed here on every path.
    if (failed != 0) {
      ::unlink(path.c_str());
      return MakeError<OsError>("write", path.string(), failed);
    }
    return path;
  }
  // Reached only when all 16 names were taken.
  return MakeError<OsError>("open", dir.string(), EEXIST);
}

}  // namespace

// Flattens the settings and build values into one object, so their keys share a single namespace
// and a new key must not repeat one already used here.
json::Out ToJson(const AppInfo& i) {
  const settings::Config& c = i.settings;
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
  json::Put(o, "version", i.build.version);
  json::Put(o, "commit", i.build.commit);
  json::Put(o, "buildTime", i.build.buildTime);
  json::Put(o, "updateManifestURL", i.build.updateManifestURL);
  json::Put(o, "shortcut", c.shortcut);
  json::Put(o, "holdEnabled", c.holdEnabled);
  json::Put(o, "holdKey", c.holdKey);
  json::Put(o, "sidebarEnabled", c.sidebarEnabled);
  json::Put(o, "previewEnabled", c.previewEnabled);
  json::Put(o, "sidebarWidth", c.sidebarWidth);
  json::Put(o, "guidesEnabled", c.guidesEnabled);
  json::Put(o, "settingsWarning", i.settingsWarning);
  json::Put(o, "heapBytes", i.heapBytes);
  json::Put(o, "taskCount", i.taskCount);
  o["requests"] = diagnostics::ToJson(i.requests);
  json::Put(o, "performanceScope", std::string(kPerformanceScope));
  return o;
}

json::Out ToJson(const PerformanceReport& r) {
  json::Out o = json::Out::object();
  o["snapshotPublications"] = engine::ToJson(r.snapshotPublications);
  o["responses"] = diagnostics::ToJson(r.responses);
  o["champSelectRatings"] = diagnostics::ToJson(r.champSelectRatings);
  o["champSelectFirstData"] = diagnostics::ToJson(r.champSelectFirstData);
  o["keyboardCallback"] = processstats::ToJson(r.keyboardCallback);
  o["inGameResources"] = diagnostics::ToJson(r.inGameResources);
  json::Put(o, "scope", std::string(kReportScope));
  return o;
}

// `options` is moved into `o_` first, so the later initialisers must read `o_`, not the emptied
// parameter. That relies on `o_` being declared before the other members, since members are
// initialised in declaration order. The collectors are held by reference and must outlive the
// service.
AppService::AppService(AppServiceOptions options)
    : o_(std::move(options)),
      clock_(o_.clock ? o_.clock : RealClock()),
      responses_(o_.responses ? *o_.responses : diagnostics::Responses()),
      metrics_(o_.metrics ? *o_.metrics : diagnostics::Default()),
      keyboard_(o_.keyboard ? *o_.keyboard : processstats::KeyboardCallback) {}

bool AppService::InstallConfigurators(ShortcutConfigurator shortcut, HoldConfigurator hold) {
  bool expected = false;
  // Only one caller can turn the flag from false to true, so two threads never write the
  // configurators together. A losing caller returns false at once, possibly before the winner has
  // finished installing.
  if (!installing_.compare_exchange_strong(expected, true)) return false;
  shortcut_ = std::move(shortcut);
  hold_ = std::move(hold);
  // The release store comes last and pairs with the acquire loads in `ConfigureHold` and
  // `ConfigureShortcut`: a thread that sees true also sees both configurators complete. Setting
  // the flag earlier would let them be read while being assigned.
  ready_.store(true, std::memory_order_release);
  return true;
}

// The response span of a traced read: opened before the read, its stage "source" and the
// result's id stamped after a good one, dropped (counted unobserved) on an error or when the
// call ended meanwhile, since then nobody will acknowledge it.
template <class T, class Read>
Result<T> AppService::traced(const Context& ctx, Read&& read) {
  // From here each path must either discard the span or mark it published, so an early return
  // added later has to do one of the two.
  const uint64_t id = responses_.Begin("history");
  // The read must use this derived context rather than `ctx`, because it carries the response id
  // down to the work done for the read.
  const Context spanCtx = diagnostics::WithResponse(ctx, id);
  // The same clock, the context's own, is read before and after, so the difference is a true
  // elapsed time. It is monotonic, so changes to the system time don't disturb it.
  const MonoTime start = ctx.clock()->Monotonic();
  Result<T> r = read(spanCtx);
  Error err = r.error();
  if (!err && ctx.Done()) err = ctx.Err();
  if (err) {
    responses_.Discard(id);
    return presented(std::move(err));
  }
  responses_.Stage(id, "source", ctx.clock()->Monotonic() - start);
  T value = std::move(r).value();
  // `T` needs an assignable `responseId` member. This is the id the page hands back to
  // `AcknowledgeResponse`.
  value.responseId = id;
  // Both marks are set before the value is returned, so the page cannot acknowledge the id before
  // the span is ready and published.
  responses_.Ready(id);
  responses_.Published(id);
  return value;
}

// ---- Session and players ----

core::Snapshot AppService::Snapshot() { return o_.engine ? o_.engine->Snapshot() : core::Snapshot{}; }

Result<core::Snapshot> AppService::RefreshReview(const Context& ctx, int64_t gameId) {
  if (!o_.engine) return presented(notConnected());
  // Three steps, read from the inside out: the engine's pair becomes a result, an error in it is
  // presented, and a good snapshot passes unchanged. The other methods built on pairs follow the
  // same shape.
  return presented(fromPair(o_.engine->RefreshReview(ctx, gameId)));
}

Result<core::Snapshot> AppService::SetScoutQueue(int queue) {
  if (!o_.engine) return presented(notConnected());
  return presented(fromPair(o_.engine->SetScoutQueue(queue)));
}

Result<core::Snapshot> AppService::RefreshRoster(const Context& ctx) {
  if (!o_.engine) return presented(notConnected());
  return presented(fromPair(o_.engine->RefreshRoster(ctx)));
}

Result<core::Participant> AppService::CurrentPlayer(const Context& ctx, uint64_t connectionId) {
  if (!o_.engine) return presented(notConnected());
  // The lambda captures by reference, which holds because `traced` runs it before returning. It
  // uses `c`, the span's context; passing `ctx` instead would detach the engine's work from the
  // span. The other traced reads do the same.
  return traced<core::Participant>(
      ctx, [&](const Context& c) { return o_.engine->CurrentPlayer(c, connectionId); });
}

Result<core::Participant> AppService::Lookup(const Context& ctx, const std::string& riotId) {
  if (!o_.engine) return presented(notConnected());
  return traced<core::Participant>(ctx,
                                   [&](const Context& c) { return o_.engine->Lookup(c, riotId); });
}

Result<core::Participant> AppService::RefreshLookup(const Context& ctx, const std::string& riotId) {
  if (!o_.engine) return presented(notConnected());
  return traced<core::Participant>(
      ctx, [&](const Context& c) { return o_.engine->RefreshLookup(c, riotId); });
}

Result<core::Participant> AppService::LookupPlayer(const Context& ctx, const std::string& key) {
  if (!o_.engine) return presented(notConnected());
  return traced<core::Participant>(
      ctx, [&](const Context& c) { return o_.engine->LookupPlayer(c, key); });
}

Result<core::Participant> AppService::RefreshPlayer(const Context& ctx, const std::string& key) {
  if (!o_.engine) return presented(notConnected());
  return traced<core::Participant>(
      ctx, [&](const Context& c) { return o_.engine->RefreshPlayer(c, key); });
}

void AppService::PrioritizePlayer(const std::string& key) {
  // Only a hint for the engine: without one there is nothing to reorder and no error to report.
  if (o_.engine) o_.engine->PrioritizePlayer(key);
}

Status AppService::WaitForQueryIdle(const Context& ctx) {
  if (!o_.engine) return Status(presented(notConnected()));
  Status s = o_.engine->WaitForQueryIdle(ctx);
  if (!s.ok()) return Status(presented(s.error()));
  return {};
}

// ---- Browsing ----

Result<core::Participant> AppService::RefreshHistory(const Context& ctx, const std::string& key,
                                                     uint64_t connectionId) {
  if (!o_.engine) return presented(notConnected());
  return traced<core::Participant>(
      ctx, [&](const Context& c) { return o_.engine->RefreshHistory(c, key, connectionId); });
}

Result<core::Participant> AppService::RetryHistory(const Context& ctx, const std::string& key,
                                                   uint64_t connectionId) {
  if (!o_.engine) return presented(notConnected());
  return traced<core::Participant>(ctx, [&](const Context& c) {
    // The pair is converted inside the read, so that `traced` sees a failure as an error and
    // discards the span.
    return fromPair(o_.engine->RetryHistory(c, key, connectionId));
  });
}

Result<core::Participant> AppService::RefreshData(const Context& ctx, const std::string& key,
                                                  uint64_t connectionId) {
  if (!o_.engine) return presented(notConnected());
  return traced<core::Participant>(
      ctx, [&](const Context& c) { return o_.engine->RefreshData(c, key, connectionId); });
}

Result<core::Participant> AppService::LoadProfile(const Context& ctx, const std::string& key,
                                                  uint64_t connectionId) {
  if (!o_.engine) return presented(notConnected());
  // Not traced, so no response id is stamped here; `EnsureProfile` and `LoadRanks` behave the same
  // way.
  return presented(fromPair(o_.engine->LoadProfile(ctx, key, connectionId)));
}

Result<core::Participant> AppService::EnsureProfile(const Context& ctx, const std::string& key,
                                                    uint64_t connectionId) {
  if (!o_.engine) return presented(notConnected());
  return presented(fromPair(o_.engine->EnsureProfile(ctx, key, connectionId)));
}

Result<core::Participant> AppService::LoadRanks(const Context& ctx, const std::string& key,
                                                uint64_t connectionId) {
  if (!o_.engine) return presented(notConnected());
  return presented(fromPair(o_.engine->LoadRanks(ctx, key, connectionId)));
}

Result<core::HistoryPage> AppService::HistoryPage(const Context& ctx, const std::string& key,
                                                  uint64_t connectionId, int offset) {
  if (!o_.engine) return presented(notConnected());
  return traced<core::HistoryPage>(ctx, [&](const Context& c) {
    return o_.engine->HistoryPage(c, key, connectionId, offset);
  });
}

Result<core::HistoryPage> AppService::HistoryPageForQueue(const Context& ctx,
                                                          const std::string& key,
                                                          uint64_t connectionId,
                                                          const core::HistoryPageRequest& request) {
  if (!o_.engine) return presented(notConnected());
  return traced<core::HistoryPage>(ctx, [&](const Context& c) {
    return o_.engine->HistoryPageForQueue(c, key, connectionId, request);
  });
}

Result<core::HistoryQueueVerification> AppService::VerifyHistoryQueue(const Context& ctx) {
  if (!o_.engine) return presented(notConnected());
  return presented(o_.engine->VerifyHistoryQueue(ctx));
}

Result<core::MatchDetail> AppService::MatchDetail(const Context& ctx, const std::string& key,
                                                  uint64_t connectionId, int64_t gameId) {
  if (!o_.engine) return presented(notConnected());
  return presented(o_.engine->MatchDetail(ctx, key, connectionId, gameId));
}

Result<core::MatchTimeline> AppService::MatchTimeline(const Context& ctx, const std::string& key,
                                                      uint64_t connectionId, int64_t gameId) {
  if (!o_.engine) return presented(notConnected());
  return presented(o_.engine->MatchTimeline(ctx, key, connectionId, gameId));
}

// ---- Guides ----

namespace {
guides::State idleGuide() {
  guides::State s;
  s.status = "idle";
  return s;
}
}  // namespace

guides::State AppService::GuideStatus() { return o_.guides ? o_.guides->Snapshot() : idleGuide(); }

Result<guides::State> AppService::GuideCandidates(const std::string& scope, int champion,
                                                  const std::vector<int64_t>& ids) {
  // A missing guide service is answered with a successful "idle" state, unlike a missing engine,
  // which is an error.
  if (!o_.guides) return idleGuide();
  return presented(fromPair(o_.guides->Candidates(scope, champion, ids)));
}

Result<guides::State> AppService::SelectGuide(const std::string& position, int opponent,
                                              bool retry) {
  if (!o_.guides) return idleGuide();
  return presented(fromPair(o_.guides->Select(position, opponent, retry)));
}

// ---- Overlay ----

bool AppService::ToggleOverlay() { return o_.overlay ? o_.overlay->Toggle().visible : false; }

OverlayState AppService::OverlayStatus() {
  return o_.overlay ? o_.overlay->Snapshot() : OverlayState{};
}

void AppService::AuxiliaryReady() {
  if (o_.overlay) o_.overlay->FrontendReady();
}

void AppService::OverlayDrawn(uint64_t revision) {
  if (o_.overlay) o_.overlay->Drawn(revision);
}

OverlayState AppService::SetSidebarCollapsed(bool collapsed) {
  return o_.overlay ? o_.overlay->Collapse(collapsed) : OverlayState{};
}

OverlayState AppService::HideOverlay() { return o_.overlay ? o_.overlay->Hide() : OverlayState{}; }

// The pin stays applied when the save fails: the overlay and the store keep it, and the next
// good save writes it.
Result<OverlayState> AppService::SetOverlayPinned(bool pinned) {
  OverlayState state = o_.overlay ? o_.overlay->SetPinned(pinned) : OverlayState{};
  // The store is changed even without an overlay, so the choice is still saved; the returned state
  // is then the default one and does not show the pin.
  o_.settings->SetPinned(pinned);
  if (Status s = o_.settings->Save(); !s.ok()) return presented(s.error());
  return state;
}

// ---- Automation ----

readycheck::State AppService::AutoAcceptStatus() {
  return o_.engine ? o_.engine->AutoAcceptStatus() : readycheck::State{};
}

Result<readycheck::State> AppService::SkipAutoAccept() {
  if (!o_.engine) return presented(notConnected());
  return presented(fromPair(o_.engine->SkipAutoAccept()));
}

postgame::State AppService::PostGameStatus() {
  return o_.engine ? o_.engine->PostGameStatus() : postgame::State{};
}

Result<postgame::State> AppService::CancelPostGame() {
  if (!o_.engine) return presented(notConnected());
  return presented(fromPair(o_.engine->CancelPostGame()));
}

std::string AppService::PreviewAnalysisBrief() {
  return o_.engine ? o_.engine->PreviewAnalysisBrief() : std::string();
}

// ---- Preferences ----

AppInfo AppService::Info() {
  AppInfo i;
  i.settings = o_.settings->Snapshot();
  i.build = o_.build;
  i.settingsWarning = o_.settingsWarning;
  i.heapBytes = heap::BytesInUse();
  // The calling task is alive too.
  i.taskCount = static_cast<int>(std::min<size_t>(LiveTaskCount() + 1, INT32_MAX));
  i.requests = metrics_.Snapshot();
  return i;
}

// The second half of most preference changes. A failed save returns before `apply`, so the running
// component never gets settings that were not stored. `apply` runs before this returns, which lets
// callers capture their arguments by reference.
Result<AppInfo> AppService::afterSave(Status saved, const std::function<void()>& apply) {
  if (!saved.ok()) return presented(saved.error());
  apply();
  return Info();
}

Result<AppInfo> AppService::ConfigureGuides(bool enabled) {
  Status saved = o_.settings->Update([&](settings::Config& c) { c.guidesEnabled = enabled; });
  return afterSave(std::move(saved), [&] {
    if (o_.guides) o_.guides->SetEnabled(enabled);
  });
}

Result<AppInfo> AppService::ConfigureCompanion(bool sidebar, bool preview, int width) {
  // Both limits are allowed widths. The check comes before the store is touched, so a refused
  // width changes nothing.
  if (width < settings::kMinSidebarWidth || width > settings::kMaxSidebarWidth) {
    return presented(ae::New(ae::kInvalidSidebarWidth));
  }
  Status saved = o_.settings->Update([&](settings::Config& c) {
    c.sidebarEnabled = sidebar;
    c.previewEnabled = preview;
    c.sidebarWidth = width;
  });
  return afterSave(std::move(saved), [&] {
    if (!o_.overlay) return;
    // The three fields change in one update, so the overlay is not given a new width with old
    // switches.
    o_.overlay->Update([&](OverlayState& s) {
      s.sidebarEnabled = sidebar;
      s.previewEnabled = preview;
      s.sidebarWidth = width;
    });
  });
}

Result<AppInfo> AppService::ConfigureHold(bool enabled, const std::string& key) {
  // The key is checked before readiness, so a bad key is reported as such even while the
  // application is still starting.
  if (!settings::ValidHoldKey(key)) return presented(ae::New(ae::kInvalidHoldKey));
  // The order of the two tests matters: `hold_` may be read only once `ready_` has been seen as
  // true, and the short circuit ensures that.
  if (!ready_.load(std::memory_order_acquire) || !hold_) {
    return presented(ae::New(ae::kAppNotReady));
  }
  // Does not go through `afterSave`, because the configurator does the saving itself; `Info`
  // afterwards reads whatever it left in the store.
  if (Error e = hold_(enabled, key)) return presented(std::move(e));
  return Info();
}

Result<AppInfo> AppService::ConfigureShortcut(const std::string& key) {
  Result<std::string> normal = settings::NormalizeShortcut(key);
  if (!normal.ok()) return presented(normal.error());
  if (!ready_.load(std::memory_order_acquire) || !shortcut_) {
    return presented(ae::New(ae::kAppNotReady));
  }
  // Passes on the normalised spelling, not the page's own, so equal shortcuts written differently
  // reach the configurator in one form.
  if (Error e = shortcut_(*normal)) return presented(std::move(e));
  return Info();
}

Result<AppInfo> AppService::ConfigureAutoAccept(bool enabled, int delaySeconds) {
  // A fixed choice rather than a range: 3 passes, but 2 and 4 are refused. The delay is checked
  // even when `enabled` is false, since it is stored either way.
  if (delaySeconds != 0 && delaySeconds != 1 && delaySeconds != 3 && delaySeconds != 5) {
    return presented(ae::New(ae::kInvalidAcceptDelay));
  }
  Status saved = o_.settings->Update([&](settings::Config& c) {
    c.autoAcceptEnabled = enabled;
    c.autoAcceptDelay = delaySeconds;
  });
  return afterSave(std::move(saved), [&] {
    // The engine's answer is deliberately not passed on: once the save has succeeded, the call
    // reports success. Without an engine the setting is only stored.
    if (o_.engine) (void)o_.engine->ConfigureAutoAccept(enabled, delaySeconds);
  });
}

Result<AppInfo> AppService::ConfigurePostGame(bool ret, bool queue, int delaySeconds,
                                              bool skipHonor) {
  // The delay must be one of these four values, even when `queue` is false, because it is saved
  // with the switches.
  if (delaySeconds != 5 && delaySeconds != 10 && delaySeconds != 15 && delaySeconds != 20) {
    return presented(ae::New(ae::kInvalidQueueDelay));
  }
  // Both groups of keys in one change, so a failed save takes both back.
  Status saved = o_.settings->Update([&](settings::Config& c) {
    c.autoReturnEnabled = ret;
    c.autoQueueEnabled = queue;
    c.autoQueueDelay = delaySeconds;
    c.autoSkipHonor = skipHonor;
  });
  return afterSave(std::move(saved), [&] {
    if (o_.engine) (void)o_.engine->ConfigurePostGame(ret, queue, delaySeconds, skipHonor);
  });
}

Result<AppInfo> AppService::ConfigureAnalysisBrief(bool enabled, const std::string& audience,
                                                   bool includeSelf) {
  // The match is exact and case-sensitive, so "Team" is refused and never reaches the store.
  if (audience != "team" && audience != "self") return presented(ae::New(ae::kInvalidResponse));
  Status saved = o_.settings->Update([&](settings::Config& c) {
    c.autoAnalysisBrief = enabled;
    c.analysisAudience = audience;
    c.analysisIncludeSelf = includeSelf;
  });
  return afterSave(std::move(saved), [&] {
    if (o_.engine) (void)o_.engine->ConfigureAnalysisBrief(enabled, audience, includeSelf);
  });
}

// ---- Performance and diagnostics ----

PerformanceReport AppService::Performance() {
  PerformanceReport r;
  // Without an engine these three parts keep their default values, and the report still has all
  // its keys.
  if (o_.engine) {
    r.snapshotPublications = o_.engine->PublicationMetrics();
    r.champSelectRatings = o_.engine->TeamReadinessMetrics();
    r.champSelectFirstData = o_.engine->ReadinessMetrics();
  }
  r.responses = responses_.Counts();
  r.keyboardCallback = keyboard_.Snapshot();
  if (o_.resources) {
    r.inGameResources = o_.resources->Snapshot();
  } else {
    // Set outright, so that a report without a resource sampler shows zeros here whatever the
    // structure's defaults are.
    r.inGameResources.intervalMs = 0;
    r.inGameResources.logicalProcessors = 0;
  }
  return r;
}

Result<std::string> AppService::ExportDiagnostics() {
  const WallTime now = clock_->Now();
  json::Out report = json::Out::object();
  // Taken before the file is written, so a failure of this very export can show up only in a later
  // one.
  report["errors"] = ae::ToJson(ae::Failures().Snapshot());
  json::Put(report, "created", core::FormatTime(now));
  report["info"] = ToJson(Info());
  if (o_.overlay) report["companion"] = ToJson(o_.overlay->Diagnostics());
  report["performance"] = ToJson(Performance());
  const std::string text = json::Dump(report, 2);

  std::error_code ec;
  // The page is given a full path, so the folder is made absolute first. This overload reports
  // failure through `ec` instead of throwing; the path is then used as configured.
  std::filesystem::path dir = std::filesystem::absolute(o_.configDir / "diagnostics", ec);
  if (ec) dir = o_.configDir / "diagnostics";
  // The underlying error names paths of the user's machine; the page gets only the code.
  Result<std::filesystem::path> written = writeNewFile(dir, text);
  if (!written.ok()) return presented(ae::New(ae::kDiagnosticWriteFailed));
  return written->string();
}

void AppService::RecordUIResponse(const std::string& category, double elapsedMs) {
  // Checking the name first keeps the set of "/ui/" metrics fixed: arbitrary text from the page
  // cannot add entries to the collector.
  if (std::find(std::begin(kUICategories), std::end(kUICategories), category) ==
      std::end(kUICategories)) {
    return;
  }
  const std::optional<Duration> elapsed = pageTime(elapsedMs);
  if (!elapsed) return;
  // "room-render" is recorded as "/ui/room-render", in the same collector whose snapshot `Info`
  // returns as `requests`.
  metrics_.Record("/ui/" + category, *elapsed, 200, false);
}

void AppService::AcknowledgeResponse(uint64_t id, double uiMs) {
  const std::optional<Duration> render = pageTime(uiMs);
  // An unusable time leaves the span unacknowledged instead of recording a false figure.
  if (!render) return;
  responses_.Acknowledge(id, *render);
}

}  // namespace mq::app
