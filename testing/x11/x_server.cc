/*
 * Runs a private Xvfb display, optionally with openbox managing it, and lets tests start programs
 * on it and inspect their windows. Start prepares the work directory, then the server, then the
 * window manager, since each step uses what the previous one set up. Programs go through
 * SpawnProcess and end up owned by a Child, which reaps them and stops them when it is destroyed.
 * Window queries share one xcb connection and read properties through Cardinals and Text, which
 * turn a failed reply into an empty result, so the waiting methods can simply poll until a
 * deadline.
 */
#include "testing/x11/x_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_icccm.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "base/error.h"

extern char** environ;

namespace mq::testing {

namespace {

Error Fail(const std::string& what) { return NewError(what); }

// Makes a blocking round trip. The 0 passed as only_if_exists makes the server create a missing
// atom, so XCB_ATOM_NONE here means that the request failed.
xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* r =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
  xcb_atom_t a = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  free(r);
  return a;
}

std::string AtomName(xcb_connection_t* c, xcb_atom_t a) {
  xcb_get_atom_name_reply_t* r = xcb_get_atom_name_reply(c, xcb_get_atom_name(c, a), nullptr);
  if (!r) return {};
  std::string s(xcb_get_atom_name_name(r), xcb_get_atom_name_name_length(r));
  free(r);
  return s;
}

// The property's items as 32-bit values (windows, cardinals, atoms).
std::vector<uint32_t> Cardinals(xcb_connection_t* c, uint32_t w, xcb_atom_t prop) {
  std::vector<uint32_t> out;
  // The length limit counts 4-byte units, so at most 4096 values are read.
  xcb_get_property_reply_t* r = xcb_get_property_reply(
      c, xcb_get_property(c, 0, w, prop, XCB_GET_PROPERTY_TYPE_ANY, 0, 4096), nullptr);
  if (r && r->format == 32) {
    auto* v = static_cast<uint32_t*>(xcb_get_property_value(r));
    // The value length is in bytes: a 16-byte reply yields 4 values. xcb delivers format 32 items
    // as true 32-bit integers, unlike Xlib's longs.
    out.assign(v, v + xcb_get_property_value_length(r) / 4);
  }
  free(r);
  return out;
}

// A missing property has type NONE and gives nullopt, while one that exists but is empty gives an
// empty string. Window relies on the difference when it falls back to the older title property.
std::optional<std::string> Text(xcb_connection_t* c, uint32_t w, xcb_atom_t prop) {
  xcb_get_property_reply_t* r = xcb_get_property_reply(
      c, xcb_get_property(c, 0, w, prop, XCB_GET_PROPERTY_TYPE_ANY, 0, 4096), nullptr);
  std::optional<std::string> out;
  if (r && r->format == 8 && r->type != XCB_ATOM_NONE) {
    out.emplace(static_cast<char*>(xcb_get_property_value(r)), xcb_get_property_value_length(r));
  }
  free(r);
  return out;
}

std::vector<std::string> EnvWith(const std::string& display,
                                 const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view kv(*e);
    // Both variables are dropped so that a toolkit preferring Wayland cannot open its windows on
    // the user's own session.
    if (kv.starts_with("DISPLAY=") || kv.starts_with("WAYLAND_DISPLAY=")) continue;
    env.emplace_back(kv);
  }
  env.push_back("DISPLAY=" + display);
  for (const std::string& kv : extra) env.push_back(kv);
  return env;
}

