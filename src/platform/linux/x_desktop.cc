/*
 * Answers questions about an X screen's windows and monitors, largely from the properties its
 * window manager publishes. One owned connection carries the requests, and the atoms they need are
 * interned once, at construction. Nothing is cached, so each call asks the server again and two
 * calls may see different moments. WindowRect feeds Frame; MonitorOf then matches that frame
 * against Monitors. A window can vanish between two requests, so State and WindowRect report that
 * as a default or empty result.
 */
#include "platform/linux/x_desktop.h"

#include <xcb/randr.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "base/error.h"

namespace mq::platform::x11 {

namespace {

// The WM_STATE value that the ICCCM gives to an iconified window.
constexpr uint32_t kIconicState = 3;
// The _NET_WM_DESKTOP value of a window shown on all desktops at once.
constexpr uint32_t kAllDesktops = 0xFFFFFFFF;

// The dots per inch in the X resources' "Xft.dpi" line; 0 when absent or unreadable.
double XftDpi(const std::string& resources) {
  size_t at = 0;
  while ((at = resources.find("Xft.dpi:", at)) != std::string::npos) {
    // Counts at the start of a line only, so a longer name that ends in "Xft.dpi:" is passed over.
    if (at == 0 || resources[at - 1] == '\n') {
      const char* start = resources.c_str() + at + 8;
      char* end = nullptr;
      double dpi = std::strtod(start, &end);
      // strtod skips the tab after the colon: "Xft.dpi:\t144" gives 144. The first matching line
      // decides; when its number is unusable the answer is 0, without looking further.
      if (end != start && dpi > 0 && dpi < 10000) return dpi;
      return 0;
    }
    at += 8;
  }
  return 0;
}

// Widened before multiplying, so the area of a very large rectangle does not overflow an int. No
// rectangle counts as area 0.
int64_t Area(const std::optional<Rect>& r) { return r ? int64_t{r->width} * r->height : 0; }

}  // namespace

Result<std::unique_ptr<XDesktop>> XDesktop::Open(const char* display) {
  auto conn = std::make_unique<Connection>(display);
  // Checked before the object is built, because the constructor already sends requests over the
  // connection.
  if (!conn->ok()) return NewError("cannot open the X display");
  return std::make_unique<XDesktop>(PassKey{}, std::move(conn));
}

XDesktop::XDesktop(PassKey, std::unique_ptr<Connection> conn) : conn_(std::move(conn)) {
  xcb_connection_t* c = conn_->get();
  // Filled by position, so this order must match the order of the fields in atoms_; a swapped pair
  // would compile and read the wrong property.
  atoms_ = {Intern(c, "_NET_CLIENT_LIST"),
            Intern(c, "_NET_CLIENT_LIST_STACKING"),
            Intern(c, "_NET_WM_PID"),
            Intern(c, "WM_STATE"),
            Intern(c, "_NET_WM_STATE"),
            Intern(c, "_NET_WM_STATE_HIDDEN"),
            Intern(c, "_NET_WM_DESKTOP"),
            Intern(c, "_NET_CURRENT_DESKTOP"),
            Intern(c, "_NET_FRAME_EXTENTS"),
            Intern(c, "_NET_ACTIVE_WINDOW"),
            Intern(c, "_NET_WORKAREA"),
            Intern(c, "RESOURCE_MANAGER"),
            Intern(c, "_NET_SUPPORTING_WM_CHECK")};
}

std::vector<WindowId> XDesktop::TopLevelWindows() {
  xcb_connection_t* c = conn_->get();
  // The stacking list comes first because it alone tells which window is in front; the plain
  // client list follows the order in which windows were mapped.
  std::vector<uint32_t> list = Property32(c, conn_->root(), atoms_.clientListStacking);
  if (!list.empty()) {
    // Bottom to top in the property; frontmost first here, as a Windows enumeration runs.
    return {list.rbegin(), list.rend()};
  }
  list = Property32(c, conn_->root(), atoms_.clientList);
  // An empty list with a supporting window present means that a window manager runs and has no
  // windows. That empty answer is returned as it is; the root's children are used just when no
  // manager shows itself.
  if (!list.empty() || !Property32(c, conn_->root(), atoms_.supportingCheck).empty()) {
    return {list.begin(), list.end()};
  }
  std::vector<WindowId> out;
  xcb_generic_error_t* err = nullptr;
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, conn_->root()), &err);
  free(err);
  if (!tree) return out;
  xcb_window_t* kids = xcb_query_tree_children(tree);
  // The server lists children bottom to top, so walking backwards gives the frontmost first. The
  // ids are copied out before the reply that holds them is freed.
  for (int i = xcb_query_tree_children_length(tree) - 1; i >= 0; --i) out.push_back(kids[i]);
  free(tree);
  return out;
}

