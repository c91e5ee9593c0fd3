// Where the page may go, and what happens when its process ends.
#include "base/log.h"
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

}  // namespace mq::platform::gtk
