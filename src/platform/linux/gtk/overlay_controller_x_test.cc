// The overlay controller driving the real overlay window under X: the modes' presentations as
// the window manager and the X server see them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/overlay_controller.h"
#include "app/window_options.h"
#include "companion/companion.h"
#include "platform/linux/gtk/native_overlay.h"
#include "platform/linux/gtk/test_display.h"

namespace mq::platform::gtk::test {
namespace {

std::optional<testing::WindowInfo> Info(uint32_t xid) {
  Pump(50ms);  // let GTK's requests reach the server
  return TheDisplay().x->Window(xid);
}

TEST(OverlayControllerXTest, ModesReachTheWindowSystem) {
  Display& d = TheDisplay();
  auto standIn = d.x->StartStandIn(
      {.title = "client", .width = 1280, .height = 720, .position = std::pair{100, 50}});
  ASSERT_TRUE(standIn.ok());
  ASSERT_TRUE(PumpUntil([&] { return d.x->ActiveWindow() == standIn->window; }));

  const settings::Rect saved{240, 120, 900, 600};
  std::shared_ptr<NativeOverlay> overlay;
  core::Snapshot current = Phase("InProgress");
  bool held = true;

  app::OverlayControllerOptions o;
  o.state.pinned = false;
  o.state.sidebarEnabled = true;
  o.state.sidebarWidth = 320;
  o.state.holdEnabled = true;
  o.holdDesired = [&] { return held; };
  o.currentSnapshot = [&] { return current; };
  o.create = [&]() -> std::shared_ptr<OverlayWindow> {
    auto w = d.shell->CreateWindow(app::CompanionWindowOptions(false));
    std::weak_ptr<WebWindow> weak = w;
    overlay = NewNativeOverlay(w, {.restore = [weak, saved] {
                                 if (auto s = weak.lock()) s->SetBounds(saved);
                               }});
    return overlay;
  };
  app::OverlayController c(std::move(o));

  // Nothing shows before the page in the new window is ready.
  EXPECT_FALSE(c.ReconcileHold().visible);
  ASSERT_TRUE(overlay);
  uint32_t xid = XidOf(*overlay->Shell());
  EXPECT_FALSE(Info(xid)->viewable);
  ASSERT_TRUE(PumpUntil([&] {
    return Eval(*overlay->Shell(), "return !!document.querySelector('[data-app=auxiliary]')") ==
           "true";
  }));
  c.FrontendReady();
  app::OverlayState s = c.Snapshot();
  EXPECT_EQ(s.mode, "hold");
  EXPECT_TRUE(s.visible);
  auto info = Info(xid);
  EXPECT_TRUE(info->overrideRedirect);
  EXPECT_TRUE(info->viewable);
  EXPECT_EQ(info->geometry, (settings::Rect{370, 220, 1180, 640}));
  EXPECT_EQ(d.x->ActiveWindow(), standIn->window);

  // The shortcut while held: the manual window, managed, at its saved place.
  s = c.Toggle();
  EXPECT_EQ(s.mode, "persistent");
  EXPECT_TRUE(PumpUntil([&] {
    auto i = Info(xid);
    return i->viewable && !i->overrideRedirect && i->geometry == saved;
  }));
  // Hidden in a game it waits parked: mapped, unmanaged, off the screen.
  s = c.Toggle();
  EXPECT_EQ(s.mode, "hidden");
  EXPECT_TRUE(PumpUntil([&] {
    auto i = Info(xid);
    return i->viewable && i->overrideRedirect && i->geometry.x + i->geometry.width <= 0 &&
           i->geometry.y + i->geometry.height <= 0;
  }));

  // Before a game the sidebar docks beside the client.
  held = false;
  current = Phase("ChampSelect");
  auto frame = Info(standIn->window)->frame;
  app::ClientFrame client{.Handle = standIn->window,
                          .Client = frame,
                          .Work = {0, 0, 1920, 1080},
                          .Scale = 1,
                          .Active = true};
  c.ReconcileCompanion(current, client, false, WallTime{} + std::chrono::hours(1));
  s = c.Snapshot();
  EXPECT_EQ(s.mode, "sidebar");
  EXPECT_EQ(s.sidebarSide, "right");
  settings::Rect want = companion::Place(frame, client.Work, 320, 28, 6, false, false).Bounds;
  EXPECT_TRUE(PumpUntil([&] {
    auto i = Info(xid);
    return i->viewable && !i->overrideRedirect && i->geometry == want;
  }));
  EXPECT_EQ(d.x->ActiveWindow(), standIn->window);
  c.Hide();
}

}  // namespace
}  // namespace mq::platform::gtk::test
