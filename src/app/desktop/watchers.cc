/*
 * Carries state from its sources to the page and drives the overlay. ObserveSnapshot handles one
 * snapshot and ends by waking the companion watcher; the forwarders loop over their own sources
 * and turn values into JSON events. WatchCompanion decides when a pass runs and rearms its timer
 * with the wait that the pass returns, which ReconcileCompanion computes from the snapshot and the
 * controller. The loops check the context again after a wait succeeds, since it may have ended in
 * between.
 */
#include "app/desktop/watchers.h"

#include <algorithm>

#include "base/json_write.h"

namespace mq::app {
namespace {

// The connection counts as well as the phase: a snapshot that still says "InProgress" after the
// client has gone is not in game.
bool inGame(const core::Snapshot& s) {
  return s.connected && (s.phase == "GameStart" || s.phase == "InProgress");
}

bool beforeGame(const core::Snapshot& s) {
  return s.connected && (s.phase == "Lobby" || s.phase == "Matchmaking" ||
                         s.phase == "ReadyCheck" || s.phase == "ChampSelect");
}

}  // namespace

bool CoveredByGame(platform::Desktop& desktop, platform::ProcessTable& processes,
                   platform::WindowId own) {
  if (own == 0) return false;
  const platform::WindowId game = desktop.Foreground();
  if (game == 0 || game == own ||
      !platform::WindowRuns(desktop, processes, game, platform::kGameImage)) {
    return false;
  }
  const std::optional<platform::Rect> front = desktop.Frame(game);
  const std::optional<platform::Rect> mine = desktop.Frame(own);
  if (!front || !mine) return false;
  const std::optional<platform::Rect> shared = platform::Intersect(*front, *mine);
  // An intersection equal to `mine` means that the game contains it. With a game 1920 wide at 0
  // and a window 880 wide at 1800, only 120 columns are shared, so the window is not covered.
  if (!shared || !(*shared == *mine)) return false;
  // Frontmost first: the game must come before the window it covers.
  for (platform::WindowId w : desktop.TopLevelWindows()) {
    if (w == game) return true;
    if (w == own) return false;
  }
  return false;
}

void ObserveSnapshot(const SnapshotObserver& o, const core::Snapshot& s) {
  // Narrower than the hold gate below: at "GameStart" the gate is already open while the sampler
  // stays off.
  if (o.setResourcesActive) o.setResourcesActive(s.connected && s.phase == "InProgress");
  if (o.observeGuides) o.observeGuides(s);
  if (o.allowHold) o.allowHold(inGame(s));
  if (o.emit) {
    std::string own;
    // Without a caller's buffer the text goes into the local string; either way `emit` gets a
    // reference that must not be kept past the call.
    std::string& text = o.text != nullptr ? *o.text : own;
    core::ToJsonText(s, text);
    o.emit(kEventSnapshot, text);
  }
  if (o.wake) o.wake();
}

void ForwardGuides(const Context& ctx, Latest<guides::State>& states,
                   diagnostics::ResponseRegistry& responses, const EmitFunc& emit) {
  Inbox inbox(ctx);
  inbox.Watch(states);
  while (inbox.Wait().ok()) {
    std::optional<Latest<guides::State>::Entry> e = states.Take();
    // Going back to Wait() rather than returning leaves the end of the loop to one place: the wait
    // that fails once the context has ended.
    if (!e || ctx.Done()) continue;
    // The guide's response spans end when the page is told, not when the fetch returned.
    if (e->value.base && e->value.base->responseId != 0)
      responses.Published(e->value.base->responseId);
    if (e->value.matchup && e->value.matchup->responseId != 0) {
      responses.Published(e->value.matchup->responseId);
    }
    emit(kEventGuide, json::Dump(guides::ToJson(e->value)));
  }
}

void ForwardAutomation(const Context& ctx, Latest<postgame::State>& postGame,
                       Latest<readycheck::State>& readyCheck, const EmitFunc& emit) {
  Inbox inbox(ctx);
  const Inbox::Id post = inbox.Watch(postGame);
  const Inbox::Id ready = inbox.Watch(readyCheck);
  for (;;) {
    Result<Inbox::Events> ev = inbox.Wait();
    if (!ev.ok()) return;
    // One wait can report both sources, so each is tested on its own; an else-branch would drop
    // the second event.
    if (ev->Has(post)) {
      if (auto e = postGame.Take(); e && !ctx.Done()) {
        emit(kEventPostGame, json::Dump(postgame::ToJson(e->value)));
      }
    }
    if (ev->Has(ready)) {
      if (auto e = readyCheck.Take(); e && !ctx.Done()) {
        emit(kEventAutoAccept, json::Dump(readycheck::ToJson(e->value)));
      }
    }
  }
}

void ForwardPlayers(const Context& ctx, DropOldestQueue<core::Participant>& players,
                    const EmitFunc& emit) {
  for (;;) {
    Result<core::Participant> p = players.Pop(ctx);
    if (!p.ok() || ctx.Done()) return;
    emit(kEventPlayerUpdated, json::Dump(core::ToJson(*p)));
  }
}

void WatchCompanion(const Context& ctx, Signal& clientChanges, Signal& wake,
                    const std::function<core::Snapshot()>& snapshot,
                    const std::function<Duration(const core::Snapshot&)>& pass) {
  Inbox inbox(ctx);
  const Inbox::Id changed = inbox.Watch(clientChanges);
  const Inbox::Id woken = inbox.Watch(wake);
  const Inbox::Id timer = inbox.AddTimer();
  // A zero wait makes the first pass run at once instead of after a full interval.
  inbox.Arm(timer, Duration::zero());
  for (;;) {
    Result<Inbox::Events> ev = inbox.Wait();
    if (!ev.ok()) break;
    // Settling is only for a client change that came alone. A wake or an expired timer calls for a
    // pass now, and that pass covers the change too.
    if (ev->Has(changed) && !ev->Has(woken) && !ev->Has(timer)) {
      // Let a burst of window changes settle; the ones that came meanwhile join this pass.
      if (!SleepFor(ctx, kClientChangeSettle).ok()) break;
      // Taking the signal and polling the inbox uses up what arrived while settling; otherwise the
      // same burst would start a second pass.
      clientChanges.TryTake();
      Inbox::Events more = inbox.Poll();
      (void)more;
    }
    if (ctx.Done()) break;
    // Read after settling, so the pass works on the newest snapshot rather than the one at the
    // first change.
    const core::Snapshot s = snapshot();
    const Duration next = pass(s);
    inbox.Arm(timer, next);
  }
  inbox.Disarm(timer);
}

void WatchHold(const Context& ctx, Signal& wake, const std::function<void()>& pass) {
  while (wake.Wait(ctx).ok()) {
    if (ctx.Done()) return;
    pass();
  }
}

Duration ReconcileCompanion(const Context& ctx, OverlayController& controller,
                            const CompanionDesktop& desktop, platform::WindowId& hint,
                            const core::Snapshot& s, WallTime now) {
  if (ctx.Done()) return kIdleWait;
  Duration wait = kIdleWait;
  platform::ClientFrame frame;
  const platform::WindowId own = desktop.ownWindow ? desktop.ownWindow() : 0;
  if (beforeGame(s) && controller.Snapshot().sidebarEnabled) {
    // `hint` goes in as the handle found last and comes back as the one found now. Outside this
    // branch it is left alone, so following can resume from it.
    if (desktop.read) frame = desktop.read(hint, own);
    hint = frame.Handle;
    if (desktop.watch) desktop.watch(hint);
    wait = kFollowWait;
  } else if (desktop.watch) {
    desktop.watch(0);
  }
  controller.ObservePreview(s, now);
  bool foreground = false;
  if (inGame(s)) {
    // The foreground question is put to the desktop only while a preview runs or may still start;
    // otherwise `foreground` stays false and the wait stays idle.
    const bool eligible = controller.Mode() == kModePreview || controller.PreviewEligible(s, now);
    if (eligible) {
      foreground = desktop.gameForeground ? desktop.gameForeground() : false;
      wait = kFollowWait;
    }
  }
  controller.ReconcileCompanion(s, frame, foreground, now);
  if (std::optional<WallTime> until = controller.PreviewUntil()) {
    const Duration left = *until - now;
    // With 500 ms of preview left, the 2 s wait becomes 500 ms. Once the end has passed, `left` is
    // zero or negative and the minimum below applies.
    if (left < wait) wait = left;
  }
  return std::max(wait, kMinWait);
}

}  // namespace mq::app
