// The raw keyboard on X11: XInput 2 raw key events selected on the root window (XI 2.1 or
// later, which delivers raw events without a grab), plus _NET_ACTIVE_WINDOW changes for the
// foreground. Passive: nothing is grabbed, no key is swallowed.
//
// Keys are found by keycode: Backquote is the key at evdev position 41 (keycode 49, TLDE, left
// of 1 on every layout); F8, F9 and F10 are the keycodes the keymap gives those keysyms
// (evdev's when the map lacks them). Events of any other keycode are dropped before anything
// else happens, so no other key is ever reported. Events from the XTEST devices (injected
// input, as xdotool makes) are dropped too, unless the test-only `admitInjected` is set.
//
// Two connections: one owned by the event thread, one for KeyDown's keymap queries, so a
// query's reply can never pull events into the thread's queue behind its back.
//
// Thread-safety: as KeyboardSource says.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <set>
#include <thread>

#include "platform/keyboard.h"
#include "platform/linux/xcb_util.h"

namespace mq::platform::x11 {

struct KeyboardOptions {
  const char* display = nullptr;  // $DISPLAY when null
  // Test-only: also report injected (XTEST) key events, so tests can press keys.
  bool admitInjected = false;
};

class XKeyboardSource : public KeyboardSource {
 public:
  explicit XKeyboardSource(KeyboardOptions options = {});
  ~XKeyboardSource() override;

  Status Start(KeyboardHandlers handlers) override;
  void Stop() override;
  bool KeyDown(uint32_t key) override;

 private:
  void run();
  // The supported key at `keycode`, else 0.
  uint32_t keyAt(uint8_t keycode) const;
  uint8_t keycodeOf(uint32_t key) const;

  KeyboardOptions options_;
  std::unique_ptr<Connection> events_;
  std::unique_ptr<Connection> queries_;
  KeyboardHandlers handlers_;
  uint8_t xiOpcode_ = 0;
  xcb_atom_t activeWindow_ = 0;
  std::set<uint16_t> injectedDevices_;
  // Keycodes of Backquote, F8, F9, F10.
  std::array<uint8_t, 4> keycodes_{};
  std::atomic<bool> stop_{false};
  int wakeFd_ = -1;
  std::thread thread_;
};

}  // namespace mq::platform::x11
