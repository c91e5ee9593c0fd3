/*
 * Runs XHotkeys against a test X server, with xdotool pressing the keys and an atomic counter
 * recording which actions ran. The single test walks through success, a conflict with another
 * client, the lock keys and unregistration in order, so each expected count builds on the one
 * before.
 */
#include "platform/linux/x_hotkeys.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cstdlib>

#include "apperrors/apperrors.h"
#include "testing/x11/x_server.h"

namespace mq::platform::x11 {
namespace {

using mq::testing::XServer;
using namespace std::chrono_literals;

// Searches just the first column, where letters have their lower-case keysym. A result of 0 means
// not found, which cannot be confused with a key because X keycodes start at 8.
uint8_t KeycodeOf(xcb_connection_t* c, uint32_t sym) {
  const xcb_setup_t* setup = xcb_get_setup(c);
  const int count = setup->max_keycode - setup->min_keycode + 1;
  auto* r = xcb_get_keyboard_mapping_reply(
      c, xcb_get_keyboard_mapping(c, setup->min_keycode, count), nullptr);
  uint8_t found = 0;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(r);
  for (int k = 0; k < count && found == 0; ++k) {
    if (syms[k * r->keysyms_per_keycode] == sym) found = setup->min_keycode + k;
  }
  std::free(r);
  return found;
}

TEST(XHotkeysTest, GrabbedCombinationFailsAndTheOldOneKeepsWorkingUnderEveryLock) {
  auto x = XServer::Start();
  ASSERT_TRUE(x.ok()) << x.error().Text();
  auto started = XHotkeys::Start((*x)->display().c_str());
  ASSERT_TRUE(started.ok());
  XHotkeys& keys = **started;
  std::atomic<int> presses{0};
  ASSERT_TRUE(keys.Register("Ctrl+Shift+P", [&] { presses++; }).ok());
  auto press = [&](const std::string& combo) {
    ASSERT_TRUE((*x)->RunToEnd({"xdotool", "key", combo}).ok());
  };
  press("ctrl+shift+p");
  EXPECT_TRUE(XServer::WaitFor([&] { return presses == 1; }));

  // Another client holds Ctrl+Shift+K first.
  xcb_connection_t* other = (*x)->connection();
  const uint8_t k = KeycodeOf(other, 'k');
  ASSERT_NE(k, 0);
  xcb_generic_error_t* err = xcb_request_check(
      other, xcb_grab_key_checked(other, 1, (*x)->root(), XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT,
                                  k, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
  ASSERT_EQ(err, nullptr);
  // The other client holds just the variant without locks, so this also covers a conflict on one
  // of the four grabs.
  EXPECT_EQ(apperrors::CodeOf(keys.Register("Ctrl+Shift+K", [] {}).error()), "ShortcutUnavailable");

  // The failed registration must not have disturbed the grabs of the earlier shortcut.
  press("ctrl+shift+p");
  EXPECT_TRUE(XServer::WaitFor([&] { return presses == 2; }));
  // Caps Lock and Num Lock on: the same combination still arrives.
  press("Caps_Lock");
  press("Num_Lock");
  press("ctrl+shift+p");
  EXPECT_TRUE(XServer::WaitFor([&] { return presses == 3; }));
  // Both keys toggle, so a second press turns the locks off again for the steps that follow.
  press("Caps_Lock");
  press("Num_Lock");

  keys.Unregister("Ctrl+Shift+P");
  press("ctrl+shift+p");
  ASSERT_TRUE(keys.Register("Ctrl+Shift+J", [&] { presses += 10; }).ok());
  press("ctrl+shift+j");
  // The count was 3 and J adds 10. Had the unregistered P still fired, the total would be 14
  // instead of 13.
  EXPECT_TRUE(XServer::WaitFor([&] { return presses == 13; }));
  // `presses` is destroyed before `started`, so the thread is joined here while the counter its
  // actions refer to still exists.
  keys.Stop();
}

}  // namespace
}  // namespace mq::platform::x11
