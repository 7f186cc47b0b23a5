#pragma once
// The two 16 x 16 pictures of the tray animation: a small server tower whose activity lights
// take turns, so the icon blinks while the program runs.
#include <QPixmap>

namespace merovan::shell {

inline constexpr int kTrayPictureSize = 16;

// phase 0 or 1 (any other value is taken modulo 2).
QPixmap tray_picture(int phase);

}  // namespace merovan::shell
