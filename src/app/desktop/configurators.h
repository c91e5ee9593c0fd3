// The two live reconfigurations that touch the operating system, each saved with its rollback:
// the global shortcut and the hold key.
//
// Shortcut: an unchanged key does nothing; a new key is registered first (another program
// holding it: "ShortcutUnavailable", nothing changes), then saved (a failed save puts the old
// key back in the settings and releases the new registration), and only then is the old key
// released, so there is never a moment without a working shortcut. Hold: saved first (a failed
// save puts the old values back and changes nothing else), then applied to the hold state
// (off while the hold-key monitor is absent) and published with the values asked for.
//
// Thread-safety: each configurator serialises its own calls with a mutex held for the whole
// call, including the `publish` step, which waits for the UI thread: never call Configure on
// the UI thread while another call may be running.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "base/error.h"
#include "platform/hotkeys.h"
#include "settings/settings.h"

namespace mq::app {

// The bound service's shortcut configurator.
class ShortcutSetup {
 public:
  // `hotkeys` may be null (no display): every registration then fails.
  ShortcutSetup(platform::GlobalHotkeys* hotkeys, settings::Store& store,
                std::function<void()> action, std::function<void(const std::string& key)> publish);
  Error Configure(const std::string& key);
  std::string Registered();

 private:
  platform::GlobalHotkeys* hotkeys_;
  settings::Store& store_;
  const std::function<void()> action_;
  const std::function<void(const std::string&)> publish_;
  std::mutex mu_;
  std::string registered_;  // guarded by mu_
};

// The bound service's hold configurator.
class HoldSetup {
 public:
  HoldSetup(settings::Store& store, std::function<bool()> monitorPresent,
            std::function<void(bool enabled, uint32_t key)> apply,
            std::function<void(bool enabled, const std::string& key)> publish);
  Error Configure(bool enabled, const std::string& key);

 private:
  settings::Store& store_;
  const std::function<bool()> monitorPresent_;
  const std::function<void(bool, uint32_t)> apply_;
  const std::function<void(bool, const std::string&)> publish_;
  std::mutex mu_;
};

}  // namespace mq::app