WindowState XDesktop::State(WindowId w) {
  WindowState st;
  if (w == 0) return st;
  xcb_connection_t* c = conn_->get();
  auto attrCookie = xcb_get_window_attributes(c, id(w));
  xcb_generic_error_t* err = nullptr;
  xcb_get_window_attributes_reply_t* attr = xcb_get_window_attributes_reply(c, attrCookie, &err);
  free(err);
  // The window may have been destroyed since the caller learnt its id; the default state, with
  // exists unset, says so.
  if (!attr) return st;
  st.exists = true;
  const bool viewable = attr->map_state == XCB_MAP_STATE_VIEWABLE;
  free(attr);

  std::vector<uint32_t> wmState = Property32(c, id(w), atoms_.wmState);
  std::vector<uint32_t> netState = Property32(c, id(w), atoms_.netWmState);
  // Either sign is enough, as window managers differ in which of the two they keep.
  st.minimised = (!wmState.empty() && wmState[0] == kIconicState) ||
                 std::find(netState.begin(), netState.end(), atoms_.hidden) != netState.end();
  // A managed window that the manager unmapped (minimised, or on another desktop) is still
  // shown in the sense of a Windows window's visibility; a withdrawn one is not.
  st.visible = viewable || st.minimised || (!wmState.empty() && wmState[0] != 0);

  std::vector<uint32_t> desk = Property32(c, id(w), atoms_.desktop);
  std::vector<uint32_t> current = Property32(c, conn_->root(), atoms_.currentDesktop);
  // Cloaked means on a desktop other than the current one: desktop 1 while 0 is shown. If either
  // property is missing, the window counts as not cloaked.
  st.cloaked =
      !desk.empty() && desk[0] != kAllDesktops && !current.empty() && desk[0] != current[0];
  return st;
}

std::optional<int64_t> XDesktop::ProcessId(WindowId w) {
  std::vector<uint32_t> pid = Property32(conn_->get(), id(w), atoms_.wmPid);
  // A missing property and a zero both mean that the owner is unknown.
  if (pid.empty() || pid[0] == 0) return std::nullopt;
  return pid[0];
}

std::optional<Rect> XDesktop::WindowRect(WindowId w) {
  if (w == 0) return std::nullopt;
  xcb_connection_t* c = conn_->get();
  // Both requests go out before either reply is awaited, which saves a round trip.
  auto geoCookie = xcb_get_geometry(c, id(w));
  auto trCookie = xcb_translate_coordinates(c, id(w), conn_->root(), 0, 0);
  xcb_generic_error_t* err = nullptr;
  xcb_get_geometry_reply_t* geo = xcb_get_geometry_reply(c, geoCookie, &err);
  free(err);
  err = nullptr;
  xcb_translate_coordinates_reply_t* tr = xcb_translate_coordinates_reply(c, trCookie, &err);
  free(err);
  std::optional<Rect> out;
  // The size comes from the geometry but the position from the translation: a managed window
  // usually sits inside the manager's frame, and its own x and y are relative to that parent.
  if (geo && tr) out = Rect{tr->dst_x, tr->dst_y, geo->width, geo->height};
  free(geo);
  free(tr);
  return out;
}

std::optional<Rect> XDesktop::Frame(WindowId w) {
  std::optional<Rect> r = WindowRect(w);
  if (!r) return r;
  std::vector<uint32_t> ext = Property32(conn_->get(), id(w), atoms_.frameExtents);
  // The property holds left, right, top, bottom. A wrong count or a value of 4096 or more discards
  // the whole set, leaving the bare window rectangle; the limit also keeps the casts below in
  // range.
  if (ext.size() == 4 && std::all_of(ext.begin(), ext.end(), [](uint32_t e) { return e < 4096; })) {
    const int left = static_cast<int>(ext[0]), right = static_cast<int>(ext[1]),
              top = static_cast<int>(ext[2]), bottom = static_cast<int>(ext[3]);
    // A 1280 by 720 window at (200, 100) with extents 1, 1, 20, 1 becomes 1282 by 741 at (199,
    // 80).
    r = Rect{r->x - left, r->y - top, r->width + left + right, r->height + top + bottom};
  }
  return r;
}

double XDesktop::scale() {
  std::optional<std::string> res =
      PropertyText(conn_->get(), conn_->root(), atoms_.resourceManager, 1 << 20);
  double dpi = res ? XftDpi(*res) : 0;
  // 96 dots per inch is scale 1, so 144 gives 1.5; an absent or unreadable setting counts as 1.
  return dpi > 0 ? dpi / 96 : 1;
}

