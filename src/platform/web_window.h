// Web-view windows: the desktop shell that shows the embedded page in native windows, carries
// the page bridge and delivers native events to every page.
//
// The shell serves the built page from inside the program on its own scheme (never from disk
// or the network) and refuses every navigation away from it; https links to the allowed hosts
// open in the default browser instead. All windows share one web process.
//
// Thread-safety: WebShell::Emit, WebWindow::Emit, WebWindow::SetInSight and Dispatcher() are
// safe from any thread;
// everything else belongs to the UI thread (the thread that created the shell and runs it).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "platform/bridge.h"
#include "platform/ui_dispatcher.h"
#include "settings/settings.h"

namespace mq::platform {

struct Colour {
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
};

struct WebWindowOptions {
  std::string name;  // "main", "overlay"
  std::string title;
  int width = 1280;
  int height = 800;
  int minWidth = 0;
  int minHeight = 0;
  // The page address within the app: "/" or "/?view=companion".
  std::string address = "/";
  bool frameless = false;
  Colour background;
  bool darkTheme = false;
  bool hidden = false;
  bool alwaysOnTop = false;
  bool skipTaskbar = false;
  // A close request of the window (title-bar button, window manager, the page's close): the
  // window is never destroyed by it; without a hook it is hidden.
  std::function<void()> onClose;
  // Moves and resizes of the window (UI thread).
  std::function<void()> onGeometryChanged;
};

class WebWindow {
 public:
  virtual ~WebWindow() = default;

  const std::string& Name() const { return name_; }

  virtual void Show() = 0;
  virtual void Hide() = 0;
  virtual bool IsVisible() = 0;
  // Shows, restores when minimised and gives the focus.
  virtual void Focus() = 0;
  virtual void Minimise() = 0;
  virtual void ToggleMaximise() = 0;
  virtual bool IsMinimised() = 0;
  virtual bool IsMaximised() = 0;
  virtual bool IsFocused() = 0;
  virtual void SetAlwaysOnTop(bool onTop) = 0;
  virtual void SetMinSize(int width, int height) = 0;
  virtual void SetResizable(bool resizable) = 0;
  virtual bool IsResizable() = 0;
  // Outer bounds in screen pixels.
  virtual settings::Rect Bounds() = 0;
  virtual void SetBounds(const settings::Rect& r) = 0;
  // The window system's handle of the window (an X window id); 0 before it exists.
  virtual uint64_t NativeHandle() = 0;
  // Sends a native event to this window's page; `dataJSON` is the payload's JSON text. With a
  // `replaceKey`, a full-state event replaces the one of the same name and key that still waits
  // for a page that is behind (see page_queue.h).
  // The text is read before the call returns: a caller may write the next one into the same
  // buffer.
  virtual void Emit(const std::string& name, std::string_view dataJSON,
                    const std::string& replaceKey) = 0;
  void Emit(const std::string& name, std::string_view dataJSON) {
    Emit(name, dataJSON, std::string());
  }
  // Whether the user can see the window now; while not, its page takes full-state events only
  // as they are needed to keep every phase in order, and the newest once it can be seen again
  // (see page_queue.h). A focused window always counts as in sight. Takes effect before any
  // event emitted after it.
  virtual void SetInSight(bool inSight) = 0;

 protected:
  explicit WebWindow(std::string name) : name_(std::move(name)) {}

 private:
  std::string name_;
};

struct WebShellOptions {
  // Runs the page's bound calls (on worker tasks).
  CallHandler calls;
  // Hosts whose https links open in the default browser (the guide and release hosts).
  std::vector<std::string> externalHosts;
  // The inspector and the context menu; off unless a developer asks for them.
  bool developerTools = false;
};

class WebShell {
 public:
  virtual ~WebShell() = default;
  // Makes a window with the page at `options.address`; hidden when `options.hidden`.
  virtual std::shared_ptr<WebWindow> CreateWindow(const WebWindowOptions& options) = 0;
  // Sends a native event to every window's page: one copy of the text for all of them. The
  // replace key is as for WebWindow::Emit.
  // The text is read before the call returns: a caller may write the next one into the same
  // buffer.
  virtual void Emit(const std::string& name, std::string_view dataJSON,
                    const std::string& replaceKey) = 0;
  void Emit(const std::string& name, std::string_view dataJSON) {
    Emit(name, dataJSON, std::string());
  }
  // The work areas of the screens, the primary first.
  virtual std::vector<settings::Rect> WorkAreas() = 0;
  // Opens an https address of an allowed host in the default browser; false otherwise.
  virtual bool OpenExternal(const std::string& url) = 0;
  virtual UIDispatcher& Dispatcher() = 0;
  // Runs the UI loop until Quit; the dispatcher is closed when it returns.
  virtual void Run() = 0;
  virtual void Quit() = 0;
};

// True for an https address without credentials whose host is one of `hosts` (exactly, any
// case): the only addresses the shell hands to the default browser.
bool ExternalAllowed(const std::string& url, const std::vector<std::string>& hosts);

}  // namespace mq::platform
