#include "app/overlay_controller.h"

#include <algorithm>
#include <utility>

#include "apperrors/apperrors.h"
#include "companion/companion.h"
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
  json::Put(o, "lateDraws", d.lateDraws);
  return o;
}

namespace {

constexpr std::string_view kNotInGameWarning = "赛前资料在客户端侧栏查看；局内可用快捷键调出快览";
constexpr std::string_view kNoWindowWarning = "快览窗口尚未准备好";

template <class Ability>
Ability* ability(const std::shared_ptr<platform::OverlayWindow>& w) {
  return dynamic_cast<Ability*>(w.get());
}

// What the page draws differently: the mode, and for the docked faces the side they face. A
// hidden window draws the hold's face, the one it shows next in a game.
std::string faceOf(const OverlayState& s) {
  if (s.mode == kModeSidebar || s.mode == kModeRail) return s.mode + "|" + s.sidebarSide;
  if (s.mode == kModeHidden) return std::string(kModeHold);
  return s.mode;
}

}  // namespace

struct OverlayController::Impl {
  // A placement decided but not yet applied to the window.
  enum class Placing { None, Hold, Preview, Sidebar, Persistent };

  OverlayControllerOptions o;
  OverlayState& state = o.state;
  std::shared_ptr<platform::OverlayWindow> window;
  bool ready = false;
  core::Snapshot latest;
  companion::Preview preview;
  std::optional<WallTime> previewUntil;
  bool expanded = false;
  settings::Rect lastPlacement;
  bool lastGameForeground = false;
  bool lastClientActive = false;
  WallTime lastForegroundCheck{};
  WallTime passNow{};  // the running companion pass's time (the preview's start without a clock)

  // The page's drawn report against the published faces: `face` was first published with
  // revision `faceSince`, and the page has drawn everything up to `drawn`.
  uint64_t drawn = 0;
  std::string face = std::string(kModeHidden);
  uint64_t faceSince = 0;
  Placing pending = Placing::None;
  settings::Rect pendingBounds;
  uint64_t pendingToken = 0;
  WallTime pendingDue{};
  uint64_t previewToken = 0;
  uint64_t lateDraws = 0;
  bool onScreen = false;  // a placement was applied and not taken back since
  bool lateNow = false;   // the placement being applied ran out of its wait
  // Timers hold it weakly: one that fires after the controller is gone does nothing.
  std::shared_ptr<Impl*> self = std::make_shared<Impl*>(this);

  explicit Impl(OverlayControllerOptions options) : o(std::move(options)) {}

  void run(const std::function<void()>& fn) {
    if (o.dispatch) {
      o.dispatch(fn);
    } else {
      fn();
    }
  }

  void emit() {
    if (o.emit) o.emit(state);
    if (std::string f = faceOf(state); f != face) {
      face = std::move(f);
      faceSince = state.revision;
    }
  }

  // Every operation that returns a state publishes exactly one revision, whether or not a
  // field changed, so the page can always tell its answer from older events.
  OverlayState update(const std::function<void()>& body) {
    OverlayState copy;
    run([&] {
      body();
      state.revision++;
      emit();
      copy = state;
      if (o.wake) o.wake();
    });
    return copy;
  }

  // On the UI thread: publishes one revision only when `body` changed something.
  void publishChanges(const std::function<void()>& body) {
    const OverlayState before = state;
    body();
    if (state != before) {
      state.revision = before.revision + 1;
      emit();
    }
  }

  void later(Duration delay, std::function<void(Impl&)> fn) {
    if (!o.after) return;
    o.after(delay, [weak = std::weak_ptr<Impl*>(self), fn = std::move(fn)] {
      if (auto alive = weak.lock()) fn(**alive);
    });
  }

  WallTime clockNow() const { return o.clock ? o.clock->Now() : RealClock()->Now(); }
  bool holdDesired() const { return o.holdDesired && o.holdDesired(); }
  void focusClient() const {
    if (o.focusClient) o.focusClient();
  }

