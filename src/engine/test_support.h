// Helpers shared by the engine's tests.
#pragma once

#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "base/clock.h"
#include "core/session.h"

namespace mq::engine {

// A waiting test's pause between looks: short at first, since most waits end within a read,
// then doubling up to `longest`, so that a long wait under a sanitizer leaves the processor to
// the threads it waits for.
class Backoff {
 public:
  Backoff(std::chrono::microseconds first, std::chrono::microseconds longest)
      : pause_(first), longest_(longest) {}
  void Pause() {
    std::this_thread::sleep_for(pause_);
    pause_ = std::min(pause_ * 2, longest_);
  }

 private:
  std::chrono::microseconds pause_;
  std::chrono::microseconds longest_;
};

// Waits until pred holds: for a test to know that another thread has parked or finished,
// never to let time pass. The bound only ends a hang: on a loaded machine under a sanitizer
// another thread can take many seconds to get there.
inline bool Eventually(const std::function<bool()>& pred) {
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  if (pred()) return true;
  std::this_thread::yield();
  Backoff backoff(std::chrono::microseconds(20), std::chrono::microseconds(1000));
  while (!pred()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    backoff.Pause();
  }
  return true;
}

namespace settle {

struct Look {
  char state = '?';
  long switches = 0;  // voluntary and involuntary: it grows each time the thread has run
  bool clockSleeper = false;  // asleep on the real clock (nanosleep or clock_nanosleep)
};

// A small file of /proc read whole into `buf` (with its end marked); false if it is gone.
inline bool ReadProcFile(const char* path, char* buf, size_t size) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  size_t used = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buf + used, size - 1 - used);
    if (n <= 0) break;
    used += static_cast<size_t>(n);
    if (used == size - 1) break;
  }
  ::close(fd);
  buf[used] = '\0';
  return used > 0;
}

// The code under test never sleeps on the real clock (it waits on the fake one), but a
// sanitizer's own background thread wakes from nanosleep every few milliseconds: counted, its
// wake-ups would keep a loaded machine's two looks from ever agreeing.
inline bool SleepsOnTheRealClock(const std::string& task) {
  char buf[256];
  if (!ReadProcFile((task + "/syscall").c_str(), buf, sizeof buf)) return false;
  char* end = nullptr;
  const long number = std::strtol(buf, &end, 10);
  if (end == buf) return false;  // "running", or the thread ended meanwhile
#ifdef SYS_nanosleep
  if (number == SYS_nanosleep) return true;
#endif
  return number == SYS_clock_nanosleep;
}

// Every thread of the process but the caller's, by id. Read with plain system calls: a drive
// looks hundreds of times a second, and under a sanitizer streams made the looks themselves
// the test's main work.
inline std::map<int, Look> LookAtThreads() {
  std::map<int, Look> out;
  const int self = static_cast<int>(::gettid());
  DIR* dir = ::opendir("/proc/self/task");
  if (dir == nullptr) return out;
  char buf[4096];
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    const int tid = std::atoi(entry->d_name);
    if (tid == self) continue;
    const std::string task = std::string("/proc/self/task/") + entry->d_name;
    if (!ReadProcFile((task + "/status").c_str(), buf, sizeof buf)) continue;  // ended meanwhile
    Look look;
    if (const char* state = std::strstr(buf, "\nState:")) {
      state += 7;
      while (*state == ' ' || *state == '\t') ++state;
      if (*state != '\0') look.state = *state;
    }
    // voluntary_ctxt_switches and nonvoluntary_ctxt_switches
    for (const char* at = buf; (at = std::strstr(at, "ctxt_switches:")) != nullptr;) {
      at += 14;
      look.switches += std::atol(at);
    }
    if (look.state == 'S') look.clockSleeper = SleepsOnTheRealClock(task);
    out[tid] = look;
  }
  ::closedir(dir);
  return out;
}

// Every other thread sleeps, and none of them ran between two looks. A thread woken by a
// write, a signal or a notify is runnable before the waker goes on, so a read in flight, a
// timer callback's wake-up or a publication on its way shows as a thread that is not asleep.
inline bool Quiet() {
  const std::map<int, Look> first = LookAtThreads();
  for (const auto& [tid, look] : first) {
    if (look.state != 'S') return false;
  }
  const std::map<int, Look> second = LookAtThreads();
  if (second.size() != first.size()) return false;
  for (const auto& [tid, look] : second) {
    auto it = first.find(tid);
    if (it == first.end()) return false;
    if (look.clockSleeper && it->second.clockSleeper) continue;
    if (look.state != 'S' || look.switches != it->second.switches) return false;
  }
  return true;
}

}  // namespace settle

// Waits until every other thread of the test is blocked: the code under test has parked on
// the fake clock, or waits for something only the test can give (a held read, a step of the
// simulated client). Only then is a step of the fake clock taken at an instant the code waits
// for, whatever the machine's speed: a step while a read is in flight would expire its
// deadline, and a count taken while a worker runs would include its next read. The bound
// only ends a hang.
inline bool Settle() {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  Backoff backoff(std::chrono::microseconds(100), std::chrono::microseconds(2000));
  while (!settle::Quiet()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    backoff.Pause();
  }
  return true;
}

// The earliest instant a pending timer of the clock is due at, if any.
inline std::optional<MonoTime> NextDue(const FakeClock& clock) {
  std::optional<MonoTime> first;
  clock.WaitForTimer(
      [&](MonoTime due) {
        if (!first || due < *first) first = due;
        return false;
      },
      1, std::chrono::milliseconds(0));
  return first;
}

// One step of a drive on a settled test: the clock moves to the first instant the code waits
// for within `step`, or by `step` when nothing is due sooner.
inline void StepToNextWaiter(FakeClock& clock, Duration step) {
  const MonoTime now = clock.Monotonic();
  const std::optional<MonoTime> due = NextDue(clock);
  clock.Advance(due && *due > now && *due < now + step ? *due - now : step);
}
inline void SettledStep(FakeClock& clock, Duration step) {
  EXPECT_TRUE(Settle()) << "the test's threads never settled";
  StepToNextWaiter(clock, step);
}

// Moves the clock on in settled steps of at most `step` until pred holds on the settled
// test, for at most `budget` of fake time.
inline bool DriveClock(FakeClock& clock, const std::function<bool()>& pred, Duration step,
                       Duration budget) {
  const MonoTime end = clock.Monotonic() + budget;
  for (;;) {
    EXPECT_TRUE(Settle()) << "the test's threads never settled";
    if (pred()) return true;
    if (clock.Monotonic() >= end) return false;
    StepToNextWaiter(clock, step);
  }
}

// The pre-game preparation has read every row of the snapshot. A test that counts reads waits
// for it (and for the worker to end), so that the preparation's reads do not mix with its own.
inline bool Prepared(const core::Snapshot& s) {
  if (s.participants.empty()) return false;
  for (const core::Participant& p : s.participants) {
    if (p.historyState == core::kHistoryPending || p.historyState == core::kHistoryLoading) {
      return false;
    }
  }
  return true;
}

}  // namespace mq::engine
