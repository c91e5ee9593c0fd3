#include "platform/linux/gtk/stall_probe.h"

#include <fcntl.h>
#include <glib.h>
#include <time.h>
#include <unistd.h>

#include <string>

namespace mq::platform::gtk {
namespace {

// The UI thread's stall probe. It wraps the main loop's poll rather than adding a 10 ms timeout
// of its own: such a timer woke the loop a hundred times a second, which on a loop that watches
// GTK's, X's and WebKit's sources cost the program a seventh of its processor time over a
// session. A 10 ms timeout would fire late by as long as the thread stays away from the poll (a
// long dispatch, or a wait for a lock or a reply), or by as long as the poll returns after its
// timeout (no core free); both are measured here, with no wakeup of their own.
struct StallProbe {
  gint64 runAt = 0;
  gint64 polledAt = 0;  // when the last poll returned (0: none yet)
  gint64 busyAt = 0;    // the thread's processor time then
  gint64 max = 0;
  int file = -1;

  static gint64 threadBusy() {
    timespec cpu{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
    return cpu.tv_sec * G_USEC_PER_SEC + cpu.tv_nsec / 1000;
  }

  void record(gint64 late, gint64 now, gint64 busy) {
    if (late >= 50000) {
      // Whether the thread was working meanwhile, or waiting (for a core, a lock, a reply).
      g_printerr("ui stall %lld ms at %.1f s (ui thread busy %lld ms of it)\n",
                 static_cast<long long>(late / 1000), (now - runAt) / 1e6,
                 static_cast<long long>(busy / 1000));
    }
    // The start (fonts, the first documents) is the start-up's figure, not a stall of the run.
    if (now - runAt < 20 * G_USEC_PER_SEC || late <= max) return;
    max = late;
    // Written over in place, and only when the worst grows: replacing the file by a rename
    // makes the file system write the old one out first, and on a busy disk the probe would
    // measure its own wait.
    std::string text = std::to_string(max / 1000) + "\n";
    if (file >= 0 && pwrite(file, text.data(), text.size(), 0) >= 0) {
      (void)ftruncate(file, static_cast<off_t>(text.size()));
    }
  }

  static gint poll(GPollFD* fds, guint count, gint timeout);
};

StallProbe stallProbe;

gint StallProbe::poll(GPollFD* fds, guint count, gint timeout) {
  StallProbe& p = stallProbe;
  const gint64 before = g_get_monotonic_time();
  if (p.polledAt != 0) {
    const gint64 away = before - p.polledAt;
    if (away > 10000) p.record(away, before, threadBusy() - p.busyAt);
  }
  const gint ready = g_poll(fds, count, timeout);
  p.polledAt = g_get_monotonic_time();
  p.busyAt = threadBusy();
  if (ready == 0 && timeout > 0) {
    const gint64 late = p.polledAt - before - gint64{timeout} * 1000;
    if (late > 10000) p.record(late, p.polledAt, 0);
  }
  return ready;
}

}  // namespace

void StartStallProbe(const char* path) {
  stallProbe.runAt = g_get_monotonic_time();
  // The stalls' times count from here; this lines them up with other tools' clocks.
  g_printerr("ui stall probe: times from %.3f s of the monotonic clock\n",
             stallProbe.runAt / 1e6);
  stallProbe.file = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (stallProbe.file >= 0) (void)!write(stallProbe.file, "0\n", 2);
  g_main_context_set_poll_func(g_main_context_default(), StallProbe::poll);
}

void StopStallProbe() {
  if (stallProbe.file >= 0) {
    g_main_context_set_poll_func(g_main_context_default(), nullptr);
    close(stallProbe.file);
    stallProbe.file = -1;
  }
}

}  // namespace mq::platform::gtk
