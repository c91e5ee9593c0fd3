// WebKit raises its IPC threads (the UI process's ReceiveQueue among them) to real-time
// round-robin scheduling whenever the system lets it. On a machine whose cores are busy (a game
// running), a real-time thread that works for a while keeps every ordinary thread of its core
// waiting, our UI thread included, for up to the kernel's real-time budget of 950 ms a second,
// and it takes those cores from the game as well. A companion has no business at real-time
// priority, so the program declines such requests from the libraries it loads.
//
// The program exports this definition (see the program's link options), so the dynamic linker
// binds the libraries' calls to it ahead of the C library's. The request is reported as done:
// a refusal would send WebKit to RealtimeKit over D-Bus, which grants the same priority from
// outside. Every other policy goes through unchanged.
#include <dlfcn.h>
#include <errno.h>
#include <sched.h>

extern "C" __attribute__((visibility("default"))) int sched_setscheduler(
    pid_t pid, int policy, const struct sched_param* param) __THROW {
  const int base = policy & ~SCHED_RESET_ON_FORK;
  if (base == SCHED_RR || base == SCHED_FIFO) return 0;
  using Func = int (*)(pid_t, int, const struct sched_param*);
  static const Func next = reinterpret_cast<Func>(dlsym(RTLD_NEXT, "sched_setscheduler"));
  if (next == nullptr) {
    errno = ENOSYS;
    return -1;
  }
  return next(pid, policy, param);
}
