// Test support for the GTK shell's tests: one X display (Xvfb + openbox) and one shell for the
// whole test program, since GTK connects to one display per process; helpers that run the GTK
// loop while waiting for the web process, evaluate script in a page and answer bound calls.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/types.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/session.h"
#include "platform/linux/gtk/gtk_internal.h"
#include "platform/linux/gtk/gtk_shell.h"
#include "testing/x11/x_server.h"

extern "C" GResource* mq_test_page_get_resource(void);

namespace mq::platform::gtk::test {

using namespace std::chrono_literals;

// The shell's window for counting web-process crashes in the tests: short, so that a test can
// space crashes further apart than it.
inline constexpr std::chrono::milliseconds kTestCrashWindow = 2500ms;

// What the pages called, and how the tests answer.
class Calls {
 public:
  struct Seen {
    std::string method;
    std::string args;
  };
  // Answers `method`; unknown methods answer "Unexpected".
  void Answer(const std::string& method, CallReply reply) {
    std::lock_guard lock(mu_);
    answers_[method] = std::move(reply);
  }
  // Answers `method` with `fn` of its arguments (on the call's thread), ahead of Answer;
  // Off takes it back.
  void On(const std::string& method, std::function<CallReply(const std::string&)> fn) {
    std::lock_guard lock(mu_);
    hooks_[method] = std::move(fn);
  }
  void Off(const std::string& method) {
    std::lock_guard lock(mu_);
    hooks_.erase(method);
  }
  CallReply Handle(const Context& ctx, const std::string& method, const std::string& args) {
    std::function<CallReply(const std::string&)> hook;
    {
      std::lock_guard lock(mu_);
      seen_.push_back({method, args});
      if (auto it = hooks_.find(method); it != hooks_.end()) hook = it->second;
    }
    cv_.notify_all();
    if (hook) return hook(args);
    if (method == "Slow") {
      ctx.Wait();  // ended only by a cancel
      std::lock_guard lock(mu_);
      slowEnded_ = ctx.Err();
      cv_.notify_all();
      return {true, "1"};
    }
    if (method == "Echo") return {true, args};
    std::lock_guard lock(mu_);
    auto it = answers_.find(method);
    if (it != answers_.end()) return it->second;
    return {false, R"({"code":"Unexpected","message":"no answer"})"};
  }
  bool Saw(const std::string& method) {
    std::lock_guard lock(mu_);
    for (const auto& s : seen_) {
      if (s.method == method) return true;
    }
    return false;
  }
  Error SlowEnded() {
    std::lock_guard lock(mu_);
    return slowEnded_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Seen> seen_;
  std::map<std::string, CallReply> answers_;
  std::map<std::string, std::function<CallReply(const std::string&)>> hooks_;
  Error slowEnded_;
};

struct Display {
  std::unique_ptr<testing::XServer> x;
  std::unique_ptr<WebShell> shell;
  Calls calls;
  std::mutex mu;
  std::vector<std::string> opened;   // addresses handed to the browser
  std::vector<std::string> refused;  // navigations refused
};

// The shared display and shell, started on first use; fails the test when X cannot start.
Display& TheDisplay();

// Runs the GTK loop until `ready` holds or `limit` passes; the last answer of `ready`.
bool PumpUntil(const std::function<bool()>& ready, std::chrono::milliseconds limit = 20s);
// Runs the GTK loop for a while (lets queued X and page work happen).
void Pump(std::chrono::milliseconds time);

// Runs `body` as an async function in the page and returns JSON.stringify of its result; an
// exception's text prefixed with "error: ".
std::string Eval(WebWindow& window, const std::string& body);

// The window's native X id.
uint32_t XidOf(WebWindow& window);

// The web processes this process started: their ids, their count.
std::vector<pid_t> WebProcessIds();
int WebProcesses();

// The build folder for screenshots.
std::string BuildFolder();

// A connected snapshot of a two-player game (42, region CN) in `phase`, for the overlay tests.
core::Snapshot Phase(std::string_view phase);

}  // namespace mq::platform::gtk::test
