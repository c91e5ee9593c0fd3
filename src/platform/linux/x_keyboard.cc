/*
 * Reports presses and releases of four keys, and changes of the active window, through handlers
 * called on one event thread. Start checks the XInput version, notes the injecting devices,
 * resolves keycodes and selects events before it launches run. What run reads is filled in before
 * the thread exists, so it needs no lock; stop_ is atomic. KeyDown asks the server directly over
 * the second connection. Stop signals the thread, and the destructor waits for it.
 */
#include "platform/linux/x_keyboard.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xinput.h>

#include <cstdlib>
#include <string_view>

#include "apperrors/apperrors.h"

namespace mq::platform::x11 {

namespace {

// This array, the two below and keycodes_ share one index, so a key must have the same position in
// all four.
constexpr uint32_t kKeys[4] = {kKeyBackquote, kKeyF8, kKeyF9, kKeyF10};
// evdev positions plus 8: TLDE (41), FK08 (66), FK09 (67), FK10 (68).
constexpr uint8_t kEvdevKeycodes[4] = {49, 74, 75, 76};
// Entry 0 is unused: Backquote is not looked up by keysym, and the search in Start begins at index
// 1.
constexpr uint32_t kKeysyms[4] = {0, 0xFFC5, 0xFFC6, 0xFFC7};  // XK_F8, XK_F9, XK_F10

Error Unavailable() { return apperrors::New(apperrors::kHoldUnavailable); }

}  // namespace

// The evdev positions are the defaults, which Start replaces for each F-key it finds in the
// keymap.
XKeyboardSource::XKeyboardSource(KeyboardOptions options) : options_(options) {
  for (size_t i = 0; i < 4; ++i) keycodes_[i] = kEvdevKeycodes[i];
}

// The join comes before the close, because the thread polls wakeFd_ until it ends.
XKeyboardSource::~XKeyboardSource() {
  Stop();
  if (thread_.joinable()) thread_.join();
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

// A second call while a thread exists is refused before anything is touched. Each later failure
// returns with no thread started.
Status XKeyboardSource::Start(KeyboardHandlers handlers) {
  if (thread_.joinable()) return Unavailable();
  events_ = std::make_unique<Connection>(options_.display);
  queries_ = std::make_unique<Connection>(options_.display);
  if (!events_->ok() || !queries_->ok()) return Unavailable();
  xcb_connection_t* c = events_->get();

  // This reply belongs to XCB's per-connection cache and must not be freed, unlike the other
  // replies here.
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_input_id);
  if (!ext || !ext->present) return Unavailable();
  xiOpcode_ = ext->major_opcode;
  xcb_generic_error_t* err = nullptr;
  xcb_input_xi_query_version_reply_t* ver =
      xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), &err);
  free(err);
  // Raw events reach a client without a grab only from XI 2.1 on.
  const bool recent =
      ver && (ver->major_version > 2 || (ver->major_version == 2 && ver->minor_version >= 1));
  free(ver);
  if (!recent) return Unavailable();

  // The XTEST devices feed injected input; their events are not the user's.
  err = nullptr;
  xcb_input_xi_query_device_reply_t* devices =
      xcb_input_xi_query_device_reply(c, xcb_input_xi_query_device(c, XCB_INPUT_DEVICE_ALL), &err);
  free(err);
  if (devices) {
    for (auto it = xcb_input_xi_query_device_infos_iterator(devices); it.rem > 0;
         xcb_input_xi_device_info_next(&it)) {
      // The name in the reply is not null-terminated, so its length has to come from name_len.
      std::string_view name(xcb_input_xi_device_info_name(it.data), it.data->name_len);
      if (name.find("XTEST") != std::string_view::npos) injectedDevices_.insert(it.data->deviceid);
    }
    free(devices);
  }

  // F-keys by the keymap's keysyms; Backquote stays at its position whatever it prints.
  const xcb_setup_t* setup = xcb_get_setup(c);
  err = nullptr;
  xcb_get_keyboard_mapping_reply_t* map = xcb_get_keyboard_mapping_reply(
      c,
      xcb_get_keyboard_mapping(c, setup->min_keycode,
                               static_cast<uint8_t>(setup->max_keycode - setup->min_keycode + 1)),
      &err);
  free(err);
  if (map && map->keysyms_per_keycode > 0) {
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
    // The length counts keysyms, so dividing by the columns gives the number of keycodes: 1736 / 7
    // = 248.
    const int n = xcb_get_keyboard_mapping_keysyms_length(map) / map->keysyms_per_keycode;
    for (size_t k = 1; k < 4; ++k) {
      for (int i = 0; i < n; ++i) {
        // Compares the first column and takes the lowest match. With min_keycode 8, F8 found in
        // row 66 gives keycode 74.
        if (syms[i * map->keysyms_per_keycode] == kKeysyms[k]) {
          keycodes_[k] = static_cast<uint8_t>(setup->min_keycode + i);
          break;
        }
      }
    }
  }
  free(map);

  // The request expects the mask words straight after the header, so `bits` must follow `head`
  // directly; mask_len counts words of 4 bytes.
  struct {
    xcb_input_event_mask_t head;
    uint32_t bits;
  } mask{};
  mask.head.deviceid = XCB_INPUT_DEVICE_ALL_MASTER;
  mask.head.mask_len = 1;
  mask.bits = XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE;
  xcb_generic_error_t* selErr =
      xcb_request_check(c, xcb_input_xi_select_events_checked(c, events_->root(), 1, &mask.head));
  if (selErr) {
    free(selErr);
    return Unavailable();
  }
  activeWindow_ = Intern(c, "_NET_ACTIVE_WINDOW");
  // Changes of root properties arrive as PropertyNotify, and run picks out the active-window atom.
  const uint32_t rootMask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  Discard(c,
          xcb_change_window_attributes_checked(c, events_->root(), XCB_CW_EVENT_MASK, &rootMask));

  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd_ < 0) return Unavailable();
  // Stored before the thread starts, since run reads handlers_ without a lock.
  handlers_ = std::move(handlers);
  thread_ = std::thread([this] { run(); });
  return {};
}

