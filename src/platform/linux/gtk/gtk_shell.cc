// X11's headers define Status as a macro; they come first and the macro goes.
#include <gdk/gdkx.h>
#undef Status

#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

#include "base/log.h"
#include "platform/linux/gtk/developer_variables.h"
#include "platform/linux/gtk/gtk_internal.h"
#include "platform/linux/gtk/gtk_shell.h"
#include "platform/linux/gtk/page_transport.h"
#include "platform/linux/gtk/shell.h"
#include "platform/linux/gtk/stall_probe.h"
#include "platform/linux/gtk/view_window.h"

extern "C" GResource* mq_page_get_resource(void);

namespace mq::platform::gtk {

// ---- Shell ----

Shell::~Shell() {
  if (recoverSource_ != 0) g_source_remove(recoverSource_);
  if (dispatcher_) dispatcher_->Close();
  windows_.clear();
  if (context_ != nullptr) g_object_unref(context_);
}

Status Shell::Init() {
  PrepareWebProcessEnvironment();
  if (!gtk_init_check(nullptr, nullptr)) return NewError("无法连接到图形界面");
  RegisterPageResources();
  developerTools_ = options_.shell.developerTools || developerVariable();
  dispatcher_ = std::make_unique<QueueDispatcher>([this] {
    // One source at a time however many threads post. At the default priority, not the idle
    // one: a loop kept busy by redraws and web-process messages (two pages taking a game's
    // start) would otherwise hold back the hold and companion passes and the page events
    // for seconds.
    if (!wakePending_.exchange(true)) {
      g_idle_add_full(G_PRIORITY_DEFAULT, onWake, this, nullptr);
    }
  });

  WebKitWebsiteDataManager* data =
      options_.dataDirectory.empty()
          ? webkit_website_data_manager_new_ephemeral()
          : webkit_website_data_manager_new("base-data-directory", options_.dataDirectory.c_str(),
                                            "base-cache-directory",
                                            (options_.dataDirectory + "/cache").c_str(), nullptr);
  // The memory monitor reads the system's memory figures every few seconds by default; the
  // pages' memory is small and bounded, and a poll a minute is enough to hear of pressure.
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_poll_interval(pressure, 60);
  context_ = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                             "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  g_object_unref(data);
  // One local document per window: the smallest memory and resource caches.
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_set_spell_checking_enabled(context_, FALSE);
  webkit_web_context_register_uri_scheme(context_, kScheme, onScheme, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  return {};
}

gboolean Shell::onWake(gpointer self) {
  auto* s = static_cast<Shell*>(self);
  s->wakePending_ = false;
  s->dispatcher_->RunPending();
  return G_SOURCE_REMOVE;
}

std::shared_ptr<WebWindow> Shell::CreateWindow(const WebWindowOptions& options) {
  auto w = std::make_shared<ViewWindow>(this, options);
  w->Build(first_);
  if (first_ == nullptr) first_ = w->View();
  windows_.push_back(w);
  return w;
}

void Shell::Emit(const std::string& name, std::string_view dataJSON,
                 const std::string& replaceKey) {
  dispatcher_->Post([this, item = eventItem(name, dataJSON, replaceKey)] {
    for (auto& w : windows_) w->Queue(item);  // every window shares the one text
  });
}

std::vector<settings::Rect> Shell::WorkAreas() {
  std::vector<settings::Rect> areas;
  GdkDisplay* display = gdk_display_get_default();
  int n = gdk_display_get_n_monitors(display);
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  auto add = [&](GdkMonitor* m) {
    GdkRectangle r;
    gdk_monitor_get_workarea(m, &r);
    areas.push_back({r.x, r.y, r.width, r.height});
  };
  if (primary != nullptr) add(primary);
  for (int i = 0; i < n; i++) {
    GdkMonitor* m = gdk_display_get_monitor(display, i);
    if (m != primary) add(m);
  }
  return areas;
}

bool Shell::OpenExternal(const std::string& url) {
  if (!ExternalAllowed(url, options_.shell.externalHosts)) return false;
  if (options_.openBrowser) {
    options_.openBrowser(url);
    return true;
  }
  // The browser gets the user's environment, not the one set up for the web view's processes.
  GAppLaunchContext* launch = g_app_launch_context_new();
  for (const char* name : WebProcessVariablesSet()) g_app_launch_context_unsetenv(launch, name);
  GError* error = nullptr;
  const bool opened = g_app_info_launch_default_for_uri(url.c_str(), launch, &error);
  g_object_unref(launch);
  if (!opened) {
    LogLine("无法打开默认浏览器");
    g_clear_error(&error);
    return false;
  }
  return true;
}

void Shell::Run() {
  if (const char* path = stallLogFile()) StartStallProbe(path);
  gtk_main();
  StopStallProbe();
  // Nothing may wait for a UI thread that no longer serves.
  dispatcher_->Close();
}

namespace {
// The variables PrepareWebProcessEnvironment set itself (never the user's own).
std::mutex webProcessVariablesMu;
std::vector<const char*> webProcessVariables;
}  // namespace

void PrepareWebProcessEnvironment() {
  // The web and network processes take these from the program's environment when they are
  // started; a value the user set is kept. Software drawing without compositing keeps the GL
  // buffers and the shared-buffer renderer out of both sides. The page's scripts are small UI
  // code: the baseline compiler serves them, and the optimising compilers would only hold
  // memory. The script engine keeps its usual heap, grown by less than its default factor of
  // two after each collection: since the pages take snapshots in parts, its small-heap mode
  // saved little memory and cost the web process a third more processor time (collections,
  // pages given back and faulted in again), while the default growth let the heap climb 15 %
  // over a run. Two allocator arenas, as in the program itself.
  static constexpr std::pair<const char*, const char*> kVariables[] = {
      {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
      {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
      {"JSC_useDFGJIT", "0"},
      {"JSC_useFTLJIT", "0"},
      {"JSC_smallHeapGrowthFactor", "1.4"},
      {"MALLOC_ARENA_MAX", "2"},
      {"MALLOC_TRIM_THRESHOLD_", "131072"},
  };
  std::lock_guard lock(webProcessVariablesMu);
  for (const auto& [name, value] : kVariables) {
    if (g_getenv(name) != nullptr) continue;  // the user's own, or already set
    g_setenv(name, value, TRUE);
    webProcessVariables.push_back(name);
  }
}

std::vector<const char*> WebProcessVariablesSet() {
  std::lock_guard lock(webProcessVariablesMu);
  return webProcessVariables;
}

void RegisterPageResources() {
  static bool done = [] {
    g_resources_register(mq_page_get_resource());
    return true;
  }();
  (void)done;
}

Result<std::unique_ptr<WebShell>> NewGtkShell(GtkShellOptions options) {
  auto shell = std::make_unique<Shell>(std::move(options));
  if (Status st = shell->Init(); !st.ok()) return st.error();
  return std::unique_ptr<WebShell>(std::move(shell));
}

}  // namespace mq::platform::gtk
