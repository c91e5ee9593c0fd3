// In-memory stand-ins for the platform interfaces, for unit tests: a desktop whose windows,
// foreground and monitors a test sets, a process table, a keyboard the test presses, and a
// window monitor that records what it was told.
//
// Thread-safety: every member is safe from any thread (one mutex per fake). The keyboard's
// Press and Foreground call the handlers on the calling thread, as the real source calls
// them on its own thread.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/desktop.h"
#include "platform/keyboard.h"
#include "platform/processes.h"
#include "platform/window_monitor.h"

namespace mq::platform::fake {

struct FakeWindow {
  WindowState state{true, true, false, false};
  std::optional<int64_t> pid;
  std::optional<Rect> frame;
  std::optional<Monitor> monitor;
  WindowId owner = 0;  // the window this one is a dialog of
};

class FakeDesktop : public Desktop {
 public:
  // Adds (or replaces) a window behind every window already there.
  void Add(WindowId w, FakeWindow window);
  void Remove(WindowId w);
  // Edits a window in place; nothing when it is not there.
  void Update(WindowId w, const std::function<void(FakeWindow&)>& edit);
  void SetForeground(WindowId w);
  void SetMonitors(std::vector<Monitor> monitors);
  // The windows Focus was asked for, in order.
  std::vector<WindowId> Focused() const;
  // How often TopLevelWindows ran.
  int Enumerations() const;

  std::vector<WindowId> TopLevelWindows() override;
  WindowState State(WindowId w) override;
  std::optional<int64_t> ProcessId(WindowId w) override;
  std::optional<Rect> Frame(WindowId w) override;
  std::optional<Monitor> MonitorOf(WindowId w) override;
  WindowId Foreground() override;
  WindowId RootOwner(WindowId w) override;
  std::vector<Monitor> Monitors() override;
  void Focus(WindowId w) override;

 private:
  mutable std::mutex mu_;
  std::vector<WindowId> order_;
  std::map<WindowId, FakeWindow> windows_;
  WindowId foreground_ = 0;
  std::vector<Monitor> monitors_;
  std::vector<WindowId> focused_;
  int enumerations_ = 0;
};

class FakeProcessTable : public ProcessTable {
 public:
  void Set(int64_t pid, std::vector<std::string> paths);
  void Remove(int64_t pid);
  std::vector<std::string> ImagePaths(int64_t pid) override;

 private:
  std::mutex mu_;
  std::map<int64_t, std::vector<std::string>> paths_;
};

class FakeKeyboard : public KeyboardSource {
 public:
  // Start answers this error instead of starting (null: starts).
  void FailStart(Error err);
  // Delivers a key event to the handlers; false when not started or stopped.
  bool Press(uint32_t key, bool down);
  bool ForegroundChanged();
  // What KeyDown answers for `key` (the physical state; independent of Press).
  void SetDown(uint32_t key, bool down);
  bool Started() const;
  int Stops() const;
  // How often KeyDown was asked.
  int KeyDownQueries() const;

  Status Start(KeyboardHandlers handlers) override;
  void Stop() override;
  bool KeyDown(uint32_t key) override;

 private:
  mutable std::mutex mu_;
  Error startError_;
  KeyboardHandlers handlers_;
  bool started_ = false;
  bool stopped_ = false;
  int stops_ = 0;
  int queries_ = 0;
  std::set<uint32_t> down_;
};

class FakeWindowMonitor : public WindowMonitor {
 public:
  Signal& Changes() override { return changes_; }
  void Watch(WindowId w) override;
  void Stop() override;
  WindowId Watched() const;
  int Stops() const;

 private:
  Signal changes_;
  mutable std::mutex mu_;
  WindowId watched_ = 0;
  int stops_ = 0;
};

}  // namespace mq::platform::fake
