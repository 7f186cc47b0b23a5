#include "shell/tray_pictures.hpp"

#include <QColor>
#include <QPainter>

namespace merovan::shell {

QPixmap tray_picture(int phase) {
  const bool first = phase % 2 == 0;
  QPixmap picture(kTrayPictureSize, kTrayPictureSize);
  picture.fill(Qt::transparent);

  QPainter painter(&picture);
  // The tower: a dark case with a light outline, readable on light and dark panels alike.
  painter.setPen(QColor(210, 210, 210));
  painter.setBrush(QColor(44, 44, 44));
  painter.drawRect(3, 0, 9, 15);

  // Two drive bays, each with its activity light; the lights alternate between the phases.
  const QColor lit(0, 255, 0);
  const QColor dark(0, 90, 0);
  for (int bay = 0; bay < 2; ++bay) {
    const int top = 2 + bay * 5;
    painter.fillRect(5, top, 3, 3, QColor(120, 120, 120));
    const bool on = (bay == 0) == first;
    painter.fillRect(9, top, 2, 3, on ? lit : dark);
  }
  // The power light at the foot of the case stays on.
  painter.fillRect(5, 12, 2, 2, lit);
  return picture;
}

}  // namespace merovan::shell
