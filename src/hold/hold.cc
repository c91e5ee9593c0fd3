/*
 * Turns key events, gate changes and foreground checks into one published decision on whether the
 * overlay is wanted. Every change is a compare-and-swap on a single word followed by a wake-up;
 * the worker in Run then reads the word, lets Reconcile correct it against the keyboard and
 * foreground, and publishes the outcome for Desired to compare. Monitor wires a keyboard source to
 * this and owns the worker. The State passed to Monitor::Start is held by reference, so it must
 * outlive the Monitor.
 */
#include "hold/hold.h"

#include "apperrors/apperrors.h"
#include "processstats/callback.h"

namespace mq::hold {

namespace {

// Key's answer of 0 for an unknown name fails here too, so Configure then leaves hold off.
bool Supported(uint32_t key) {
  return key == platform::kKeyBackquote || key == platform::kKeyF8 || key == platform::kKeyF9 ||
         key == platform::kKeyF10;
}

}  // namespace

uint32_t Key(std::string_view name) {
  if (name == "Backquote") return platform::kKeyBackquote;
  if (name == "F8") return platform::kKeyF8;
  if (name == "F9") return platform::kKeyF9;
  if (name == "F10") return platform::kKeyF10;
  return 0;
}

State::State(std::function<void()> notify)
    : input_(platform::kKeyBackquote | kLatch), notify_(std::move(notify)) {}

void State::Configure(bool enabled, uint32_t key) {
  {
    std::lock_guard lk(mu_);
    uint64_t old = input_.load();
    for (;;) {
      // Only the allowed bit is carried over; key, enabled and down are rebuilt on each try, since
      // a failed swap reloads old with the current word.
      uint64_t low = old & kAllowed;
      if (Supported(key)) {
        low |= key;
        if (enabled) low |= kEnabled;
      }
      // The down bit belongs to one key. Reconfiguring a held 0x7C0 with Backquote gives 0xFC0,
      // but switching it to F10 gives 0xB79, without down.
      if ((old & kKeyMask) == (low & kKeyMask)) low |= old & kDown;
      if (swap(old, Revise(old, low | kLatch))) break;
    }
    // The notification below covers this change; with shown_ at 0, the worker's later hidden
    // decision finds no difference and does not notify again.
    shown_ = 0;
  }
  // Called with mu_ released, because a callback that asks Desired would otherwise deadlock.
  if (notify_) notify_();
  wake();
}

void State::Allow(bool allowed) {
  {
    std::lock_guard lk(mu_);
    uint64_t old = input_.load();
    // Only Configure and Allow change the allowed bit, both under mu_.
    if (((old & kAllowed) != 0) == allowed) return;
    for (;;) {
      uint64_t low = allowed ? (old & kLowBits) | kAllowed : (old & kLowBits) & ~kAllowed;
      if (swap(old, Revise(old, low | kLatch))) break;
    }
    shown_ = 0;
  }
  if (notify_) notify_();
  wake();
}

bool State::Desired() const {
  std::lock_guard lk(mu_);
  return shown_ != 0 && shown_ == input_.load();
}

bool State::Capture(uint32_t key, bool down) {
  uint64_t old = input_.load();
  for (;;) {
    if (!(old & kEnabled) || key != (old & kKeyMask)) return false;
    if (((old & kDown) != 0) == down) return true;  // auto-repeat
    // A press keeps an existing latch and only a release clears it: 0xFC0 released becomes 0x3C0,
    // and the next press gives 0x7C0, which may be shown.
    uint64_t low = down ? (old & kLowBits) | kDown : (old & kLowBits) & ~(kDown | kLatch);
    if (swap(old, Revise(old, low))) break;
  }
  wake();
  return true;
}

void State::Interrupt() {
  uint64_t old = input_.load();
  for (;;) {
    if (!(old & kDown)) return;
    if (swap(old, Revise(old, (old & kLowBits) | kLatch))) break;
  }
  wake();
}

// The key path can still move the word after the check, but Desired then sees a mismatch at once;
// the listener hears of it when the woken worker publishes the hidden decision.
void State::Publish(uint64_t expected, bool visible) {
  bool changed;
  {
    std::lock_guard lk(mu_);
    if (input_.load() != expected) return;  // already stale: the next wake-up handles it
    uint64_t next = visible ? expected : 0;
    changed = next != shown_;
    shown_ = next;
  }
  if (changed && notify_) notify_();
}

bool State::Reconcile(uint64_t word, bool checkPhysical, const KeyDownFunc& keyDown,
                      const ForegroundFunc& foreground) {
  if (!(word & kEnabled) || !(word & kAllowed)) {
    Publish(word, false);
    return false;
  }
  const uint32_t key = static_cast<uint32_t>(word & kKeyMask);
  // The down bit is trusted unless the timer fired or the word is latched; a latched word needs
  // the real key state to learn when the press is over.
  const bool physical = (checkPhysical || (word & kLatch)) ? keyDown(key) : (word & kDown) != 0;
  if (physical) {
    if (!(word & kDown)) {
      // A press seen only by asking the keyboard: it counts as held, but latched.
      uint64_t next = Revise(word, (word & kLowBits) | kDown | kLatch);
      // A failed swap means a newer change, which sends its own wake-up, so this pass leaves the
      // decision to the next.
      if (!swap(word, next)) return Active(input_.load());
      word = next;
    }
    if (word & kLatch) {
      Publish(word, false);
      return Active(input_.load());
    }
    const bool front = foreground();
    // Asked again because the key may have gone up during the foreground query.
    const bool stillDown = checkPhysical ? keyDown(key) : true;
    if (!front || !stillDown) {
      uint64_t next = stillDown ? Revise(word, (word & kLowBits) | kLatch)
                                : Revise(word, (word & kLowBits) & ~(kDown | kLatch));
      if (!swap(word, next)) return Active(input_.load());
      Publish(next, false);
    } else {
      Publish(word, true);
    }
  } else if (word & (kDown | kLatch)) {
    // The key is up although the word says otherwise (a key-up nobody reported).
    uint64_t next = Revise(word, (word & kLowBits) & ~(kDown | kLatch));
    // A failed swap has loaded the newer word into word, so the hidden decision is published
    // against that one.
    Publish(swap(word, next) ? next : word, false);
  } else {
    Publish(word, false);
  }
  return Active(input_.load());
}

void State::Run(const Context& ctx, const KeyDownFunc& keyDown, const ForegroundFunc& foreground) {
  Inbox inbox(ctx);
  const Inbox::Id wake = inbox.Watch(wake_);
  const Inbox::Id timer = inbox.AddTimer();
  bool armed = false;
  uint64_t lastWord = 0;
  for (;;) {
    Result<Inbox::Events> ev = inbox.Wait();
    if (!ev.ok()) break;
    const bool fired = armed && ev->Has(timer);
    if (!fired && !ev->Has(wake)) continue;
    // The wake-up count before the word: every change it counts is in the word read next.
    const uint64_t seen = wakes_.load();
    const uint64_t word = input_.load();
    // A word that differs from the last pass brings fresh news of the key, so only an unchanged
    // one is checked against the keyboard.
    const bool checkPhysical = fired && word == lastWord;
    if (Reconcile(word, checkPhysical, keyDown, foreground)) {
      inbox.Arm(timer, kRecheck);
      armed = true;
    } else if (armed) {
      inbox.Disarm(timer);
      armed = false;
    }
    lastWord = word;
    passes_.fetch_add(1);
    seen_.store(seen);  // last: once a test sees it, the pass is over
  }
  inbox.Disarm(timer);
  Allow(false);
}

bool GameForeground(platform::Desktop& desktop, platform::ProcessTable& processes) {
  return platform::WindowRuns(desktop, processes, desktop.Foreground(), platform::kGameImage);
}

Monitor::Monitor(PassKey, State& state, std::unique_ptr<platform::KeyboardSource> source,
                 const Context& parent)
    : state_(state), source_(std::move(source)), tasks_(parent) {}

Result<std::unique_ptr<Monitor>> Monitor::Start(State& state,
                                                std::unique_ptr<platform::KeyboardSource> source,
                                                ForegroundFunc foreground, const Context& parent) {
  auto m = std::make_unique<Monitor>(PassKey{}, state, std::move(source), parent);
  Monitor* self = m.get();
  std::shared_ptr<Clock> clock = m->tasks_.context().clock();
  platform::KeyboardHandlers handlers;
  // Auto-repeats are timed as well, since Capture answers true for them; other keys are not.
  handlers.key = [&state, clock](uint32_t key, bool down) {
    MonoTime start = clock->Monotonic();
    if (state.Capture(key, down)) {
      processstats::KeyboardCallback.Record(clock->Monotonic() - start);
    }
  };
  handlers.foreground = [&state] { state.Interrupt(); };
  handlers.ended = [self] { self->ended(); };
  if (Status st = m->source_->Start(std::move(handlers)); !st.ok()) {
    state.Allow(false);
    m->tasks_.Cancel();
    if (apperrors::CodeOf(st.error()) == apperrors::kHoldUnavailable) return st.error();
    return apperrors::New(apperrors::kHoldUnavailable);
  }
  platform::KeyboardSource* src = m->source_.get();
  m->tasks_.Go([&state, src, foreground = std::move(foreground)](const Context& ctx) {
    state.Run(
        ctx, [src](uint32_t key) { return src->KeyDown(key); }, foreground);
  });
  return m;
}

// Bypasses once_, so a later Stop still reaches the source.
void Monitor::ended() {
  state_.Allow(false);
  tasks_.Cancel();
}

void Monitor::Stop() {
  std::call_once(once_, [this] {
    state_.Allow(false);
    tasks_.Cancel();
    source_->Stop();
  });
}

Monitor::~Monitor() {
  Stop();
  // The worker calls KeyDown through a raw pointer to the source, so it must finish before the
  // source is destroyed.
  tasks_.Shutdown();
  source_.reset();  // joins the source's thread
}

}  // namespace mq::hold
