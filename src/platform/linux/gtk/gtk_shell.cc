// X11's headers define Status as a macro; they come first and the macro goes.
#include <gdk/gdkx.h>
#undef Status
#include <fcntl.h>
#include <libsoup/soup.h>
#include <time.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/log.h"
#include "platform/linux/gtk/gtk_internal.h"
#include "platform/linux/gtk/gtk_shell.h"
#include "platform/page_queue.h"

extern "C" GResource* mq_page_get_resource(void);

namespace mq::platform::gtk {
namespace {

constexpr const char* kHandlerName = "marrowquill";

// Runs before any page script: the one object the page's bridge module talks to. It is not
// writable, so a page script cannot swap the channel for another.
constexpr const char* kSeamScript = R"js((() => {
  const channel = window.webkit.messageHandlers.marrowquill;
  const seam = {
    receive: null,
    // Events and large results wait on the native side until the page fetches them.
    pull: '/__bridge/next',
    // The parts of a full-state event that the page does not hold yet.
    part: '/__bridge/part',
    post(message) { channel.postMessage(JSON.stringify(message)); },
  };
  Object.defineProperty(window, 'marrowquill', { value: seam, writable: false, configurable: false });
})();)js";

// Settles once the page has painted a frame: the animation frame runs before the paint, the
// task after it once the frame has gone to the view.
constexpr const char* kPaintedBody =
    "return new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));";
// How long a view just mapped draws only its background while its page has not painted; then
// it draws as it would (and may wait for the web process itself).
constexpr guint kDrawHoldLimitMs = 1000;

// The body of the function that hands a native message to the page: `message` is an argument
// (JSON text the page parses), never part of the script.
constexpr const char* kDeliverBody = R"js(const seam = window.marrowquill;
if (seam && typeof seam.receive === 'function') seam.receive(message);)js";

std::string_view mimeType(std::string_view path) {
  static const std::map<std::string_view, std::string_view> kTypes = {
      {".html", "text/html"},    {".js", "text/javascript"},    {".mjs", "text/javascript"},
      {".css", "text/css"},      {".json", "application/json"}, {".png", "image/png"},
      {".svg", "image/svg+xml"}, {".ico", "image/x-icon"},      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},   {".webp", "image/webp"},       {".woff2", "font/woff2"},
      {".woff", "font/woff"},    {".txt", "text/plain"},
  };
  auto dot = path.rfind('.');
  if (dot != std::string_view::npos && path.find('/', dot) == std::string_view::npos) {
    auto it = kTypes.find(path.substr(dot));
    if (it != kTypes.end()) return it->second;
  }
  return "application/octet-stream";
}

// Developer variable MARROWQUILL_DEV_PAGE_DUMP: a folder where each window's page writes what
// it shows, so a test driving the real program can read the screen as a user does. The page
// rewrites "<window name>.txt" there shortly after each change: one line per visible control
// ("control<TAB>kind<TAB>name<TAB>state<TAB>x<TAB>y<TAB>width<TAB>height", page pixels; the
// state holds "focused" for the focused one, "offscreen" for one scrolled out of sight, "covered"
// for one that something else hides, such as a dialog or its scroll box's edge), then "text" and
// the page's rendered text. Never set by default; the page's text lands on disk.
constexpr const char* kDumpHandlerName = "marrowquilldump";
constexpr const char* kDumpScript = R"js((() => {
  const channel = window.webkit.messageHandlers.marrowquilldump;
  const controls = 'button, a[href], input, select, textarea, summary, [role=tab], [role=button], [role=switch], [role=checkbox], [role=radio], [role=option], [tabindex="0"]';
  const clean = (s) => String(s ?? '').replace(/\s+/g, ' ').trim().slice(0, 80);
  function dump() {
    const lines = [];
    for (const el of document.querySelectorAll(controls)) {
      const r = el.getBoundingClientRect();
      if (r.width < 1 || r.height < 1) continue;
      const away = r.bottom < 0 || r.right < 0 || r.top > innerHeight || r.left > innerWidth;
      const hit = away ? null : document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
      const covered = !away && !(hit && (hit === el || el.contains(hit) || hit.contains(el)));
      if (getComputedStyle(el).visibility === 'hidden') continue;
      const kind = el.getAttribute('role') || el.tagName.toLowerCase();
      const name = clean(el.getAttribute('aria-label') || el.innerText || el.placeholder || el.title || el.value);
      const state = [
        (el.checked || el.getAttribute('aria-checked') === 'true' || el.getAttribute('aria-pressed') === 'true') && 'on',
        el.getAttribute('aria-selected') === 'true' && 'selected',
        el.getAttribute('aria-expanded') === 'true' && 'expanded',
        (el.disabled || el.getAttribute('aria-disabled') === 'true') && 'disabled',
        document.activeElement === el && 'focused',
        away && 'offscreen',
        covered && 'covered',
        'value' in el && el.tagName !== 'BUTTON' && el.type !== 'checkbox' ? 'value=' + clean(el.value) : '',
      ].filter(Boolean).join(',');
      lines.push(['control', kind, name, state, Math.round(r.x), Math.round(r.y), Math.round(r.width), Math.round(r.height)].join('\t'));
    }
    lines.push('text', document.body ? document.body.innerText : '');
    channel.postMessage(lines.join('\n'));
  }
  let timer = 0;
  const soon = () => { if (!timer) timer = setTimeout(() => { timer = 0; dump(); }, 150); };
  new MutationObserver(soon).observe(document, { subtree: true, childList: true, characterData: true, attributes: true });
  addEventListener('resize', soon);
  addEventListener('scroll', soon, true);
  addEventListener('focusin', soon, true);
  soon();
})();)js";

