// Where the page may go, and what happens when its process ends.
#include <algorithm>
#include <chrono>
#include <vector>

#include "base/log.h"
#include "platform/linux/gtk/helper_threads.h"
#include "platform/linux/gtk/scheme_server.h"
#include "platform/linux/gtk/shell.h"
#include "platform/linux/gtk/view_window.h"

namespace mq::platform::gtk {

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
  // A link the user clicked to an allowed host opens in the browser; anything else (a frame's
  // load, a script's or a form's navigation, a refresh, a script's click) stays refused without
  // a trace beyond this line.
  const bool clicked =
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
      webkit_navigation_action_is_user_gesture(action);
  if (uri != nullptr && !(clicked && w->shell_->OpenExternal(uri))) {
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
  // The helper processes and their threads exist once a page has loaded (again after a crash).
  if (event == WEBKIT_LOAD_FINISHED) KeepHelpersOffRealTime();
}

void ViewWindow::onCrashed(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
  auto* w = static_cast<ViewWindow*>(self);
  w->calls_->CancelAll();
  w->shell_->PageGone(w);  // every view of the process hears of it; the shell brings them back
}

void ViewWindow::Rebuild(WebKitWebView* related) {
  if (drawHoldTimer_ != 0) g_source_remove(drawHoldTimer_);
  drawHoldTimer_ = 0;
  calls_->CancelAll();
  queue_.Clear();
  current_.reset();
  g_signal_handlers_disconnect_by_data(view_, this);
  gtk_container_remove(GTK_CONTAINER(window_), GTK_WIDGET(view_));  // its last reference
  makeView(related);
  // As the old view was: not drawn while the window cannot be seen.
  gtk_widget_set_child_visible(GTK_WIDGET(view_), queue_.InSight());
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  load();
}

void ViewWindow::ShowGaveUp() {
  if (gaveUp_ != nullptr) return;
  g_object_ref(view_);  // kept out of the window until the user tries again
  gtk_container_remove(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  // Native widgets: they need no web process to show.
  gaveUp_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_widget_set_halign(gaveUp_, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(gaveUp_, GTK_ALIGN_CENTER);
  GtkWidget* text = gtk_label_new("页面进程反复结束，已停止重新载入");
  gtk_label_set_line_wrap(GTK_LABEL(text), TRUE);
  gtk_label_set_justify(GTK_LABEL(text), GTK_JUSTIFY_CENTER);
  GtkWidget* retry = gtk_button_new_with_label("重新载入");
  gtk_widget_set_halign(retry, GTK_ALIGN_CENTER);
  g_signal_connect_swapped(retry, "clicked",
                           G_CALLBACK(+[](gpointer shell) { static_cast<Shell*>(shell)->Retry(); }),
                           shell_);
  gtk_box_pack_start(GTK_BOX(gaveUp_), text, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(gaveUp_), retry, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(window_), gaveUp_);
  gtk_widget_show_all(gaveUp_);
}

void ViewWindow::HideGaveUp() {
  if (gaveUp_ == nullptr) return;
  gtk_container_remove(GTK_CONTAINER(window_), gaveUp_);
  gaveUp_ = nullptr;
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_object_unref(view_);
}

void Shell::PageGone(ViewWindow* w) {
  if (std::find(gone_.begin(), gone_.end(), w) == gone_.end()) gone_.push_back(w);
  // Every view of the process hears of its end: they come back together, once.
  if (recoverSource_ == 0) {
    recoverSource_ = g_idle_add(
        +[](gpointer self) -> gboolean {
          auto* s = static_cast<Shell*>(self);
          s->recoverSource_ = 0;
          s->recover();
          return G_SOURCE_REMOVE;
        },
        this);
  }
}

void Shell::recover() {
  if (gone_.empty() || windows_.empty()) return;
  // A page that keeps crashing its process is not reloaded forever: the windows say so and
  // offer to try again.
  if (!crashes_.Allow(std::chrono::steady_clock::now())) {
    LogLine("页面进程反复结束，已停止重新载入");
    for (ViewWindow* w : gone_) w->ShowGaveUp();
    return;
  }
  LogLine("页面进程已结束，正在重新载入");
  ViewWindow* first = windows_.front().get();
  std::vector<ViewWindow*> gone;
  gone.swap(gone_);
  // The first view's page reloads in a new process; every other one is made anew, related to
  // it as at start-up, so that one process serves them all again (reloaded on its own, each
  // would start a process of its own).
  if (std::find(gone.begin(), gone.end(), first) != gone.end()) webkit_web_view_reload(first_);
  for (ViewWindow* w : gone) {
    if (w != first) w->Rebuild(first_);
  }
}

void Shell::Retry() {
  crashes_.Reset();
  for (auto& w : windows_) w->HideGaveUp();
  recover();
}

}  // namespace mq::platform::gtk
