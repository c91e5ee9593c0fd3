// MarrowQuill: the desktop program.
#include "app/shell/desktop_app.h"

// Under AddressSanitizer: GTK, GLib, fontconfig, WebKit and the tray libraries keep
// process-lifetime caches that the leak checker would report at exit; leaks of our own code
// are still reported.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libgtk-3.so\nleak:libgdk-3.so\nleak:libwebkit2gtk-4.1.so\n"
         "leak:libjavascriptcoregtk-4.1.so\nleak:libglib-2.0.so\nleak:libgobject-2.0.so\n"
         "leak:libgio-2.0.so\nleak:libfontconfig.so\nleak:libpango\nleak:libcairo.so\n"
         "leak:libharfbuzz.so\nleak:libX11.so\nleak:libatk\nleak:libayatana\n"
         "leak:libdbusmenu\nleak:libgdk_pixbuf\nleak:librsvg\n";
}

int main() { return mq::app::RunDesktop(); }
