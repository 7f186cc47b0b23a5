#pragma once
// The one QApplication of the window tests, on the offscreen platform so that no display is
// needed; created at first use.
#include <QApplication>

namespace merovan::testing {

QApplication& qt_app();

}  // namespace merovan::testing
