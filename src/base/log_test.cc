/*
 * Four threads log 300 numbered lines each into a temporary file, which is then read back and
 * checked line by line. Lines of different threads may mix in any order, but each line must be
 * whole and each thread's numbers must rise from 0 without a gap.
 */
#include "base/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "base/files.h"

namespace mq {
namespace {

TEST(LogTest, LinesFromManyThreadsStayWhole) {
  char path[] = "/tmp/mq_log_test_XXXXXX";
  int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  int old = SetLogFd(fd);

  constexpr int kThreads = 4;
  constexpr int kLines = 300;
  {
    // Leaving this block joins the threads, so their lines are written before the two below.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t] {
        // Long lines make a torn write visible.
        std::string payload(500, static_cast<char>('a' + t));
        for (int i = 0; i < kLines; ++i) Logf("{} {} {}", t, i, payload);
      });
    }
  }
  LogLine("ends with its own newline\n");
  LogLine("");
  SetLogFd(old);
  ::close(fd);

  Result<std::string> text = ReadFileLimited(path, 16 << 20);
  ::unlink(path);
  ASSERT_TRUE(text.ok());
  std::istringstream in(*text);
  std::string line;
  std::map<int, int> next;  // per thread, the next line number expected
  int lines = 0;
  // The count is tested first, so that the loop does not consume the line after the last thread
  // line.
  while (lines < kThreads * kLines && std::getline(in, line)) {
    int t = -1, i = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "%d %d", &t, &i), 2) << line.substr(0, 40);
    ASSERT_TRUE(t >= 0 && t < kThreads);
    EXPECT_EQ(i, next[t]++);
    std::string payload(500, static_cast<char>('a' + t));
    EXPECT_EQ(line, std::to_string(t) + " " + std::to_string(i) + " " + payload);
    ++lines;
  }
  EXPECT_EQ(lines, kThreads * kLines);
  std::getline(in, line);
  EXPECT_EQ(line, "ends with its own newline");
  std::getline(in, line);
  EXPECT_EQ(line, "");
  EXPECT_FALSE(std::getline(in, line));
}

}  // namespace
}  // namespace mq
