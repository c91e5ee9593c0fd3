// The hold key: while the user holds one configured key with the game in the foreground during
// a game, the overlay is wanted; releasing the key ends that. Raw key and foreground events
// become one decision (wanted now, or not), and every change of that decision is reported.
//
//   State    one atomic 64-bit input word that the keyboard path changes without locks, the
//            last decision published as visible (under a mutex), and the worker's wake-up.
//   Monitor  a running keyboard source feeding a State, plus the worker task, which turns
//            word changes into published decisions, checks the foreground program, and asks
//            the keyboard every 150 ms while the key is held, so a lost key-up cannot keep the
//            overlay up.
//
// The input word: bits 0-7 the configured key (a virtual-key number, 0 = none), 0x100
// enabled, 0x200 allowed (client connected in "GameStart" or "InProgress"), 0x400 down, 0x800
// latch (this press must not show the overlay; cleared once the key is seen up), bits 16-63 a
// generation raised by every change. Because the generation always moves, the published word
// equals the input word only while nothing has happened since the decision.
//
// Thread-safety: the keyboard path (Capture, Interrupt) never takes the mutex and never
// blocks: it changes the word by compare-and-swap and signals the worker without waiting.
// Configure and Allow take the mutex, change the word by compare-and-swap, clear the published
// decision, and call `notify` after unlocking. Desired takes the mutex. Reconcile and Publish
// are the worker's. `notify` must not block. Everything is safe from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "base/channels.h"
#include "base/context.h"
#include "base/result.h"
#include "base/task_group.h"
#include "platform/desktop.h"
#include "platform/keyboard.h"
#include "platform/processes.h"

namespace mq::hold {

inline constexpr uint64_t kKeyMask = 0xFF;
inline constexpr uint64_t kEnabled = 0x100;
inline constexpr uint64_t kAllowed = 0x200;
inline constexpr uint64_t kDown = 0x400;
inline constexpr uint64_t kLatch = 0x800;
inline constexpr uint64_t kLowBits = 0xFFFF;
inline constexpr uint64_t kGenerationStep = 0x10000;
// Enabled, allowed and down: the word wants the overlay (before latch and foreground).
inline constexpr uint64_t kActiveMask = kEnabled | kAllowed | kDown;

// While the key is held the worker re-checks this often.
inline constexpr Duration kRecheck = std::chrono::milliseconds(150);

// "Backquote" 0xC0, "F8" 0x77, "F9" 0x78, "F10" 0x79; any other name 0.
uint32_t Key(std::string_view name);

// The word with its generation raised by one and its low 16 bits replaced by `low`.
constexpr uint64_t Revise(uint64_t old, uint64_t low) {
  return ((old & ~kLowBits) + kGenerationStep) | (low & kLowBits);
}
constexpr bool Active(uint64_t word) { return (word & kActiveMask) == kActiveMask; }

using KeyDownFunc = std::function<bool(uint32_t key)>;
using ForegroundFunc = std::function<bool()>;

class State {
 public:
  // Backquote, latched, not enabled, not allowed, generation 0; nothing shown.
  explicit State(std::function<void()> notify);
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  // Sets the key and whether hold-to-show is on. An unsupported key leaves key 0, never
  // enabled. Sets the latch: a key already held does not show the overlay until released.
  void Configure(bool enabled, uint32_t key);
  // Opens or closes the gate; the same value again changes nothing and notifies nobody.
  void Allow(bool allowed);
  // The overlay is wanted now: a decision was published as visible and nothing happened since.
  bool Desired() const;

  // The keyboard path: a press or release of `key`. False when it is not the hold key (or
  // hold is off); auto-repeat answers true and changes nothing. A press before the gate opens
  // is remembered.
  bool Capture(uint32_t key, bool down);
  // The foreground changed: while the key is held, latch it.
  void Interrupt();

  // The worker: publishes `expected` as the decision unless the word moved on since.
  void Publish(uint64_t expected, bool visible);
  // One pass over `word`; true when the current word is still active (keep re-checking).
  bool Reconcile(uint64_t word, bool checkPhysical, const KeyDownFunc& keyDown,
                 const ForegroundFunc& foreground);
  // The worker task: waits for wake-ups and the re-check timer until `ctx` ends, then closes
  // the gate.
  void Run(const Context& ctx, const KeyDownFunc& keyDown, const ForegroundFunc& foreground);

  uint64_t Word() const { return input_.load(); }
  // Worker passes so far.
  uint64_t Passes() const { return passes_.load(); }
  // Wake-ups sent to the worker so far, each after the word change it reports; and of those,
  // how many the last completed pass had seen before it read the word. Once Seen() has reached
  // the Wakes() read after a change, a pass that read the changed word has finished (a pass
  // already under way, or a second pass for a merged wake-up, does not count). Tests wait on it.
  uint64_t Wakes() const { return wakes_.load(); }
  uint64_t Seen() const { return seen_.load(); }

 private:
  bool swap(uint64_t& expected, uint64_t desired) {
    return input_.compare_exchange_strong(expected, desired);
  }
  // Counted before the signal: a pass that sees the count also reads the changed word.
  void wake() {
    wakes_.fetch_add(1);
    wake_.Notify();
  }

  std::atomic<uint64_t> input_;
  Signal wake_;
  mutable std::mutex mu_;
  uint64_t shown_ = 0;  // guarded by mu_
  const std::function<void()> notify_;
  std::atomic<uint64_t> passes_{0};
  std::atomic<uint64_t> wakes_{0};
  std::atomic<uint64_t> seen_{0};
};

// True when the foreground window's program is the game ("League of Legends.exe"); false on
// any failure.
bool GameForeground(platform::Desktop& desktop, platform::ProcessTable& processes);

// A keyboard source feeding a State, and the worker.
class Monitor {
  struct PassKey {};

 public:
  // Starts `source` and the worker under a child of `parent` (whose clock times the
  // re-check). "HoldUnavailable" when the source cannot listen; the gate is closed then.
  static Result<std::unique_ptr<Monitor>> Start(State& state,
                                                std::unique_ptr<platform::KeyboardSource> source,
                                                ForegroundFunc foreground,
                                                const Context& parent = Context::Background());

  Monitor(PassKey, State& state, std::unique_ptr<platform::KeyboardSource> source,
          const Context& parent);
  // Stops and waits for the worker and the source's thread.
  ~Monitor();
  // Closes the gate, ends the worker and tells the source to stop; does not wait. Idempotent.
  void Stop();

 private:
  void ended();

  State& state_;
  std::unique_ptr<platform::KeyboardSource> source_;
  std::once_flag once_;
  TaskGroup tasks_;
};

}  // namespace mq::hold
