// AppService: the one object the page of every window (main window, client sidebar, in-game
// overlay) calls. Each method forwards to the engine, the guide service, the overlay controller
// or the settings store; the player and history reads are wrapped in a response-latency span;
// every error a presented method returns has already passed the presentation step (converted
// to a catalog error and counted under "desktop"), so what leaves is always the page's own
// error.
//
// The page reaches the methods through Call: one JSON dispatch table from the method name to
// its argument decoders, the call and the result's encoder. A call whose arguments do not
// decode, or whose method is unknown, fails through the presentation step without reaching
// any component.
//
// The hold and shortcut configurators are installed once, when the application has started;
// until then ConfigureHold and ConfigureShortcut fail with "AppNotReady".
//
// Thread-safety: every method is safe from any thread and from several calls at once. The
// service keeps no mutable state beyond the configurators (published once through an atomic
// flag) and holds no lock: the components lock for themselves, and the overlay methods run
// their work on the UI thread through the overlay controller's dispatch, so they wait for it.
// None of the methods may be called on the UI thread while it cannot run dispatched work.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/overlay_controller.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/json_write.h"
#include "base/result.h"
#include "core/match.h"
#include "core/session.h"
#include "diagnostics/readiness_metrics.h"
#include "diagnostics/request_metrics.h"
#include "diagnostics/resources.h"
#include "diagnostics/response_latency.h"
#include "engine/publisher.h"
#include "guides/model.h"
#include "platform/bridge.h"
#include "postgame/controller.h"
#include "processstats/callback.h"
#include "readycheck/controller.h"
#include "settings/settings.h"

namespace mq::engine {
class Engine;
}
namespace mq::guides {
class Service;
}

namespace mq::app {

// The build's own values, fixed when the program is built.
struct BuildInfo {
  std::string version = "0.2.0-dev";
  std::string commit;
  std::string buildTime;          // RFC 3339, UTC
  std::string updateManifestURL;  // what the update check reads; empty: no check is made
};

// The application information the preference panel shows: every setting it edits, the build,
// the settings warning and the native side's own figures.
struct AppInfo {
  settings::Config settings;  // one snapshot of the store
  BuildInfo build;
  std::string settingsWarning;
  uint64_t heapBytes = 0;
  int taskCount = 1;
  std::map<std::string, diagnostics::Metric> requests;
};

// Keys in the page's order; the window rectangles, `pinned` and the schema are not part of it.
json::Out ToJson(const AppInfo& info);

// The performance report of the diagnostics export.
struct PerformanceReport {
  engine::PublicationMetrics snapshotPublications;
  diagnostics::ResponseCounts responses;
  diagnostics::TeamReadinessMetric champSelectRatings;
  diagnostics::ReadinessMetric champSelectFirstData;
  processstats::CallbackMetric keyboardCallback;
  diagnostics::ResourceMetric inGameResources;
};

json::Out ToJson(const PerformanceReport& r);

// The fixed texts that say what the figures cover.
extern const char* const kPerformanceScope;  // AppInfo's "performanceScope"
extern const char* const kReportScope;       // the performance report's "scope"

// The hold-key configurator: saves the hold settings (with its own rollback) and applies them.
using HoldConfigurator = std::function<Error(bool enabled, const std::string& key)>;
// The global-shortcut configurator: registers the normalised key and saves it.
using ShortcutConfigurator = std::function<Error(const std::string& key)>;

struct AppServiceOptions {
  engine::Engine* engine = nullptr;             // absent only in tests of the preferences
  guides::Service* guides = nullptr;            // may be absent: guide calls answer "idle"
  diagnostics::Resources* resources = nullptr;  // may be absent: zero resource figures
  OverlayController* overlay = nullptr;         // may be absent: overlay calls change nothing
  settings::Store* settings = nullptr;          // required
  std::filesystem::path configDir;              // the diagnostics folder goes inside
  std::string settingsWarning;  // catalog message of the settings file's error, or empty
  BuildInfo build;
  std::shared_ptr<Clock> clock;  // the export's time; the process clock when empty
  // The process-wide collectors when null.
  diagnostics::ResponseRegistry* responses = nullptr;
  diagnostics::Collector* metrics = nullptr;
  processstats::Callback* keyboard = nullptr;
};

class AppService {
 public:
  explicit AppService(AppServiceOptions options);
  AppService(const AppService&) = delete;
  AppService& operator=(const AppService&) = delete;

  // Installs the configurators once, when the application has started (false, and nothing
  // changes, on a second call). The hold configurator may be absent: ConfigureHold then keeps
  // failing with "AppNotReady".
  bool InstallConfigurators(ShortcutConfigurator shortcut, HoldConfigurator hold);

  // The page's call: `argsJSON` is the JSON text of the argument list (the context is the
  // call's own, never sent by the page). The reply carries the result's JSON text (empty for
  // a method without a result) or the error's presentation {"code","message","retryAt"}.
  // Never throws, whatever the page sends.
  platform::CallReply Call(const Context& ctx, std::string_view method,
                           std::string_view argsJSON) noexcept;
  // Every method name Call knows.
  static std::vector<std::string> Methods();