// Tells a page that something waits for it at the pull address.
constexpr const char* kPullMessage = R"({"type":"pull"})";
constexpr std::string_view kPullPath = "/__bridge/next";
constexpr std::string_view kPartPath = "/__bridge/part";
// A call's result from this size on goes by the pull address rather than as a script argument.
constexpr size_t kLargeResult = 16 << 10;
// Payloads from this size on are also kept compressed for the page.
constexpr size_t kPackFrom = 32 << 10;
// Members of a full-state event from this size on go to the page as parts of their own.
constexpr size_t kPartFrom = 2 << 10;
// A page takes a full-state event at most this often while nothing else waits (page_queue.h):
// what a card shows is then at most this much behind the engine, and a burst of publications
// costs the page two renders instead of one each.
constexpr std::chrono::milliseconds kFullStatePace{250};

// The compressed form of a large payload, made on the thread that emits it (never the UI
// thread); none for a small one or when compression fails. Raw deflate ended on a sync flush
// rather than a final block: the page feeds every payload into one decompressor that lives as
// long as the page (a decompressor per payload keeps its state in the web process for good).
std::shared_ptr<const std::string> packed(const std::string& text) {
  if (text.size() < kPackFrom) return nullptr;
  z_stream z{};
  // Fastest level: JSON shrinks about tenfold even so, and the emitting thread stays quick.
  if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return nullptr;
  }
  // Compressed in pieces into a string that grows: a buffer of the worst-case size would be
  // cleared and mapped afresh for every payload, for a tenth of it to be used.
  std::string out;
  out.reserve(text.size() / 8 + 256);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  int done = Z_OK;
  // The flush is complete once it leaves room in the piece: all input taken, all output out.
  do {
    Bytef piece[16 << 10];
    z.next_out = piece;
    z.avail_out = sizeof piece;
    done = deflate(&z, Z_SYNC_FLUSH);
    out.append(reinterpret_cast<const char*>(piece), sizeof piece - z.avail_out);
  } while (done == Z_OK && (z.avail_out == 0 || z.avail_in > 0));
  deflateEnd(&z);
  if (done != Z_OK || z.avail_in > 0) return nullptr;
  return std::make_shared<const std::string>(std::move(out));
}

// An item for a page's queue holding `json` (and its compressed form when large), made on the
// thread that produced the text.
PageItem payloadItem(PageItem::Kind kind, std::string json) {
  PageItem item;
  item.kind = kind;
  item.packed = packed(json);
  item.body = std::make_shared<const std::string>(std::move(json));
  return item;
}

// Developer variable MARROWQUILL_DEV_STALL_LOG=<file>: the UI thread's longest stall so far
// (how late a 10 ms main-loop timeout would fire at worst), rewritten as it grows; on standard
// error how long each page took to apply each snapshot. For the long session benchmark.
const char* stallLogFile() {
  const char* v = std::getenv("MARROWQUILL_DEV_STALL_LOG");
  return v != nullptr && *v != '\0' ? v : nullptr;
}

const char* pageDumpFolder() {
  const char* v = std::getenv("MARROWQUILL_DEV_PAGE_DUMP");
  return v != nullptr && *v != '\0' ? v : nullptr;
}

// The value of the field `name` in the query of a request to the app's own scheme.
std::optional<std::string_view> queryField(const char* uri, std::string_view name) {
  const char* query = uri != nullptr ? std::strchr(uri, '?') : nullptr;
  if (query == nullptr) return std::nullopt;
  for (std::string_view rest(query + 1); !rest.empty();) {
    const size_t amp = rest.find('&');
    const std::string_view field = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    if (field.size() > name.size() && field.substr(0, name.size()) == name &&
        field[name.size()] == '=') {
      return field.substr(name.size() + 1);
    }
  }
  return std::nullopt;
}

bool wantsPacked(const char* uri) { return queryField(uri, "packed") == "1"; }

// A developer variable's file, replaced whole. Never synced to disk: a sync on the UI thread
// waits for the disk (up to a second on a busy one).
void writeDeveloperFile(const char* path, const char* text) {
  g_file_set_contents_full(path, text, -1, G_FILE_SET_CONTENTS_NONE, 0644, nullptr);
}

bool developerVariable() {
  const char* v = std::getenv("MARROWQUILL_DEVTOOLS");
  return v != nullptr && std::string_view(v) == "1";
}

// An address inside the app: the app's scheme and host, nothing else.
bool insideApp(const char* uri) {
  if (uri == nullptr) return false;
  std::string_view u(uri);
  std::string_view origin(kOrigin);
  if (u.size() < origin.size() || u.substr(0, origin.size()) != origin) return false;
  return u.size() == origin.size() || u[origin.size()] == '/' || u[origin.size()] == '?' ||
         u[origin.size()] == '#';
}

class Shell;

class ViewWindow final : public GtkWebWindow, public std::enable_shared_from_this<ViewWindow> {
 public:
  ViewWindow(Shell* shell, const WebWindowOptions& options)
      : GtkWebWindow(options.name), shell_(shell), options_(options) {}
  ~ViewWindow() override;

  void Build(WebKitWebView* related);

  GtkWindow* Toplevel() override { return window_; }
  WebKitWebView* View() override { return view_; }

