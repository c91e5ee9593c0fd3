// The ProcessTable on Linux, from procfs: a process is known by the executable the kernel
// started (/proc/<pid>/exe) and by its first command-line argument (/proc/<pid>/cmdline),
// which is where a program under Wine shows its Windows path.
//
// Thread-safety: stateless; safe from any thread.
#pragma once

#include <filesystem>

#include "platform/processes.h"

namespace mq::platform::linux_procfs {

class ProcProcessTable : public ProcessTable {
 public:
  explicit ProcProcessTable(std::filesystem::path proc = "/proc") : proc_(std::move(proc)) {}
  std::vector<std::string> ImagePaths(int64_t pid) override;

 private:
  std::filesystem::path proc_;
};

}  // namespace mq::platform::linux_procfs
