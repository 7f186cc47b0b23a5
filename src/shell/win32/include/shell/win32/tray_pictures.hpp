#pragma once
// The two 16 x 16 pictures of the tray animation, as the Linux window draws them: a small
// server tower whose two activity lights take turns, so the icon blinks while the program runs.
#include <array>
#include <cstdint>

#include "shell/win32/handles.hpp"

namespace merovan::shell::win32 {

inline constexpr int kTrayPictureSize = 16;

// Rows top-down, each pixel 0xAARRGGBB (straight alpha; 0 is transparent).
using TrayPixels = std::array<std::uint32_t, kTrayPictureSize * kTrayPictureSize>;

// phase 0 or 1 (any other value is taken modulo 2).
TrayPixels tray_picture_pixels(int phase);

// The picture as an icon with its alpha channel. Throws merovan::Failure when the system
// cannot make it.
UniqueIcon make_tray_icon(int phase);

}  // namespace merovan::shell::win32
