/*
 * Reads files up to a limit, creates folder chains and replaces files through a temporary sibling.
 * System call failures become OsError nodes holding errno, which IsNotExist later searches for;
 * the size and file type refusals wrap sentinels instead. WriteFileAtomic runs in a fixed order:
 * create, set mode, write, flush, close, rename, flush the folder. Guard objects close the
 * descriptor and unlink the temporary name on early returns.
 */
#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "base/crypto.h"

namespace mq {

namespace fs = std::filesystem;

OsError::OsError(std::string op, std::string path, int code)
    : ErrorNode(ErrorKind::kOther), op_(std::move(op)), path_(std::move(path)), code_(code) {}

std::string OsError::Message() const { return op_ + " " + path_ + ": " + std::strerror(code_); }

bool IsNotExist(const Error& err) {
  // Searches the whole tree, so a wrapped or joined ENOENT counts too. Other codes, such as
  // ENOTDIR, do not.
  return FindNode(err, [](const ErrorNode& node) {
           const auto* os = dynamic_cast<const OsError*>(&node);
           return os != nullptr && os->code() == ENOENT;
         }) != nullptr;
}

const Error& ErrFileTooLarge() {
  static const Error e = NewError("file exceeds the size limit");
  return e;
}

const Error& ErrNotRegularFile() {
  static const Error e = NewError("not a regular file");
  return e;
}

namespace {

Error osError(const char* op, const fs::path& path, int code) {
  return MakeError<OsError>(op, path.string(), code);
}

// Closes the descriptor on every way out unless released.
class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser() {
    if (fd_ >= 0) ::close(fd_);
  }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;
  // Hands ownership to the caller; the destructor then sees -1 and closes nothing.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

Result<std::string> readLimited(const fs::path& path, size_t limit, bool regularOnly) {
  int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY;
  if (regularOnly) flags |= O_NONBLOCK;
  int fd;
  do {
    fd = ::open(path.c_str(), flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return osError("open", path, errno);
  FdCloser closer(fd);
  if (regularOnly) {
    // Asking the open descriptor rather than the path ensures that the file checked is the file
    // read, even if the name is replaced meanwhile.
    struct stat st {};
    if (::fstat(fd, &st) != 0) return osError("stat", path, errno);
    if (!S_ISREG(st.st_mode)) return Wrap(ErrNotRegularFile(), path.string());
  }
  // One byte past the limit tells "exactly the limit" from "more".
  size_t want = limit == std::numeric_limits<size_t>::max() ? limit : limit + 1;
  std::string out;
  char buf[16384];
  // With a limit of 10, want is 11: a 10-byte file ends at end of file and is returned, while a
  // longer one stops at 11 bytes and fails. At the largest size_t, adding one would wrap to 0 and
  // read nothing, hence the special case above.
  while (out.size() < want) {
    size_t n = std::min(sizeof buf, want - out.size());
    ssize_t got = ::read(fd, buf, n);
    if (got < 0) {
      if (errno == EINTR) continue;
      return osError("read", path, errno);
    }
    if (got == 0) break;
    out.append(buf, static_cast<size_t>(got));
  }
  if (out.size() > limit) return Wrap(ErrFileTooLarge(), path.string());
  return out;
}

Status writeAll(int fd, std::string_view data, const fs::path& path) {
  // write may accept only part of the data, so the accepted prefix is dropped and the rest is
  // tried again.
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return osError("write", path, errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Result<std::string> tempName(const std::string& pattern) {
  Result<std::string> rnd = RandomBytes(8);
  if (!rnd.ok()) return rnd.error();
  uint64_t v = 0;
  // Folds the 8 bytes into one number, first byte highest: six zeros, then 1 and 2, give 258, so
  // "x.*.tmp" becomes "x.258.tmp".
  for (char c : *rnd) v = (v << 8) | static_cast<unsigned char>(c);
  std::string number = std::to_string(v);
  size_t star = pattern.rfind('*');
  if (star == std::string::npos) return pattern + number;
  return pattern.substr(0, star) + number + pattern.substr(star + 1);
}

// Creates the temporary file exclusively; a name already taken is retried with another.
Result<int> createTemp(const fs::path& dir, const std::string& pattern, uint32_t mode,
                       fs::path* tmpPath) {
  constexpr int kTries = 100;
  int lastErr = EEXIST;
  for (int i = 0; i < kTries; ++i) {
    Result<std::string> name = tempName(pattern);
    if (!name.ok()) return name.error();
    fs::path candidate = dir / *name;
    // O_EXCL makes the call fail when the name exists, so another writer's file is never opened or
    // truncated.
    int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY,
                    static_cast<mode_t>(mode & 07777));
    if (fd >= 0) {
      *tmpPath = std::move(candidate);
      return fd;
    }
    lastErr = errno;
    // A taken name or an interrupted call gets a fresh random name; other errors would recur, so
    // they end the loop at once.
    if (lastErr != EEXIST && lastErr != EINTR) return osError("create", candidate, lastErr);
  }
  return osError("create", dir / pattern, lastErr);
}

// A rename changes the folder, not the file, so the folder needs its own flush for the new name to
// survive a power cut.
void syncFolder(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

Result<std::string> ReadFileLimited(const fs::path& path, size_t limit) {
  return readLimited(path, limit, false);
}

Result<std::string> ReadRegularFileLimited(const fs::path& path, size_t limit) {
  return readLimited(path, limit, true);
}

Status MakeDirs(const fs::path& path, uint32_t mode) {
  if (path.empty()) return NewError("make folder: empty path");
  fs::path current;
  // Normalising resolves ".." by text alone, so "a/../b" creates only "b".
  for (const fs::path& part : path.lexically_normal()) {
    if (part.empty()) continue;  // the empty name after a trailing separator
    current /= part;
    // Creating first and examining EEXIST afterwards tolerates another process making the same
    // folder at the same moment. stat follows links, so a link to a folder is accepted.
    if (::mkdir(current.c_str(), static_cast<mode_t>(mode & 07777)) == 0) continue;
    int err = errno;
    if (err != EEXIST) return osError("mkdir", current, err);
    struct stat st {};
    if (::stat(current.c_str(), &st) != 0) return osError("stat", current, errno);
    if (!S_ISDIR(st.st_mode)) return osError("mkdir", current, ENOTDIR);
  }
  return {};
}

Status RenameFile(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return osError("rename", from, errno);
  return {};
}

Status WriteFileAtomic(const fs::path& path, std::string_view data,
                       const AtomicWriteOptions& options) {
  fs::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  std::string pattern =
      options.tempPattern.empty() ? path.filename().string() + ".*.tmp" : options.tempPattern;
  // A slash in the pattern could place the temporary file in another folder, possibly on another
  // file system, where rename cannot replace the target atomically.
  if (path.filename().empty() || pattern.find('/') != std::string::npos) {
    return NewError("atomic write: bad file or temporary name for " + path.string());
  }

  fs::path tmp;
  Result<int> created = createTemp(dir, pattern, options.mode, &tmp);
  if (!created.ok()) return created.error();

  // From here on every way out removes the temporary name; after a successful rename
  // there is nothing left under it.
  struct TempRemover {
    const fs::path& p;
    bool armed = true;
    ~TempRemover() {
      if (armed) ::unlink(p.c_str());
    }
  } remover{tmp};

  // Declared after the remover and so destroyed before it: an early return closes the descriptor,
  // then unlinks the name.
  FdCloser closer(*created);
  int fd = *created;
  // The creation mode passed through the umask; set the exact bits asked for.
  if (::fchmod(fd, static_cast<mode_t>(options.mode & 07777)) != 0) {
    return osError("chmod", tmp, errno);
  }
  if (Status st = writeAll(fd, data, tmp); !st.ok()) return st;
  if (options.sync && ::fsync(fd) != 0) return osError("fsync", tmp, errno);
  // Closed by hand because close can report a late write error. Releasing first prevents a second
  // close of a number that another thread may have reused.
  if (::close(closer.release()) != 0) return osError("close", tmp, errno);

  const RenameFunc& doRename = options.rename ? options.rename : RenameFunc(RenameFile);
  int attempts = options.renameAttempts < 1 ? 1 : options.renameAttempts;
  Status renamed;
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    renamed = doRename(tmp, path);
    if (renamed.ok() || attempt == attempts) break;
    // With 3 attempts and a 10 ms pause, the waits are 10 ms and 20 ms; the last failure returns
    // without waiting.
    if (options.renamePause > Duration::zero()) {
      if (!SleepFor(options.context, options.renamePause * attempt).ok()) break;
    }
  }
  if (!renamed.ok()) return renamed;
  // The temporary name is no longer ours after the rename, so the remover must not unlink whatever
  // may appear there next.
  remover.armed = false;
  if (options.sync) syncFolder(dir);
  return {};
}

}  // namespace mq
