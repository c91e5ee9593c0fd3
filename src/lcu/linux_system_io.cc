// Linux side of discovery: procfs for the process table, POSIX for the lockfile read.
#if defined(__linux__)

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>

#include "apperrors/apperrors.h"
#include "lcu/credentials.h"
#include "lcu/process_table.h"
#include "lcu/system_io.h"

namespace mq::lcu {
namespace {

// A refused permission wins over the fallback: EACCES and EPERM give the same code whatever
// `otherwise` says, and other errno values take `otherwise`.
mq::Error fromErrno(int err, std::string_view otherwise) {
  if (err == EACCES || err == EPERM) return apperrors::New(apperrors::kClientPermissionDenied);
  return apperrors::New(otherwise);
}

// Sole owner of a descriptor: copying is deleted because two copies would close the same number
// twice, and the second close could hit a file opened since. A negative value is held but not
// closed.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads at most `limit` bytes; errno is kept for the caller on failure.
bool readUpTo(int fd, size_t limit, std::string& out) {
  out.clear();
  char buf[8192];
  while (out.size() < limit) {
    // Never asks for more than is left of the limit: with limit 4097 the first read wants 4097
    // bytes, not the 8192 the buffer could take.
    size_t want = std::min(sizeof buf, limit - out.size());
    ssize_t n = ::read(fd, buf, want);
    if (n < 0) {
      // A signal arrived before any data did; the read is repeated rather than reported as a
      // failure.
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  // True also when the limit cut the input short. A caller that must notice this passes its
  // maximum plus one and checks the size.
  return true;
}

// Reads a procfs file of a process; errno is kept for the caller on failure.
bool readProcFile(int64_t pid, const char* name, size_t limit, std::string& out) {
  std::string path = "/proc/" + std::to_string(pid) + "/" + name;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  Fd closer(fd);
  return readUpTo(fd, limit, out);
}

bool readExeLink(int64_t pid, std::string& out) {
  std::string path = "/proc/" + std::to_string(pid) + "/exe";
  char buf[4096];
  ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
  // readlink cuts a long target silently and adds no NUL, so a result that fills the buffer may be
  // incomplete: 4095 bytes are accepted, 4096 are not.
  if (n < 0 || static_cast<size_t>(n) >= sizeof buf) return false;
  out.assign(buf, static_cast<size_t>(n));
  return true;
}

// Both separators count because argv[0] can be a Windows-style path: "C:\g\LeagueClient.exe" gives
// "LeagueClient.exe". Text without a separator is returned whole. The result is a view into `path`
// and must not outlive it.
std::string_view baseName(std::string_view path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// procfs separates arguments with NUL bytes, so "a\0b\0" gives "a"; without a NUL the whole text
// is the argument.
std::string firstArg(std::string_view cmdline) {
  return std::string(cmdline.substr(0, cmdline.find('\0')));
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

// A process can vanish at two moments: before its /proc entry is opened (ENOENT) or between the
// open and the read (ESRCH).
bool isGone(int err) { return err == ENOENT || err == ESRCH; }

class LinuxProcessTable final : public ProcessTable {
 public:
  Result<ProcessList> List() const override {
    std::unique_ptr<DIR, DirCloser> dir(::opendir("/proc"));
    if (!dir) return fromErrno(errno, apperrors::kClientUnavailable);
    ProcessList out;
    for (;;) {
      // readdir returns null both at the end and on an error. Only errno tells them apart, and the
      // calls made in the loop body may have left it set.
      errno = 0;
      dirent* entry = ::readdir(dir.get());
      if (entry == nullptr) {
        if (errno != 0) out.walkError = ConfigurationInvalid();
        break;
      }
      std::string_view name = entry->d_name;
      // Only all-digit names are processes. At most 18 digits keeps the value below 10^18, inside
      // int64_t, so stoll cannot throw.
      if (name.empty() || name.size() > 18 ||
          name.find_first_not_of("0123456789") != std::string_view::npos) {
        continue;
      }
      ProcessInfo info{std::stoll(std::string(name)), {}};
      // /proc/PID/comm is cut to 15 bytes, too short for these names; use the image and argv[0].
      std::string text;
      if (readExeLink(info.pid, text)) info.imageNames.emplace_back(baseName(text));
      // Kernel threads have an empty cmdline. A process with neither source readable is still
      // listed, just without names.
      if (readProcFile(info.pid, "cmdline", 4096, text) && !text.empty()) {
        info.imageNames.emplace_back(baseName(firstArg(text)));
      }
      out.processes.push_back(std::move(info));
    }
    return out;
  }

  Result<std::string> ImagePath(int64_t pid) const override {
    std::string exe;
    bool linked = readExeLink(pid, exe);
    // Saved at once, since the calls below can overwrite errno.
    int linkErr = linked ? 0 : errno;
    if (linked && IsClientImageName(baseName(exe))) return exe;
    if (!linked && isGone(linkErr)) return apperrors::New(apperrors::kClientUnavailable);
    // Another user's process hides its exe link; argv[0] may still name the image.
    std::string cmdline;
    if (readProcFile(pid, "cmdline", 4096, cmdline)) {
      std::string arg0 = firstArg(cmdline);
      // Reached also when the link is readable but names another program. Only an absolute path is
      // taken: a relative one would be resolved against this process's directory, not the other's.
      if (!arg0.empty() && arg0.front() == '/' && IsClientImageName(baseName(arg0))) return arg0;
    }
    return ConfigurationInvalid();
  }

  Result<std::vector<std::string>> CommandLine(int64_t pid) const override {
    std::string text;
    // The extra byte makes an overlong command line arrive longer than the maximum, so it cannot
    // pass for a complete one.
    if (!readProcFile(pid, "cmdline", kMaxCommandLineBytes + 1, text)) {
      int err = errno;
      return fromErrno(err, isGone(err) ? apperrors::kClientUnavailable
                                        : apperrors::kClientConfigurationInvalid);
    }
    return SplitCommandLine(text);
  }
};

}  // namespace

std::shared_ptr<const ProcessTable> NewSystemProcessTable() {
  return std::make_shared<const LinuxProcessTable>();
}

Result<std::optional<std::string>> readLockfileText(const std::string& path) {
  // Works on the text alone, without touching the disk: "/a/./b/../c" becomes "/a/c".
  std::string clean = std::filesystem::path(path).lexically_normal().string();
  if (clean.empty()) clean = path;
  struct stat st {};
  if (::stat(clean.c_str(), &st) != 0) {
    // No file is an ordinary answer, not an error; the same holds below if the file disappears
    // between stat and open.
    if (errno == ENOENT) return std::optional<std::string>();
    return fromErrno(errno, apperrors::kClientConfigurationInvalid);
  }
  // Only a small regular file is a lockfile: a FIFO or device could block or never end.
  if (!S_ISREG(st.st_mode) || st.st_size > static_cast<off_t>(kMaxLockfileBytes)) {
    return ConfigurationInvalid();
  }
  // O_NONBLOCK matters if a FIFO has replaced the file since the stat: the open returns at once
  // instead of waiting for a writer, and the fstat below rejects it.
  int fd = ::open(clean.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return fromErrno(errno, apperrors::kClientConfigurationInvalid);
  }
  Fd closer(fd);
  // The path may have been swapped between the two looks; what was opened decides.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return ConfigurationInvalid();
  std::string text;
  // The file may have grown since its size was checked. Reading up to 4097 bytes lets 4096 pass
  // and shows anything longer as too large.
  if (!readUpTo(fd, kMaxLockfileBytes + 1, text)) {
    return fromErrno(errno, apperrors::kClientConfigurationInvalid);
  }
  if (text.size() > kMaxLockfileBytes) return ConfigurationInvalid();
  return std::optional<std::string>(std::move(text));
}

}  // namespace mq::lcu

#endif  // __linux__
