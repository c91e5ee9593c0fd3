// The sampler against a real process tree: the test starts a CPU burner and, one level lower, a
// process that allocates and touches a known amount of memory, then reads them through procfs.
//
// The children are this test program started again (posix_spawn of /proc/self/exe) with a role
// in the environment, so each starts with a fresh runtime (also under the sanitizers) and does
// its part before main. Assertions use generous lower bounds only.
#if defined(__linux__)

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/task_group.h"
#include "diagnostics/resources.h"
#include "diagnostics/resources_internal.h"
#include "processstats/counters.h"

extern char** environ;

namespace mq::diagnostics {
namespace {

using namespace std::chrono_literals;

constexpr const char* kRoleVar = "MQ_RESOURCES_TEST_ROLE";
constexpr const char* kReadyVar = "MQ_RESOURCES_TEST_READY_FD";
constexpr double kBurnSeconds = 0.4;
constexpr size_t kAllocBytes = 64u << 20;

[[noreturn]] void waitToBeKilled() {
  for (;;) ::pause();
}

void tellReady(char what) {
  const char* fd = std::getenv(kReadyVar);
  if (fd != nullptr) (void)!::write(std::atoi(fd), &what, 1);
}

double ownCpuSeconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

pid_t spawnSelf(const char* role, pid_t group) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, kRoleVar, std::strlen(kRoleVar)) != 0) env.emplace_back(*e);
  }
  env.push_back(std::string(kRoleVar) + "=" + role);
  std::vector<char*> envp;
  for (std::string& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  char exe[] = "/proc/self/exe";
  char* argv[] = {exe, nullptr};
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, group);
  pid_t pid = -1;
  if (::posix_spawn(&pid, exe, nullptr, &attr, argv, envp.data()) != 0) pid = -1;
  posix_spawnattr_destroy(&attr);
  return pid;
}

// Runs before main in a child started with a role.
bool runRole() {
  const char* role = std::getenv(kRoleVar);
  if (role == nullptr) return false;
  // Never outlive the process that started this one, even when the test dies first.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() == 1) ::_exit(4);
  const std::string r = role;
  if (r == "burn") {
    // Bounded: it stops burning after kBurnSeconds of its own CPU time.
    volatile uint64_t sink = 0;
    while (ownCpuSeconds() < kBurnSeconds) {
      for (int i = 0; i < 100000; ++i) sink = sink + static_cast<uint64_t>(i);
    }
    tellReady('b');
  } else if (r == "alloc") {
    void* p =
        ::mmap(nullptr, kAllocBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) ::_exit(3);
    volatile char* bytes = static_cast<volatile char*>(p);
    for (size_t i = 0; i < kAllocBytes; i += 4096) bytes[i] = 1;
    tellReady('a');
  } else if (r == "tree") {
    // A middle process, so that the allocation sits two levels below the test.
    // In this process group, which the test kills as a whole.
    if (spawnSelf("alloc", ::getpgrp()) < 0) ::_exit(3);
    tellReady('t');
  } else {
    ::_exit(2);
  }
  waitToBeKilled();
}

[[maybe_unused]] const bool kIsChild = runRole();

// The children of one test, all in one process group that the destructor kills.
class ChildTree {
 public:
  ChildTree() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    ::setenv(kReadyVar, std::to_string(fds[1]).c_str(), 1);
    burner = spawnSelf("burn", 0);
    if (burner > 0) middle = spawnSelf("tree", burner);
    ::unsetenv(kReadyVar);
    ::close(fds[1]);
    readFd_ = fds[0];
  }
  ~ChildTree() {
    if (burner > 0) ::kill(-burner, SIGKILL);
    for (pid_t p : {burner, middle}) {
      if (p > 0) ::waitpid(p, nullptr, 0);
    }
    if (readFd_ >= 0) ::close(readFd_);
  }

  // Blocks until the burner, the middle process and the allocator are ready; false when one
  // of them died first (the pipe reaches its end).
  bool WaitReady() {
    if (burner <= 0 || middle <= 0) return false;
    std::string seen;
    char c;
    while (seen.size() < 3 && ::read(readFd_, &c, 1) == 1) seen += c;
    return seen.size() == 3;
  }

  pid_t burner = -1;
  pid_t middle = -1;

 private:
  int readFd_ = -1;
};

TEST(ResourcesLive, CountsTheCpuAndMemoryOfDescendants) {
  ChildTree children;
  ASSERT_TRUE(children.WaitReady());

  const processstats::ProcessCounters& system = processstats::System();
  ASSERT_TRUE(system.Supported());
  EXPECT_EQ(system.CurrentProcessId(), static_cast<uint32_t>(::getpid()));
  auto tree = system.Descendants(system.CurrentProcessId());
  ASSERT_TRUE(tree.ok()) << tree.error().Text();
  ASSERT_GE(tree->size(), 4u);  // the test, the burner, the middle and the allocator

  auto burner = system.Read(static_cast<uint32_t>(children.burner));
  ASSERT_TRUE(burner.ok()) << burner.error().Text();
  EXPECT_GE(burner->CPUSeconds, kBurnSeconds * 0.75);

  auto r = readResources(system);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(r->root.pid, static_cast<uint32_t>(::getpid()));
  EXPECT_GE(r->processes.size(), 4u);
  double descendantsCpu = 0;
  uint64_t largestPrivate = 0;
  uint64_t largestWorkingSet = 0;
  for (const auto& [id, p] : r->processes) {
    if (id == r->root) continue;
    descendantsCpu += p.cpuSeconds;
    largestPrivate = std::max(largestPrivate, p.privateBytes);
    largestWorkingSet = std::max(largestWorkingSet, p.workingSetBytes);
  }
  EXPECT_GE(descendantsCpu, kBurnSeconds * 0.75);
  EXPECT_GE(largestPrivate, kAllocBytes * 3 / 4);
  EXPECT_GE(largestWorkingSet, kAllocBytes * 3 / 4);
}

TEST(ResourcesLive, SamplerSumsTheTreeOnTheFakeClock) {
  ChildTree children;
  ASSERT_TRUE(children.WaitReady());

  auto clock = FakeClock::Create();
  TaskGroup group(Context::Background(clock));
  auto resources = newResources([] { return readResources(processstats::System()); }, true,
                                processstats::LogicalProcessors());
  resources->SetActive(true);
  group.Go([r = resources.get()](const Context& ctx) { r->Run(ctx); });
  ASSERT_TRUE(clock->WaitForTimerAt(clock->Monotonic() + kResourceInterval));
  clock->Advance(kResourceInterval);
  ASSERT_TRUE(clock->WaitForTimerAt(clock->Monotonic() + kResourceInterval));
  ResourceMetric m = resources->Snapshot();
  group.Shutdown();

  EXPECT_EQ(m.memorySamples, 2u);
  EXPECT_EQ(m.failedSamples, 0u);
  EXPECT_EQ(m.cpuIntervals, 1u);
  EXPECT_GE(m.lastProcesses, 4);
  EXPECT_GE(m.lastPrivateBytes.value_or(0), kAllocBytes * 3 / 4);
  EXPECT_GE(m.peakWorkingSetBytes.value_or(0), kAllocBytes * 3 / 4);
  EXPECT_GE(m.lastCpuPercentMachine.value_or(-1), 0);
  EXPECT_FALSE(resources->Snapshot().active);
}

}  // namespace
}  // namespace mq::diagnostics

#endif