std::vector<Monitor> XDesktop::Monitors() {
  xcb_connection_t* c = conn_->get();
  std::vector<Monitor> out;
  xcb_generic_error_t* err = nullptr;
  xcb_randr_get_monitors_reply_t* r =
      xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, conn_->root(), 1), &err);
  free(err);
  if (r) {
    for (auto it = xcb_randr_get_monitors_monitors_iterator(r); it.rem > 0;
         xcb_randr_monitor_info_next(&it)) {
      Monitor m;
      m.bounds = {it.data->x, it.data->y, it.data->width, it.data->height};
      // The primary monitor goes to the front of the list, and the others keep the server's order
      // behind it.
      if (it.data->primary) {
        out.insert(out.begin(), m);
      } else {
        out.push_back(m);
      }
    }
    free(r);
  }
  if (out.empty()) {
    // No RandR 1.5: the whole screen is one monitor.
    out.push_back(Monitor{
        {0, 0, conn_->screen()->width_in_pixels, conn_->screen()->height_in_pixels}, {}, 1});
  }
  std::vector<uint32_t> areas = Property32(c, conn_->root(), atoms_.workArea);
  std::vector<uint32_t> current = Property32(c, conn_->root(), atoms_.currentDesktop);
  size_t desk = current.empty() ? 0 : current[0];
  std::optional<Rect> workArea;
  // The property holds four numbers for each desktop, so desktop 1 needs at least eight and starts
  // at index 4. A shorter list leaves workArea unset, and the work area is then the monitor's full
  // bounds.
  if (areas.size() >= 4 * (desk + 1)) {
    const uint32_t* a = &areas[4 * desk];
    workArea = Rect{static_cast<int>(a[0]), static_cast<int>(a[1]), static_cast<int>(a[2]),
                    static_cast<int>(a[3])};
  }
  // The X resources give one setting for the whole screen, so it is read once and shared by the
  // monitors.
  const double s = scale();
  for (Monitor& m : out) {
    m.work = m.bounds;
    if (workArea) {
      // A work area that misses the monitor entirely says nothing about it.
      if (std::optional<Rect> cut = Intersect(m.bounds, *workArea)) m.work = *cut;
    }
    m.scale = s;
  }
  return out;
}

std::optional<Monitor> XDesktop::MonitorOf(WindowId w) {
  std::optional<Rect> frame = Frame(w);
  if (!frame) return std::nullopt;
  std::vector<Monitor> monitors = Monitors();
  const Monitor* best = nullptr;
  int64_t bestArea = 0;
  for (const Monitor& m : monitors) {
    int64_t a = Area(Intersect(m.bounds, *frame));
    // Strictly greater: an overlap of 0 selects nothing, which leads to the distance search below,
    // and on a tie the earlier monitor stays.
    if (a > bestArea) {
      best = &m;
      bestArea = a;
    }
  }
  if (!best) {
    // Outside every monitor: the one whose centre is nearest the window's.
    auto dist = [&](const Monitor& m) {
      // Centres are compared at double size, 2x + width, to avoid halves: a window at x -500, 200
      // wide, gives -800, a monitor at 0, 1920 wide, gives 1920, and dx is 2720. Squared distances
      // order the same way as real ones, so no root is needed.
      int64_t dx =
          (int64_t{m.bounds.x} * 2 + m.bounds.width) - (int64_t{frame->x} * 2 + frame->width);
      int64_t dy =
          (int64_t{m.bounds.y} * 2 + m.bounds.height) - (int64_t{frame->y} * 2 + frame->height);
      return dx * dx + dy * dy;
    };
    for (const Monitor& m : monitors) {
      if (!best || dist(m) < dist(*best)) best = &m;
    }
  }
  if (!best) return std::nullopt;
  // Returned by value, since best points into the local list.
  return *best;
}

WindowId XDesktop::Foreground() {
  std::vector<uint32_t> w = Property32(conn_->get(), conn_->root(), atoms_.activeWindow);
  // Zero, meaning no window, stands for a missing property as well.
  return w.empty() ? 0 : w[0];
}

WindowId XDesktop::RootOwner(WindowId w) {
  // Bounded: a transient-for cycle must not hang the caller.
  for (int i = 0; i < 16 && w != 0; ++i) {
    std::vector<uint32_t> owner = Property32(conn_->get(), id(w), XCB_ATOM_WM_TRANSIENT_FOR);
    // The chain ends at a window that names no owner, itself or the root; that window is the
    // answer.
    if (owner.empty() || owner[0] == 0 || owner[0] == w || owner[0] == conn_->root()) return w;
    w = owner[0];
  }
  // Reached for a zero id, or after 16 steps in a cycle or a very long chain; the window reached
  // by then is returned.
  return w;
}

void XDesktop::Focus(WindowId w) {
  if (w == 0) return;
  xcb_connection_t* c = conn_->get();
  xcb_client_message_event_t ev{};
  ev.response_type = XCB_CLIENT_MESSAGE;
  ev.format = 32;
  ev.window = id(w);
  ev.type = atoms_.activeWindow;
  // Source 2 (a pager acting for the user): window managers honour it without the focus-
  // stealing checks meant for programs raising themselves.
  ev.data.data32[0] = 2;
  // No user event lies behind this request, so there is no event time to pass on.
  ev.data.data32[1] = XCB_CURRENT_TIME;
  // Sent to the root with the substructure masks, which is how a window manager receives such
  // requests. It is merely a request: the foreground changes later, if the manager agrees, so a
  // caller that needs the result has to poll Foreground.
  Discard(c, xcb_send_event_checked(
                 c, 0, conn_->root(),
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&ev)));
}

}  // namespace mq::platform::x11
