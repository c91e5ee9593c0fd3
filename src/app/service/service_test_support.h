// Test support for the bound service: a UI thread that serves the overlay controller's
// dispatch, a private temporary folder, and parsing of call replies.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "apperrors/apperrors.h"
#include "base/json_read.h"
#include "platform/bridge.h"
#include "platform/ui_dispatcher.h"

namespace mq::app {

// A fresh folder, removed (after being made writable again) with the object.
class ScratchDir {
 public:
  ScratchDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "mq-app-XXXXXX").string();
    EXPECT_NE(::mkdtemp(tmpl.data()), nullptr);
    path_ = tmpl;
  }
  ~ScratchDir() {
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A thread of its own playing the UI thread: it runs what the dispatcher queues until the
// object goes.
class UIThread {
 public:
  UIThread() {
    std::promise<void> ready;
    thread_ = std::thread([this, &ready] {
      dispatcher_ = std::make_unique<platform::QueueDispatcher>([this] {
        std::lock_guard lk(mu_);
        pending_ = true;
        cv_.notify_all();
      });
      ready.set_value();
      std::unique_lock lk(mu_);
      while (!stop_) {
        cv_.wait(lk, [&] { return pending_ || stop_; });
        pending_ = false;
        lk.unlock();
        dispatcher_->RunPending();
        lk.lock();
      }
      lk.unlock();
      dispatcher_->Close();
    });
    ready.get_future().wait();
  }
  ~UIThread() {
    {
      std::lock_guard lk(mu_);
      stop_ = true;
      cv_.notify_all();
    }
    thread_.join();
  }
  // The overlay controller's dispatch.
  std::function<void(const std::function<void()>&)> Dispatch() {
    return [this](const std::function<void()>& fn) { dispatcher_->RunSync(fn); };
  }
  bool OnUIThread() const { return dispatcher_->OnUIThread(); }

 private:
  std::unique_ptr<platform::QueueDispatcher> dispatcher_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool pending_ = false;
  bool stop_ = false;
  std::thread thread_;
};

// A reply's JSON (null for an empty result).
inline json::Value ReplyJson(const platform::CallReply& r) {
  if (r.json.empty()) return nullptr;
  return json::Value::parse(r.json);
}

// The code of a failed reply, or "" for a good one.
inline std::string ReplyCode(const platform::CallReply& r) {
  if (r.ok) return "";
  const json::Value v = ReplyJson(r);
  return v.is_object() && v.contains("code") ? v["code"].get<std::string>() : "<no code>";
}

}  // namespace mq::app
