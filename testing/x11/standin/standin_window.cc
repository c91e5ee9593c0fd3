// A stand-in for another program's window in X tests: a titled window of a given size that
// logs the clicks and key presses it receives, one flushed line each:
//   click X Y BUTTON      key KEYCODE      release KEYCODE
//
//   standin_window --title T --size WxH [--position X,Y] [--log FILE] [--dialog]
//
// argv[0] is left to the caller: tests start it under the image path of the program it stands
// in for. It sets _NET_WM_PID so window-to-process lookups find it, and exits when its display
// goes away or on SIGTERM.
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_icccm.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* r =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
  xcb_atom_t a = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  free(r);
  return a;
}

xcb_window_t MakeWindow(xcb_connection_t* c, xcb_screen_t* screen, const std::string& title,
                        int x, int y, int w, int h, bool positioned, uint32_t color) {
  xcb_window_t win = xcb_generate_id(c);
  uint32_t values[] = {color, XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_BUTTON_PRESS |
                                  XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE |
                                  XCB_EVENT_MASK_STRUCTURE_NOTIFY};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, win, screen->root, x, y, w, h, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                      title.size(), title.data());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, Atom(c, "_NET_WM_NAME"),
                      Atom(c, "UTF8_STRING"), 8, title.size(), title.data());
  static const char kClass[] = "standin\0StandIn";
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                      sizeof kClass, kClass);
  uint32_t pid = static_cast<uint32_t>(::getpid());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, Atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL,
                      32, 1, &pid);
  xcb_size_hints_t hints{};
  xcb_icccm_size_hints_set_size(&hints, 1, w, h);
  // Without user-specified position hints the window manager places the window itself.
  if (positioned) xcb_icccm_size_hints_set_position(&hints, 1, x, y);
  xcb_icccm_set_wm_normal_hints(c, win, &hints);
  return win;
}

}  // namespace

int main(int argc, char** argv) {
  std::string title = "stand-in";
  int width = 800, height = 600, x = 0, y = 0;
  bool positioned = false, dialog = false;
  FILE* log = stdout;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    bool more = i + 1 < argc;
    if (a == "--title" && more) {
      title = argv[++i];
    } else if (a == "--size" && more) {
      if (std::sscanf(argv[++i], "%dx%d", &width, &height) != 2) return 2;
    } else if (a == "--position" && more) {
      if (std::sscanf(argv[++i], "%d,%d", &x, &y) != 2) return 2;
      positioned = true;
    } else if (a == "--log" && more) {
      log = std::fopen(argv[++i], "a");
      if (!log) return 2;
    } else if (a == "--dialog") {
      dialog = true;
    } else {
      std::fprintf(stderr, "unknown argument %s\n", a.c_str());
      return 2;
    }
  }

  int screenNum = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screenNum);
  if (xcb_connection_has_error(c)) return 1;
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screenNum; ++i) xcb_screen_next(&it);
  xcb_screen_t* screen = it.data;

  xcb_window_t main = MakeWindow(c, screen, title, x, y, width, height, positioned, 0x2a6f97);
  xcb_map_window(c, main);
  if (dialog) {
    xcb_window_t d =
        MakeWindow(c, screen, title + " dialog", x + 40, y + 40, 300, 200, positioned, 0xe0a030);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, d, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW,
                        32, 1, &main);
    xcb_map_window(c, d);
  }
  xcb_flush(c);

  while (xcb_generic_event_t* ev = xcb_wait_for_event(c)) {
    switch (ev->response_type & 0x7f) {
      case XCB_BUTTON_PRESS: {
        auto* b = reinterpret_cast<xcb_button_press_event_t*>(ev);
        std::fprintf(log, "click %d %d %d\n", b->event_x, b->event_y, b->detail);
        break;
      }
      case XCB_KEY_PRESS:
        std::fprintf(log, "key %d\n", reinterpret_cast<xcb_key_press_event_t*>(ev)->detail);
        break;
      case XCB_KEY_RELEASE:
        std::fprintf(log, "release %d\n", reinterpret_cast<xcb_key_release_event_t*>(ev)->detail);
        break;
      default:
        break;
    }
    std::fflush(log);
    free(ev);
  }
  return 0;
}
