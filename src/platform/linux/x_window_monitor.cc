/*
 * Watches one chosen window, its frame and the active window or desktop, and signals through
 * changes_ when something about them changes. Watch stores the target in an atomic and wakes the
 * thread, which moves the event selection itself. Thus selected_ and selectedFrame_ belong to the
 * thread alone and need no lock. Each turn of run applies the target, drains the events, notifies
 * and then sleeps in poll.
 */
#include "platform/linux/x_window_monitor.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace mq::platform::x11 {

std::unique_ptr<XWindowMonitor> XWindowMonitor::Start(const char* display) {
  auto m = std::make_unique<XWindowMonitor>(PassKey{});
  m->conn_ = std::make_unique<Connection>(display);
  m->wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // A failure still returns an object, with listening_ false and no thread, so callers must not
  // take a non-null result for success. Watch and Stop still work on it without effect.
  if (!m->conn_->ok() || m->wakeFd_ < 0) return m;
  xcb_connection_t* c = m->conn_->get();
  m->activeWindow_ = Intern(c, "_NET_ACTIVE_WINDOW");
  m->currentDesktop_ = Intern(c, "_NET_CURRENT_DESKTOP");
  const char* props[] = {"_NET_WM_STATE", "WM_STATE", "_NET_WM_DESKTOP", "_NET_FRAME_EXTENTS",
                         "_NET_WM_PID"};
  for (size_t i = 0; i < std::size(props); ++i) m->watchedProps_[i] = Intern(c, props[i]);
  // Selected before the thread starts, so no change after Start returns is missed.
  uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  Discard(c, xcb_change_window_attributes_checked(c, m->conn_->root(), XCB_CW_EVENT_MASK, &mask));
  m->listening_ = true;
  m->thread_ = std::thread([raw = m.get()] { raw->run(); });
  return m;
}

XWindowMonitor::XWindowMonitor(PassKey) {}

XWindowMonitor::~XWindowMonitor() {
  Stop();
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

void XWindowMonitor::wake() {
  if (wakeFd_ < 0) return;
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

void XWindowMonitor::Watch(WindowId w) {
  // The exchange gives back the old target, so naming the same window again causes no wake-up.
  if (target_.exchange(w) != w) wake();
}

// Calls are serialised by stopMu_, which is held during the join: a second caller waits until the
// thread has ended, then finds nothing to join. It must not be called on the monitor's own thread,
// which would be joining itself.
void XWindowMonitor::Stop() {
  std::lock_guard lk(stopMu_);
  if (!thread_.joinable()) return;
  stop_ = true;
  wake();
  thread_.join();
}

// Called by run alone. Old selections are cleared first, so events from the previous window stop;
// a target of 0 leaves just the root watched.
void XWindowMonitor::select(xcb_window_t target) {
  xcb_connection_t* c = conn_->get();
  const uint32_t none = 0;
  // Deselecting a window that is already gone fails harmlessly; the error is taken here.
  if (selected_) {
    Discard(c, xcb_change_window_attributes_checked(c, selected_, XCB_CW_EVENT_MASK, &none));
  }
  if (selectedFrame_) {
    Discard(c, xcb_change_window_attributes_checked(c, selectedFrame_, XCB_CW_EVENT_MASK, &none));
  }
  selected_ = target;
  selectedFrame_ = 0;
  if (!target) return;
  const uint32_t own = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
  Discard(c, xcb_change_window_attributes_checked(c, target, XCB_CW_EVENT_MASK, &own));
  // The manager's frame moves while the window inside it stays put relative to its parent:
  // watch the frame too (the root's child that holds the window).
  xcb_window_t w = target;
  // Climbs until the parent is the root. For root > F > C with target C, the first step moves w to
  // F and the second stops there, so F is the frame. Without a reparenting manager w stays at the
  // target and no frame is set. The climb ends after eight levels at most.
  for (int depth = 0; depth < 8; ++depth) {
    xcb_generic_error_t* err = nullptr;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, w), &err);
    free(err);
    if (!tree) break;
    xcb_window_t parent = tree->parent;
    free(tree);
    if (parent == 0 || parent == conn_->root()) break;
    w = parent;
  }
  if (w != target) {
    const uint32_t frame = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    Discard(c, xcb_change_window_attributes_checked(c, w, XCB_CW_EVENT_MASK, &frame));
    selectedFrame_ = w;
  }
}

void XWindowMonitor::run() {
  xcb_connection_t* c = conn_->get();
  const int xfd = xcb_get_file_descriptor(c);
  bool reselect = false;
  while (!stop_) {
    xcb_window_t want = static_cast<xcb_window_t>(target_.load());
    // Done before the drain, because waiting for replies in select can move events into XCB's
    // queue, where poll would not see them.
    if (want != selected_ || reselect) select(want);
    reselect = false;

    bool changed = false;
    while (xcb_generic_event_t* ev = xcb_poll_for_event(c)) {
      const uint8_t type = ev->response_type & 0x7f;
      // The zero check matters because both fields are 0 when nothing is selected.
      auto ours = [&](xcb_window_t w) { return w != 0 && (w == selected_ || w == selectedFrame_); };
      switch (type) {
        case XCB_PROPERTY_NOTIFY: {
          auto* p = reinterpret_cast<xcb_property_notify_event_t*>(ev);
          if (p->window == conn_->root()) {
            changed |= p->atom == activeWindow_ || p->atom == currentDesktop_;
          } else if (p->window == selected_) {
            changed |= std::find(std::begin(watchedProps_), std::end(watchedProps_), p->atom) !=
                       std::end(watchedProps_);
          }
          break;
        }
        case XCB_CONFIGURE_NOTIFY:
          changed |= ours(reinterpret_cast<xcb_configure_notify_event_t*>(ev)->window);
          break;
        case XCB_MAP_NOTIFY:
          changed |= ours(reinterpret_cast<xcb_map_notify_event_t*>(ev)->window);
          break;
        case XCB_UNMAP_NOTIFY:
          changed |= ours(reinterpret_cast<xcb_unmap_notify_event_t*>(ev)->window);
          break;
        case XCB_REPARENT_NOTIFY:
          changed |= ours(reinterpret_cast<xcb_reparent_notify_event_t*>(ev)->window);
          // A new frame (the manager restarted, or took the window over): watch that one.
          reselect |= reinterpret_cast<xcb_reparent_notify_event_t*>(ev)->window == selected_;
          break;
        case XCB_DESTROY_NOTIFY: {
          xcb_window_t w = reinterpret_cast<xcb_destroy_notify_event_t*>(ev)->window;
          changed |= ours(w);
          // The id is forgotten so that the next select does not touch a dead frame. selected_ is
          // kept: clearing it while target_ still names that window would select it again.
          if (w == selectedFrame_) selectedFrame_ = 0;
          break;
        }
        default:
          break;  // errors of requests already answered, and events of no interest
      }
      free(ev);
    }
    // One notification covers the whole drained batch, and it comes before the error check so that
    // the last batch is still reported.
    if (changed) changes_.Notify();
    if (xcb_connection_has_error(c)) break;
    // Skips the sleep when there is already work. A Watch that arrives just after this check has
    // written to wakeFd_, so poll returns at once.
    if (reselect || static_cast<xcb_window_t>(target_.load()) != selected_) continue;

    pollfd fds[2] = {{xfd, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;  // EINTR
    if (fds[1].revents & POLLIN) {
      // Reading resets the counter to 0; otherwise poll would keep returning immediately.
      uint64_t n;
      [[maybe_unused]] ssize_t r = ::read(wakeFd_, &n, sizeof n);
    }
  }
}

}  // namespace mq::platform::x11
