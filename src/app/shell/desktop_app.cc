#include "app/shell/desktop_app.h"

#include <fmt/format.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "app/desktop/configurators.h"
#include "app/desktop/startup.h"
#include "app/desktop/tray_menu.h"
#include "app/desktop/watchers.h"
#include "app/overlay_controller.h"
#include "app/service/app_service.h"
#include "app/window_options.h"
#include "apperrors/apperrors.h"
#include "base/channels.h"
#include "base/context.h"
#include "base/json_write.h"
#include "base/log.h"
#include "base/task_group.h"
#include "diagnostics/resources.h"
#include "diagnostics/response_latency.h"
#include "engine/automation.h"
#include "engine/engine.h"
#include "guides/opgg.h"
#include "guides/service.h"
#include "hold/hold.h"
#include "lcu/discovery.h"
#include "platform/client_window.h"
#include "platform/linux/gtk/gtk_shell.h"
#include "platform/linux/gtk/native_overlay.h"
#include "platform/linux/gtk/tray.h"
#include "platform/linux/proc_processes.h"
#include "platform/linux/x_desktop.h"
#include "platform/linux/x_hotkeys.h"
#include "platform/linux/x_keyboard.h"
#include "platform/linux/x_window_monitor.h"
#include "settings/settings.h"
#include "source/tencent_lcu.h"
#include "updatecheck/updatecheck.h"

#ifndef MQ_ICON_PATH
#define MQ_ICON_PATH ""
#endif

