#include "platform/linux/gtk/developer_variables.h"

#include <gio/gio.h>

#include <cstdlib>
#include <string_view>

namespace mq::platform::gtk {

// Developer variable MARROWQUILL_DEV_STALL_LOG=<file>: the UI thread's longest stall so far
// (how late a 10 ms main-loop timeout would fire at worst), rewritten as it grows; on standard
// error how long each page took to apply each snapshot. For the long session benchmark.
const char* stallLogFile() {
  const char* v = std::getenv("MARROWQUILL_DEV_STALL_LOG");
  return v != nullptr && *v != '\0' ? v : nullptr;
}

const char* pageDumpFolder() {
  const char* v = std::getenv("MARROWQUILL_DEV_PAGE_DUMP");
  return v != nullptr && *v != '\0' ? v : nullptr;
}

// A developer variable's file, replaced whole. Never synced to disk: a sync on the UI thread
// waits for the disk (up to a second on a busy one).
void writeDeveloperFile(const char* path, const char* text) {
  g_file_set_contents_full(path, text, -1, G_FILE_SET_CONTENTS_NONE, 0644, nullptr);
}

bool developerVariable() {
  const char* v = std::getenv("MARROWQUILL_DEVTOOLS");
  return v != nullptr && std::string_view(v) == "1";
}

}  // namespace mq::platform::gtk