// posix_spawnp with a chosen argv[0], environment, output file and an optional fd passed on as
// fd 3. The program is looked up on PATH.
Result<pid_t> SpawnProcess(const std::vector<std::string>& argv, const std::string& argv0,
                           const std::vector<std::string>& env, const std::filesystem::path& output,
                           int passFd = -1) {
  if (argv.empty()) return Fail("nothing to run");
  std::vector<std::string> args = argv;
  if (!argv0.empty()) args[0] = argv0;
  std::vector<char*> cargv;
  // These pointers refer into the strings of args, so args must neither change nor go away before
  // the spawn call. The same holds for envCopy and cenv.
  for (std::string& a : args) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  std::vector<std::string> envCopy = env;
  std::vector<char*> cenv;
  for (std::string& e : envCopy) cenv.push_back(e.data());
  cenv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (!output.empty()) {
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    // Standard error joins standard output in the same file. With an empty output path the child
    // inherits both from the test.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  // The duplicate does not carry close-on-exec, so fd 3 survives the exec while a pipe end opened
  // with O_CLOEXEC closes by itself.
  if (passFd >= 0) posix_spawn_file_actions_adddup2(&actions, passFd, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own process group, so a terminal's Ctrl+C on the test does not reach it first and the
  // test decides the order of shutdown.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 means a new group whose id is the child's own pid.
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = -1;
  // The path is argv's first element; argv[0] as the child sees it may differ.
  int rc = posix_spawnp(&pid, argv[0].c_str(), &actions, &attr, cargv.data(), cenv.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns its error number directly, so the message uses rc and not errno.
  if (rc != 0) return Fail("cannot start " + argv[0] + ": " + std::strerror(rc));
  return pid;
}

}  // namespace

// The source gives up the pid, so its destructor stops nothing and one Child at a time owns the
// process.
Child::Child(Child&& other) noexcept : pid_(other.pid_), status_(other.status_) { other.pid_ = -1; }

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    // The process owned so far is ended first, which can block for the whole grace period in Stop.
    Stop();
    pid_ = other.pid_;
    status_ = other.status_;
    other.pid_ = -1;
  }
  return *this;
}

Child::~Child() { Stop(); }

// Checking also reaps: once waitpid has returned the pid, the system may reuse the number, so the
// stored status keeps later calls from asking about it again.
bool Child::Running() {
  if (pid_ <= 0 || status_) return false;
  int st = 0;
  pid_t r = ::waitpid(pid_, &st, WNOHANG);
  if (r == pid_ || r < 0) {
    status_ = st;
    return false;
  }
  return true;
}

void Child::Signal(int sig) {
  // An exited child that is not yet reaped still holds its pid, so a signal sent just after this
  // check cannot reach an unrelated process.
  if (Running()) ::kill(pid_, sig);
}

// Returns the raw wait status, to be read with WIFEXITED and its relatives. Nullopt means that the
// limit passed or that there is no process, which is also the case after Stop.
std::optional<int> Child::Wait(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return std::nullopt;
  auto end = std::chrono::steady_clock::now() + limit;
  while (Running()) {
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(5ms);
  }
  return status_;
}

void Child::Stop() {
  if (pid_ <= 0) return;
  if (Running()) {
    ::kill(pid_, SIGTERM);
    // SIGTERM gets three seconds to work; after SIGKILL the wait has no limit, because that signal
    // cannot be ignored.
    if (!Wait(3s)) {
      ::kill(pid_, SIGKILL);
      int st = 0;
      ::waitpid(pid_, &st, 0);
      status_ = st;
    }
  }
  // Makes a second Stop, such as the one in the destructor, do nothing.
  pid_ = -1;
}

