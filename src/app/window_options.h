// The two web-view windows of the desktop application as the shell creates them: the main
// window and the overlay (companion) window.
//
// Thread-safety: plain functions.
#pragma once

#include <string_view>

#include "platform/web_window.h"

namespace mq::app {

// The overlay window's name: its page is the one that reports what the overlay drew.
inline constexpr std::string_view kOverlayWindowName = "overlay";

// The main window: 1280 x 800 (the saved geometry replaces it once the application has
// started), at least 880 x 620, frameless (the page draws its title bar) on a light opaque
// background, at "/"; hidden at creation only in the smoke-test mode.
platform::WebWindowOptions MainWindowOptions(bool smokeTest);

// The overlay window: 1100 x 640 before its saved geometry is applied, at least 28 x 200,
// frameless on a dark opaque background, at "/?view=companion", hidden at creation, kept on
// top when `pinned`, without a taskbar button.
platform::WebWindowOptions CompanionWindowOptions(bool pinned);

}  // namespace mq::app
