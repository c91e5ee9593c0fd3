// The view's drawing: whether it is in sight, and what it draws right after its map.
#include <gtk/gtk.h>

#include "platform/linux/gtk/developer_variables.h"
#include "platform/linux/gtk/shell.h"
#include "platform/linux/gtk/view_window.h"

namespace mq::platform::gtk {
namespace {

// Settles once the page has painted a frame: the animation frame runs before the paint, the
// task after it once the frame has gone to the view.
constexpr const char* kPaintedBody =
    "return new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));";
// How long a view just mapped draws only its background while its page has not painted; then
// it draws as it would (and may wait for the web process itself).
constexpr guint kDrawHoldLimitMs = 1000;
// A view out of sight for less than this still holds its picture of the page, and draws it at
// once when mapped again (the overlay taken off the screen to be shown managed: its page has
// painted the new face just before).
constexpr gint64 kPictureKeptUs = 2 * G_USEC_PER_SEC;

}  // namespace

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

void ViewWindow::onViewMap(GtkWidget*, gpointer self) {
  auto* w = static_cast<ViewWindow*>(self);
  // A page still loading draws as soon as it can; it answers no script until it has loaded.
  if (webkit_web_view_is_loading(w->view_)) return;
  if (w->unmappedAt_ != 0 && g_get_monotonic_time() - w->unmappedAt_ < kPictureKeptUs) return;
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

void ViewWindow::onViewUnmap(GtkWidget*, gpointer self) {
  static_cast<ViewWindow*>(self)->unmappedAt_ = g_get_monotonic_time();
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

}  // namespace mq::platform::gtk
