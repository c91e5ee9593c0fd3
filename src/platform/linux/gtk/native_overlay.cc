// X11's headers define Status as a macro; they come first and the macro goes.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#undef Status

#include <utility>

#include "apperrors/apperrors.h"
#include "platform/linux/gtk/gtk_internal.h"
#include "platform/linux/gtk/native_overlay.h"

namespace mq::platform::gtk {
namespace {

Error unavailable() { return apperrors::New("OverlayUnavailable"); }

// How long a hold waits for the window manager to release a window it managed until just
// now; a busy manager answers within milliseconds, a hung one gets the presentation failed.
constexpr gint64 kReleaseLimitUs = 3'000'000;
// How far past the screen's top left corner a parked window waits.
constexpr int kParkGap = 64;

// The monitor of the active window, as the window manager reports it; the primary without one.
std::optional<Monitor> activeMonitor(GtkWindow* own) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(own));
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GdkWindow* active = gdk_screen_get_active_window(gtk_widget_get_screen(GTK_WIDGET(own)));
  G_GNUC_END_IGNORE_DEPRECATIONS
  GdkMonitor* m = nullptr;
  if (active != nullptr) {
    m = gdk_display_get_monitor_at_window(display, active);
    g_object_unref(active);
  }
  if (m == nullptr) m = gdk_display_get_primary_monitor(display);
  if (m == nullptr && gdk_display_get_n_monitors(display) > 0)
    m = gdk_display_get_monitor(display, 0);
  if (m == nullptr) return std::nullopt;
  Monitor out;
  GdkRectangle r;
  gdk_monitor_get_geometry(m, &r);
  out.bounds = {r.x, r.y, r.width, r.height};
  gdk_monitor_get_workarea(m, &r);
  out.work = {r.x, r.y, r.width, r.height};
  int dpi = -1;  // Xft.dpi × 1024, -1 when unset
  g_object_get(gtk_settings_get_default(), "gtk-xft-dpi", &dpi, nullptr);
  out.scale = dpi > 0 ? dpi / 1024.0 / 96.0 : 1;
  return out;
}

class Overlay final : public NativeOverlay {
 public:
  Overlay(std::shared_ptr<GtkWebWindow> window, std::shared_ptr<WebWindow> shell,
          NativeOverlayOptions options)
      : window_(std::move(window)),
        shell_(std::move(shell)),
        options_(std::move(options)),
        onTop_(options_.alwaysOnTop) {}

  const std::shared_ptr<WebWindow>& Shell() const override { return shell_; }
  bool Holding() const override { return holding_; }

  void Show() override { window_->Show(); }
  void Hide() override { window_->Hide(); }
  void SetAlwaysOnTop(bool onTop) override {
    onTop_ = onTop;
    window_->SetAlwaysOnTop(onTop);
  }

