#pragma once
// The one QApplication of the window tests, on the offscreen platform so that no display is
// needed; created at first use.
#include <QApplication>
#include <QString>
#include <ostream>

namespace merovan::testing {

QApplication& qt_app();

}  // namespace merovan::testing

// GoogleTest prints Qt's text as text, not as bytes.
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}
