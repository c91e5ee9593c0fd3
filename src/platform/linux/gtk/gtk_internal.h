// Internal to the GTK shell: the concrete window, for the native overlay and the tests.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/web_window.h"

namespace mq::platform::gtk {

class GtkWebWindow : public WebWindow {
 public:
  using WebWindow::WebWindow;
  virtual GtkWindow* Toplevel() = 0;
  virtual WebKitWebView* View() = 0;
  // The bounds last asked for with SetBounds (the window's default size before that).
  virtual settings::Rect RequestedBounds() = 0;
};

}  // namespace mq::platform::gtk
