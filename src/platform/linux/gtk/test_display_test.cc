/*
 * Builds the one X display and shell that the tests share, and drives the GTK loop for them. The
 * first TheDisplay call sets the environment, starts the X server, then creates the shell, whose
 * callbacks record into the same Display. Nothing here runs a loop in the background: Eval starts
 * script in a page and relies on PumpUntil to dispatch the answer. The end-of-run teardown finds
 * the display through a file-level pointer, which stays null if no test asked for it.
 */
#include "platform/linux/gtk/test_display.h"

#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

// Under AddressSanitizer: GTK, GLib, fontconfig and WebKit keep process-lifetime caches that
// the leak checker would report at exit; leaks of our own code are still reported.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libgtk-3.so\nleak:libgdk-3.so\nleak:libwebkit2gtk-4.1.so\n"
         "leak:libjavascriptcoregtk-4.1.so\nleak:libglib-2.0.so\nleak:libgobject-2.0.so\n"
         "leak:libgio-2.0.so\nleak:libfontconfig.so\nleak:libpango\nleak:libcairo.so\n"
         "leak:libharfbuzz.so\nleak:libX11.so\nleak:libatk\n";
}

namespace mq::platform::gtk::test {

namespace {

Display* started = nullptr;

// Stops what TheDisplay started once every test has run: the windows and their web process
// first, then openbox and Xvfb.
class StopDisplay : public ::testing::Environment {
 public:
  void TearDown() override {
    if (started == nullptr) return;
    started->shell.reset();
    started->x.reset();
  }
};
// Registered during static initialisation, so before the tests run; googletest owns and deletes
// the environment.
const auto* const kStop = ::testing::AddGlobalTestEnvironment(new StopDisplay);

}  // namespace

Display& TheDisplay() {
  static Display* display = [] {
    // Never deleted, so the callbacks below can keep the raw pointer even while the shell is being
    // torn down.
    auto* d = new Display();
    started = d;
    // Software rendering: Xvfb has no GPU and CI machines no compositor.
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    // These are set before the shell exists, because GDK reads its backend when it opens the
    // display and child processes inherit the environment.
    setenv("GDK_BACKEND", "x11", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    auto x = testing::XServer::Start();
    if (!x.ok()) {
      ADD_FAILURE() << "the X server did not start: " << x.error().Text();
      // ADD_FAILURE only records the failure; callers get a reference, so there is nothing to
      // return without a display.
      std::abort();
    }
    d->x = std::move(*x);
    d->x->Export();
    g_resources_register(mq_test_page_get_resource());
    GtkShellOptions o;
    o.shell.calls = [d](const Context& ctx, const std::string& m, const std::string& a) {
      return d->calls.Handle(ctx, m, a);
    };
    o.shell.externalHosts = {"guides.example.com"};
    o.crashWindow = kTestCrashWindow;
    o.openBrowser = [d](const std::string& url) {
      std::lock_guard lock(d->mu);
      d->opened.push_back(url);
    };
    o.onRefused = [d](const std::string& url) {
      std::lock_guard lock(d->mu);
      d->refused.push_back(url);
    };
    auto shell = NewGtkShell(std::move(o));
    if (!shell.ok()) {
      ADD_FAILURE() << "the shell did not start: " << shell.error().Text();
      std::abort();
    }
    d->shell = std::move(*shell);
    return d;
  }();
  return *display;
}

bool PumpUntil(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    // One last look, since the condition may have come true after the loop's test.
    if (std::chrono::steady_clock::now() >= end) return ready();
    // The iteration does not block, so the deadline is noticed even when no event arrives; the
    // sleep keeps an idle wait from spinning.
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(2ms);
  }
  return true;
}

void Pump(std::chrono::milliseconds time) {
  PumpUntil([] { return false; }, time);
}

std::string Eval(WebWindow& window, const std::string& body) {
  auto* w = dynamic_cast<GtkWebWindow*>(&window);
  struct Out {
    bool done = false;
    std::string text;
  } out;
  // The body needs its own return: "return 1 + 1" gives "2", while a returned string keeps its
  // JSON quotes. A thrown Error("x") gives "error: Error: x".
  std::string fn = "try { return JSON.stringify(await (async () => {" + body +
                   "})()); } catch (e) { return 'error: ' + e; }";
  webkit_web_view_call_async_javascript_function(
      w->View(), fn.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        auto* o = static_cast<Out*>(data);
        GError* error = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view),
                                                                            result, &error);
        if (v == nullptr) {
          // Exceptions of the running body are caught in the script itself, so this is a failure
          // of the call, such as a body that does not parse.
          o->text = std::string("error: ") + (error ? error->message : "?");
          g_clear_error(&error);
        } else {
          char* s = jsc_value_to_string(v);
          o->text = s;
          g_free(s);
          g_object_unref(v);
        }
        o->done = true;
      },
      &out);
  if (!PumpUntil([&] { return out.done; })) return "error: no answer";
  return out.text;
}

uint32_t XidOf(WebWindow& window) { return static_cast<uint32_t>(window.NativeHandle()); }

std::vector<pid_t> WebProcessIds() {
  std::vector<pid_t> out;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return out;
  while (dirent* e = readdir(proc)) {
    std::string pid = e->d_name;
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string line;
    std::getline(stat, line);
    // pid (comm) state ppid ...
    auto close = line.rfind(')');
    // A process may end between the listing and the read, which leaves the line empty. The last
    // parenthesis is sought because a process name may contain some itself.
    if (close == std::string::npos) continue;
    std::string comm = line.substr(line.find('(') + 1, close - line.find('(') - 1);
    // For "812 (WebKitWebProces) S 640" the closing parenthesis is at 20, so the name is the 15
    // characters from 5 and the rest starts at 22 with "S 640".
    std::istringstream rest(line.substr(close + 2));
    char state;
    long ppid = 0;
    rest >> state >> ppid;
    // Linux cuts process names to 15 characters, hence the missing last letter. A zombie has ended
    // but is not yet reaped, so it does not count.
    if (ppid == getpid() && comm.rfind("WebKitWebProces", 0) == 0 && state != 'Z') {
      out.push_back(static_cast<pid_t>(std::stol(pid)));
    }
  }
  closedir(proc);
  return out;
}

int WebProcesses() { return static_cast<int>(WebProcessIds().size()); }

std::string BuildFolder() {
  // Tests run in their build folder (ctest's working directory).
  char buf[4096];
  return getcwd(buf, sizeof buf) ? std::string(buf) : std::string(".");
}

core::Snapshot Phase(std::string_view phase) {
  core::Snapshot s;
  s.connected = true;
  s.phase = std::string(phase);
  s.region = "CN";
  s.gameId = 42;
  s.participants.resize(2);
  return s;
}

}  // namespace mq::platform::gtk::test
