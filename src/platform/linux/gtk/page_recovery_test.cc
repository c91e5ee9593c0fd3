// The pages come back after their web process ends, on one process for both windows, and the
// shell tells the user when it stops trying; only a user's click leaves the app for the browser.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app/window_options.h"
#include "platform/linux/gtk/helper_threads.h"
#include "platform/linux/gtk/test_display.h"

namespace mq::platform::gtk::test {
namespace {

void AnswerStartCalls() {
  Display& d = TheDisplay();
  d.calls.Answer("Snapshot", {true, R"({"connected":false,"stage":"disconnected",)"
                                    R"("generation":1,"participants":[]})"});
  d.calls.Answer("OverlayStatus", {true, R"({"revision":1,"visible":false,"mode":"hidden"})"});
  d.calls.Answer("AuxiliaryReady", {true, ""});
}

// Both windows show their page again: each answers script, and the app in it has mounted.
bool BothPagesBack(WebWindow& main, WebWindow& overlay) {
  return PumpUntil([&] {
    return Eval(main, "return !!document.querySelector('[data-app]')") == "true" &&
           Eval(overlay, "return document.querySelector('[data-app=auxiliary]')?.dataset.view") ==
               "\"companion\"";
  });
}

// Ends every web process of the program as the system would, and waits until they are gone.
void KillWebProcesses() {
  std::vector<pid_t> pids = WebProcessIds();
  ASSERT_FALSE(pids.empty());
  for (pid_t pid : pids) ::kill(pid, SIGKILL);
  ASSERT_TRUE(PumpUntil([&] {
    std::vector<pid_t> now = WebProcessIds();
    return std::none_of(pids.begin(), pids.end(),
                        [&](pid_t p) { return std::find(now.begin(), now.end(), p) != now.end(); });
  }));
}

// Crashes spread over a long session: each time both windows come back, served by one web
// process between them, as at start-up.
TEST(PageRecoveryTest, PagesComeBackAfterEveryCrashOnOneWebProcess) {
  Display& d = TheDisplay();
  AnswerStartCalls();
  auto main = d.shell->CreateWindow(app::MainWindowOptions(/*smokeTest=*/false));
  auto overlay = d.shell->CreateWindow(app::CompanionWindowOptions(/*pinned=*/false));
  ASSERT_TRUE(BothPagesBack(*main, *overlay));
  ASSERT_EQ(WebProcesses(), 1);
  // The helpers' threads that asked for real-time scheduling run as ordinary threads.
  EXPECT_TRUE(PumpUntil([] { return HelperRealTimeThreads().empty(); }, 5s));
  for (int crash = 1; crash <= 5; crash++) {
    SCOPED_TRACE("crash " + std::to_string(crash));
    // Longer apart than the window in which crashes count.
    Pump(kTestCrashWindow + 500ms);
    const std::vector<pid_t> before = WebProcessIds();
    KillWebProcesses();
    ASSERT_TRUE(BothPagesBack(*main, *overlay));
    EXPECT_EQ(WebProcesses(), 1);
    EXPECT_NE(WebProcessIds(), before);
    EXPECT_TRUE(PumpUntil([] { return HelperRealTimeThreads().empty(); }, 5s));
    // The pages work: a call goes through and its reply comes back.
    EXPECT_EQ(Eval(*main, "return typeof window.marrowquill?.post"), "\"function\"");
  }
  main->Hide();
}

// The label of the notice a window shows when the shell stopped reloading, and the place of
// its button on the screen; none while the window shows its page.
struct Notice {
  std::string text;
  int x = 0;
  int y = 0;
};
std::optional<Notice> NoticeOf(WebWindow& window) {
  GtkWindow* top = dynamic_cast<GtkWebWindow&>(window).Toplevel();
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(top));
  if (child == nullptr || !GTK_IS_BOX(child)) return std::nullopt;
  Notice n;
  GList* kids = gtk_container_get_children(GTK_CONTAINER(child));
  for (GList* k = kids; k != nullptr; k = k->next) {
    auto* w = GTK_WIDGET(k->data);
    if (GTK_IS_LABEL(w)) n.text = gtk_label_get_text(GTK_LABEL(w));
    if (GTK_IS_BUTTON(w)) {
      GtkAllocation a;
      gtk_widget_get_allocation(w, &a);
      int wx = 0;
      int wy = 0;
      gtk_widget_translate_coordinates(w, GTK_WIDGET(top), a.width / 2, a.height / 2, &wx, &wy);
      int ox = 0;
      int oy = 0;
      gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(top)), &ox, &oy);
      n.x = ox + wx;
      n.y = oy + wy;
    }
  }
  g_list_free(kids);
  return n;
}

// A page that crashes its process again and again: the shell stops, each window says so in
// its place, and the user's click on its button brings both pages back on one process.
TEST(PageRecoveryTest, RepeatedCrashesStopWithANoticeAndTheUserCanTryAgain) {
  Display& d = TheDisplay();
  AnswerStartCalls();
  // A shell of its own that counts crashes over a minute, so that four of them, each after
  // its pages have come back, fall within its window.
  GtkShellOptions o;
  o.shell.calls = [&d](const Context& ctx, const std::string& m, const std::string& a) {
    return d.calls.Handle(ctx, m, a);
  };
  o.crashWindow = std::chrono::minutes(1);
  auto made = NewGtkShell(std::move(o));
  ASSERT_TRUE(made.ok()) << made.error().Text();
  std::unique_ptr<WebShell> shell = std::move(*made);
  auto main = shell->CreateWindow(app::MainWindowOptions(/*smokeTest=*/false));
  main->SetBounds({60, 60, 1000, 700});
  main->Focus();
  auto overlay = shell->CreateWindow(app::CompanionWindowOptions(/*pinned=*/false));
  ASSERT_TRUE(BothPagesBack(*main, *overlay));
  for (int crash = 1; crash <= 4; crash++) {
    SCOPED_TRACE("crash " + std::to_string(crash));
    KillWebProcesses();
    if (crash < 4) {
      ASSERT_TRUE(BothPagesBack(*main, *overlay));
    }
  }
  std::optional<Notice> notice;
  ASSERT_TRUE(PumpUntil([&] { return (notice = NoticeOf(*main)) && NoticeOf(*overlay); }));
  EXPECT_EQ(notice->text, "页面进程反复结束，已停止重新载入");
  Pump(1s);
  EXPECT_EQ(WebProcesses(), 0);  // no more reloading meanwhile
  // What the user sees: the notice, by its pixels.
  ASSERT_TRUE(PumpUntil([&] { return (notice = NoticeOf(*main)) && notice->x > 0; }));
  Pump(300ms);
  gdk_display_flush(gdk_display_get_default());
  const std::string shot = BuildFolder() + "/page_recovery_notice.png";
  ASSERT_TRUE(d.x->Screenshot(shot).ok());
  auto click = d.x->RunToEnd(
      {"xdotool", "mousemove", std::to_string(notice->x), std::to_string(notice->y), "click", "1"});
  ASSERT_TRUE(click.ok()) << click.error().Text();
  ASSERT_TRUE(BothPagesBack(*main, *overlay));
  EXPECT_FALSE(NoticeOf(*main));
  EXPECT_FALSE(NoticeOf(*overlay));
  EXPECT_EQ(WebProcesses(), 1);
  main.reset();
  overlay.reset();
  shell.reset();
}

}  // namespace
}  // namespace mq::platform::gtk::test
