// Small helpers over one XCB connection, shared by the X11 implementations: opening a
// connection, interning atoms, and reading window properties.
//
// Every request here takes its reply (or its error) itself, so no error is ever left in the
// connection's event queue, and no process-wide error handler is involved (Xlib's belongs to
// GDK).
//
// Thread-safety: XCB connections are safe from any thread; the helpers keep no state.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mq::platform::x11 {

// An owned connection and its default screen's root window.
class Connection {
 public:
  // `display` nullptr: $DISPLAY.
  explicit Connection(const char* display);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool ok() const { return conn_ != nullptr && !xcb_connection_has_error(conn_); }
  xcb_connection_t* get() const { return conn_; }
  xcb_window_t root() const { return root_; }
  xcb_screen_t* screen() const { return screen_; }

 private:
  xcb_connection_t* conn_ = nullptr;
  xcb_window_t root_ = 0;
  xcb_screen_t* screen_ = nullptr;
};

xcb_atom_t Intern(xcb_connection_t* c, const char* name);

// The property's items as 32-bit values (windows, cardinals, atoms); empty when absent.
std::vector<uint32_t> Property32(xcb_connection_t* c, xcb_window_t w, xcb_atom_t prop);
// An 8-bit property as text; nullopt when absent.
std::optional<std::string> PropertyText(xcb_connection_t* c, xcb_window_t w, xcb_atom_t prop,
                                        uint32_t maxBytes = 1 << 16);

// Sends a request and drops its possible error, so nothing lands in the event queue.
void Discard(xcb_connection_t* c, xcb_void_cookie_t cookie);

}  // namespace mq::platform::x11
