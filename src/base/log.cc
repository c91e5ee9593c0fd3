#include "base/log.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

namespace mq {

namespace {

std::mutex& logMutex() {
  static std::mutex mu;
  return mu;
}

int logFd = STDERR_FILENO;  // guarded by logMutex()

}  // namespace

int SetLogFd(int fd) {
  std::lock_guard<std::mutex> lock(logMutex());
  int old = logFd;
  logFd = fd;
  return old;
}

void LogLine(std::string_view line) {
  std::string buf;
  buf.reserve(line.size() + 1);
  buf.append(line);
  if (buf.empty() || buf.back() != '\n') buf.push_back('\n');
  std::lock_guard<std::mutex> lock(logMutex());
  // One write per line; a short write (a pipe under pressure) continues with the rest while
  // the mutex still keeps other lines out.
  std::string_view rest = buf;
  while (!rest.empty()) {
    ssize_t n = ::write(logFd, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report a failed log write
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace mq