  // The mode is set before the window exists so the page's first status read already sees it.
  void create(std::string_view mode) {
    if (window || !o.create) return;
    if (!mode.empty()) state.mode = std::string(mode);
    window = o.create();
  }

  void hideOnUI() {
    state.visible = false;
    state.mode = std::string(kModeHidden);
    previewUntil.reset();
    pending = Placing::None;
    onScreen = false;
    // In a game the window waits parked with the hold's face painted, for the next hold.
    if (parkWanted() && park(Placing::Hold)) return;
    unpark();
  }

  // Takes the window out of sight altogether: hidden, its hold presentation undone.
  void unpark() {
    if (window) window->Hide();
    if (auto* e = ability<platform::HoldEnder>(window)) e->EndHold();
  }

  // A window out of sight is kept parked (painted, off the screen) in a game with the hold or
  // the preview switched on, where the next face is the hold's; elsewhere it is hidden and
  // costs nothing.
  bool parkWanted() const {
    return companion::InGame(latest) && (state.holdEnabled || state.previewEnabled);
  }

  bool parked() const {
    auto* p = ability<platform::Parker>(window);
    return p != nullptr && p->Parked();
  }

  // Parks the window at the size of `what`'s presentation; false when it cannot be parked.
  bool park(Placing what, const settings::Rect& bounds = {}) {
    auto* p = ability<platform::Parker>(window);
    if (p == nullptr) return false;
    using Next = platform::Parker::Next;
    const Next next = what == Placing::Sidebar      ? Next::Sidebar
                      : what == Placing::Persistent ? Next::Manual
                                                    : Next::Hold;
    return p->Park(next, bounds).ok();
  }

  // Places the window as `what` now when the page has drawn the face the state now has;
  // otherwise takes the window off the screen and leaves the placement waiting for the page's
  // report (at most kDrawWait). The state already reads as shown.
  void place(Placing what, const settings::Rect& bounds = {}) {
    if (!o.drawnRequired || (face == faceOf(state) && drawn >= faceSince)) {
      pending = Placing::None;
      apply(what, bounds);
      return;
    }
    // Whatever it shows now is another face. Parked, its page paints the new one out of sight
    // at the size it will have; a hidden page paints nothing, and would report nothing.
    if (!park(what, bounds) && onScreen) unpark();
    onScreen = false;
    const bool waiting = pending != Placing::None;
    pending = what;
    pendingBounds = bounds;
    const Duration wait = what == Placing::Preview ? kPreviewDrawWait : kDrawWait;
    const WallTime due = clockNow() + wait;
    // A wait under way keeps its end (a moving client cannot put it off) unless this one ends
    // sooner (a hold pressed while the preview waits).
    if (waiting && pendingDue <= due) return;
    pendingDue = due;
    const uint64_t token = ++pendingToken;
    later(wait, [token](Impl& c) {
      if (c.pending == Placing::None || c.pendingToken != token) return;
      c.lateDraws++;
      c.publishChanges([&] { c.applyPending(/*late=*/true); });
    });
  }

  void applyPending(bool late = false) {
    const Placing what = std::exchange(pending, Placing::None);
    lateNow = late;
    // The context may have moved on while the page drew.
    if (what == Placing::Hold && !holdDesired()) {
      hideOnUI();
      return;
    }
    if (what == Placing::Preview && !previewContextCurrent(latest)) {
      hideOnUI();
      return;
    }
    apply(what, pendingBounds);
  }

  void apply(Placing what, const settings::Rect& bounds) {
    applyOnce(what, bounds);
    if (onScreen && o.placed) o.placed(state.mode, faceSince, drawn, lateNow);
    lateNow = false;
  }

