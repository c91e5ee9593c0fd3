/*
 * Finds threads with a real-time scheduling policy in this process's direct children and moves
 * them to the ordinary one. The search walks /proc afresh on each call and keeps no state between
 * calls.
 */
#include "platform/linux/gtk/helper_threads.h"

#include <dirent.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace mq::platform::gtk {
namespace {

bool numeric(const char* name) {
  if (*name == '\0') return false;
  for (const char* c = name; *c != '\0'; c++) {
    if (*c < '0' || *c > '9') return false;
  }
  return true;
}

// The parent of process `pid` (0 when it cannot be read).
pid_t parentOf(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string line;
  std::getline(stat, line);
  // pid (comm) state ppid …: the name may hold spaces and parentheses, so read after the last.
  const size_t close = line.rfind(')');
  // In "7 (a b) S 42", the last parenthesis is at 6, so the parent's number starts at 10; an
  // unreadable file leaves the line empty and gives 0.
  if (close == std::string::npos || close + 4 >= line.size()) return 0;
  return static_cast<pid_t>(std::atol(line.c_str() + close + 4));
}

template <class F>
void eachEntry(const std::string& dir, F&& f) {
  // A process may exit during the walk; its folder then fails to open and counts as empty.
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return;
  while (dirent* e = readdir(d)) {
    if (numeric(e->d_name)) f(std::string(e->d_name));
  }
  closedir(d);
}

}  // namespace

std::vector<pid_t> HelperRealTimeThreads() {
  std::vector<pid_t> out;
  const pid_t self = getpid();
  eachEntry("/proc", [&](const std::string& pid) {
    if (parentOf(pid) != self) return;
    eachEntry("/proc/" + pid + "/task", [&](const std::string& tid) {
      const pid_t t = static_cast<pid_t>(std::atol(tid.c_str()));
      const int policy = sched_getscheduler(t);
      // The reset-on-fork flag can be combined with the policy, so it is masked off before
      // comparing; a negative policy means the lookup failed.
      if (policy >= 0 && ((policy & ~SCHED_RESET_ON_FORK) == SCHED_RR ||
                          (policy & ~SCHED_RESET_ON_FORK) == SCHED_FIFO)) {
        out.push_back(t);
      }
    });
  });
  return out;
}

int KeepHelpersOffRealTime() {
  int moved = 0;
  for (pid_t tid : HelperRealTimeThreads()) {
    // SCHED_OTHER requires priority 0; refused changes are not counted.
    sched_param ordinary{};
    if (sched_setscheduler(tid, SCHED_OTHER, &ordinary) == 0) moved++;
  }
  return moved;
}

}  // namespace mq::platform::gtk
