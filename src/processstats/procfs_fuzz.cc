// The procfs line readers on arbitrary bytes: they must fail cleanly, never crash or overrun.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "processstats/procfs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto stat = mq::processstats::ParseStat(text);
  if (stat.ok() && stat->pid == 0 && stat->ppid == 0) (void)stat->starttime;
  auto status = mq::processstats::ParseStatus(text);
  (void)status.ok();
  return 0;
}