  Status ShowHold() override {
    if (holding_ && !parked_) return {};
    std::optional<settings::Rect> bounds = holdBounds();
    if (!bounds) return holding_ ? fail() : unavailable();
    if (!holding_) return enterHold(*bounds, /*parked=*/false);
    // Parked: the page has painted meanwhile, and the X server holds the picture (keepPicture):
    // moving the mapped window is all that is left.
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_->Toplevel()));
    parked_ = false;
    place(*bounds);
    if (!gtk_widget_get_mapped(GTK_WIDGET(window_->Toplevel()))) window_->Show();
    gdk_window_raise(gdk);
    if (!viewable(gdk)) return fail();
    return {};
  }

  Status Park(Next next, const settings::Rect& sidebar) override {
    std::optional<settings::Rect> size;
    switch (next) {
      case Next::Hold:
        size = holdBounds();
        break;
      case Next::Sidebar:
        if (sidebar.width > 0 && sidebar.height > 0) size = sidebar;
        break;
      case Next::Manual:
        // The saved geometry, as the manual opening will restore it.
        if (options_.restore) options_.restore();
        size = window_->RequestedBounds();
        break;
    }
    if (!size || size->width <= 0 || size->height <= 0) return holding_ ? fail() : unavailable();
    // Left of and above every monitor: the root window starts at 0, 0.
    const settings::Rect away{-size->width - kParkGap, -size->height - kParkGap, size->width,
                              size->height};
    if (!holding_) return enterHold(away, /*parked=*/true);
    parked_ = true;
    if (!(at_ == away)) place(away);
    keepPicture(true);  // once away: a picture kept from now on starts off the screen
    if (!gtk_widget_get_mapped(GTK_WIDGET(window_->Toplevel()))) window_->Show();
    return {};
  }

  bool Parked() const override { return holding_ && parked_; }

  void EndHold() override {
    if (!holding_) return;
    holding_ = false;
    parked_ = false;
    at_ = {};
    GtkWindow* w = window_->Toplevel();
    GtkWidget* widget = GTK_WIDGET(w);
    GdkWindow* gdk = gtk_widget_get_window(widget);
    if (gtk_widget_get_mapped(widget)) gtk_widget_hide(widget);
    if (gdk != nullptr) {
      keepPicture(false);
      gdk_window_input_shape_combine_region(gdk, nullptr, 0, 0);
      gdk_window_set_override_redirect(gdk, FALSE);
    }
    gtk_window_set_accept_focus(w, TRUE);
    gtk_window_set_focus_on_map(w, TRUE);
    SetAlwaysOnTop(savedTop_);
    if (options_.restore) options_.restore();
  }

  void PrepareManual() override {
    GtkWindow* w = window_->Toplevel();
    if (gtk_window_get_type_hint(w) != GDK_WINDOW_TYPE_HINT_NORMAL) {
      // The window manager reads the type at map time.
      if (gtk_widget_get_mapped(GTK_WIDGET(w))) window_->Hide();
      gtk_window_set_type_hint(w, GDK_WINDOW_TYPE_HINT_NORMAL);
    }
    gtk_window_set_focus_on_map(w, TRUE);
    window_->SetMinSize(400, 360);
    if (!window_->IsResizable()) window_->SetResizable(true);
    if (options_.restore) options_.restore();
  }

  Status ShowSidebar(const settings::Rect& r) override {
    GtkWindow* w = window_->Toplevel();
    GtkWidget* widget = GTK_WIDGET(w);
    gtk_widget_realize(widget);
    EndHold();
    GdkWindow* gdk = gtk_widget_get_window(widget);
    if (gdk == nullptr) return unavailable();
    if (gtk_window_get_type_hint(w) != GDK_WINDOW_TYPE_HINT_UTILITY) {
      if (gtk_widget_get_mapped(widget)) window_->Hide();
      gtk_window_set_type_hint(w, GDK_WINDOW_TYPE_HINT_UTILITY);
    }
    // Shown beside the client without taking its focus, yet clickable and typeable.
    gtk_window_set_focus_on_map(w, FALSE);
    gtk_window_set_keep_above(w, TRUE);
    fixSize(r);
    window_->SetBounds(r);
    window_->Show();
    return {};
  }

 private:
  // The hold presentation's place on the game's monitor, or nullopt.
  std::optional<settings::Rect> holdBounds() {
    std::optional<Monitor> monitor =
        options_.gameMonitor ? options_.gameMonitor() : activeMonitor(window_->Toplevel());
    if (!monitor) return std::nullopt;
    return HoldBounds(monitor->work, monitor->scale);
  }

  // Applies the hold presentation with the window at `at` (on the screen, or off it when
  // `parked`).
  Status enterHold(const settings::Rect& at, bool parked) {
    GtkWindow* w = window_->Toplevel();
    GtkWidget* widget = GTK_WIDGET(w);
    gtk_widget_realize(widget);
    GdkWindow* gdk = gtk_widget_get_window(widget);
    if (gdk == nullptr || !GDK_IS_X11_WINDOW(gdk)) return unavailable();

    // From here on every failure goes back through EndHold.
    holding_ = true;
    parked_ = parked;
    savedTop_ = onTop_;
    // Override-redirect takes effect at the next map.
    if (gtk_widget_get_mapped(widget)) gtk_widget_hide(widget);
    // A window shown managed a moment ago (the sidebar as the game starts) is still in the
    // window manager's frame until the manager has handled its withdrawal; mapped there it
    // stays unviewable, and the manager then moves it out again.
    if (!released(gdk)) return fail();
    gtk_window_set_accept_focus(w, FALSE);
    gtk_window_set_focus_on_map(w, FALSE);
    gdk_window_set_override_redirect(gdk, TRUE);
    if (parked) keepPicture(true);
    cairo_region_t* empty = cairo_region_create();
    gdk_window_input_shape_combine_region(gdk, empty, 0, 0);
    cairo_region_destroy(empty);

    window_->SetAlwaysOnTop(true);
    place(at);
    window_->Show();
    gdk_window_raise(gdk);
    if (!viewable(gdk)) return fail();
    return {};
  }

  // A parked window asks the X server to keep its picture while it is mapped (backing store,
  // when the server offers it): what GTK draws off the screen is then held by the server, and
  // moving the window into place puts the face on the screen in the move itself. Without it
  // the move exposes the window and the face waits for GTK's redraw, which on a game's first
  // hold took the X server 40-60 ms behind busy loops (a new picture's memory, then the copy).
  // Shown any other way the window keeps none: mapped on the screen with a fresh kept picture
  // it would show black until GTK has drawn, where without one the screen keeps what was there.
  void keepPicture(bool keep) {
    if (keep == keepsPicture_) return;
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_->Toplevel()));
    if (gdk == nullptr) return;
    XSetWindowAttributes a{};
    a.backing_store = keep ? WhenMapped : NotUseful;
    XChangeWindowAttributes(GDK_WINDOW_XDISPLAY(gdk), GDK_WINDOW_XID(gdk), CWBackingStore, &a);
    keepsPicture_ = keep;
  }

  // Puts the unmanaged window at `r`, exactly.
  void place(const settings::Rect& r) {
    at_ = r;
    fixSize(r);
    window_->SetBounds(r);
    // GTK sends the size with the map; the unmanaged window takes it as asked.
    gdk_window_move_resize(gtk_widget_get_window(GTK_WIDGET(window_->Toplevel())), r.x, r.y,
                           r.width, r.height);
  }

  // Not resizable by the user, at exactly this size. A GTK window made non-resizable sizes
  // itself to its content's request instead, so the size is pinned by the hints and the
  // window stays resizable for our own calls.
  void fixSize(const settings::Rect& r) {
    GdkGeometry g{};
    g.min_width = r.width;
    g.min_height = r.height;
    g.max_width = r.width;
    g.max_height = r.height;
    if (!window_->IsResizable()) window_->SetResizable(true);
    gtk_window_set_geometry_hints(window_->Toplevel(), nullptr, &g,
                                  GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  }

  Status fail() {
    EndHold();
    return unavailable();
  }

  // Whether the window manager has let go of the withdrawn window: back on the root and its
  // WM_STATE gone or withdrawn, the acknowledgement a client waits for before it uses a
  // withdrawn window again. Waits a bounded time; at once without a window manager.
  bool released(GdkWindow* gdk) {
    GdkDisplay* display = gdk_window_get_display(gdk);
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    const Window xid = GDK_WINDOW_XID(gdk);
    const Atom wmState = gdk_x11_get_xatom_by_name_for_display(display, "WM_STATE");
    auto done = [&] {
      Window root = 0, parent = 0, *children = nullptr;
      unsigned int count = 0;
      if (XQueryTree(x, xid, &root, &parent, &children, &count) == 0) return false;
      if (children != nullptr) XFree(children);
      if (parent != root) return false;
      Atom type = 0;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char* data = nullptr;
      const int got = XGetWindowProperty(x, xid, wmState, 0, 1, False, wmState, &type, &format,
                                         &items, &after, &data);
      // WM_STATE's first field is the state; 0 is WithdrawnState.
      const bool withdrawn = got != Success || type == 0 || format != 32 || items == 0 ||
                             reinterpret_cast<const long*>(data)[0] == 0;
      if (data != nullptr) XFree(data);
      return withdrawn;
    };
    const gint64 end = g_get_monotonic_time() + kReleaseLimitUs;
    gdk_x11_display_error_trap_push(display);
    bool ok = false;
    for (;;) {
      XSync(x, False);
      if ((ok = done()) || g_get_monotonic_time() >= end) break;
      g_usleep(5000);
    }
    gdk_x11_display_error_trap_pop_ignored(display);
    return ok;
  }

  bool viewable(GdkWindow* gdk) {
    Display* x = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gdk));
    gdk_x11_display_error_trap_push(gdk_window_get_display(gdk));
    XSync(x, False);
    XWindowAttributes attrs{};
    int ok = XGetWindowAttributes(x, GDK_WINDOW_XID(gdk), &attrs);
    gdk_x11_display_error_trap_pop_ignored(gdk_window_get_display(gdk));
    return ok != 0 && attrs.map_state == IsViewable;
  }

  std::shared_ptr<GtkWebWindow> window_;
  std::shared_ptr<WebWindow> shell_;
  NativeOverlayOptions options_;
  bool holding_ = false;
  bool parked_ = false;  // holding, off the screen
  bool keepsPicture_ = false;  // the X server keeps the window's picture (keepPicture)
  settings::Rect at_;    // where the hold presentation last put the window
  bool onTop_ = false;
  bool savedTop_ = false;
};

}  // namespace

std::shared_ptr<NativeOverlay> NewNativeOverlay(std::shared_ptr<WebWindow> window,
                                                NativeOverlayOptions options) {
  auto gtk = std::dynamic_pointer_cast<GtkWebWindow>(window);
  if (!gtk) return nullptr;
  return std::make_shared<Overlay>(std::move(gtk), std::move(window), std::move(options));
}

}  // namespace mq::platform::gtk
