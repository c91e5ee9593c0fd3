/*
 * Fills in the creation options for the two windows as plain values, with no state shared between
 * the builders; a field left unassigned here keeps its platform::WebWindowOptions default.
 */
#include "app/window_options.h"

namespace mq::app {

platform::WebWindowOptions MainWindowOptions(bool smokeTest) {
  platform::WebWindowOptions o;
  o.name = "main";
  o.title = "MarrowQuill";
  o.width = 1280;
  o.height = 800;
  o.minWidth = 880;
  o.minHeight = 620;
  o.address = "/";
  o.frameless = true;
  o.background = {242, 241, 235};
  o.darkTheme = false;
  o.hidden = smokeTest;
  return o;
}

platform::WebWindowOptions CompanionWindowOptions(bool pinned) {
  platform::WebWindowOptions o;
  // Taken from the header's constant instead of a literal, so code that identifies the window by
  // kOverlayWindowName keeps matching it.
  o.name = std::string(kOverlayWindowName);
  o.title = "MarrowQuill · 游戏助手";
  o.width = 1100;
  o.height = 640;
  o.minWidth = 28;
  o.minHeight = 200;
  o.address = "/?view=companion";
  o.frameless = true;
  o.background = {28, 28, 31};
  o.darkTheme = true;
  o.hidden = true;
  o.alwaysOnTop = pinned;
  o.skipTaskbar = true;
  return o;
}

}  // namespace mq::app
