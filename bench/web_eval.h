// The GTK benches' way into a page: runs an async script body in a window's page and returns
// its result as JSON text, turning the GTK loop meanwhile. UI thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "platform/linux/gtk/gtk_internal.h"

namespace mq::platform::bench {

inline std::string Eval(WebWindow& window, const std::string& body) {
  auto* w = dynamic_cast<gtk::GtkWebWindow*>(&window);
  struct Out {
    bool done = false;
    std::string text;
  } out;
  std::string fn = "return JSON.stringify(await (async () => {" + body + "})());";
  webkit_web_view_call_async_javascript_function(
      w->View(), fn.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        auto* o = static_cast<Out*>(data);
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view),
                                                                            result, nullptr);
        if (v != nullptr) {
          char* t = jsc_value_to_string(v);
          o->text = t;
          g_free(t);
          g_object_unref(v);
        }
        o->done = true;
      },
      &out);
  while (!out.done) g_main_context_iteration(nullptr, TRUE);
  return out.text;
}

// The test bridge page at `address` in a small window named `name`, once its script says it is
// ready.
inline std::shared_ptr<WebWindow> OpenBridgePage(WebShell& shell, const std::string& name,
                                                 const std::string& address) {
  WebWindowOptions wo;
  wo.name = name;
  wo.address = address;
  wo.width = 320;
  wo.height = 240;
  auto page = shell.CreateWindow(wo);
  while (Eval(*page, "return document.getElementById('state')?.textContent") != "\"ready\"") {
    g_main_context_iteration(nullptr, FALSE);
  }
  return page;
}

}  // namespace mq::platform::bench