  void Show() override { gtk_widget_show(GTK_WIDGET(window_)); }
  void Hide() override { gtk_widget_hide(GTK_WIDGET(window_)); }
  bool IsVisible() override { return gtk_widget_get_visible(GTK_WIDGET(window_)); }
  void Focus() override {
    gtk_widget_show(GTK_WIDGET(window_));
    gtk_window_deiconify(window_);
    gtk_window_present(window_);
  }
  void Minimise() override { gtk_window_iconify(window_); }
  void ToggleMaximise() override {
    if (IsMaximised()) {
      gtk_window_unmaximize(window_);
    } else {
      gtk_window_maximize(window_);
    }
  }
  bool IsMinimised() override { return (state_ & GDK_WINDOW_STATE_ICONIFIED) != 0; }
  bool IsMaximised() override { return gtk_window_is_maximized(window_); }
  bool IsFocused() override { return gtk_window_is_active(window_); }
  void SetAlwaysOnTop(bool onTop) override { gtk_window_set_keep_above(window_, onTop); }
  void SetMinSize(int width, int height) override {
    GdkGeometry g{};
    g.min_width = width;
    g.min_height = height;
    gtk_window_set_geometry_hints(window_, nullptr, &g, GDK_HINT_MIN_SIZE);
  }
  void SetResizable(bool resizable) override { gtk_window_set_resizable(window_, resizable); }
  bool IsResizable() override { return gtk_window_get_resizable(window_); }
  settings::Rect Bounds() override {
    settings::Rect r;
    gtk_window_get_position(window_, &r.x, &r.y);
    gtk_window_get_size(window_, &r.width, &r.height);
    return r;
  }
  void SetBounds(const settings::Rect& r) override {
    gtk_window_move(window_, r.x, r.y);
    gtk_window_resize(window_, std::max(1, r.width), std::max(1, r.height));
  }
  uint64_t NativeHandle() override {
    GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(window_));
    return w != nullptr && GDK_IS_X11_WINDOW(w) ? gdk_x11_window_get_xid(w) : 0;
  }
  using WebWindow::Emit;
  void Emit(const std::string& name, std::string_view dataJSON,
            const std::string& replaceKey) override;
  void SetInSight(bool inSight) override;

  // Hands a native → page message to the page; UI thread.
  void Deliver(const std::string& message);
  // Puts an item where the page fetches it, telling the page when it is the first; UI thread.
  void Queue(PageItem item) {
    if (queue_.Push(std::move(item))) Deliver(kPullMessage);
  }
  // Answers the page's fetch of the next item; UI thread.
  void ServeNext(WebKitURISchemeRequest* request);
  // Answers the page's fetch of a part of the item it holds; UI thread.
  void ServePart(WebKitURISchemeRequest* request);
  void Cancel() { calls_->CancelAll(); }

 private:
  static void onMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  static void onDump(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer self);
  static gboolean onContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                gpointer self);
  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void onCrashed(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
  static gboolean onDelete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean onConfigure(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean onState(GtkWidget*, GdkEventWindowState* event, gpointer self);
  static void onActive(GObject*, GParamSpec*, gpointer self);
  static gboolean onPress(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean onRelease(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean onMotion(GtkWidget*, GdkEventMotion* event, gpointer self);
  static void onViewMap(GtkWidget*, gpointer self);
  static gboolean onViewDraw(GtkWidget*, cairo_t* cr, gpointer self);

  void handleMessage(const std::string& text);
  void releaseDraw(const char* why);
  void followSight();
  void armPace();
  void finishPayload(WebKitURISchemeRequest* request, int status,
                     const std::shared_ptr<const std::string>& body,
                     const std::shared_ptr<const std::string>& packedBody,
                     const std::vector<std::pair<const char*, std::string>>& extra);
  void windowOp(uint64_t id, const std::string& op);
  bool startDrag();
  void moveIfDragged(int xRoot, int yRoot, guint32 time);
  void close();
  void windowEvent(const char* name) { Deliver(WindowEventMessage(name, options_.name)); }

  Shell* shell_;
  WebWindowOptions options_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  GdkWindowState state_ = GdkWindowState(0);
  bool active_ = false;
  bool sightWanted_ = true;  // as the program last said (SetInSight)
  // The last button press on the page while its button is still down: the page asks for the
  // window move only after the press has reached its script, and the window manager needs
  // that press's button and place to take the pointer over. The move waits until the pointer
  // leaves the drag threshold: handed over at the press, the window manager would swallow the
  // second press of a double click, which the bar uses to maximise.
  struct Press {
    bool held = false;
    bool armed = false;  // the page asked for the move
    guint button = 0;
    int xRoot = 0;
    int yRoot = 0;
    int lastX = 0;  // where the pointer went since, while held
    int lastY = 0;
    guint32 lastTime = 0;
  } press_;
  int crashes_ = 0;
  // From the view's map until its page has painted a frame (or kDrawHoldLimitMs): a view shown
  // again after a while has dropped its picture of the page, and its first draw would wait for
  // the web process to paint a new one (up to half a second, on a busy machine every time the
  // overlay comes up at a game's start). Meanwhile it draws its background, as a window whose
  // drawing waited would show.
  guint drawHoldTimer_ = 0;  // set while the draw is held
  uint64_t drawHold_ = 0;    // which map the page's answer is for
  gint64 drawHeldAt_ = 0;
  PageQueue queue_{64, kFullStatePace};
  guint paceTimer_ = 0;  // tells the page when a full-state event has waited out its pace
  // The item in the page's hands: the last one it fetched, whose parts it may still ask for.
  std::optional<PageItem> current_;
  std::unique_ptr<BridgeCalls> calls_;
};

class Shell final : public WebShell {
 public:
  explicit Shell(GtkShellOptions options) : options_(std::move(options)) {}
  ~Shell() override;

  Status Init();

  std::shared_ptr<WebWindow> CreateWindow(const WebWindowOptions& options) override;
  using WebShell::Emit;
  void Emit(const std::string& name, std::string_view dataJSON,
            const std::string& replaceKey) override;
  std::vector<settings::Rect> WorkAreas() override;
  bool OpenExternal(const std::string& url) override;
  UIDispatcher& Dispatcher() override { return *dispatcher_; }
  void Run() override;
  void Quit() override { gtk_main_quit(); }

  const GtkShellOptions& options() const { return options_; }
  bool developerTools() const { return developerTools_; }
  WebKitWebContext* context() const { return context_; }

 private:
  static void onScheme(WebKitURISchemeRequest* request, gpointer self);
  static gboolean onWake(gpointer self);
  void serve(WebKitURISchemeRequest* request);

  GtkShellOptions options_;
  bool developerTools_ = false;
  WebKitWebContext* context_ = nullptr;
  std::unique_ptr<QueueDispatcher> dispatcher_;
  std::atomic<bool> wakePending_{false};
  // Windows live as long as the shell: a close only hides them, and every later view is
  // related to the first one's web process, which must stay.
  std::vector<std::shared_ptr<ViewWindow>> windows_;
  WebKitWebView* first_ = nullptr;  // every later view is related to it: one web process
};

// ---- ViewWindow ----

ViewWindow::~ViewWindow() {
  if (paceTimer_ != 0) g_source_remove(paceTimer_);
  if (drawHoldTimer_ != 0) g_source_remove(drawHoldTimer_);
  calls_.reset();  // ends and joins the calls before the widgets go
  if (window_ != nullptr) gtk_widget_destroy(GTK_WIDGET(window_));
  if (content_ != nullptr) g_object_unref(content_);
}

void ViewWindow::Build(WebKitWebView* related) {
  std::weak_ptr<ViewWindow> weak = weak_from_this();
  Shell* shell = shell_;
  calls_ = std::make_unique<BridgeCalls>(
      shell->options().shell.calls,
      [weak, shell](std::string m) {
        // From a call's task: the page is touched only on the UI thread.
        shell->Dispatcher().Post([weak, m = std::move(m)] {
          if (auto w = weak.lock()) w->Deliver(m);
        });
      },
      Context::Background(),
      [weak, shell](uint64_t id, std::string result) {
        if (result.size() < kLargeResult) {
          std::string m = ReplyMessage(id, result);
          shell->Dispatcher().Post([weak, m = std::move(m)] {
            if (auto w = weak.lock()) w->Deliver(m);
          });
          return;
        }
        PageItem item = payloadItem(PageItem::Kind::kReply, std::move(result));
        item.id = id;
        shell->Dispatcher().Post([weak, item = std::move(item)]() mutable {
          if (auto w = weak.lock()) w->Queue(std::move(item));
        });
      });

  content_ = webkit_user_content_manager_new();
  WebKitUserScript* seam =
      webkit_user_script_new(kSeamScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, seam);
  webkit_user_script_unref(seam);
  g_signal_connect(content_, "script-message-received::marrowquill", G_CALLBACK(onMessage), this);
  webkit_user_content_manager_register_script_message_handler(content_, kHandlerName);
  if (pageDumpFolder() != nullptr) {
    WebKitUserScript* dump =
        webkit_user_script_new(kDumpScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, dump);
    webkit_user_script_unref(dump);
    g_signal_connect(content_, "script-message-received::marrowquilldump", G_CALLBACK(onDump),
                     this);
    webkit_user_content_manager_register_script_message_handler(content_, kDumpHandlerName);
  }

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, shell_->developerTools());
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, shell_->developerTools());
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // The page is a plain document: no GPU compositing (which would map the GL driver, and with
  // it a compiler, into every process), no media, audio, WebGL or page cache.
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_webgl(settings, FALSE);
  webkit_settings_set_enable_webaudio(settings, FALSE);
  webkit_settings_set_enable_media(settings, FALSE);
  webkit_settings_set_enable_mediasource(settings, FALSE);
  webkit_settings_set_enable_media_stream(settings, FALSE);
  webkit_settings_set_enable_encrypted_media(settings, FALSE);
  webkit_settings_set_enable_media_capabilities(settings, FALSE);
  webkit_settings_set_enable_page_cache(settings, FALSE);
  webkit_settings_set_enable_smooth_scrolling(settings, FALSE);
  webkit_settings_set_enable_2d_canvas_acceleration(settings, FALSE);
  if (related != nullptr) {
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                         "user-content-manager", content_, "settings", settings,
                                         nullptr));
  } else {
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell_->context(),
                                         "user-content-manager", content_, "settings", settings,
                                         nullptr));
  }
  g_object_unref(settings);
  GdkRGBA bg{options_.background.red / 255.0, options_.background.green / 255.0,
             options_.background.blue / 255.0, 1.0};
  webkit_web_view_set_background_color(view_, &bg);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(onDecidePolicy), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(onContextMenu), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(onLoadChanged), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(onCrashed), this);
  // Ahead of the view's own handlers, which still get every press and release.
  g_signal_connect(view_, "button-press-event", G_CALLBACK(onPress), this);
  g_signal_connect(view_, "button-release-event", G_CALLBACK(onRelease), this);
  g_signal_connect(view_, "motion-notify-event", G_CALLBACK(onMotion), this);
  g_signal_connect(view_, "map", G_CALLBACK(onViewMap), this);
  g_signal_connect(view_, "draw", G_CALLBACK(onViewDraw), this);

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, options_.title.c_str());
  gtk_window_set_role(window_, options_.name.c_str());
  gtk_window_set_default_size(window_, options_.width, options_.height);
  gtk_window_set_decorated(window_, !options_.frameless);
  gtk_window_set_skip_taskbar_hint(window_, options_.skipTaskbar);
  gtk_window_set_skip_pager_hint(window_, options_.skipTaskbar);
  gtk_window_set_keep_above(window_, options_.alwaysOnTop);
  if (options_.minWidth > 0 || options_.minHeight > 0) {
    SetMinSize(options_.minWidth, options_.minHeight);
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  g_signal_connect(window_, "delete-event", G_CALLBACK(onDelete), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(onConfigure), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(onState), this);
  g_signal_connect(window_, "notify::is-active", G_CALLBACK(onActive), this);
  // A native handle exists from the start, so the controller and the client tracking can name
  // the window before it is first shown.
  gtk_widget_realize(GTK_WIDGET(window_));

  std::string address = options_.address.empty() ? "/" : options_.address;
  if (address.front() != '/') address = "/" + address;
  webkit_web_view_load_uri(view_, (std::string(kOrigin) + address).c_str());
  if (!options_.hidden) Show();
}

