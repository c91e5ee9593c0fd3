#include "app/overlay_controller.h"

#include <utility>

#include "core/time_format.h"

namespace mq::app {

json::Out ToJson(const OverlayState& s) {
  json::Out o = json::Out::object();
  json::Put(o, "revision", s.revision);
  json::Put(o, "visible", s.visible);
  json::Put(o, "pinned", s.pinned);
  json::Put(o, "shortcutAvailable", s.shortcutAvailable);
  json::Put(o, "warning", s.warning);
  json::Put(o, "shortcut", s.shortcut);
  json::Put(o, "mode", s.mode);
  json::Put(o, "holdEnabled", s.holdEnabled);
  json::Put(o, "holdKey", s.holdKey);
  json::Put(o, "holdAvailable", s.holdAvailable);
  json::Put(o, "holdWarning", s.holdWarning);
  json::Put(o, "sidebarEnabled", s.sidebarEnabled);
  json::Put(o, "previewEnabled", s.previewEnabled);
  json::Put(o, "sidebarWidth", s.sidebarWidth);
  json::Put(o, "sidebarSide", s.sidebarSide);
  json::Put(o, "collapsed", s.collapsed);
  return o;
}

json::Out ToJson(const CompanionDiagnostics& d) {
  json::Out o = json::Out::object();
  json::Put(o, "phase", d.phase);
  json::Put(o, "stage", d.stage);
  json::Put(o, "participants", d.participants);
  json::Put(o, "frontendReady", d.frontendReady);
  json::Put(o, "windowCreated", d.windowCreated);
  json::Put(o, "clientActive", d.clientActive);
  json::Put(o, "lastGameForeground", d.lastGameForeground);
  core::PutTime(o, "foregroundCheckedAt", d.foregroundCheckedAt);
  json::Put(o, "overlay", ToJson(d.overlay));
  return o;
}

// Interim body: publishes state changes; the mode rules follow.
struct OverlayController::Impl {
  OverlayControllerOptions o;
  std::shared_ptr<platform::OverlayWindow> window;
  bool ready = false;

  void run(const std::function<void()>& fn) {
    if (o.dispatch) {
      o.dispatch(fn);
    } else {
      fn();
    }
  }
  OverlayState update(const std::function<void()>& body) {
    OverlayState copy;
    run([&] {
      body();
      o.state.revision++;
      copy = o.state;
      if (o.emit) o.emit(copy);
      if (o.wake) o.wake();
    });
    return copy;
  }
};

OverlayController::OverlayController(OverlayControllerOptions options)
    : impl_(std::make_unique<Impl>()) {
  impl_->o = std::move(options);
}
OverlayController::~OverlayController() = default;

OverlayState OverlayController::Update(const std::function<void(OverlayState&)>& edit) {
  return impl_->update([&] { edit(impl_->o.state); });
}
OverlayState OverlayController::Snapshot() {
  OverlayState copy;
  impl_->run([&] { copy = impl_->o.state; });
  return copy;
}
OverlayState OverlayController::Hide() { return impl_->update([] {}); }
OverlayState OverlayController::Toggle() { return impl_->update([] {}); }
OverlayState OverlayController::SetPinned(bool pinned) {
  return impl_->update([&] { impl_->o.state.pinned = pinned; });
}
OverlayState OverlayController::Collapse(bool collapsed) {
  return impl_->update([&] { impl_->o.state.collapsed = collapsed; });
}
void OverlayController::FrontendReady() {
  impl_->run([&] { impl_->ready = true; });
  ReconcileHold();
}
OverlayState OverlayController::ReconcileHold() { return impl_->update([] {}); }
CompanionDiagnostics OverlayController::Diagnostics() {
  CompanionDiagnostics d;
  impl_->run([&] {
    d.frontendReady = impl_->ready;
    d.windowCreated = impl_->window != nullptr;
    d.overlay = impl_->o.state;
  });
  return d;
}
bool OverlayController::EnsureWindow() {
  bool exists = false;
  impl_->run([&] {
    if (!impl_->window && impl_->o.create) impl_->window = impl_->o.create();
    exists = impl_->window != nullptr;
  });
  return exists;
}
std::shared_ptr<platform::OverlayWindow> OverlayController::Window() const { return impl_->window; }
void OverlayController::ReconcileCompanion(const core::Snapshot&, const ClientFrame&, bool,
                                           WallTime) {}
void OverlayController::ObservePreview(const core::Snapshot&, WallTime) {}
bool OverlayController::PreviewEligible(const core::Snapshot&, WallTime) const { return false; }
std::optional<WallTime> OverlayController::PreviewUntil() const { return std::nullopt; }
std::string OverlayController::Mode() const { return impl_->o.state.mode; }

}  // namespace mq::app