namespace mq::app {
namespace {

namespace fs = std::filesystem;
namespace ae = apperrors;
using namespace std::chrono_literals;

constexpr Duration kSmokeLifetime = 35s;
constexpr int kMainMinWidth = 880, kMainMinHeight = 620;
constexpr int kOverlayMinWidth = 400, kOverlayMinHeight = 360;

std::optional<std::string> getEnv(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

// A one-shot timer on the UI thread's loop at the default priority: ahead of redraws and of
// the idle sources that carry the dispatcher's work, so a busy page cannot hold it back.
void RunOnUIAfter(Duration delay, std::function<void()> fn) {
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(delay).count();
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(std::max<int64_t>(ms, 0)),
      +[](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)),
      +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Developer variable MARROWQUILL_DEV_STARTUP_TIMES=1: the end of each start-up phase on the
// standard error as "startup <phase> <ms> ms", counted from the moment the process was
// created (so the loading of the libraries before main counts too), to see where a slow
// start spends its time.
class StartupTimes {
 public:
  StartupTimes() {
    std::optional<std::string> v = getEnv("MARROWQUILL_DEV_STARTUP_TIMES");
    on_ = v && *v == "1";
    if (on_) bootAtStart_ = processStartMs();
  }
  void Mark(const char* phase) {
    if (!on_ || bootAtStart_ < 0) return;
    std::fprintf(stderr, "startup %s %lld ms\n", phase, bootMs() - bootAtStart_);
  }

 private:
  static long long bootMs() {
    timespec t{};
    clock_gettime(CLOCK_BOOTTIME, &t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
  }
  // The process's creation in ms since boot, from /proc/self/stat; -1 when unreadable.
  static long long processStartMs() {
    std::optional<std::string> stat = readFile("/proc/self/stat");
    if (!stat) return -1;
    const size_t end = stat->rfind(')');  // the command name may hold spaces and parentheses
    if (end == std::string::npos) return -1;
    std::istringstream fields(stat->substr(end + 1));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i) {
      if (i == 22) return std::atoll(field.c_str()) * 1000 / sysconf(_SC_CLK_TCK);
    }
    return -1;
  }
  bool on_ = false;
  long long bootAtStart_ = -1;
};

class DesktopApplication {
 public:
  DesktopApplication() : held_([this] { holdWake_.Notify(); }) {}
  ~DesktopApplication() { teardown(); }

  int Run();

 private:
  Status connectServices();
  engine::Discoverer discoverer();
  void createMainWindowAndTray();
  void connectOverlay();
  std::shared_ptr<platform::OverlayWindow> createCompanionWindow();
  void restoreGeometry(platform::WebWindow& w, const settings::Rect& bounds, int minW, int minH);
  void recordGeometry(bool isMain);
  void started();
  void markReady();
  void showMain();
  void onActivate();
  void shutdown();
  void teardown();

  void observeSnapshot(const core::Snapshot& s);
  void followMainSight();
  void emit(const std::string& name, std::string_view json, const std::string& replaceKey = {}) {
    if (shell_) shell_->Emit(name, json, replaceKey);
    logEvent(name, json);
  }
  void logEvent(std::string_view name, std::string_view text) {
    if (!eventLog_) return;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
    std::lock_guard lk(eventLogMu_);
    *eventLog_ << ms << ' ' << name << ' ' << text << '\n' << std::flush;
  }
  void checkUpdates(const Context& ctx);
  void watchCompanion(const Context& ctx);
  platform::WindowId overlayHandle() { return overlayWeb_ ? overlayWeb_->NativeHandle() : 0; }
  bool gameForeground() { return desktop_ && hold::GameForeground(*desktop_, processes_); }
  bool onUI(const std::function<void()>& fn) { return shell_->Dispatcher().RunSync(fn); }

  CancelableContext root_ = WithCancel(Context::Background());
  bool offlineSmoke_ = false;
  fs::path configDir_;
  std::unique_ptr<settings::Store> store_;
  std::string settingsWarning_;

  std::unique_ptr<platform::WebShell> shell_;
  GtkApplication* gapp_ = nullptr;
  std::unique_ptr<platform::x11::XDesktop> desktop_;
  platform::linux_procfs::ProcProcessTable processes_;

  Signal holdWake_;
  Signal companionWake_;
  hold::State held_;
  std::unique_ptr<TaskGroup> tasks_;
  std::unique_ptr<diagnostics::Resources> resources_;
  std::unique_ptr<guides::Service> guides_;
  std::unique_ptr<engine::Engine> engine_;
  std::thread engineLoop_;
  std::unique_ptr<updatecheck::Checker> updates_;
  std::unique_ptr<OverlayController> controller_;
  std::unique_ptr<AppService> backend_;

  std::string snapshotText_;  // the engine's delivery task only (observeSnapshot)
  std::shared_ptr<platform::WebWindow> main_;
  // The main window's handle, once main_ is set (read off the UI thread), and whether its page
  // was last told it can be seen (none before the first time).
  std::atomic<platform::WindowId> mainHandle_{0};
  std::mutex mainSightMu_;
  std::optional<bool> mainInSight_;                  // guarded by mainSightMu_
  std::shared_ptr<platform::WebWindow> overlayWeb_;  // UI thread
  std::unique_ptr<platform::gtk::Tray> tray_;

  // UI thread only.
  bool windowReady_ = false;
  bool showPending_ = false;
  bool geometryReady_ = false;
  std::optional<settings::Rect> hiddenAt_;

  std::unique_ptr<hold::Monitor> monitor_;                        // written by started()
  std::unique_ptr<platform::x11::XWindowMonitor> clientMonitor_;  // written by started()
  std::unique_ptr<platform::x11::XHotkeys> hotkeys_;

  // Developer variable MARROWQUILL_DEV_EVENT_LOG: every event emitted to the windows, one line
  // each, in emission order (tests check the order the page receives), after the monotonic
  // time in milliseconds; and the overlay's placements ("overlay-placed").
  std::unique_ptr<std::ofstream> eventLog_;
  std::mutex eventLogMu_;
  std::unique_ptr<HoldSetup> holdConfig_;          // written by started()
  std::unique_ptr<ShortcutSetup> shortcutConfig_;  // written by started()
  StartupTimes startup_;
};

int DesktopApplication::Run() {
  // While this thread is still the only one: the web view's processes inherit it.
  platform::gtk::PrepareWebProcessEnvironment();
  // The web view is linked into the program, so its runtime is always there; the prompt stays
  // behind the same check the other platforms make.
  if (!CheckWebViewRuntime([] { return true; }, nullptr)) return 0;

  const char* root = g_get_user_config_dir();
  offlineSmoke_ = OfflineSmoke(getEnv);
  Result<fs::path> dir = DesktopConfigDir(root != nullptr ? root : "", offlineSmoke_, getEnv);
  if (!dir.ok()) {
    LogLine(dir.error().Text());
    return 1;
  }
  configDir_ = *dir;

  startup_.Mark("main");
  if (!gtk_init_check(nullptr, nullptr)) {
    LogLine("无法连接到图形界面");
    return 1;
  }
  startup_.Mark("display");

  // One instance per user (per process in the smoke-test mode, so tests never meet a running
  // program): a second launch hands over to the first and ends.
  const std::string appId = SingleInstanceId(offlineSmoke_, static_cast<long>(::getpid()));
  gapp_ = gtk_application_new(appId.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(gapp_), nullptr, &error)) {
    LogLine(std::string("无法确认单实例运行：") + (error != nullptr ? error->message : ""));
    g_clear_error(&error);
  } else if (g_application_get_is_remote(G_APPLICATION(gapp_))) {
    // The running instance shows its main window once it is ready; this one is done. Run
    // asks the running instance to activate, waits until the request has left and lets go
    // of the bus, so nothing is left registered when the application object goes.
    g_application_run(G_APPLICATION(gapp_), 0, nullptr);
    return 0;
  }
  startup_.Mark("single-instance");
  g_signal_connect(gapp_, "activate", G_CALLBACK(+[](GApplication*, gpointer self) {
                     static_cast<DesktopApplication*>(self)->onActivate();
                   }),
                   this);

  std::error_code ec;
  fs::create_directories(configDir_, ec);
  settings::Opened opened = settings::Store::Open(configDir_ / "settings.json");
  store_ = std::move(opened.store);
  if (opened.error) settingsWarning_ = ae::UserMessage(opened.error, ae::kSettingsReadFailed);
  startup_.Mark("settings");

  platform::gtk::GtkShellOptions shellOptions;
  shellOptions.shell.calls = [this](const Context& ctx, const std::string& method,
                                    const std::string& args) -> platform::CallReply {
    if (!backend_) return {false, ae::Marshal(ae::New(ae::kAppNotReady))};
    return backend_->Call(ctx, method, args);
  };
  shellOptions.shell.externalHosts = {"op.gg", "www.op.gg"};
  if (!updatecheck::BuiltInSite().releaseHost.empty()) {
    shellOptions.shell.externalHosts.push_back(updatecheck::BuiltInSite().releaseHost);
  }
  shellOptions.dataDirectory = (configDir_ / "webview").string();
  Result<std::unique_ptr<platform::WebShell>> shell = platform::gtk::NewGtkShell(shellOptions);
  if (!shell.ok()) {
    LogLine(shell.error().Text());
    return 1;
  }
  shell_ = std::move(*shell);
  startup_.Mark("web-context");
  if (std::string icon = MQ_ICON_PATH; !icon.empty()) {
    gtk_window_set_default_icon_from_file(icon.c_str(), nullptr);
  }
  if (Result<std::unique_ptr<platform::x11::XDesktop>> d = platform::x11::XDesktop::Open();
      d.ok()) {
    desktop_ = std::move(*d);
  }

  if (std::optional<std::string> log = getEnv("MARROWQUILL_DEV_EVENT_LOG"); log && !log->empty()) {
    eventLog_ = std::make_unique<std::ofstream>(*log, std::ios::app);
  }
  startup_.Mark("desktop");
  tasks_ = std::make_unique<TaskGroup>(root_.ctx);
  if (Status s = connectServices(); !s.ok()) {
    LogLine(s.error().Text());
    return 1;
  }
  startup_.Mark("services");
  updates_ = std::make_unique<updatecheck::Checker>(UpdateCheckerOptions(Build(), RealClock()));
  connectOverlay();

  AppServiceOptions serviceOptions;
  serviceOptions.engine = engine_.get();
  serviceOptions.guides = guides_.get();
  serviceOptions.resources = resources_.get();
  serviceOptions.overlay = controller_.get();
  serviceOptions.settings = store_.get();
  serviceOptions.configDir = configDir_;
  serviceOptions.settingsWarning = settingsWarning_;
  serviceOptions.build = ReportedBuild(Build());
  backend_ = std::make_unique<AppService>(std::move(serviceOptions));

  createMainWindowAndTray();
  startup_.Mark("main-window");

  engineLoop_ = std::thread([this] { engine_->Run(root_.ctx); });
  // The loop reports the start by running this first.
  shell_->Dispatcher().Post([this] { started(); });
  // A session ending (or a terminal's interrupt) quits like the tray's quit item, so the
  // settings and the history cache are written on the way out.
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(
        sig,
        +[](gpointer self) -> gboolean {
          static_cast<DesktopApplication*>(self)->shell_->Quit();
          return G_SOURCE_REMOVE;
        },
        this);
  }
  shell_->Run();
  shutdown();
  return 0;
}

engine::Discoverer DesktopApplication::discoverer() {
  if (offlineSmoke_) {
    return
        []() -> Result<std::shared_ptr<source::Source>> { return ae::New(ae::kClientNotRunning); };
  }
  lcu::DiscoveryOptions options;
  std::optional<source::RegionalOptions> regional;
  if (std::optional<std::string> rootFile = getEnv("MARROWQUILL_DEV_TRUST_ROOT");
      rootFile && !rootFile->empty()) {
    if (std::optional<std::string> pem = readFile(*rootFile)) {
      options.trustAnchorPem = *pem;
      if (std::optional<std::string> suffix = getEnv("MARROWQUILL_DEV_REGIONAL_SUFFIX");
          suffix && !suffix->empty()) {
        regional.emplace();
        regional->hostSuffix = *suffix;
        regional->trust = TrustAnchor::PemText(*pem);
        if (std::optional<std::string> to = getEnv("MARROWQUILL_DEV_REGIONAL_CONNECT")) {
          std::istringstream in(*to);
          ConnectTo c;
          if (in >> c.host >> c.port >> c.connectHost >> c.connectPort) {
            regional->connectTo.push_back(c);
          }
        }
      }
    } else {
      LogLine("无法读取开发用根证书：" + *rootFile);
    }
  }
  return [options, regional]() -> Result<std::shared_ptr<source::Source>> {
    if (regional) {
      Result<lcu::Client> client = lcu::Discover(options);
      if (!client.ok()) return client.error();
      return std::shared_ptr<source::Source>(
          std::make_shared<source::TencentLCU>(std::move(*client), *regional));
    }
    Result<std::unique_ptr<source::Source>> found = source::DiscoverTencent(options);
    if (!found.ok()) return found.error();
    return std::shared_ptr<source::Source>(std::move(*found));
  };
}

Status DesktopApplication::connectServices() {
  resources_ = diagnostics::NewResources();
  tasks_->Go([r = resources_.get()](const Context& ctx) { r->Run(ctx); });

  Result<std::unique_ptr<guides::OPgg>> opgg = guides::OPgg::Create();
  if (opgg.ok()) {
    guides::ServiceOptions g;
    g.parent = root_.ctx;
    g.provider =
        std::make_shared<guides::OPggProvider>(std::shared_ptr<guides::OPgg>(std::move(*opgg)));
    g.dir = configDir_ / "guide-cache";
    guides_ = std::make_unique<guides::Service>(std::move(g));
    guides_->SetEnabled(store_->Snapshot().guidesEnabled);
    tasks_->Go([this](const Context& ctx) {
      ForwardGuides(ctx, guides_->Changes(), diagnostics::Responses(),
                    [this](const std::string& n, const std::string& j) { emit(n, j); });
    });
  } else {
    LogLine("攻略服务不可用：" + opgg.error().Text());
  }

  engine::EngineOptions engineOptions;
  engineOptions.controllers.brief = std::make_shared<engine::TeamBrief>(RealClock());
  Result<engine::Engine::Built> built = engine::Engine::NewWithHistoryCache(
      discoverer(), [this](const core::Snapshot& s) { observeSnapshot(s); },
      configDir_ / "history-cache.json", std::move(engineOptions));
  if (!built.ok()) return built.error();
  engine_ = std::move(built->engine);
  if (built->warning) LogLine("本地战绩缓存不可用或已重建，将按需重新获取战绩");

  const settings::Config c = store_->Snapshot();
  (void)engine_->ConfigurePostGame(c.autoReturnEnabled, c.autoQueueEnabled, c.autoQueueDelay,
                                   c.autoSkipHonor);
  (void)engine_->ConfigureAutoAccept(c.autoAcceptEnabled, c.autoAcceptDelay);
  (void)engine_->ConfigureAnalysisBrief(c.autoAnalysisBrief, c.analysisAudience,
                                        c.analysisIncludeSelf);
  auto emitter = [this](const std::string& n, const std::string& j) { emit(n, j); };
  tasks_->Go([this, emitter](const Context& ctx) {
    ForwardAutomation(ctx, engine_->PostGameChanges(), engine_->AutoAcceptChanges(), emitter);
  });
  tasks_->Go([this, emitter](const Context& ctx) {
    ForwardPlayers(ctx, engine_->PlayerUpdates(), emitter);
  });
  return {};
}

void DesktopApplication::observeSnapshot(const core::Snapshot& s) {
  SnapshotObserver o;
  o.setResourcesActive = [this](bool on) { resources_->SetActive(on); };
  if (guides_) o.observeGuides = [this](const core::Snapshot& x) { guides_->Observe(x); };
  o.allowHold = [this](bool on) { held_.Allow(on); };
  // A window that is behind gets only the newest snapshot of a connection and phase: they are
  // full state, and the page would drop the older ones unseen.
  std::string replaceKey = std::to_string(s.connectionId) + ":" + (s.connected ? s.phase : "");
  o.emit = [this, &replaceKey](const std::string& n, const std::string& j) {
    if (!root_.ctx.Done()) emit(n, j, n == kEventSnapshot ? replaceKey : std::string());
  };
  o.wake = [this] { companionWake_.Notify(); };
  o.text = &snapshotText_;
  followMainSight();
  ObserveSnapshot(o, s);
}

void DesktopApplication::followMainSight() {
  // While the game covers the main window its page would render every publication of the
  // game's fill-in unseen: it takes the newest once it can be seen, or at the next phase.
  const platform::WindowId handle = mainHandle_.load(std::memory_order_acquire);
  if (handle == 0 || !desktop_) return;
  std::lock_guard lock(mainSightMu_);  // the publisher and the companion pass both ask
  const bool inSight = !CoveredByGame(*desktop_, processes_, handle);
  if (mainInSight_ == inSight) return;
  mainInSight_ = inSight;
  main_->SetInSight(inSight);
}

void DesktopApplication::createMainWindowAndTray() {
  platform::WebWindowOptions options = MainWindowOptions(offlineSmoke_);
  options.onClose = [this] {
    // The window manager places a window anew when it is mapped again; showing it later puts
    // it back where the user left it.
    if (!main_->IsMinimised() && !main_->IsMaximised()) hiddenAt_ = main_->Bounds();
    main_->Hide();
  };
  options.onGeometryChanged = [this] { recordGeometry(true); };
  main_ = shell_->CreateWindow(options);
  mainHandle_.store(main_->NativeHandle(), std::memory_order_release);
  startup_.Mark("main-window-created");

  platform::gtk::TrayOptions tray;
  tray.id = "marrowquill";
  tray.iconPath = MQ_ICON_PATH;
  tray.tooltip = kTrayTooltip;
  TrayActions actions;
  actions.showMain = [this] { showMain(); };
  actions.updates = [this] { return updates_->Snapshot(); };
  actions.openExternal = [this](const std::string& url) { shell_->OpenExternal(url); };
  actions.toggleOverlay = [this] { (void)controller_->Toggle(); };
  actions.quit = [this] { shell_->Quit(); };
  for (TrayEntry& e : TrayMenu(std::move(actions))) {
    tray.items.push_back({std::move(e.label), e.visible, std::move(e.onClick)});
  }
  tray.activateItem = kTrayOpen;
  tray_ = platform::gtk::NewTray(std::move(tray));
}

void DesktopApplication::connectOverlay() {
  const settings::Config c = store_->Snapshot();
  OverlayControllerOptions o;
  o.state.pinned = c.pinned;
  o.state.shortcut = c.shortcut;
  o.state.mode = std::string(kModeHidden);
  o.state.holdEnabled = c.holdEnabled;
  o.state.holdKey = c.holdKey;
  o.state.sidebarEnabled = c.sidebarEnabled;
  o.state.previewEnabled = c.previewEnabled;
  o.state.sidebarWidth = c.sidebarWidth;
  o.readyRequired = true;
  o.managed = true;
  o.dispatch = [this](const std::function<void()>& fn) { onUI(fn); };
  o.emit = [this](const OverlayState& s) { emit(kEventOverlay, json::Dump(ToJson(s))); };
  o.wake = [this] { companionWake_.Notify(); };
  o.holdDesired = [this] { return held_.Desired() && gameForeground(); };
  o.gameForeground = [this] { return gameForeground(); };
  o.currentSnapshot = [this] { return engine_->Snapshot(); };
  o.focusClient = [this] {
    if (desktop_) platform::ClientWindows(*desktop_, processes_).Focus(overlayHandle());
  };
  o.clock = RealClock();
  o.create = [this] { return createCompanionWindow(); };
  o.drawnRequired = true;
  o.placed = [this](std::string_view mode, uint64_t face, uint64_t drawn, bool late) {
    logEvent("overlay-placed", fmt::format(R"({{"mode":"{}","face":{},"drawn":{},"late":{}}})",
                                           mode, face, drawn, late));
  };
  o.after = [](Duration delay, std::function<void()> fn) { RunOnUIAfter(delay, std::move(fn)); };
  controller_ = std::make_unique<OverlayController>(std::move(o));
}

std::shared_ptr<platform::OverlayWindow> DesktopApplication::createCompanionWindow() {
  const settings::Config c = store_->Snapshot();
  platform::WebWindowOptions options = CompanionWindowOptions(c.pinned);
  // Closing only hides: the window lives until the process ends.
  options.onClose = [this] { (void)controller_->Hide(); };
  options.onGeometryChanged = [this] { recordGeometry(false); };
  std::shared_ptr<platform::WebWindow> w = shell_->CreateWindow(options);
  overlayWeb_ = w;
  restoreGeometry(*w, c.overlay, kOverlayMinWidth, kOverlayMinHeight);
  platform::gtk::NativeOverlayOptions native;
  native.alwaysOnTop = c.pinned;
  native.restore = [this, weak = std::weak_ptr<platform::WebWindow>(w)] {
    if (auto win = weak.lock()) {
      restoreGeometry(*win, store_->Snapshot().overlay, kOverlayMinWidth, kOverlayMinHeight);
    }
  };
  return platform::gtk::NewNativeOverlay(w, std::move(native));
}

void DesktopApplication::restoreGeometry(platform::WebWindow& w, const settings::Rect& bounds,
                                         int minW, int minH) {
  w.SetBounds(settings::Clamp(bounds, shell_->WorkAreas(), minW, minH));
}

void DesktopApplication::recordGeometry(bool isMain) {
  if (root_.ctx.Done() || !geometryReady_) return;
  platform::WebWindow* w = isMain ? main_.get() : overlayWeb_.get();
  if (w == nullptr || w->IsMinimised() || w->IsMaximised()) return;
  // Only the overlay opened by hand keeps its place; the hold, preview and sidebar placements
  // are the program's, not the user's.
  if (!isMain && (controller_->Mode() != kModePersistent || !w->IsVisible())) return;
  store_->SetBounds(isMain, w->Bounds());
}

void DesktopApplication::started() {
  startup_.Mark("event-loop");
  const settings::Config c = store_->Snapshot();
  restoreGeometry(*main_, c.main, kMainMinWidth, kMainMinHeight);
  geometryReady_ = true;

  if (offlineSmoke_) {
    if (getEnv(kSmokeOverlayEnv).value_or("") == "1" && controller_->EnsureWindow()) {
      (void)controller_->Hide();
    }
    tasks_->Go([this](const Context& ctx) {
      if (SleepFor(ctx, kSmokeLifetime).ok()) shell_->Dispatcher().Post([this] { shell_->Quit(); });
    });
    markReady();
    return;
  }

  tasks_->Go([this](const Context& ctx) { checkUpdates(ctx); });

  clientMonitor_ = platform::x11::XWindowMonitor::Start();
  tasks_->Go([this](const Context& ctx) { watchCompanion(ctx); });

  platform::x11::KeyboardOptions keys;
  keys.admitInjected = getEnv("MARROWQUILL_DEV_HOLD_INJECTED").value_or("") == "1";
  Result<std::unique_ptr<hold::Monitor>> monitor = hold::Monitor::Start(
      held_, std::make_unique<platform::x11::XKeyboardSource>(keys),
      [this] { return gameForeground(); }, root_.ctx);
  Error holdError = monitor.ok() ? Error() : monitor.error();
  if (monitor.ok()) monitor_ = std::move(*monitor);
  (void)controller_->Update([&](OverlayState& s) {
    s.holdAvailable = monitor_ != nullptr;
    if (!monitor_) s.holdWarning = ae::UserMessage(holdError, ae::kHoldUnavailable);
  });
  held_.Configure(c.holdEnabled && monitor_ != nullptr, hold::Key(c.holdKey));
  tasks_->Go([this](const Context& ctx) {
    WatchHold(ctx, holdWake_, [this] {
      if (eventLog_) logEvent("hold-pass", held_.Desired() ? "desired" : "not-desired");
      (void)controller_->ReconcileHold();
    });
  });

  if (Result<std::unique_ptr<platform::x11::XHotkeys>> h = platform::x11::XHotkeys::Start();
      h.ok()) {
    hotkeys_ = std::move(*h);
  }
  auto publishOverlay = [this](const std::function<void(OverlayState&)>& edit) {
    (void)controller_->Update(edit);
  };
  holdConfig_ = std::make_unique<HoldSetup>(
      *store_, [this] { return monitor_ != nullptr; },
      [this](bool on, uint32_t key) { held_.Configure(on, key); },
      [publishOverlay](bool on, const std::string& key) {
        publishOverlay([&](OverlayState& s) {
          s.holdEnabled = on;
          s.holdKey = key;
        });
      });
  shortcutConfig_ = std::make_unique<ShortcutSetup>(
      hotkeys_.get(), *store_,
      [this] {
        // Delivered on the hotkey thread; the toggle belongs to the UI thread.
        shell_->Dispatcher().Post([this] { (void)controller_->Toggle(); });
      },
      [publishOverlay](const std::string& key) {
        publishOverlay([&](OverlayState& s) {
          s.shortcut = key;
          s.shortcutAvailable = true;
          s.warning.clear();
        });
      });
  backend_->InstallConfigurators(
      [this](const std::string& key) { return shortcutConfig_->Configure(key); },
      [this](bool enabled, const std::string& key) {
        return holdConfig_->Configure(enabled, key);
      });
  // The first registration waits for the UI thread (its overlay update) while it holds the
  // shortcut lock, so it runs on a task; the window counts as ready once it is done.
  tasks_->Go([this, shortcut = c.shortcut](const Context& ctx) {
    if (Error e = shortcutConfig_->Configure(shortcut)) {
      (void)controller_->Update(
          [&](OverlayState& s) { s.warning = ae::UserMessage(e, ae::kShortcutUnavailable); });
    }
    shell_->Dispatcher().Post([this] { markReady(); });
  });
}

void DesktopApplication::markReady() {
  windowReady_ = true;
  if (showPending_) {
    showPending_ = false;
    showMain();
  }
}

void DesktopApplication::onActivate() {
  // A second launch: show the main window, but only once the start has finished; the UI
  // thread never waits for it.
  if (windowReady_) {
    showMain();
  } else {
    showPending_ = true;
  }
}

void DesktopApplication::showMain() {
  if (!main_) return;
  if (!main_->IsVisible() && hiddenAt_) main_->SetBounds(*hiddenAt_);
  main_->Focus();
}

void DesktopApplication::checkUpdates(const Context& ctx) {
  updatecheck::State state = updates_->Check(ctx);
  if (state.status != updatecheck::kAvailable || ctx.Done()) return;
  onUI([&] {
    if (ctx.Done()) return;
    tray_->SetLabel(kTrayUpdate, UpdateItemLabel(state.latestVersion));
    tray_->SetVisible(kTrayUpdate, true);
  });
  if (ctx.Done()) return;
  onUI([&] { tray_->SetTooltip(UpdateTooltip(state.latestVersion)); });
}

void DesktopApplication::watchCompanion(const Context& ctx) {
  platform::WindowId hint = 0;
  CompanionDesktop d;
  if (desktop_) {
    d.read = [this](platform::WindowId h, platform::WindowId own) {
      return platform::ClientWindows(*desktop_, processes_).Read(h, own);
    };
  }
  d.watch = [this](platform::WindowId w) { clientMonitor_->Watch(w); };
  d.gameForeground = [this] { return gameForeground(); };
  d.ownWindow = [this] { return overlayHandle(); };
  WatchCompanion(
      ctx, clientMonitor_->Changes(), companionWake_, [this] { return engine_->Snapshot(); },
      [&](const core::Snapshot& s) {
        Duration wait = kIdleWait;
        onUI([&] { wait = ReconcileCompanion(ctx, *controller_, d, hint, s, RealClock()->Now()); });
        followMainSight();  // the user may have moved the game or the window meanwhile
        return wait;
      });
}

void DesktopApplication::shutdown() {
  root_.cancel();
  if (monitor_) monitor_->Stop();
  if (clientMonitor_) clientMonitor_->Stop();
  if (hotkeys_) hotkeys_->Stop();
  if (store_) {
    if (Status saved = store_->Save(); !saved.ok()) LogLine("无法保存窗口设置");
  }
}

void DesktopApplication::teardown() {
  root_.cancel();
  // Every task ends with the root context; the process leaves none behind.
  if (engineLoop_.joinable()) engineLoop_.join();
  if (tasks_) tasks_->Shutdown();
  if (guides_) guides_->Shutdown();
  monitor_.reset();
  clientMonitor_.reset();
  hotkeys_.reset();
  backend_.reset();
  tray_.reset();
  controller_.reset();
  overlayWeb_.reset();
  main_.reset();
  engine_.reset();
  guides_.reset();
  resources_.reset();
  shell_.reset();
  if (gapp_ != nullptr) g_object_unref(gapp_);
}

}  // namespace

int RunDesktop() {
  auto app = std::make_unique<DesktopApplication>();
  const int status = app->Run();
  app.reset();
  return status;
}

}  // namespace mq::app