// The part store of a full-state event's name: it keeps the parts of the name's last record, so
// an unchanged part is not compressed again.
PartStore& partStore(const std::string& name) {
  static std::mutex mu;
  static std::map<std::string, std::unique_ptr<PartStore>, std::less<>> stores;
  std::lock_guard lock(mu);
  auto& store = stores[name];
  if (!store) store = std::make_unique<PartStore>(kPartFrom, packed);
  return *store;
}

PageItem eventItem(const std::string& name, std::string_view dataJSON,
                   const std::string& replaceKey) {
  PageItem item;
  // A full-state event goes as its skeleton and its parts: the page fetches only the parts it
  // does not hold from the record before.
  std::optional<SplitText> split;
  if (!replaceKey.empty()) split = partStore(name).Split(dataJSON);
  if (split) {
    item = payloadItem(PageItem::Kind::kEvent, std::move(split->skeleton));
    item.parts = std::move(split->parts);
  } else {
    item = payloadItem(PageItem::Kind::kEvent, std::string(dataJSON));
  }
  item.name = name;
  item.replaceKey = replaceKey;
  return item;
}

void ViewWindow::Emit(const std::string& name, std::string_view dataJSON,
                      const std::string& replaceKey) {
  std::weak_ptr<ViewWindow> weak = weak_from_this();
  shell_->Dispatcher().Post([weak, item = eventItem(name, dataJSON, replaceKey)] {
    if (auto w = weak.lock()) w->Queue(item);
  });
}

