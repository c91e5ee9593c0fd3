// A recording overlay window for the overlay controller's tests: it has every ability,
// remembers each call in order, and fails ShowHold or ShowSidebar when told to.
//
// Thread-safety: none; tests call it on one thread.
#pragma once

#include <string>
#include <vector>

#include "apperrors/apperrors.h"
#include "platform/overlay_window.h"

namespace mq::platform::fake {

class FakeOverlayWindow : public OverlayWindow,
                          public HoldPresenter,
                          public HoldEnder,
                          public ManualPreparer,
                          public SidebarPresenter {
 public:
  void Show() override {
    calls.push_back("Show");
    shown = true;
  }
  void Hide() override {
    calls.push_back("Hide");
    shown = false;
  }
  void SetAlwaysOnTop(bool onTop) override {
    calls.push_back(onTop ? "SetAlwaysOnTop(true)" : "SetAlwaysOnTop(false)");
    this->onTop = onTop;
  }
  Status ShowHold() override {
    calls.push_back("ShowHold");
    if (failHold) return apperrors::New("OverlayUnavailable");
    holding = true;
    shown = true;
    return {};
  }
  void EndHold() override {
    calls.push_back("EndHold");
    holding = false;
  }
  void PrepareManual() override { calls.push_back("PrepareManual"); }
  Status ShowSidebar(const settings::Rect& r) override {
    calls.push_back("ShowSidebar(" + std::to_string(r.x) + "," + std::to_string(r.y) + "," +
                    std::to_string(r.width) + "," + std::to_string(r.height) + ")");
    if (failSidebar) return apperrors::New("OverlayUnavailable");
    shown = true;
    bounds = r;
    return {};
  }

  // Whether it waits parked; never for this window, which cannot be parked.
  virtual bool Parked() const { return false; }

  std::vector<std::string> calls;
  bool shown = false;
  bool holding = false;
  bool onTop = false;
  settings::Rect bounds;
  bool failHold = false;
  bool failSidebar = false;
};

// The same window that can also be parked (kept painted off the screen); ShowHold from
// parked moves it onto the screen.
class FakeParkingWindow : public FakeOverlayWindow, public Parker {
 public:
  Status Park(Next next, const settings::Rect& r) override {
    const char* kNames[] = {"hold", "manual", "sidebar"};
    calls.push_back(std::string("Park(") + kNames[static_cast<int>(next)] + ")");
    parked = true;
    holding = true;
    shown = false;
    return {};
  }
  bool Parked() const override { return parked; }
  Status ShowHold() override {
    parked = false;
    return FakeOverlayWindow::ShowHold();
  }
  void Hide() override {
    parked = false;
    FakeOverlayWindow::Hide();
  }
  void EndHold() override {
    parked = false;
    FakeOverlayWindow::EndHold();
  }

  bool parked = false;
};

// A window without the optional abilities: it can only be shown, hidden and kept on top.
class PlainOverlayWindow : public OverlayWindow {
 public:
  void Show() override { calls.push_back("Show"); }
  void Hide() override { calls.push_back("Hide"); }
  void SetAlwaysOnTop(bool onTop) override { calls.push_back("SetAlwaysOnTop"); }
  std::vector<std::string> calls;
};

}  // namespace mq::platform::fake
