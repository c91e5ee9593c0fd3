// The UI thread's stall probe (developer variable MARROWQUILL_DEV_STALL_LOG): the longest
// stall so far, written to the file as it grows.
#pragma once

namespace mq::platform::gtk {

// Starts measuring the default main context's stalls into the file at `path`.
void StartStallProbe(const char* path);
// Stops it, if it was started.
void StopStallProbe();

}  // namespace mq::platform::gtk