// Reads the log afresh on each call, so a test can poll it while the window is running. A log that
// cannot be opened gives an empty list.
std::vector<std::string> StandIn::Lines() const {
  std::vector<std::string> out;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::filesystem::path StandInProgram() { return MQ_STANDIN_WINDOW; }

// On a failed step the early return destroys x, whose destructor stops whatever had already been
// started.
Result<std::unique_ptr<XServer>> XServer::Start(Options options) {
  std::unique_ptr<XServer> x(new XServer());
  if (options.workDir.empty()) {
    std::random_device rd;
    options.workDir = std::filesystem::temp_directory_path() /
                      ("mq-xserver-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    // Marks the directory for removal by the destructor; one supplied by the caller is left in
    // place.
    x->ownWorkDir_ = true;
  }
  std::error_code ec;
  std::filesystem::create_directories(options.workDir, ec);
  if (ec) return Fail("cannot make " + options.workDir.string() + ": " + ec.message());
  x->workDir_ = options.workDir;
  if (Status st = x->startServer(options); !st.ok()) return st.error();
  if (options.windowManager) {
    if (Status st = x->startWindowManager(options); !st.ok()) return st.error();
  }
  return x;
}

Status XServer::startServer(const Options& options) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Fail("pipe failed");
  // Width, height and colour depth, for example 1280x720x24.
  std::string screen = std::to_string(options.width) + "x" + std::to_string(options.height) + "x24";
  Result<pid_t> pid = SpawnProcess(
      {"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"}, "",
      EnvWith(":0", {}), workDir_ / "xvfb.log", fds[1]);
  ::close(fds[1]);
  if (!pid.ok()) {
    ::close(fds[0]);
    return pid.error();
  }
  // Owned from here on, so the failure returns below also end the server.
  xvfb_ = Child(*pid);

  // Xvfb writes the display number it chose, then a line feed, once it accepts connections.
  std::string number;
  auto end = std::chrono::steady_clock::now() + options.startLimit;
  // The number may arrive in pieces, so only the line feed marks it complete: "99\n" becomes
  // display ":99".
  while (number.empty() || number.back() != '\n') {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    pollfd p{fds[0], POLLIN, 0};
    // The remaining time is tested first because a negative timeout would make poll wait forever.
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[32];
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    // The parent's write end is closed by now, so a server that exits early produces end of file
    // here and the loop need not run to the limit.
    if (n <= 0) break;
    number.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  if (number.empty() || number.back() != '\n') {
    return Fail("Xvfb did not start (see " + (workDir_ / "xvfb.log").string() + ")");
  }
  number.pop_back();
  display_ = ":" + number;

  int screenNum = 0;
  conn_ = xcb_connect(display_.c_str(), &screenNum);
  // xcb_connect returns an object even on failure, and it must still be disconnected. Storing it
  // in conn_ before the check leaves that to the destructor.
  if (xcb_connection_has_error(conn_)) return Fail("cannot connect to " + display_);
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn_));
  // Steps to the screen that xcb_connect named as the default for this display.
  for (int i = 0; i < screenNum; ++i) xcb_screen_next(&it);
  root_ = it.data->root;
  return {};
}

Status XServer::startWindowManager(const Options& options) {
  // A configuration home of our own, so the user's openbox settings play no part.
  std::filesystem::create_directories(workDir_ / "config");
  Result<pid_t> pid =
      SpawnProcess({"openbox", "--sm-disable"}, "",
                   EnvWith(display_, {"XDG_CONFIG_HOME=" + (workDir_ / "config").string()}),
                   workDir_ / "openbox.log");
  if (!pid.ok()) return pid.error();
  wm_ = Child(*pid);
  // Looked up once, outside the polling, to spare a round trip on each attempt.
  xcb_atom_t check = Atom(conn_, "_NET_SUPPORTING_WM_CHECK");
  bool ready = WaitFor(
      [&] {
        std::vector<uint32_t> w = Cardinals(conn_, root_, check);
        if (w.empty() || w[0] == 0) return false;
        // The named window must exist and point at itself: a stale value from a manager that
        // died does not count.
        std::vector<uint32_t> self = Cardinals(conn_, w[0], check);
        return !self.empty() && self[0] == w[0];
      },
      options.startLimit);
  // openbox announces itself a moment before it redirects new windows to itself; a window
  // mapped in between stays unmanaged for good. A probe window that shows up in the client
  // list proves that it manages windows; it is mapped again until it does.
  xcb_window_t probe = xcb_generate_id(conn_);
  xcb_create_window(conn_, XCB_COPY_FROM_PARENT, probe, root_, 0, 0, 10, 10, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
  xcb_atom_t list = Atom(conn_, "_NET_CLIENT_LIST");
  auto listed = [&] {
    std::vector<uint32_t> l = Cardinals(conn_, root_, list);
    return std::find(l.begin(), l.end(), probe) != l.end();
  };
  bool managing = false;
  auto end = std::chrono::steady_clock::now() + options.startLimit;
  // If the manager never announced itself, the loop is skipped and control falls through to the
  // cleanup and the shared error.
  while (ready && !managing && std::chrono::steady_clock::now() < end) {
    // Mapping a window that is already mapped has no effect, so it is unmapped first to produce a
    // new map request for the manager.
    xcb_unmap_window(conn_, probe);
    xcb_map_window(conn_, probe);
    xcb_flush(conn_);
    managing = WaitFor(listed, 250ms);
  }
  xcb_destroy_window(conn_, probe);
  xcb_flush(conn_);
  if (!managing) {
    return Fail("openbox did not start (see " + (workDir_ / "openbox.log").string() + ")");
  }
  // The probe leaves the list again before any test looks at it.
  WaitFor([&] {
    std::vector<uint32_t> l = Cardinals(conn_, root_, list);
    return std::find(l.begin(), l.end(), probe) == l.end();
  });
  return {};
}

// The window manager stops before the server so that it does not lose its display while running.
// The directory goes last, when neither process can still be writing its log there.
XServer::~XServer() {
  if (conn_) xcb_disconnect(conn_);
  wm_.Stop();
  xvfb_.Stop();
  if (ownWorkDir_ && std::getenv("MQ_KEEP_X_LOGS") == nullptr) {
    std::error_code ec;
    std::filesystem::remove_all(workDir_, ec);
  }
}

std::vector<std::string> XServer::Environment() const { return EnvWith(display_, {}); }

// Changes the test's own environment and stays in force after this object is gone. No other thread
// should be reading the environment meanwhile.
void XServer::Export() const { ::setenv("DISPLAY", display_.c_str(), 1); }

// The returned Child owns the program, so discarding the result stops it.
Result<Child> XServer::Run(const std::vector<std::string>& argv, const RunOptions& options) {
  Result<pid_t> pid =
      SpawnProcess(argv, options.argv0, EnvWith(display_, options.env), options.output);
  if (!pid.ok()) return pid.error();
  return Child(*pid);
}

Result<std::string> XServer::RunToEnd(const std::vector<std::string>& argv,
                                      std::chrono::milliseconds limit) {
  std::filesystem::path out = workDir_ / ("run-" + std::to_string(++standIns_) + ".out");
  RunOptions options;
  options.output = out;
  Result<Child> child = Run(argv, options);
  if (!child.ok()) return child.error();
  std::optional<int> status = child->Wait(limit);
  // Read before the status is judged, so the failure message can carry the program's output,
  // errors included.
  std::string text = ReadAll(out);
  if (!status) return Fail(argv[0] + " did not finish");
  if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
    return Fail(argv[0] + " failed: " + text);
  }
  return text;
}

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The condition is tested before the clock, so it runs at least once even with a zero limit, and
// once more after the last sleep.
bool XServer::WaitFor(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (ready()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(10ms);
  }
}