// Does not join, so a handler may call it from the event thread, and a handler may still be
// running when it returns. The flag is set before the write so that the woken loop sees it.
void XKeyboardSource::Stop() {
  if (stop_.exchange(true)) return;
  if (wakeFd_ >= 0) {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
  }
}

uint32_t XKeyboardSource::keyAt(uint8_t keycode) const {
  for (size_t i = 0; i < 4; ++i) {
    if (keycodes_[i] == keycode) return kKeys[i];
  }
  return 0;
}

// The reverse of keyAt. Here 0 means an unsupported key, which KeyDown answers with false.
uint8_t XKeyboardSource::keycodeOf(uint32_t key) const {
  for (size_t i = 0; i < 4; ++i) {
    if (kKeys[i] == key) return keycodes_[i];
  }
  return 0;
}

bool XKeyboardSource::KeyDown(uint32_t key) {
  if (!queries_ || !queries_->ok()) return false;
  const uint8_t kc = keycodeOf(key);
  if (kc == 0) return false;
  xcb_connection_t* c = queries_->get();
  xcb_generic_error_t* err = nullptr;
  xcb_query_keymap_reply_t* r = xcb_query_keymap_reply(c, xcb_query_keymap(c), &err);
  free(err);
  if (!r) return false;
  // The keymap is a bit vector of 32 bytes, one bit per keycode. Keycode 74 is byte 74 / 8 = 9,
  // bit 74 % 8 = 2.
  const bool down = (r->keys[kc / 8] >> (kc % 8)) & 1;
  free(r);
  return down;
}

void XKeyboardSource::run() {
  xcb_connection_t* c = events_->get();
  const int xfd = xcb_get_file_descriptor(c);
  while (!stop_) {
    while (xcb_generic_event_t* ev = xcb_poll_for_event(c)) {
      const uint8_t type = ev->response_type & 0x7f;
      if (type == XCB_GE_GENERIC) {
        auto* ge = reinterpret_cast<xcb_ge_generic_event_t*>(ev);
        // Generic events of all extensions share one type code, so the extension's opcode must
        // match before event_type means anything.
        if (ge->extension == xiOpcode_ && (ge->event_type == XCB_INPUT_RAW_KEY_PRESS ||
                                           ge->event_type == XCB_INPUT_RAW_KEY_RELEASE)) {
          auto* raw = reinterpret_cast<xcb_input_raw_key_press_event_t*>(ev);
          // Only the supported keys are looked at; every other key is dropped unseen.
          const uint32_t key = keyAt(static_cast<uint8_t>(raw->detail));
          // Selecting on master devices puts the master in deviceid and the physical or XTEST
          // device in sourceid, so both are checked.
          const bool injected = injectedDevices_.count(raw->sourceid) > 0 ||
                                injectedDevices_.count(raw->deviceid) > 0;
          if (key != 0 && (!injected || options_.admitInjected) && handlers_.key) {
            handlers_.key(key, ge->event_type == XCB_INPUT_RAW_KEY_PRESS);
          }
        }
      } else if (type == XCB_PROPERTY_NOTIFY) {
        auto* p = reinterpret_cast<xcb_property_notify_event_t*>(ev);
        if (p->window == events_->root() && p->atom == activeWindow_ && handlers_.foreground) {
          handlers_.foreground();
        }
      }
      free(ev);
    }
    if (xcb_connection_has_error(c)) break;
    // The eventfd is never read: Stop is its one writer and sets stop_ first, so the loop ends
    // after that wake-up.
    pollfd fds[2] = {{xfd, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
  }
  // Runs after a stop as well as after a lost connection, as the last call on this thread.
  if (handlers_.ended) handlers_.ended();
}

}  // namespace mq::platform::x11