  void applyOnce(Placing what, const settings::Rect& bounds) {
    switch (what) {
      case Placing::None:
        return;
      case Placing::Hold: {
        if (!showHold()) return;
        if (holdDesired()) {
          state.visible = true;
          state.mode = std::string(kModeHold);
          state.holdWarning.clear();
        } else {
          hideOnUI();
        }
        return;
      }
      case Placing::Preview: {
        if (!showHold()) return;
        if (!previewContextCurrent(latest)) {
          hideOnUI();
          return;
        }
        // Six seconds from the moment it is on screen, on a timer of its own: a late
        // companion pass must not keep it up.
        const WallTime until = (o.clock ? o.clock->Now() : passNow) + kPreviewLength;
        previewUntil = until;
        state.mode = std::string(kModePreview);
        state.visible = true;
        state.holdWarning.clear();
        schedulePreviewEnd(until);
        return;
      }
      case Placing::Sidebar:
        if (auto* presenter = ability<platform::SidebarPresenter>(window)) {
          if (Status st = presenter->ShowSidebar(bounds); !st.ok()) {
            state.warning = apperrors::UserMessage(st.error(), "OverlayUnavailable");
            hideOnUI();
            return;
          }
          onScreen = true;
        }
        return;
      case Placing::Persistent:
        if (!window) return;
        if (auto* e = ability<platform::HoldEnder>(window)) e->EndHold();
        if (auto* m = ability<platform::ManualPreparer>(window)) m->PrepareManual();
        window->SetAlwaysOnTop(state.pinned);
        window->Show();
        onScreen = true;
        return;
    }
  }

  // Puts the window up in its hold placement (the hold's and the preview's); false when there
  // is no such placement, or it failed (the window is then hidden with a warning).
  bool showHold() {
    auto* presenter = ability<platform::HoldPresenter>(window);
    if (presenter == nullptr) return false;
    if (Status st = presenter->ShowHold(); !st.ok()) {
      hideOnUI();
      state.holdWarning = apperrors::UserMessage(st.error(), "HoldUnavailable");
      return false;
    }
    onScreen = true;
    return true;
  }

  void schedulePreviewEnd(WallTime until) {
    const uint64_t token = ++previewToken;
    later(std::max<Duration>(until - clockNow(), Duration::zero()), [token](Impl& c) {
      if (c.previewToken != token) return;
      c.publishChanges([&] { c.endPreviewIfDue(); });
    });
  }

  void endPreviewIfDue() {
    if (state.mode != kModePreview || !state.visible || !previewUntil) return;
    const WallTime now = clockNow();
    if (now >= *previewUntil) {
      hideOnUI();
    } else {
      schedulePreviewEnd(*previewUntil);  // the timer ran ahead of this clock
    }
  }

  void drawnReport(uint64_t revision) {
    // A report of a revision never published cannot open the gate for a later face.
    if (revision > state.revision || revision <= drawn) return;
    drawn = revision;
    if (pending != Placing::None && face == faceOf(state) && drawn >= faceSince) {
      publishChanges([&] { applyPending(); });
    }
  }

  void hide() {
    if (companion::Pregame(latest)) {
      state.collapsed = true;
      expanded = false;
    }
    preview.Consume();
    hideOnUI();
  }

  void toggle() {
    if (o.currentSnapshot) latest = o.currentSnapshot();
    if (o.managed && companion::Pregame(latest)) {
      bool wasSidebar = state.visible && state.mode == kModeSidebar;
      state.collapsed = wasSidebar;
      expanded = !wasSidebar;
      hideOnUI();
      if (!state.collapsed) focusClient();
      return;
    }
    if (o.managed && !companion::InGame(latest)) {
      state.warning = std::string(kNotInGameWarning);
      return;
    }
    if (o.currentSnapshot) preview.Observe(latest, clockNow());
    preview.Consume();
    previewUntil.reset();
    if (state.visible && state.mode != kModeHold) {
      hideOnUI();
      return;
    }
    create(kModePersistent);
    if (!window) {
      state.warning = std::string(kNoWindowWarning);
      return;
    }
    state.visible = true;
    state.mode = std::string(kModePersistent);
    place(Placing::Persistent);
  }

  void setPinned(bool pinned) {
    if (window && state.mode == kModePersistent) window->SetAlwaysOnTop(pinned);
    state.pinned = pinned;
  }

