/*
 * Finds the names a process goes by: the target of its exe link first, then its first command-line
 * argument, each left out when it cannot be read.
 */
#include "platform/linux/proc_processes.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace mq::platform::linux_procfs {

namespace {

// A command line longer than this is cut; argv[0] comes first, so nothing needed is lost.
constexpr size_t kMaxCmdline = 64 * 1024;

}  // namespace

std::vector<std::string> ProcProcessTable::ImagePaths(int64_t pid) {
  std::vector<std::string> out;
  if (pid <= 0) return out;
  const std::filesystem::path dir = proc_ / std::to_string(pid);
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink(dir / "exe", ec);
  if (!ec && !exe.empty()) out.push_back(exe.string());

  int fd = ::open((dir / "cmdline").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    std::string buf(4096, '\0');
    size_t have = 0;
    for (;;) {
      if (have == buf.size()) {
        if (buf.size() >= kMaxCmdline) break;
        buf.resize(buf.size() * 2);
      }
      ssize_t n = ::read(fd, buf.data() + have, buf.size() - have);
      // A read error ends the loop as the end of the file does, keeping what came before.
      if (n <= 0) break;
      have += static_cast<size_t>(n);
      // The unread rest of the buffer is zeros, so a terminator found at or past have is filler,
      // not the end of argv[0].
      if (buf.find('\0') < have) break;  // argv[0] is complete
    }
    ::close(fd);
    buf.resize(have);
    std::string first = buf.substr(0, buf.find('\0'));
    if (!first.empty()) out.push_back(first);
  }
  return out;
}

}  // namespace mq::platform::linux_procfs
