// The GDK headers come first: X11's define Status as a macro, which goes.
#include <gdk/gdkx.h>
#undef Status

#include "platform/linux/gtk/view_window.h"

#include <algorithm>
#include <cstdlib>

#include "platform/linux/gtk/developer_variables.h"
#include "platform/linux/gtk/page_dump.h"
#include "platform/linux/gtk/shell.h"

namespace mq::platform::gtk {

// ---- ViewWindow ----

ViewWindow::~ViewWindow() {
  if (paceTimer_ != 0) g_source_remove(paceTimer_);
  if (drawHoldTimer_ != 0) g_source_remove(drawHoldTimer_);
  calls_.reset();  // ends and joins the calls before the widgets go
  if (window_ != nullptr) gtk_widget_destroy(GTK_WIDGET(window_));
  if (gaveUp_ != nullptr) g_object_unref(view_);  // held out of the window
  if (content_ != nullptr) g_object_unref(content_);
}

uint64_t ViewWindow::NativeHandle() {
  GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(window_));
  return w != nullptr && GDK_IS_X11_WINDOW(w) ? gdk_x11_window_get_xid(w) : 0;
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
      // The methods that only one window's page may call read which page called.
      WithPage(Context::Background(), options_.name),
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
  makeView(related);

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
  load();
  if (!options_.hidden) Show();
}

void ViewWindow::load() {
  std::string address = options_.address.empty() ? "/" : options_.address;
  if (address.front() != '/') address = "/" + address;
  webkit_web_view_load_uri(view_, (std::string(kOrigin) + address).c_str());
}

// The web view and its handlers. The content manager (the seam, the message handlers) is the
// window's and outlives a view made anew after a crash.
void ViewWindow::makeView(WebKitWebView* related) {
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
  g_signal_connect(view_, "unmap", G_CALLBACK(onViewUnmap), this);
  g_signal_connect(view_, "draw", G_CALLBACK(onViewDraw), this);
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

}  // namespace mq::platform::gtk
