// Per-process counters of the operating system: the CPU time and memory of one process, and
// the processes below a root in the process tree.
//
// ProcessCounters is the seam between the resource sampler and the system. System() is this
// machine's implementation (procfs on Linux, linux_process_counters.cc); a system without one
// gets an implementation whose Supported() is false and whose reads fail with "Unsupported".
// Tests hand the sampler a fake.
//
// Errors are catalog errors: "DataUnavailable" when a process cannot be read (it ended, or
// access was refused), "InvalidResponse" when the system's answer is malformed.
//
// Thread-safety: implementations are stateless after construction; every member is safe from
// any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/result.h"

namespace mq::processstats {

// One process at one moment.
struct Counters {
  // When the process was created, in the system's own unit (Windows: a file time; Linux: clock
  // ticks since boot). Only compared with other Created values of the same machine: with the
  // id it tells a process from a later one that reuses the id.
  uint64_t Created = 0;
  double CPUSeconds = 0;  // kernel plus user time
  uint64_t PrivateBytes = 0;
  uint64_t WorkingSetBytes = 0;
};

// Processes a Descendants walk looks at, at most; a larger process table fails the walk
// instead of giving an answer that silently misses processes.
inline constexpr size_t kProcessTableLimit = 65536;

class ProcessCounters {
 public:
  virtual ~ProcessCounters() = default;
  // False on a system without an implementation; then every read fails.
  virtual bool Supported() const = 0;
  virtual uint32_t CurrentProcessId() const = 0;
  virtual Result<Counters> Read(uint32_t pid) const = 0;
  // The root and every process below it in the parent chain, ascending; at most
  // kProcessTableLimit entries.
  virtual Result<std::vector<uint32_t>> Descendants(uint32_t root) const = 0;
};

// This machine's counters.
const ProcessCounters& System();

// Shorthands for System().
Result<Counters> Read(uint32_t pid);
Result<std::vector<uint32_t>> Descendants(uint32_t root);

// The number of logical processors, at least 1.
int LogicalProcessors();

}  // namespace mq::processstats
