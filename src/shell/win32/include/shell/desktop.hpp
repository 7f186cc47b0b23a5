#pragma once
// The desktop program: the main window on the Win32 message loop until the window closes.

namespace merovan::shell {

inline constexpr const char* kNoDisplayMessage =
    "merovan-server: no interactive desktop is available, so the window cannot be shown; run it "
    "with --headless to serve without a window";

// Whether a window can be shown: true unless the process runs without an interactive window
// station (a service, for instance).
bool display_available();

// Runs the window until it is closed; returns the exit status. The arguments are not read.
int run_desktop(int argc, char** argv);

}  // namespace merovan::shell
