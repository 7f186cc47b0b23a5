#pragma once
// The desktop program: the main window on an event loop until the window closes.

namespace merovan::shell {

inline constexpr const char* kNoDisplayMessage =
    "merovan-server: no display is available (neither DISPLAY nor WAYLAND_DISPLAY is set), so "
    "the window cannot be shown; run it with --headless to serve without a window";

// Whether a window can be shown: a display to talk to, or a Qt platform chosen explicitly
// (QT_QPA_PLATFORM, such as "offscreen").
bool display_available();

// Runs the window until it is closed; returns the exit status.
int run_desktop(int argc, char** argv);

}  // namespace merovan::shell