  void collapse(bool collapsed) {
    state.collapsed = collapsed;
    expanded = !collapsed;
    lastPlacement = {};
    if (!collapsed) focusClient();
  }

  void reconcileHold() {
    if (!holdDesired()) {
      if (state.mode == kModeHold) hideOnUI();
      return;
    }
    WallTime now = clockNow();
    lastGameForeground = true;
    lastForegroundCheck = now;
    if (state.mode == kModePersistent) return;
    if (o.currentSnapshot) preview.Observe(o.currentSnapshot(), now);
    preview.Consume();
    create(kModeHold);
    if (!holdDesired()) {
      if (!state.visible) hideOnUI();
      return;
    }
    if (state.mode == kModeHold && state.visible) return;
    if (o.readyRequired && !ready) return;
    if (state.mode == kModePreview && state.visible) {
      previewUntil.reset();
      previewToken++;
      state.mode = std::string(kModeHold);
      // A preview still waiting for its face becomes the hold waiting for its own.
      if (pending == Placing::Preview) place(Placing::Hold);
      return;
    }
    if (ability<platform::HoldPresenter>(window) == nullptr) return;
    state.mode = std::string(kModeHold);
    state.visible = true;
    state.holdWarning.clear();
    place(Placing::Hold);
  }

  bool previewContextCurrent(const core::Snapshot& s) const {
    if (o.gameForeground && !o.gameForeground()) return false;
    if (!o.currentSnapshot) return true;
    core::Snapshot cur = o.currentSnapshot();
    return companion::InGame(cur) && cur.gameId == s.gameId && cur.region == s.region;
  }

  void reconcileSidebar(const ClientFrame& frame) {
    if (!frame.Active) {
      if (state.visible) hideOnUI();
      return;
    }
    double scale = frame.Scale > 0 ? frame.Scale : 1;
    companion::Placement p = companion::Place(
        frame.Client, frame.Work, static_cast<int>(state.sidebarWidth * scale),
        static_cast<int>(28 * scale), static_cast<int>(6 * scale), state.collapsed, expanded);
    std::string mode(p.Rail ? kModeRail : kModeSidebar);
    if (!window && o.create) {
      state.mode = mode;
      state.sidebarSide = p.Side;
      window = o.create();
    }
    if (!window || (o.readyRequired && !ready)) return;
    if (state.mode == mode && state.visible && lastPlacement == p.Bounds) return;
    const std::string sideBefore = state.sidebarSide;
    state.mode = mode;
    state.visible = true;
    state.sidebarSide = p.Side;
    lastPlacement = p.Bounds;
    place(Placing::Sidebar, p.Bounds);
    if (!state.visible) {  // the placement failed: nothing of it stays
      state.sidebarSide = sideBefore;
      lastPlacement = {};
    }
  }

  void companionPass(const core::Snapshot& s, const ClientFrame& frame, bool foreground,
                     WallTime now) {
    o.managed = true;
    latest = s;
    passNow = now;
    preview.Observe(s, now);
    lastClientActive = frame.Active;
    if (companion::InGame(s) && (state.mode == kModePreview || preview.Eligible(s, now))) {
      lastGameForeground = foreground;
      lastForegroundCheck = now;
    }
    if (companion::Pregame(s) && state.sidebarEnabled) {
      reconcileSidebar(frame);
      return;
    }
    if (state.mode == kModeSidebar || state.mode == kModeRail) {
      hideOnUI();
      lastPlacement = {};
    }
    if (s.connected && s.phase == "GameStart" && !window && o.create &&
        (state.holdEnabled || state.previewEnabled)) {
      window = o.create();
    }
    if (!companion::InGame(s)) {
      if (state.visible || parked()) hideOnUI();
      return;
    }
    if (!state.visible && pending == Placing::None && window) {
      if (parkWanted()) {
        park(Placing::Hold);  // made at the game's start, or hidden since the last game
      } else if (parked()) {
        unpark();  // the hold and the preview were switched off
      }
    }
    if (state.mode == kModePreview && state.visible) {
      // A preview still waiting for its face has no deadline yet.
      const bool over = previewUntil ? now >= *previewUntil : pending != Placing::Preview;
      if (!state.previewEnabled || !foreground || over) hideOnUI();
      return;
    }
    if (state.mode == kModeHold || state.mode == kModePersistent) return;
    if (holdDesired()) return;
    if (!state.previewEnabled) {
      preview.Consume();
      return;
    }
    if (!foreground || !preview.Eligible(s, now)) return;
    create(kModePreview);
    if (!window || (o.readyRequired && !ready)) return;
    if (!previewContextCurrent(s)) return;
    if (ability<platform::HoldPresenter>(window) == nullptr) return;
    preview.Consume();
    state.mode = std::string(kModePreview);
    state.visible = true;
    state.holdWarning.clear();
    place(Placing::Preview);
  }
};

