// The GTK shell's concrete class. Internal to the GTK shell.
#pragma once

#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/crash_window.h"
#include "platform/linux/gtk/gtk_shell.h"
#include "platform/linux/gtk/view_window.h"

namespace mq::platform::gtk {

class Shell final : public WebShell {
 public:
  explicit Shell(GtkShellOptions options)
      : options_(std::move(options)), crashes_(3, options_.crashWindow) {}
  ~Shell() override;

  Status Init();

  std::shared_ptr<WebWindow> CreateWindow(const WebWindowOptions& options) override;
  using WebShell::Emit;
  void Emit(const std::string& name, std::string_view dataJSON,
            const std::string& replaceKey) override;
  std::vector<settings::Rect> WorkAreas() override;
  bool OpenExternal(const std::string& url) override;
  UIDispatcher& Dispatcher() override { return *dispatcher_; }
  void Run() override;
  void Quit() override { gtk_main_quit(); }

  const GtkShellOptions& options() const { return options_; }
  bool developerTools() const { return developerTools_; }
  WebKitWebContext* context() const { return context_; }
  // A view's web process ended; the pages come back once the loop is idle.
  void PageGone(ViewWindow* w);
  // The user asked to try again after the shell gave up.
  void Retry();

 private:
  static void onScheme(WebKitURISchemeRequest* request, gpointer self);
  static gboolean onWake(gpointer self);
  void serve(WebKitURISchemeRequest* request);
  void recover();

  GtkShellOptions options_;
  bool developerTools_ = false;
  WebKitWebContext* context_ = nullptr;
  std::unique_ptr<QueueDispatcher> dispatcher_;
  std::atomic<bool> wakePending_{false};
  // Windows live as long as the shell: a close only hides them, and every later view is
  // related to the first one's web process, which must stay.
  std::vector<std::shared_ptr<ViewWindow>> windows_;
  WebKitWebView* first_ = nullptr;  // every later view is related to it: one web process
  CrashWindow crashes_;             // the web process's recent ends
  std::vector<ViewWindow*> gone_;   // views whose web process ended, not yet brought back
  guint recoverSource_ = 0;
};

}  // namespace mq::platform::gtk