std::vector<uint32_t> XServer::ClientWindows() {
  std::vector<uint32_t> list = Cardinals(conn_, root_, Atom(conn_, "_NET_CLIENT_LIST"));
  if (!list.empty()) return list;
  // Without a client list, the root's direct children stand in for it. They can include unmapped
  // windows and, if a manager runs but has no clients, its own helper windows.
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(conn_, xcb_query_tree(conn_, root_), nullptr);
  if (!tree) return list;
  xcb_window_t* kids = xcb_query_tree_children(tree);
  for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) list.push_back(kids[i]);
  free(tree);
  return list;
}

// With a pid, an empty title matches any window of that process; without one, the title must be
// equal. Returns 0 when the limit passes.
uint32_t XServer::WaitForWindow(const std::string& title, std::optional<int64_t> pid,
                                std::chrono::milliseconds limit) {
  uint32_t found = 0;
  WaitFor(
      [&] {
        for (uint32_t w : ClientWindows()) {
          std::optional<WindowInfo> info = Window(w);
          // A window can disappear between the listing and this query, so it is skipped.
          if (!info) continue;
          if (pid ? info->pid == pid && (title.empty() || info->title == title)
                  : info->title == title) {
            found = w;
            return true;
          }
        }
        return false;
      },
      limit);
  return found;
}

