// Files: atomic replacement, bounded reads, folder creation, and the error values they
// report.
//
// WriteFileAtomic never leaves a half-written file under the target name: the bytes go to a
// new temporary file in the same folder, which is renamed over the target only when it was
// written (and, by default, flushed to disk) in full. The temporary file is removed on every
// failure path, so a failed write leaves the old file as it was and nothing beside it.
//
// Thread-safety: the functions are safe to call from any thread; two writers of the same
// target must be serialised by their caller (the last rename wins).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/result.h"

namespace mq {

// A failed operating-system call: "op path: reason".
class OsError : public ErrorNode {
 public:
  OsError(std::string op, std::string path, int code);
  std::string Message() const override;
  int code() const { return code_; }  // errno

 private:
  std::string op_;
  std::string path_;
  int code_;
};

// True when the error tree holds an OsError for a missing file or folder.
bool IsNotExist(const Error& err);
// Sentinels, matched with Is(err, ...).
const Error& ErrFileTooLarge();    // a bounded read found more than the limit
const Error& ErrNotRegularFile();  // ReadRegularFileLimited found a FIFO, folder, device...

// Reads the whole file when it holds at most `limit` bytes; more fails with ErrFileTooLarge
// (found by reading one byte past the limit, so a growing file is judged by what was read).
Result<std::string> ReadFileLimited(const std::filesystem::path& path, size_t limit);
// As ReadFileLimited, but refuses anything but a regular file with ErrNotRegularFile, and
// opens without blocking, so a FIFO planted under the name cannot hang the reader.
Result<std::string> ReadRegularFileLimited(const std::filesystem::path& path, size_t limit);

// Creates `path` and its missing parents with permission bits `mode` (before the umask).
// An existing folder is fine; an existing non-folder is an error.
Status MakeDirs(const std::filesystem::path& path, uint32_t mode = 0700);

using RenameFunc =
    std::function<Status(const std::filesystem::path& from, const std::filesystem::path& to)>;
// The platform rename, replacing an existing target.
Status RenameFile(const std::filesystem::path& from, const std::filesystem::path& to);

struct AtomicWriteOptions {
  // Permission bits of the new file, set exactly (the umask does not apply).
  uint32_t mode = 0600;
  // Name of the temporary file in the target's folder; its last "*" (or, without one, its
  // end) becomes a random number. Empty: the target's name followed by ".*.tmp".
  std::string tempPattern;
  // Flush the file to disk before the rename and the folder after it. Off for caches, where
  // losing the newest copy in a power cut costs only a download.
  bool sync = true;
  // Rename attempts in all (at least one). After the k-th failed attempt the write waits
  // k * renamePause on `context`'s clock; a non-positive pause means no waiting, and a
  // context that ends during a wait stops the retries with the last rename error.
  int renameAttempts = 1;
  Duration renamePause{0};
  Context context;
  // The rename to use; RenameFile when empty (tests inject failures here).
  RenameFunc rename;
};

// Replaces the file `path` with `data` atomically (see the top of this file). The folder
// must exist. After a successful rename the folder flush is best effort: the new content is
// in place, and an error there is not reported.
Status WriteFileAtomic(const std::filesystem::path& path, std::string_view data,
                       const AtomicWriteOptions& options = {});

}  // namespace mq
