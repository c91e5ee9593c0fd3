/*
 * Each request helper blocks for its reply, copies out what is wanted and frees XCB's allocation.
 * Failure comes back as XCB_ATOM_NONE, an empty vector or nullopt. The property readers answer the
 * same for an atom of XCB_ATOM_NONE without asking the server, so a failed Intern can be passed
 * straight on.
 */
#include "platform/linux/xcb_util.h"

#include <cstdlib>
#include <cstring>

namespace mq::platform::x11 {

Connection::Connection(const char* display) {
  int screenNum = 0;
  conn_ = xcb_connect(display, &screenNum);
  if (xcb_connection_has_error(conn_)) return;
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn_));
  // Roots can only be stepped through; if they run out, root_ stays 0 and screen_ null even on a
  // working connection.
  for (int i = 0; i < screenNum && it.rem > 0; ++i) xcb_screen_next(&it);
  if (it.rem == 0) return;
  screen_ = it.data;
  root_ = screen_->root;
}

Connection::~Connection() {
  // xcb_connect never returns null; a failed connection must still be freed.
  if (conn_) xcb_disconnect(conn_);
}

xcb_atom_t Intern(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
  xcb_atom_t a = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  free(r);
  return a;
}

std::vector<uint32_t> Property32(xcb_connection_t* c, xcb_window_t w, xcb_atom_t prop) {
  std::vector<uint32_t> out;
  if (w == 0 || prop == XCB_ATOM_NONE) return out;
  xcb_generic_error_t* err = nullptr;
  xcb_get_property_reply_t* r = xcb_get_property_reply(
      c, xcb_get_property(c, 0, w, prop, XCB_GET_PROPERTY_TYPE_ANY, 0, 4096), &err);
  free(err);
  if (r && r->format == 32) {
    auto* v = static_cast<uint32_t*>(xcb_get_property_value(r));
    // The length is in bytes, so 12 bytes give 3 items; the request stops after 4096 items.
    out.assign(v, v + xcb_get_property_value_length(r) / 4);
  }
  free(r);
  return out;
}

std::optional<std::string> PropertyText(xcb_connection_t* c, xcb_window_t w, xcb_atom_t prop,
                                        uint32_t maxBytes) {
  if (w == 0 || prop == XCB_ATOM_NONE) return std::nullopt;
  xcb_generic_error_t* err = nullptr;
  // The length is asked in four-byte units, rounded up: maxBytes 5 asks for 2 units, so 8 bytes
  // can return.
  xcb_get_property_reply_t* r = xcb_get_property_reply(
      c, xcb_get_property(c, 0, w, prop, XCB_GET_PROPERTY_TYPE_ANY, 0, (maxBytes + 3) / 4), &err);
  free(err);
  std::optional<std::string> out;
  // A property that exists but is empty gives an empty string, not nullopt.
  if (r && r->format == 8 && r->type != XCB_ATOM_NONE) {
    out.emplace(static_cast<char*>(xcb_get_property_value(r)),
                static_cast<size_t>(xcb_get_property_value_length(r)));
  }
  free(r);
  return out;
}

// Needs a cookie from a checked request, and waits for the server.
void Discard(xcb_connection_t* c, xcb_void_cookie_t cookie) { free(xcb_request_check(c, cookie)); }

}  // namespace mq::platform::x11
