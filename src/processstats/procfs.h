// Process counters read from a procfs tree: /proc on Linux, a folder of fixture files in tests.
//
// Per process it reads <root>/<pid>/stat (parent, CPU ticks, start time) and
// <root>/<pid>/status (resident and anonymous memory). procfs changes under the reader: a
// process may end between the listing and the read, and a file may end early; each such case is
// an error for that process only, never a crash. Every read is bounded (kMaxProcfsFileBytes), and
// a walk lists at most the table limit given at construction.
//
// Internal to processstats (tests and the Linux implementation use it).
//
// Thread-safety: immutable after construction; safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "processstats/counters.h"

namespace mq::processstats {

inline constexpr size_t kMaxProcfsFileBytes = 64 * 1024;

// The fields of /proc/<pid>/stat that the counters use.
struct StatFields {
  uint32_t pid = 0;
  uint32_t ppid = 0;
  char state = 0;
  uint64_t utime = 0;  // clock ticks
  uint64_t stime = 0;
  uint64_t starttime = 0;  // clock ticks since boot
};

// The memory lines of /proc/<pid>/status, in bytes.
struct StatusMemory {
  bool zombie = false;          // a zombie has no memory lines and holds no memory
  uint64_t residentBytes = 0;   // VmRSS
  uint64_t anonymousBytes = 0;  // RssAnon + VmSwap: memory private to the process
};

// Parses one stat line. The command name is in parentheses and may itself hold spaces and
// parentheses, so the fields are counted from its last ')'.
Result<StatFields> ParseStat(std::string_view text);
Result<StatusMemory> ParseStatus(std::string_view text);

class ProcfsCounters final : public ProcessCounters {
 public:
  // `self` is the id CurrentProcessId reports; 0 reads it from <root>/self on every call, so
  // a forked child sees its own id. `ticksPerSecond` converts the stat times.
  ProcfsCounters(std::filesystem::path root, uint32_t self, double ticksPerSecond,
                 size_t tableLimit = kProcessTableLimit);

  bool Supported() const override { return true; }
  uint32_t CurrentProcessId() const override;
  Result<Counters> Read(uint32_t pid) const override;
  Result<std::vector<uint32_t>> Descendants(uint32_t root) const override;

 private:
  Result<StatFields> readStat(uint32_t pid) const;

  std::filesystem::path root_;
  uint32_t self_;
  double ticksPerSecond_;
  size_t tableLimit_;
};

}  // namespace mq::processstats
