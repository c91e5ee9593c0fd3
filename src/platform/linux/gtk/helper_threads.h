// The web view's helper processes (its web and network processes, children of this program)
// raise some of their threads to real-time scheduling where the system lets them: the network
// process's storage thread among them. The program declines such requests in its own process
// (thread_policy.cc); the helpers are separate programs, so the shell puts their real-time
// threads back on ordinary scheduling once they have started, a page load being the moment
// they exist.
//
// Thread-safety: a plain function; it reads /proc and changes only the helpers' threads.
#pragma once

#include <sys/types.h>

#include <vector>

namespace mq::platform::gtk {

// The threads of this program's child processes that run at real-time priority (SCHED_RR or
// SCHED_FIFO).
std::vector<pid_t> HelperRealTimeThreads();
// Puts each of them on ordinary scheduling; how many it moved.
int KeepHelpersOffRealTime();

}  // namespace mq::platform::gtk
