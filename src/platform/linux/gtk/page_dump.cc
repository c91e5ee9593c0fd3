#include "platform/linux/gtk/page_dump.h"

#include <string>

#include "platform/linux/gtk/developer_variables.h"
#include "platform/linux/gtk/view_window.h"

namespace mq::platform::gtk {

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

}  // namespace mq::platform::gtk
