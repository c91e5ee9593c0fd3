// An X display for tests: Xvfb on a free display number (found by the server itself through
// -displayfd) with openbox as the window manager, plus helpers to start programs on it, find
// and inspect their windows, and take screenshots.
//
// XServer::Start returns once openbox has announced itself (_NET_SUPPORTING_WM_CHECK on the
// root names a live window), so EWMH requests work from the first call. An X server that cannot
// start is an error, never a reason to skip: tests ASSERT on it. Destroying the XServer stops
// openbox, then Xvfb, and reaps both; programs started through Run belong to their Child, which
// stops and reaps them (they also lose their display when the server goes).
//
// The stand-in window program (StartStandIn) is a titled window of a given size that logs the
// clicks and key presses it receives, one line each, to a file; it can be started under any
// argv[0], which is where a program under Wine shows its Windows path.
//
// The waits here are bounded real-time waits on outside processes (a server starting, a window
// appearing); they are synchronisation, not timing, and never decide a test's outcome by
// themselves.
//
// Thread-safety: an XServer is used from the test's thread; its queries use one XCB connection
// of its own, which is safe from any thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/geometry.h"

struct xcb_connection_t;

namespace mq::testing {

using namespace std::chrono_literals;

// A child process. Destroying it sends SIGTERM, then SIGKILL after a grace period, and reaps it.
class Child {
 public:
  Child() = default;
  explicit Child(pid_t pid) : pid_(pid) {}
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  ~Child();

  pid_t pid() const { return pid_; }
  // False once it has exited (it is reaped then).
  bool Running();
  void Signal(int sig);
  // Waits up to `limit` for the exit; the wait status, or nullopt when it still runs.
  std::optional<int> Wait(std::chrono::milliseconds limit);
  // SIGTERM, a short grace, SIGKILL; reaps. Idempotent.
  void Stop();

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

struct RunOptions {
  // The name the program sees as argv[0]; the program's path when empty.
  std::string argv0;
  // Where stdout and stderr go; inherited when empty.
  std::filesystem::path output;
  // Extra NAME=value entries for the environment.
  std::vector<std::string> env;
};

// What the fixture reads of a window.
struct WindowInfo {
  uint32_t id = 0;
  std::string title;           // _NET_WM_NAME, else WM_NAME
  std::optional<int64_t> pid;  // _NET_WM_PID
  platform::Rect geometry;     // the window's own area, in root coordinates
  platform::Rect frame;        // geometry grown by _NET_FRAME_EXTENTS
  bool viewable = false;       // map state IsViewable
  bool overrideRedirect = false;
  std::vector<std::string> netState;  // atom names in _NET_WM_STATE
  std::optional<uint32_t> desktop;    // _NET_WM_DESKTOP
};

// A running stand-in window.
struct StandIn {
  Child process;
  uint32_t window = 0;
  std::filesystem::path log;
  // The lines logged so far ("click X Y BUTTON", "key KEYCODE", "release KEYCODE").
  std::vector<std::string> Lines() const;
};

struct StandInOptions {
  std::string title = "stand-in";
  int width = 800;
  int height = 600;
  std::optional<std::pair<int, int>> position;
  // The image name shown as argv[0], e.g. C:\Riot Games\League of Legends\LeagueClientUx.exe.
  std::string argv0 = "standin";
  // Also opens a 300 x 200 dialog (WM_TRANSIENT_FOR the main window) titled title + " dialog".
  bool dialog = false;
};

class XServer {
 public:
  struct Options {
    int width = 1920;
    int height = 1080;
    bool windowManager = true;
    // Logs of Xvfb, openbox and the stand-ins go here; a fresh temporary folder when empty,
    // removed at the end unless MQ_KEEP_X_LOGS is set.
    std::filesystem::path workDir;
    std::chrono::milliseconds startLimit = 20s;
  };

  static Result<std::unique_ptr<XServer>> Start(Options options);
  static Result<std::unique_ptr<XServer>> Start() { return Start(Options{}); }
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  // ":N".
  const std::string& display() const { return display_; }
  // This process's environment with DISPLAY set to the display.
  std::vector<std::string> Environment() const;
  // Sets DISPLAY in this process (for code under test that opens the default display).
  void Export() const;
  const std::filesystem::path& workDir() const { return workDir_; }
  xcb_connection_t* connection() const { return conn_; }
  uint32_t root() const { return root_; }
  pid_t serverPid() const { return xvfb_.pid(); }
  // openbox's process (0 without a window manager), for tests that hold it up on purpose.
  pid_t windowManagerPid() const { return wm_.pid(); }

  // Starts `argv` (argv[0] is the program, searched on PATH) on the display.
  Result<Child> Run(const std::vector<std::string>& argv, const RunOptions& options = {});
  // Runs `argv` to its end (at most `limit`); its standard output, or an error when it failed.
  Result<std::string> RunToEnd(const std::vector<std::string>& argv,
                               std::chrono::milliseconds limit = 10s);

  // Polls (every few milliseconds, up to `limit`) until `ready` holds; its last answer.
  static bool WaitFor(const std::function<bool()>& ready, std::chrono::milliseconds limit = 10s);

  // The managed windows (_NET_CLIENT_LIST), or the root's mapped children without a manager.
  std::vector<uint32_t> ClientWindows();
  // The first window (client list, then the root's children) whose title equals `title` or,
  // with a pid, whose _NET_WM_PID equals it; 0 after `limit`.
  uint32_t WaitForWindow(const std::string& title, std::optional<int64_t> pid = std::nullopt,
                         std::chrono::milliseconds limit = 10s);
  std::optional<WindowInfo> Window(uint32_t id);
  // _NET_ACTIVE_WINDOW; 0 when none.
  uint32_t ActiveWindow();

  Result<StandIn> StartStandIn(const StandInOptions& options);

  // `import -window root` into `path` (PNG by its extension).
  Status Screenshot(const std::filesystem::path& path);

 private:
  XServer() = default;
  Status startServer(const Options& options);
  Status startWindowManager(const Options& options);

  std::filesystem::path workDir_;
  bool ownWorkDir_ = false;
  std::string display_;
  Child xvfb_;
  Child wm_;
  xcb_connection_t* conn_ = nullptr;
  uint32_t root_ = 0;
  int standIns_ = 0;
};

// The stand-in window program's path (built with the fixture).
std::filesystem::path StandInProgram();

// The whole file as text; empty when it cannot be read (a log not written yet).
std::string ReadAll(const std::filesystem::path& path);

}  // namespace mq::testing
