// The developer variables the shell reads (never set by default).
#pragma once

namespace mq::platform::gtk {

// MARROWQUILL_DEV_STALL_LOG: the stall probe's file, or null.
const char* stallLogFile();
// MARROWQUILL_DEV_PAGE_DUMP: the page dump's folder, or null.
const char* pageDumpFolder();
// A developer variable's file, replaced whole.
void writeDeveloperFile(const char* path, const char* text);
// MARROWQUILL_DEVTOOLS is "1".
bool developerVariable();

}  // namespace mq::platform::gtk