OverlayController::OverlayController(OverlayControllerOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}
OverlayController::~OverlayController() = default;

OverlayState OverlayController::Update(const std::function<void(OverlayState&)>& edit) {
  return impl_->update([&] { edit(impl_->state); });
}

OverlayState OverlayController::Snapshot() {
  OverlayState copy;
  impl_->run([&] { copy = impl_->state; });
  return copy;
}

OverlayState OverlayController::Hide() {
  return impl_->update([&] { impl_->hide(); });
}

OverlayState OverlayController::Toggle() {
  return impl_->update([&] { impl_->toggle(); });
}

OverlayState OverlayController::SetPinned(bool pinned) {
  return impl_->update([&] { impl_->setPinned(pinned); });
}

OverlayState OverlayController::Collapse(bool collapsed) {
  return impl_->update([&] { impl_->collapse(collapsed); });
}

void OverlayController::FrontendReady() {
  impl_->run([&] { impl_->ready = true; });
  ReconcileHold();
}

void OverlayController::Drawn(uint64_t revision) {
  impl_->run([&] { impl_->drawnReport(revision); });
}

OverlayState OverlayController::ReconcileHold() {
  return impl_->update([&] { impl_->reconcileHold(); });
}

CompanionDiagnostics OverlayController::Diagnostics() {
  CompanionDiagnostics d;
  impl_->run([&] {
    d.phase = impl_->latest.phase;
    d.stage = impl_->latest.stage;
    d.participants = static_cast<int>(impl_->latest.participants.size());
    d.frontendReady = impl_->ready;
    d.windowCreated = impl_->window != nullptr;
    d.clientActive = impl_->lastClientActive;
    d.lastGameForeground = impl_->lastGameForeground;
    d.foregroundCheckedAt = impl_->lastForegroundCheck;
    d.overlay = impl_->state;
    d.lateDraws = impl_->lateDraws;
  });
  return d;
}

bool OverlayController::EnsureWindow() {
  bool exists = false;
  impl_->run([&] {
    impl_->create("");
    exists = impl_->window != nullptr;
  });
  return exists;
}

std::shared_ptr<platform::OverlayWindow> OverlayController::Window() const { return impl_->window; }

void OverlayController::ReconcileCompanion(const core::Snapshot& s, const ClientFrame& frame,
                                           bool foreground, WallTime now) {
  // Not an update: a pass that changes nothing publishes nothing, and it never wakes the
  // watcher that runs it.
  impl_->publishChanges([&] { impl_->companionPass(s, frame, foreground, now); });
}

void OverlayController::ObservePreview(const core::Snapshot& s, WallTime now) {
  impl_->preview.Observe(s, now);
}

bool OverlayController::PreviewEligible(const core::Snapshot& s, WallTime now) const {
  return impl_->preview.Eligible(s, now);
}

std::optional<WallTime> OverlayController::PreviewUntil() const { return impl_->previewUntil; }

std::string OverlayController::Mode() const { return impl_->state.mode; }

}  // namespace mq::app
