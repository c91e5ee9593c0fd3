// Any file content either is rejected or gives a record within the repair rules whose own
// encoding reads back to the same record.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "settings/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mq::settings;
  mq::Result<Config> c = Decode(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!c.ok()) return 0;
  if (c->schema != 1 || !NormalizeShortcut(c->shortcut).ok() || !ValidHoldKey(c->holdKey) ||
      c->sidebarWidth < kMinSidebarWidth || c->sidebarWidth > kMaxSidebarWidth ||
      (c->analysisAudience != "team" && c->analysisAudience != "self")) {
    __builtin_trap();
  }
  mq::Result<Config> again = Decode(Encode(*c));
  if (!again.ok() || !(*again == *c)) __builtin_trap();
  return 0;
}