void ViewWindow::SetInSight(bool inSight) {
  std::weak_ptr<ViewWindow> weak = weak_from_this();
  shell_->Dispatcher().Post([weak, inSight] {
    if (auto w = weak.lock()) {
      w->sightWanted_ = inSight;
      w->followSight();
    }
  });
}

void ViewWindow::followSight() {
  const bool inSight = sightWanted_ || active_;  // a focused window is looked at
  if (inSight == queue_.InSight()) return;
  // A view that is not mapped draws nothing and its page counts as hidden, so what the page
  // would animate or tick meanwhile waits too; its size stays, so it is drawn whole again at
  // once when it can be seen.
  gtk_widget_set_child_visible(GTK_WIDGET(view_), inSight);
  if (queue_.SetInSight(inSight, std::chrono::steady_clock::now())) {
    Deliver(kPullMessage);
  } else {
    armPace();
  }
}

void ViewWindow::ServeNext(WebKitURISchemeRequest* request) {
  // The page says how long it took to apply the item before this fetch.
  if (stallLogFile() != nullptr && current_ && current_->kind == PageItem::Kind::kEvent &&
      current_->name == "marrowquill:snapshot") {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (std::optional<std::string_view> applied = queryField(uri, "applied")) {
      const std::string read(queryField(uri, "read").value_or("0"));
      g_printerr("%s: page applied snapshot in %.1f ms (read %.1f ms)\n", options_.name.c_str(),
                 g_ascii_strtod(std::string(*applied).c_str(), nullptr),
                 g_ascii_strtod(read.c_str(), nullptr));
    }
  }
  current_ = queue_.Take(std::chrono::steady_clock::now());
  const bool packs = wantsPacked(webkit_uri_scheme_request_get_uri(request));
  if (!current_) {
    armPace();
    finishPayload(request, 204, nullptr, nullptr, {});
    return;
  }
  std::vector<std::pair<const char*, std::string>> extra;
  if (current_->kind == PageItem::Kind::kEvent) {
    extra.emplace_back("X-MQ-Event", current_->name);
  } else {
    extra.emplace_back("X-MQ-Reply", std::to_string(current_->id));
  }
  if (!current_->parts.empty()) {
    std::string list;
    for (const PagePart& p : current_->parts) {
      if (!list.empty()) list += ',';
      list += p.path + "=" + p.id;
    }
    extra.emplace_back("X-MQ-Parts", std::move(list));
  }
  finishPayload(request, 200, current_->body, packs ? current_->packed : nullptr, extra);
}

void ViewWindow::armPace() {
  std::optional<PageQueue::Time> due = queue_.HeldUntil();
  if (!due || paceTimer_ != 0) return;
  const auto wait =
      std::chrono::ceil<std::chrono::milliseconds>(*due - std::chrono::steady_clock::now());
  paceTimer_ = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(std::max<int64_t>(1, wait.count())),
      +[](gpointer data) -> gboolean {
        if (auto w = static_cast<std::weak_ptr<ViewWindow>*>(data)->lock()) {
          w->paceTimer_ = 0;
          if (w->queue_.TellIfDue(std::chrono::steady_clock::now())) {
            w->Deliver(kPullMessage);
          } else {
            w->armPace();
          }
        }
        return G_SOURCE_REMOVE;
      },
      new std::weak_ptr<ViewWindow>(weak_from_this()),
      [](gpointer data) { delete static_cast<std::weak_ptr<ViewWindow>*>(data); });
}