// Only a failed geometry request gives nullopt; whatever else cannot be read keeps its default.
std::optional<WindowInfo> XServer::Window(uint32_t id) {
  xcb_get_geometry_reply_t* geo =
      xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, id), nullptr);
  if (!geo) return std::nullopt;
  WindowInfo info;
  info.id = id;
  // Geometry is relative to the parent, which is the frame once a manager has reparented the
  // window, so the origin is translated to root coordinates.
  xcb_translate_coordinates_reply_t* tr = xcb_translate_coordinates_reply(
      conn_, xcb_translate_coordinates(conn_, id, root_, 0, 0), nullptr);
  info.geometry = {tr ? tr->dst_x : geo->x, tr ? tr->dst_y : geo->y, geo->width, geo->height};
  free(tr);
  free(geo);
  info.frame = info.geometry;
  std::vector<uint32_t> ext = Cardinals(conn_, id, Atom(conn_, "_NET_FRAME_EXTENTS"));
  if (ext.size() == 4) {  // left, right, top, bottom
    // A window at 100,100 sized 800x600 with extents 1, 1, 20, 5 gets a frame at 99,80 sized
    // 802x625.
    info.frame = {info.geometry.x - static_cast<int>(ext[0]),
                  info.geometry.y - static_cast<int>(ext[2]),
                  info.geometry.width + static_cast<int>(ext[0] + ext[1]),
                  info.geometry.height + static_cast<int>(ext[2] + ext[3])};
  }
  xcb_get_window_attributes_reply_t* attr =
      xcb_get_window_attributes_reply(conn_, xcb_get_window_attributes(conn_, id), nullptr);
  if (attr) {
    // Viewable requires all ancestors to be mapped too, so a window inside an unmapped frame does
    // not count.
    info.viewable = attr->map_state == XCB_MAP_STATE_VIEWABLE;
    info.overrideRedirect = attr->override_redirect;
    free(attr);
  }
  info.title = Text(conn_, id, Atom(conn_, "_NET_WM_NAME"))
                   .value_or(Text(conn_, id, XCB_ATOM_WM_NAME).value_or(""));
  std::vector<uint32_t> pid = Cardinals(conn_, id, Atom(conn_, "_NET_WM_PID"));
  if (!pid.empty()) info.pid = pid[0];
  for (uint32_t a : Cardinals(conn_, id, Atom(conn_, "_NET_WM_STATE"))) {
    info.netState.push_back(AtomName(conn_, a));
  }
  std::vector<uint32_t> desk = Cardinals(conn_, id, Atom(conn_, "_NET_WM_DESKTOP"));
  if (!desk.empty()) info.desktop = desk[0];
  return info;
}

uint32_t XServer::ActiveWindow() {
  std::vector<uint32_t> w = Cardinals(conn_, root_, Atom(conn_, "_NET_ACTIVE_WINDOW"));
  return w.empty() ? 0 : w[0];
}

Result<StandIn> XServer::StartStandIn(const StandInOptions& options) {
  StandIn s;
  s.log = workDir_ / ("standin-" + std::to_string(++standIns_) + ".log");
  std::vector<std::string> argv = {
      StandInProgram().string(),
      "--title",
      options.title,
      "--size",
      std::to_string(options.width) + "x" + std::to_string(options.height),
      "--log",
      s.log.string()};
  if (options.position) {
    argv.push_back("--position");
    argv.push_back(std::to_string(options.position->first) + "," +
                   std::to_string(options.position->second));
  }
  if (options.dialog) argv.push_back("--dialog");
  RunOptions run;
  run.argv0 = options.argv0;
  run.output = workDir_ / "standin-stderr.log";
  Result<Child> child = Run(argv, run);
  if (!child.ok()) return child.error();
  s.process = std::move(*child);
  // Managed: openbox has listed it and framed it, so geometry and EWMH state are settled.
  xcb_atom_t extents = Atom(conn_, "_NET_FRAME_EXTENTS");
  bool managed = WaitFor([&] {
    // Cleared on each attempt so that a window seen earlier but gone now is not reported.
    s.window = 0;
    for (uint32_t w : ClientWindows()) {
      std::optional<WindowInfo> info = Window(w);
      // The dialog belongs to the same process, but its title has " dialog" appended, so the title
      // comparison picks the main window.
      if (info && info->pid == s.process.pid() && info->title == options.title) s.window = w;
    }
    // Frame extents are awaited only if a manager has announced itself; on a bare server the
    // window's presence is enough.
    return s.window != 0 &&
           (Cardinals(conn_, s.window, extents).size() == 4 ||
            Cardinals(conn_, root_, Atom(conn_, "_NET_SUPPORTING_WM_CHECK")).empty());
  });
  if (!managed) return Fail("the stand-in window \"" + options.title + "\" did not appear");
  return s;
}

Status XServer::Screenshot(const std::filesystem::path& path) {
  // The import program writes the image to the path itself; its text output matters only for the
  // error message.
  Result<std::string> out = RunToEnd({"import", "-window", "root", path.string()}, 30s);
  if (!out.ok()) return out.error();
  return {};
}

}  // namespace mq::testing
