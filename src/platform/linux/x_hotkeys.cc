/*
 * Grabs each registered shortcut on the root window and runs its action on one event thread. Start
 * opens the connection, finds the Num Lock bit and launches that thread. Register turns the text
 * into a keycode with modifiers and records it in two maps, name to combination and combination to
 * action, which run consults for each key press. Both maps are guarded by mu_, while stop_ and an
 * eventfd end the loop. The connection is shared by the thread and the callers of Register and
 * Unregister.
 */
#include "platform/linux/x_hotkeys.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "apperrors/apperrors.h"

namespace mq::platform::x11 {
namespace {

// The X keysym of Num_Lock, looked up in the keymap because the key's position and modifier bit
// vary between servers.
constexpr uint32_t kNumLockSym = 0xff7f;

// Every keycode whose map holds `sym` in any column, lowest first.
std::vector<uint8_t> keycodesOf(xcb_connection_t* c, uint32_t sym) {
  const xcb_setup_t* setup = xcb_get_setup(c);
  const uint8_t first = setup->min_keycode;
  // The range is inclusive at both ends: keycodes 8 to 255 give 255 - 8 + 1 = 248, which still
  // fits in uint8_t.
  const uint8_t count = setup->max_keycode - setup->min_keycode + 1;
  std::vector<uint8_t> out;
  xcb_get_keyboard_mapping_reply_t* r =
      xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, first, count), nullptr);
  if (r == nullptr) return out;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(r);
  const int per = r->keysyms_per_keycode;
  for (int k = 0; k < count; ++k) {
    for (int i = 0; i < per; ++i) {
      // The reply is a flat table with `per` columns for each keycode. With 7 columns, row k = 2
      // starts at index 14 and stands for keycode first + 2. The break keeps a keycode that holds
      // the symbol in several columns from being listed twice.
      if (syms[k * per + i] == sym) {
        out.push_back(static_cast<uint8_t>(first + k));
        break;
      }
    }
  }
  std::free(r);
  return out;
}

}  // namespace

XHotkeys::XHotkeys() = default;

// The thread starts last, once conn_, wakeFd_ and numLock_ are set, and it keeps a raw pointer to
// the object. That pointer stays valid when the unique_ptr is moved, and an early return destroys
// an object that has no thread yet.
Result<std::unique_ptr<XHotkeys>> XHotkeys::Start(const char* display) {
  auto h = std::make_unique<XHotkeys>();
  h->conn_ = std::make_unique<Connection>(display);
  if (!h->conn_->ok()) return apperrors::New(apperrors::kShortcutUnavailable);
  h->wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (h->wakeFd_ < 0) return apperrors::New(apperrors::kShortcutUnavailable);
  xcb_connection_t* c = h->conn_->get();
  // Num Lock's modifier bit is whatever the server's modifier map puts its key on.
  std::vector<uint8_t> numLockKeys = keycodesOf(c, kNumLockSym);
  if (xcb_get_modifier_mapping_reply_t* m =
          xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr)) {
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(m);
    for (int mod = 0; mod < 8; ++mod) {
      for (int i = 0; i < m->keycodes_per_modifier; ++i) {
        const uint8_t code = codes[mod * m->keycodes_per_modifier + i];
        for (uint8_t k : numLockKeys) {
          // Unused slots in the modifier map are 0, so they are skipped. The row number is the bit
          // number: Num Lock in row 4 gives 1 << 4 = 0x10, which is Mod2.
          if (code != 0 && code == k) h->numLock_ = static_cast<uint16_t>(1U << mod);
        }
      }
    }
    std::free(m);
  }
  // Mod2 is the usual place for Num Lock and stands in when no row holds the key. A zero here
  // would make two of the four grab variants duplicates.
  if (h->numLock_ == 0) h->numLock_ = XCB_MOD_MASK_2;
  h->thread_ = std::thread([p = h.get()] { p->run(); });
  return h;
}