void ViewWindow::ServePart(WebKitURISchemeRequest* request) {
  // Only a part of the item in the page's hands: it asks for them before it takes the next.
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const std::optional<std::string_view> id = queryField(uri, "id");
  const PagePart* part = nullptr;
  if (id && current_) {
    for (const PagePart& p : current_->parts) {
      if (p.id == *id) part = &p;
    }
  }
  if (part == nullptr) {
    finishPayload(request, 404, nullptr, nullptr, {});
    return;
  }
  finishPayload(request, 200, part->body, wantsPacked(uri) ? part->packed : nullptr, {});
}

void ViewWindow::finishPayload(WebKitURISchemeRequest* request, int status,
                               const std::shared_ptr<const std::string>& body,
                               const std::shared_ptr<const std::string>& packedBody,
                               const std::vector<std::pair<const char*, std::string>>& extra) {
  GInputStream* stream = nullptr;
  gint64 size = 0;
  if (const auto& chosen = packedBody ? packedBody : body) {
    // The page reads the very bytes the item holds; the last reference goes with the stream.
    auto* keep = new std::shared_ptr<const std::string>(chosen);
    GBytes* bytes = g_bytes_new_with_free_func(
        (*keep)->data(), (*keep)->size(),
        [](gpointer p) { delete static_cast<std::shared_ptr<const std::string>*>(p); }, keep);
    size = static_cast<gint64>(g_bytes_get_size(bytes));
    stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
  } else {
    stream = g_memory_input_stream_new();
  }
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_content_type(response, "application/json; charset=utf-8");
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", "application/json; charset=utf-8");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  if (packedBody && body) {
    soup_message_headers_append(headers, "X-MQ-Encoding", "deflate-raw");
    soup_message_headers_append(headers, "X-MQ-Length", std::to_string(body->size()).c_str());
  }
  for (const auto& [name, value] : extra) {
    soup_message_headers_append(headers, name, value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void ViewWindow::Deliver(const std::string& message) {
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert(&args, "message", "s", message.c_str());
  // The view only reads the arguments and never takes the floating reference, so a variant
  // handed over floating (and the message copy inside it) would stay for the life of the
  // process: every event to every window would leak its text. The reference is ours to drop.
  GVariant* arguments = g_variant_ref_sink(g_variant_dict_end(&args));
  webkit_web_view_call_async_javascript_function(view_, kDeliverBody, -1, arguments, nullptr,
                                                 nullptr, nullptr, nullptr, nullptr);
  g_variant_unref(arguments);
}

void ViewWindow::onMessage(WebKitUserContentManager*, WebKitJavascriptResult* result,
                           gpointer self) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (!jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  static_cast<ViewWindow*>(self)->handleMessage(text);
  g_free(text);
}

void ViewWindow::onViewMap(GtkWidget*, gpointer self) {
  auto* w = static_cast<ViewWindow*>(self);
  // A page still loading draws as soon as it can; it answers no script until it has loaded.
  if (webkit_web_view_is_loading(w->view_)) return;
  w->drawHeldAt_ = g_get_monotonic_time();
  const uint64_t hold = ++w->drawHold_;
  if (w->drawHoldTimer_ != 0) g_source_remove(w->drawHoldTimer_);
  w->drawHoldTimer_ = g_timeout_add(
      kDrawHoldLimitMs,
      +[](gpointer self) -> gboolean {
        static_cast<ViewWindow*>(self)->releaseDraw("limit");  // removes this source
        return G_SOURCE_REMOVE;
      },
      w);
  // Answered once the page has painted, or at once when it cannot run script (its web process
  // gone): either way the view may draw then.
  struct Ask {
    std::weak_ptr<ViewWindow> window;
    uint64_t hold;
  };
  webkit_web_view_call_async_javascript_function(
      w->view_, kPaintedBody, -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Ask> ask(static_cast<Ask*>(data));
        GError* error = nullptr;
        if (JSCValue* v = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(view), result, &error)) {
          g_object_unref(v);
        }
        if (error != nullptr) g_error_free(error);
        auto w = ask->window.lock();
        if (w && w->drawHold_ == ask->hold) w->releaseDraw("painted");
      },
      new Ask{w->weak_from_this(), hold});
}

gboolean ViewWindow::onViewDraw(GtkWidget*, cairo_t* cr, gpointer self) {
  auto* w = static_cast<ViewWindow*>(self);
  if (w->drawHoldTimer_ == 0) return FALSE;  // the view's own drawing
  const WebWindowOptions& o = w->options_;
  cairo_set_source_rgb(cr, o.background.red / 255.0, o.background.green / 255.0,
                       o.background.blue / 255.0);
  cairo_paint(cr);
  return TRUE;
}

void ViewWindow::releaseDraw(const char* why) {
  if (drawHoldTimer_ == 0) return;
  g_source_remove(drawHoldTimer_);
  drawHoldTimer_ = 0;
  gtk_widget_queue_draw(GTK_WIDGET(view_));
  if (stallLogFile() != nullptr) {
    g_printerr("%s: drawn %lld ms after its map (%s)\n", options_.name.c_str(),
               static_cast<long long>((g_get_monotonic_time() - drawHeldAt_) / 1000), why);
  }
}

