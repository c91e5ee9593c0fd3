/*
 * Carries out changes to the global shortcut and the hold key, keeping settings, system state and
 * published values in step. Both configurators change the store in memory, save it, and restore
 * the earlier values if saving fails. Callbacks that announce a change run only after a successful
 * save.
 */
#include "app/desktop/configurators.h"

#include "apperrors/apperrors.h"
#include "hold/hold.h"

namespace mq::app {

ShortcutSetup::ShortcutSetup(platform::GlobalHotkeys* hotkeys, settings::Store& store,
                             std::function<void()> action,
                             std::function<void(const std::string&)> publish)
    : hotkeys_(hotkeys), store_(store), action_(std::move(action)), publish_(std::move(publish)) {}

Error ShortcutSetup::Configure(const std::string& key) {
  std::lock_guard lk(mu_);
  // registered_ starts empty and is not read from the store, so the first call with the stored key
  // still registers it.
  if (key == registered_) return {};
  if (hotkeys_ == nullptr || !hotkeys_->Register(key, action_).ok()) {
    return apperrors::New(apperrors::kShortcutUnavailable);
  }
  const std::string old = store_.Snapshot().shortcut;
  store_.SetShortcut(key);
  if (Status saved = store_.Save(); !saved.ok()) {
    store_.SetShortcut(old);
    hotkeys_->Unregister(key);
    return saved.error();
  }
  // Empty on the first success, when there is no earlier registration to release.
  if (!registered_.empty()) hotkeys_->Unregister(registered_);
  registered_ = key;
  if (publish_) publish_(key);
  return {};
}

std::string ShortcutSetup::Registered() {
  std::lock_guard lk(mu_);
  return registered_;
}

HoldSetup::HoldSetup(settings::Store& store, std::function<bool()> monitorPresent,
                     std::function<void(bool, uint32_t)> apply,
                     std::function<void(bool, const std::string&)> publish)
    : store_(store),
      monitorPresent_(std::move(monitorPresent)),
      apply_(std::move(apply)),
      publish_(std::move(publish)) {}

Error HoldSetup::Configure(bool enabled, const std::string& key) {
  std::lock_guard lk(mu_);
  const settings::Config old = store_.Snapshot();
  store_.SetHold(enabled, key);
  if (Status saved = store_.Save(); !saved.ok()) {
    store_.SetHold(old.holdEnabled, old.holdKey);
    return saved.error();
  }
  // The monitor is queried only when enabling, and a missing callback counts as absent. The key is
  // passed on even when the state is off.
  if (apply_) apply_(enabled && monitorPresent_ && monitorPresent_(), hold::Key(key));
  if (publish_) publish_(enabled, key);
  return {};
}

}  // namespace mq::app
