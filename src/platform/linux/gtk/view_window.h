// A window holding a web view with the app's page: the window's operations, the page's
// messages and the view's drawing. Internal to the GTK shell.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/linux/gtk/gtk_internal.h"
#include "platform/linux/gtk/page_transport.h"
#include "platform/page_queue.h"

namespace mq::platform::gtk {

class Shell;

class ViewWindow final : public GtkWebWindow, public std::enable_shared_from_this<ViewWindow> {
 public:
  ViewWindow(Shell* shell, const WebWindowOptions& options)
      : GtkWebWindow(options.name), shell_(shell), options_(options) {}
  ~ViewWindow() override;

  void Build(WebKitWebView* related);

  GtkWindow* Toplevel() override { return window_; }
  settings::Rect RequestedBounds() override { return requested_; }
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
    requested_ = r;
    gtk_window_move(window_, r.x, r.y);
    gtk_window_resize(window_, std::max(1, r.width), std::max(1, r.height));
  }
  uint64_t NativeHandle() override;
  using WebWindow::Emit;
  void Emit(const std::string& name, std::string_view dataJSON,
            const std::string& replaceKey) override;
  void SetInSight(bool inSight) override;

  // Hands a native → page message to the page; UI thread.
  void Deliver(const std::string& message);
  // Puts an item where the page fetches it, telling the page when it is the first; UI thread.
  // A call's result that does not fit beside the results already waiting is answered busy.
  void Queue(PageItem item);
  // Answers the page's fetch of the next item; UI thread.
  void ServeNext(WebKitURISchemeRequest* request);
  // Answers the page's fetch of a part of the item it holds; UI thread.
  void ServePart(WebKitURISchemeRequest* request);
  void Cancel() { calls_->CancelAll(); }
  // After its web process ended: a new view in the window, related to `related` so that it
  // shares that view's process, loading the window's page afresh; UI thread.
  void Rebuild(WebKitWebView* related);
  // The shell gave up reloading: the window shows why, with a button to try again; UI thread.
  void ShowGaveUp();
  void HideGaveUp();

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
  static void onViewUnmap(GtkWidget*, gpointer self);
  static gboolean onViewDraw(GtkWidget*, cairo_t* cr, gpointer self);

  void makeView(WebKitWebView* related);
  void load();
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
  settings::Rect requested_{0, 0, options_.width, options_.height};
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
  GtkWidget* gaveUp_ = nullptr;  // the notice shown in the view's place, once the shell gave up
  // From the view's map until its page has painted a frame (or kDrawHoldLimitMs): a view shown
  // again after a while has dropped its picture of the page, and its first draw would wait for
  // the web process to paint a new one (up to half a second, on a busy machine every time the
  // overlay comes up at a game's start). Meanwhile it draws its background, as a window whose
  // drawing waited would show.
  guint drawHoldTimer_ = 0;  // set while the draw is held
  uint64_t drawHold_ = 0;    // which map the page's answer is for
  gint64 drawHeldAt_ = 0;
  gint64 unmappedAt_ = 0;  // the view's last unmap (0: never)
  PageQueue queue_{64, kFullStatePace};
  guint paceTimer_ = 0;  // tells the page when a full-state event has waited out its pace
  // The item in the page's hands: the last one it fetched, whose parts it may still ask for.
  std::optional<PageItem> current_;
  std::unique_ptr<BridgeCalls> calls_;
};

}  // namespace mq::platform::gtk
