// Operating-system reads used by discovery, implemented per platform (linux_system_io.cc).
//
// Internal to lcu. Thread-safety: pure functions; safe from any thread.
#pragma once

#include <optional>
#include <string>

#include "base/result.h"

namespace mq::lcu {

inline constexpr size_t kMaxLockfileBytes = 4096;

// Reads a lockfile without blocking and without reading more than kMaxLockfileBytes + 1
// bytes. A missing file gives nullopt. A file that is not a regular file (a directory, FIFO,
// device, socket) or is larger than kMaxLockfileBytes is "ClientConfigurationInvalid";
// permission refused is "ClientPermissionDenied"; any other failure
// "ClientConfigurationInvalid".
Result<std::optional<std::string>> readLockfileText(const std::string& path);

}  // namespace mq::lcu