XHotkeys::~XHotkeys() {
  Stop();
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

// The prefix has 11 characters, so only 12-character strings pass. For "Ctrl+Shift+P", 'P' becomes
// 'p' (0x70), whose keysym equals its ASCII code, and the lowest keycode holding it is used. The
// result is empty if the keymap has no such key.
std::optional<XHotkeys::Combo> XHotkeys::parse(const std::string& shortcut) {
  // The settings' normal form is exactly "Ctrl+Shift+<A-Z>".
  constexpr std::string_view prefix = "Ctrl+Shift+";
  if (shortcut.size() != prefix.size() + 1 || shortcut.compare(0, prefix.size(), prefix) != 0) {
    return std::nullopt;
  }
  const char letter = shortcut.back();
  if (letter < 'A' || letter > 'Z') return std::nullopt;
  // Letters are mapped by their lower-case keysym in the first column.
  std::vector<uint8_t> codes = keycodesOf(conn_->get(), static_cast<uint32_t>(letter - 'A' + 'a'));
  if (codes.empty()) return std::nullopt;
  return Combo{codes.front(), XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT};
}

// Must cover the same four variants that Register grabs, or one would stay held. With Ctrl+Shift =
// 0x05 and Num Lock = 0x10 they are 0x05, 0x07, 0x15 and 0x17. Ungrabbing a variant that this
// client does not hold leaves another client's grab alone.
void XHotkeys::ungrab(const Combo& c) {
  xcb_connection_t* x = conn_->get();
  for (uint16_t extra : {uint16_t{0}, uint16_t{XCB_MOD_MASK_LOCK}, numLock_,
                         uint16_t(XCB_MOD_MASK_LOCK | numLock_)}) {
    Discard(x, xcb_ungrab_key_checked(x, c.keycode, conn_->root(), c.modifiers | extra));
  }
  xcb_flush(x);
}

Status XHotkeys::Register(const std::string& shortcut, std::function<void()> action) {
  if (stop_) return apperrors::New(apperrors::kShortcutUnavailable);
  std::lock_guard lk(mu_);
  std::optional<Combo> combo = parse(shortcut);
  if (!combo) return apperrors::New(apperrors::kShortcutUnavailable);
  // A name already registered keeps its grabs and just gets the new action.
  if (auto it = names_.find(shortcut); it != names_.end()) {
    actions_[it->second] = std::move(action);
    return {};
  }
  xcb_connection_t* x = conn_->get();
  const uint16_t variants[4] = {0, XCB_MOD_MASK_LOCK, numLock_,
                                static_cast<uint16_t>(XCB_MOD_MASK_LOCK | numLock_)};
  bool taken = false;
  for (uint16_t extra : variants) {
    xcb_void_cookie_t cookie =
        xcb_grab_key_checked(x, 1, conn_->root(), combo->modifiers | extra, combo->keycode,
                             XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    if (xcb_generic_error_t* err = xcb_request_check(x, cookie)) {
      // BadAccess: another client grabbed it first; any other error fails it just as well.
      taken = true;
      std::free(err);
    }
  }
  if (taken) {
    // Another client holds at least one variant: release the ones this call took.
    ungrab(*combo);
    return apperrors::New(apperrors::kShortcutUnavailable);
  }
  // The maps change only after all four grabs succeeded, so a failed call leaves earlier
  // registrations as they were.
  names_[shortcut] = *combo;
  actions_[*combo] = std::move(action);
  return {};
}

void XHotkeys::Unregister(const std::string& shortcut) {
  std::lock_guard lk(mu_);
  auto it = names_.find(shortcut);
  if (it == names_.end()) return;
  // The name's entry is erased last, because the two steps before it still read the combination
  // through the iterator.
  ungrab(it->second);
  actions_.erase(it->second);
  names_.erase(it);
}

// The first call releases the grabs and wakes the thread; later calls just join it if that is
// still due. An action may call Stop: it then runs on the event thread, which cannot join itself,
// so the join is left to a later call from elsewhere.
void XHotkeys::Stop() {
  if (stop_.exchange(true)) {
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
    return;
  }
  {
    // The lock is dropped before the join below, since run takes mu_ to look up an action and
    // would otherwise deadlock with it.
    std::lock_guard lk(mu_);
    if (conn_ && conn_->ok()) {
      for (const auto& [name, combo] : names_) ungrab(combo);
    }
    names_.clear();
    actions_.clear();
  }
  if (wakeFd_ >= 0) {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
  }
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void XHotkeys::run() {
  xcb_connection_t* x = conn_->get();
  const int xfd = xcb_get_file_descriptor(x);
  // Caps Lock and Num Lock on Mod2 are left out, so the lock variants lead to the same map key:
  // state 0x17 & 0x4d = 0x05.
  const uint16_t relevant =
      XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;
  while (!stop_) {
    // Drained before poll, because events already in XCB's queue do not make the socket readable.
    while (xcb_generic_event_t* ev = xcb_poll_for_event(x)) {
      if ((ev->response_type & 0x7f) == XCB_KEY_PRESS) {
        auto* press = reinterpret_cast<xcb_key_press_event_t*>(ev);
        const Combo combo{press->detail, static_cast<uint16_t>(press->state & relevant)};
        std::function<void()> action;
        {
          std::lock_guard lk(mu_);
          // The action is copied under the lock and called after its release, so it may itself
          // call Register or Unregister.
          if (auto it = actions_.find(combo); it != actions_.end()) action = it->second;
        }
        if (action && !stop_) action();
      }
      std::free(ev);
    }
    if (xcb_connection_has_error(x)) return;
    pollfd fds[2] = {{xfd, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;  // EINTR
    if (fds[1].revents & POLLIN) {
      uint64_t n;
      [[maybe_unused]] ssize_t r = ::read(wakeFd_, &n, sizeof n);
    }
  }
}

}  // namespace mq::platform::x11
