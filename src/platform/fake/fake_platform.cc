/*
 * Tests script these fakes through setters, and the code under test reads the result back through
 * the platform interfaces. Desktop, process and key queries answer from plain maps and sets, while
 * Focus, Watch, Stop and some queries leave a record or a count that a test can check. Each method
 * holds its fake's mutex while it touches that state. Keyboard events take one more step: they
 * reach the handlers given to Start after the mutex is released.
 */
#include "platform/fake/fake_platform.h"

#include <algorithm>

namespace mq::platform::fake {

void FakeDesktop::Add(WindowId w, FakeWindow window) {
  std::lock_guard lk(mu_);
  // Replacing a window keeps its place in the order; only a new handle goes to the back.
  if (!windows_.count(w)) order_.push_back(w);
  windows_[w] = std::move(window);
}

void FakeDesktop::Remove(WindowId w) {
  std::lock_guard lk(mu_);
  windows_.erase(w);
  std::erase(order_, w);
  // Windows owned by the removed one keep their owner, so RootOwner still answers the removed
  // handle for them.
  if (foreground_ == w) foreground_ = 0;
}

void FakeDesktop::Update(WindowId w, const std::function<void(FakeWindow&)>& edit) {
  std::lock_guard lk(mu_);
  auto it = windows_.find(w);
  // The edit runs with the mutex held, so it must not call this desktop again.
  if (it != windows_.end()) edit(it->second);
}

void FakeDesktop::SetForeground(WindowId w) {
  std::lock_guard lk(mu_);
  foreground_ = w;
}

void FakeDesktop::SetMonitors(std::vector<Monitor> monitors) {
  std::lock_guard lk(mu_);
  monitors_ = std::move(monitors);
}

std::vector<WindowId> FakeDesktop::Focused() const {
  std::lock_guard lk(mu_);
  return focused_;
}

int FakeDesktop::Enumerations() const {
  std::lock_guard lk(mu_);
  return enumerations_;
}

std::vector<WindowId> FakeDesktop::TopLevelWindows() {
  std::lock_guard lk(mu_);
  ++enumerations_;
  return order_;
}

WindowState FakeDesktop::State(WindowId w) {
  std::lock_guard lk(mu_);
  auto it = windows_.find(w);
  return it == windows_.end() ? WindowState{} : it->second.state;
}

std::optional<int64_t> FakeDesktop::ProcessId(WindowId w) {
  std::lock_guard lk(mu_);
  auto it = windows_.find(w);
  return it == windows_.end() ? std::nullopt : it->second.pid;
}

std::optional<Rect> FakeDesktop::Frame(WindowId w) {
  std::lock_guard lk(mu_);
  auto it = windows_.find(w);
  return it == windows_.end() ? std::nullopt : it->second.frame;
}

std::optional<Monitor> FakeDesktop::MonitorOf(WindowId w) {
  std::lock_guard lk(mu_);
  auto it = windows_.find(w);
  return it == windows_.end() ? std::nullopt : it->second.monitor;
}

WindowId FakeDesktop::Foreground() {
  std::lock_guard lk(mu_);
  return foreground_;
}

WindowId FakeDesktop::RootOwner(WindowId w) {
  std::lock_guard lk(mu_);
  // Bounded so that a cycle a test sets up cannot hang it.
  for (size_t i = 0; i <= windows_.size(); ++i) {
    auto it = windows_.find(w);
    // If 3 is owned by 2 and 2 by 1, the answer for 3 is 1. An unknown handle is its own root.
    if (it == windows_.end() || it->second.owner == 0) return w;
    w = it->second.owner;
  }
  // Reached only in a cycle: when 1 and 2 own each other and are the only windows, three steps
  // from 1 end at 2.
  return w;
}

std::vector<Monitor> FakeDesktop::Monitors() {
  std::lock_guard lk(mu_);
  return monitors_;
}

void FakeDesktop::Focus(WindowId w) {
  std::lock_guard lk(mu_);
  // Only the request is recorded, even for an unknown handle; the foreground and the window's
  // state stay as they were.
  focused_.push_back(w);
}

void FakeProcessTable::Set(int64_t pid, std::vector<std::string> paths) {
  std::lock_guard lk(mu_);
  paths_[pid] = std::move(paths);
}

void FakeProcessTable::Remove(int64_t pid) {
  std::lock_guard lk(mu_);
  paths_.erase(pid);
}

std::vector<std::string> FakeProcessTable::ImagePaths(int64_t pid) {
  std::lock_guard lk(mu_);
  auto it = paths_.find(pid);
  return it == paths_.end() ? std::vector<std::string>{} : it->second;
}

void FakeKeyboard::FailStart(Error err) {
  std::lock_guard lk(mu_);
  startError_ = std::move(err);
}

bool FakeKeyboard::Press(uint32_t key, bool down) {
  std::function<void(uint32_t, bool)> fn;
  {
    std::lock_guard lk(mu_);
    if (!started_ || stopped_) return false;
    // The handler is copied out and called unlocked, so it may call KeyDown or Stop here without
    // deadlock.
    fn = handlers_.key;
  }
  if (fn) fn(key, down);
  return true;
}

bool FakeKeyboard::ForegroundChanged() {
  std::function<void()> fn;
  {
    std::lock_guard lk(mu_);
    if (!started_ || stopped_) return false;
    fn = handlers_.foreground;
  }
  if (fn) fn();
  return true;
}

void FakeKeyboard::SetDown(uint32_t key, bool down) {
  std::lock_guard lk(mu_);
  if (down) {
    down_.insert(key);
  } else {
    down_.erase(key);
  }
}

bool FakeKeyboard::Started() const {
  std::lock_guard lk(mu_);
  return started_;
}

int FakeKeyboard::Stops() const {
  std::lock_guard lk(mu_);
  return stops_;
}

int FakeKeyboard::KeyDownQueries() const {
  std::lock_guard lk(mu_);
  return queries_;
}

Status FakeKeyboard::Start(KeyboardHandlers handlers) {
  std::lock_guard lk(mu_);
  // A failed start keeps no handlers, and Press goes on answering false.
  if (startError_) return startError_;
  handlers_ = std::move(handlers);
  started_ = true;
  return {};
}

void FakeKeyboard::Stop() {
  std::lock_guard lk(mu_);
  // Started still answers true after this, and a later Start does not resume delivery.
  stopped_ = true;
  ++stops_;
}

bool FakeKeyboard::KeyDown(uint32_t key) {
  std::lock_guard lk(mu_);
  ++queries_;
  return down_.count(key) > 0;
}

void FakeWindowMonitor::Watch(WindowId w) {
  std::lock_guard lk(mu_);
  watched_ = w;
}

void FakeWindowMonitor::Stop() {
  std::lock_guard lk(mu_);
  // The watched window is kept, so Watched still answers it after a stop.
  ++stops_;
}

WindowId FakeWindowMonitor::Watched() const {
  std::lock_guard lk(mu_);
  return watched_;
}

int FakeWindowMonitor::Stops() const {
  std::lock_guard lk(mu_);
  return stops_;
}

}  // namespace mq::platform::fake
