// The web-view shell on GTK 3 and WebKitGTK 4.1.
//
// The page is built into the program as a GResource bundle and served on the scheme
// "marrowquill" (origin marrowquill://app), registered secure and CORS-enabled so the page's
// module scripts, local storage and clipboard work as on https. Each window's page gets the
// bridge object `window.marrowquill` from a script that runs at document start, and talks to it
// through one script-message handler; replies and events go back as JSON text handed to the
// page's receive function as an argument, never pasted into script text. Every navigation that
// leaves the app's origin and every new window is refused; https links to the allowed hosts
// open in the default browser. The inspector and the context menu are off unless
// `developerTools` is set or MARROWQUILL_DEVTOOLS is "1". All windows share one web process
// (each later view is related to the first). The views draw in software without compositing,
// with media, WebGL, the page cache and spell checking off and the document-viewer cache
// model, which keeps the GL driver's compositing buffers and most caches out of memory.
//
// Thread-safety: as WebShell. NewGtkShell calls gtk_init and must run on the thread that will
// run the UI loop.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/web_window.h"

namespace mq::platform::gtk {

inline constexpr const char* kScheme = "marrowquill";
inline constexpr const char* kOrigin = "marrowquill://app";
// Where the built page lies in the program's resources.
inline constexpr const char* kPageResources = "/com/marrowquill/page";

struct GtkShellOptions {
  WebShellOptions shell;
  // The resource folder served as the site's root; the built page unless a test says otherwise.
  std::string resourceRoot = kPageResources;
  // Where the page's local storage is kept; nothing is kept on disk when empty.
  std::string dataDirectory;
  // Opens an address in the default browser; the desktop's default handler when absent.
  std::function<void(const std::string&)> openBrowser;
  // Told of every navigation or new window the shell refused (tests, diagnostics).
  std::function<void(const std::string&)> onRefused;
  // The web process may end three times within this long and still be restarted; at the
  // fourth the windows say so and wait for the user.
  std::chrono::milliseconds crashWindow = std::chrono::minutes(1);
};

// Sets the environment the web view's helper processes start with (software drawing, a lean
// script engine, capped allocator arenas), keeping any value already set. Call it before any
// other thread runs; NewGtkShell calls it too, for programs that did not.
void PrepareWebProcessEnvironment();
// The variables it set (a browser opened for the user starts without them).
std::vector<const char*> WebProcessVariablesSet();

// Registers the built page's resources with GLib (idempotent).
void RegisterPageResources();

Result<std::unique_ptr<WebShell>> NewGtkShell(GtkShellOptions options);

}  // namespace mq::platform::gtk
