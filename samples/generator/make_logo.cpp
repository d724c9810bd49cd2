// Draws the window icon "orvane-logo.png": a red seal ring around a white
// page with a folded corner, on a transparent background.
//
//   make_logo <output.png>
//
// Needs a Qt platform plugin; run with QT_QPA_PLATFORM=offscreen on a server.

#include <QtCore/QPointF>
#include <QtCore/QRectF>
#include <QtGui/QColor>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QPen>
#include <QtGui/QPolygonF>

#include <cmath>
#include <cstdio>

int main(int argc, char** argv) {
  QGuiApplication application(argc, argv);
  if (argc != 2) {
    std::fputs("usage: make_logo OUTPUT.png\n", stderr);
    return 2;
  }
  constexpr int SIZE = 256;
  QImage image(SIZE, SIZE, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);

  const QColor seal_red(200, 30, 36);
  // The page.
  QPainterPath page;
  page.moveTo(64, 36);
  page.lineTo(160, 36);
  page.lineTo(196, 72);
  page.lineTo(196, 220);
  page.lineTo(64, 220);
  page.closeSubpath();
  painter.setPen(QPen(QColor(90, 90, 90), 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.setBrush(Qt::white);
  painter.drawPath(page);
  painter.setBrush(QColor(225, 225, 225));
  painter.drawPolygon(QPolygonF({QPointF(160, 36), QPointF(160, 72), QPointF(196, 72)}));
  // Text lines on the page.
  painter.setPen(QPen(QColor(150, 150, 150), 6, Qt::SolidLine, Qt::RoundCap));
  for (int y : {92, 114, 136}) painter.drawLine(84, y, 176, y);

  // The seal, overlapping the page's lower right corner.
  const QRectF ring(104, 112, 128, 128);
  painter.setPen(QPen(seal_red, 11));
  painter.setBrush(QColor(200, 30, 36, 40));
  painter.drawEllipse(ring);
  // A five-pointed star in the middle of the seal.
  QPolygonF star;
  const QPointF centre = ring.center();
  for (int i = 0; i < 10; ++i) {
    const double radius = (i % 2 == 0) ? 34.0 : 14.0;
    const double angle = -M_PI / 2 + i * M_PI / 5;
    star << QPointF(centre.x() + radius * std::cos(angle), centre.y() + radius * std::sin(angle));
  }
  painter.setPen(Qt::NoPen);
  painter.setBrush(seal_red);
  painter.drawPolygon(star);
  painter.end();

  if (!image.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