void ViewWindow::onDump(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  auto* w = static_cast<ViewWindow*>(self);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  G_GNUC_END_IGNORE_DEPRECATIONS
  const char* folder = pageDumpFolder();
  if (folder == nullptr || !jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  // Replaced whole (GLib writes a temporary file and renames it), so a reader never sees half
  // a screen. The file is named by the window, never by the page.
  std::string path = std::string(folder) + "/" + w->options_.name + ".txt";
  writeDeveloperFile(path.c_str(), text);
  g_free(text);
}

void ViewWindow::handleMessage(const std::string& text) {
  auto m = ParsePageMessage(text);
  if (!m.ok()) {
    LogLine("页面消息无法识别，已忽略");
    return;
  }
  switch (m->kind) {
    case PageMessage::Kind::kCall:
      calls_->Call(m->id, std::move(m->method), std::move(m->args));
      break;
    case PageMessage::Kind::kCancel:
      calls_->Cancel(m->id);
      break;
    case PageMessage::Kind::kWindow:
      windowOp(m->id, m->op);
      break;
  }
}

void ViewWindow::windowOp(uint64_t id, const std::string& op) {
  std::string result;
  if (op == "minimise") {
    Minimise();
  } else if (op == "toggleMaximise") {
    ToggleMaximise();
  } else if (op == "close") {
    close();
  } else if (op == "isMaximised") {
    result = IsMaximised() ? "true" : "false";
  } else if (op == "isFocused") {
    result = IsFocused() ? "true" : "false";
  } else if (op == "startDrag") {
    if (!startDrag()) {
      Deliver(ErrorReplyMessage(id, R"({"code":"Unexpected","message":"no button is held"})"));
      return;
    }
  } else {
    Deliver(ErrorReplyMessage(id, R"({"code":"Unexpected","message":"unknown window operation"})"));
    return;
  }
  Deliver(ReplyMessage(id, result));
}

bool ViewWindow::startDrag() {
  // A press already released (or never seen) would leave the window stuck to the pointer.
  if (!press_.held) return false;
  press_.armed = true;
  moveIfDragged(press_.lastX, press_.lastY, press_.lastTime);
  return true;
}

void ViewWindow::moveIfDragged(int xRoot, int yRoot, guint32 time) {
  if (!press_.held || !press_.armed) return;
  int threshold = 8;
  g_object_get(gtk_widget_get_settings(GTK_WIDGET(window_)), "gtk-dnd-drag-threshold", &threshold,
               nullptr);
  if (std::abs(xRoot - press_.xRoot) <= threshold && std::abs(yRoot - press_.yRoot) <= threshold) {
    return;
  }
  press_.held = false;  // the window manager takes the pointer, and with it the release
  press_.armed = false;
  // From the press's place, so the window keeps the spot the user grabbed under the pointer.
  gtk_window_begin_move_drag(window_, static_cast<gint>(press_.button), press_.xRoot, press_.yRoot,
                             time);
}

void ViewWindow::close() {
  if (options_.onClose) {
    options_.onClose();
  } else {
    Hide();
  }
}

gboolean ViewWindow::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer self) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;  // responses of allowed loads
  }
  auto* w = static_cast<ViewWindow*>(self);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && insideApp(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  // A link the user followed to an allowed host opens in the browser; anything else stays
  // refused without a trace beyond this line.
  if (uri != nullptr && !w->shell_->OpenExternal(uri)) {
    LogLine("已拒绝页面离开应用的导航");
    if (w->shell_->options().onRefused) w->shell_->options().onRefused(uri);
  }
  return TRUE;
}

gboolean ViewWindow::onContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                   WebKitHitTestResult*, gpointer self) {
  return !static_cast<ViewWindow*>(self)->shell_->developerTools();
}

void ViewWindow::onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  // A new document does not wait for the old one's calls, nor get the old one's events (it
  // asks for the current state itself).
  if (event == WEBKIT_LOAD_STARTED) {
    auto* w = static_cast<ViewWindow*>(self);
    w->calls_->CancelAll();
    w->queue_.Clear();
    w->current_.reset();
  }
}

void ViewWindow::onCrashed(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                           gpointer self) {
  auto* w = static_cast<ViewWindow*>(self);
  w->calls_->CancelAll();
  // A page that keeps crashing its process is not reloaded forever.
  if (++w->crashes_ > 3) {
    LogLine("页面进程反复结束，已停止重新载入");
    return;
  }
  LogLine("页面进程已结束，正在重新载入");
  webkit_web_view_reload(view);
}

gboolean ViewWindow::onDelete(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<ViewWindow*>(self)->close();
  return TRUE;  // the window is never destroyed by a close request
}

gboolean ViewWindow::onConfigure(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<ViewWindow*>(self);
  if (w->options_.onGeometryChanged) w->options_.onGeometryChanged();
  return FALSE;
}