  // Session and players.
  core::Snapshot Snapshot();
  Result<core::Snapshot> RefreshReview(const Context& ctx, int64_t gameId);
  Result<core::Snapshot> SetScoutQueue(int queue);
  Result<core::Snapshot> RefreshRoster(const Context& ctx);
  Result<core::Participant> CurrentPlayer(const Context& ctx, uint64_t connectionId);
  Result<core::Participant> Lookup(const Context& ctx, const std::string& riotId);
  Result<core::Participant> RefreshLookup(const Context& ctx, const std::string& riotId);
  Result<core::Participant> LookupPlayer(const Context& ctx, const std::string& key);
  Result<core::Participant> RefreshPlayer(const Context& ctx, const std::string& key);
  void PrioritizePlayer(const std::string& key);
  Status WaitForQueryIdle(const Context& ctx);

  // Browsing a shown player.
  Result<core::Participant> RefreshHistory(const Context& ctx, const std::string& key,
                                           uint64_t connectionId);
  Result<core::Participant> RetryHistory(const Context& ctx, const std::string& key,
                                         uint64_t connectionId);
  Result<core::Participant> RefreshData(const Context& ctx, const std::string& key,
                                        uint64_t connectionId);
  Result<core::Participant> LoadProfile(const Context& ctx, const std::string& key,
                                        uint64_t connectionId);
  Result<core::Participant> EnsureProfile(const Context& ctx, const std::string& key,
                                          uint64_t connectionId);
  Result<core::Participant> LoadRanks(const Context& ctx, const std::string& key,
                                      uint64_t connectionId);
  Result<core::HistoryPage> HistoryPage(const Context& ctx, const std::string& key,
                                        uint64_t connectionId, int offset);
  Result<core::HistoryPage> HistoryPageForQueue(const Context& ctx, const std::string& key,
                                                uint64_t connectionId,
                                                const core::HistoryPageRequest& request);
  Result<core::HistoryQueueVerification> VerifyHistoryQueue(const Context& ctx);
  Result<core::MatchDetail> MatchDetail(const Context& ctx, const std::string& key,
                                        uint64_t connectionId, int64_t gameId);
  Result<core::MatchTimeline> MatchTimeline(const Context& ctx, const std::string& key,
                                            uint64_t connectionId, int64_t gameId);

  // Guides.
  guides::State GuideStatus();
  Result<guides::State> GuideCandidates(const std::string& scope, int champion,
                                        const std::vector<int64_t>& ids);
  Result<guides::State> SelectGuide(const std::string& position, int opponent, bool retry);

  // Overlay.
  bool ToggleOverlay();
  OverlayState OverlayStatus();
  void AuxiliaryReady();
  void OverlayDrawn(uint64_t revision);
  OverlayState SetSidebarCollapsed(bool collapsed);
  OverlayState HideOverlay();
  Result<OverlayState> SetOverlayPinned(bool pinned);

  // Automation.
  readycheck::State AutoAcceptStatus();
  Result<readycheck::State> SkipAutoAccept();
  postgame::State PostGameStatus();
  Result<postgame::State> CancelPostGame();
  std::string PreviewAnalysisBrief();

  // Preferences: validate, change and save as one unit (the old values come back when the
  // save fails), then apply to the running component.
  AppInfo Info();
  Result<AppInfo> ConfigureGuides(bool enabled);
  Result<AppInfo> ConfigureCompanion(bool sidebar, bool preview, int width);
  Result<AppInfo> ConfigureHold(bool enabled, const std::string& key);
  Result<AppInfo> ConfigureShortcut(const std::string& key);
  Result<AppInfo> ConfigureAutoAccept(bool enabled, int delaySeconds);
  Result<AppInfo> ConfigurePostGame(bool ret, bool queue, int delaySeconds, bool skipHonor);
  Result<AppInfo> ConfigureAnalysisBrief(bool enabled, const std::string& audience,
                                         bool includeSelf);

  // The performance report and the diagnostics export (the new file's full path).
  PerformanceReport Performance();
  Result<std::string> ExportDiagnostics();

  // The page's timing reports; invalid ones are dropped.
  void RecordUIResponse(const std::string& category, double elapsedMs);
  void AcknowledgeResponse(uint64_t id, double uiMs);

 private:
  template <class T, class Read>
  Result<T> traced(const Context& ctx, Read&& read);
  Result<AppInfo> afterSave(Status saved, const std::function<void()>& apply);

  const AppServiceOptions o_;
  std::shared_ptr<Clock> clock_;
  diagnostics::ResponseRegistry& responses_;
  diagnostics::Collector& metrics_;
  processstats::Callback& keyboard_;

  // Written once by InstallConfigurators before `ready_` is set; read only after it is seen.
  std::atomic<bool> installing_{false};
  std::atomic<bool> ready_{false};
  ShortcutConfigurator shortcut_;
  HoldConfigurator hold_;
};

}  // namespace mq::app