gboolean ViewWindow::onState(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  auto* w = static_cast<ViewWindow*>(self);
  w->state_ = event->new_window_state;
  // The page's title bar follows these; a restore makes it read the maximised state again.
  if ((event->changed_mask & GDK_WINDOW_STATE_MAXIMIZED) != 0) {
    w->windowEvent((event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0 ? "maximise"
                                                                               : "unmaximise");
  }
  if ((event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) != 0 &&
      (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) == 0) {
    w->windowEvent("restore");
  }
  return FALSE;
}

void ViewWindow::onActive(GObject*, GParamSpec*, gpointer self) {
  auto* w = static_cast<ViewWindow*>(self);
  bool active = gtk_window_is_active(w->window_);
  if (active == w->active_) return;
  w->active_ = active;
  w->followSight();
  w->windowEvent(active ? "focus" : "blur");
}

gboolean ViewWindow::onPress(GtkWidget*, GdkEventButton* event, gpointer self) {
  auto* w = static_cast<ViewWindow*>(self);
  if (event->type == GDK_BUTTON_PRESS) {
    int x = static_cast<int>(event->x_root);
    int y = static_cast<int>(event->y_root);
    w->press_ = {true, false, event->button, x, y, x, y, event->time};
  }
  return FALSE;
}

gboolean ViewWindow::onRelease(GtkWidget*, GdkEventButton* event, gpointer self) {
  auto* w = static_cast<ViewWindow*>(self);
  if (event->button == w->press_.button) w->press_.held = false;
  return FALSE;
}

gboolean ViewWindow::onMotion(GtkWidget*, GdkEventMotion* event, gpointer self) {
  auto* w = static_cast<ViewWindow*>(self);
  if (w->press_.held) {
    w->press_.lastX = static_cast<int>(event->x_root);
    w->press_.lastY = static_cast<int>(event->y_root);
    w->press_.lastTime = event->time;
    w->moveIfDragged(w->press_.lastX, w->press_.lastY, event->time);
  }
  return FALSE;
}

// ---- Shell ----

Shell::~Shell() {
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

namespace {

// The UI thread's stall probe. It wraps the main loop's poll rather than adding a 10 ms timeout
// of its own: such a timer woke the loop a hundred times a second, which on a loop that watches
// GTK's, X's and WebKit's sources cost the program a seventh of its processor time over a
// session. A 10 ms timeout would fire late by as long as the thread stays away from the poll (a
// long dispatch, or a wait for a lock or a reply), or by as long as the poll returns after its
// timeout (no core free); both are measured here, with no wakeup of their own.
struct StallProbe {
  gint64 runAt = 0;
  gint64 polledAt = 0;  // when the last poll returned (0: none yet)
  gint64 busyAt = 0;    // the thread's processor time then
  gint64 max = 0;
  int file = -1;

  static gint64 threadBusy() {
    timespec cpu{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
    return cpu.tv_sec * G_USEC_PER_SEC + cpu.tv_nsec / 1000;
  }

  void record(gint64 late, gint64 now, gint64 busy) {
    if (late >= 50000) {
      // Whether the thread was working meanwhile, or waiting (for a core, a lock, a reply).
      g_printerr("ui stall %lld ms at %.1f s (ui thread busy %lld ms of it)\n",
                 static_cast<long long>(late / 1000), (now - runAt) / 1e6,
                 static_cast<long long>(busy / 1000));
    }
    // The start (fonts, the first documents) is the start-up's figure, not a stall of the run.
    if (now - runAt < 20 * G_USEC_PER_SEC || late <= max) return;
    max = late;
    // Written over in place, and only when the worst grows: replacing the file by a rename
    // makes the file system write the old one out first, and on a busy disk the probe would
    // measure its own wait.
    std::string text = std::to_string(max / 1000) + "\n";
    if (file >= 0 && pwrite(file, text.data(), text.size(), 0) >= 0) {
      (void)ftruncate(file, static_cast<off_t>(text.size()));
    }
  }

  static gint poll(GPollFD* fds, guint count, gint timeout);
};

StallProbe stallProbe;

gint StallProbe::poll(GPollFD* fds, guint count, gint timeout) {
  StallProbe& p = stallProbe;
  const gint64 before = g_get_monotonic_time();
  if (p.polledAt != 0) {
    const gint64 away = before - p.polledAt;
    if (away > 10000) p.record(away, before, threadBusy() - p.busyAt);
  }
  const gint ready = g_poll(fds, count, timeout);
  p.polledAt = g_get_monotonic_time();
  p.busyAt = threadBusy();
  if (ready == 0 && timeout > 0) {
    const gint64 late = p.polledAt - before - gint64{timeout} * 1000;
    if (late > 10000) p.record(late, p.polledAt, 0);
  }
  return ready;
}

}  // namespace

void Shell::Run() {
  if (const char* path = stallLogFile()) {
    stallProbe.runAt = g_get_monotonic_time();
    // The stalls' times count from here; this lines them up with other tools' clocks.
    g_printerr("ui stall probe: times from %.3f s of the monotonic clock\n",
               stallProbe.runAt / 1e6);
    stallProbe.file = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (stallProbe.file >= 0) (void)!write(stallProbe.file, "0\n", 2);
    g_main_context_set_poll_func(g_main_context_default(), StallProbe::poll);
  }
  gtk_main();
  if (stallProbe.file >= 0) {
    g_main_context_set_poll_func(g_main_context_default(), nullptr);
    close(stallProbe.file);
    stallProbe.file = -1;
  }
  // Nothing may wait for a UI thread that no longer serves.
  dispatcher_->Close();
}

void Shell::onScheme(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<Shell*>(self)->serve(request);
}

void Shell::serve(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* rawPath = webkit_uri_scheme_request_get_path(request);
  std::string path = rawPath != nullptr ? rawPath : "/";
  if (path.empty() || path == "/") path = "/index.html";
  if ((path == kPullPath || path == kPartPath) && insideApp(uri)) {
    // Each page takes only its own items: the request names the view it came from.
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    for (auto& w : windows_) {
      if (w->View() == view) {
        if (path == kPullPath) {
          w->ServeNext(request);
        } else {
          w->ServePart(request);
        }
        return;
      }
    }
  }
  GBytes* bytes = nullptr;
  // Only the app's own host is served; the path is looked up as a resource name, so no path
  // ever reaches the file system.
  if (insideApp(uri)) {
    bytes = g_resources_lookup_data((options_.resourceRoot + path).c_str(),
                                    G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  }
  if (bytes == nullptr) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  gsize size = g_bytes_get_size(bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  g_object_unref(stream);
  std::string type(mimeType(path));
  if (type.rfind("text/", 0) == 0 || type == "application/json") type += "; charset=utf-8";
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

}  // namespace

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
