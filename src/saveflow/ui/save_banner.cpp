/*
 * Paints the save dialog's banner and makes it the handle for dragging the frameless dialog; also
 * draws the Remove button's icon. paintEvent draws a diagonal gradient with faint circles, an
 * envelope with a round badge beside it, then the title and subtitle. mousePressEvent and
 * mouseMoveEvent work as a pair: the press stores where the cursor sits relative to the window
 * frame, and each move with the left button held puts the window back at that same offset.
 * RemoveButtonIcon stands alone and draws a red disc with a white minus.
 */
#include "saveflow/ui/save_banner.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace mailvert {

SaveBanner::SaveBanner(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("saveBanner"));
  // The fixed height leaves room for the 22-pixel title at y 8 and the subtitle at y 38.
  setFixedHeight(66);
  // The move cursor shows that the banner drags the whole window.
  setCursor(Qt::SizeAllCursor);
}

void SaveBanner::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The program's banner colours: a blue sky with a few soft circles.
  QLinearGradient sky(0, 0, width(), height());
  sky.setColorAt(0.0, QColor(0x1E, 0x63, 0xBE));
  sky.setColorAt(0.65, QColor(0x2F, 0x86, 0xDC));
  sky.setColorAt(1.0, QColor(0x46, 0xA6, 0xEC));
  p.fillRect(rect(), sky);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 255, 255, 18));
  p.drawEllipse(QPointF(width() - 60, 8), 70, 70);
  p.drawEllipse(QPointF(width(), 72), 60, 60);
  p.drawEllipse(QPointF(width() - 140, 80), 40, 40);

  // An envelope going onto a disk.
  p.translate(20, 11);
  QLinearGradient paper(0, 6, 0, 34);
  paper.setColorAt(0, Qt::white);
  paper.setColorAt(1, QColor(0xDC, 0xE8, 0xF6));
  p.setBrush(paper);
  p.drawRoundedRect(QRectF(0, 6, 40, 28), 3.5, 3.5);
  QPen flap(QColor(0x2B, 0x6F, 0xC2), 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(flap);
  p.setBrush(Qt::NoBrush);
  QPainterPath fold;
  fold.moveTo(2, 8.5);
  fold.lineTo(20, 22);
  fold.lineTo(38, 8.5);
  p.drawPath(fold);
  // The badge gradient runs across the 22-unit square that holds the circle centred at (40, 36)
  // with radius 11.
  QLinearGradient badge(29, 25, 51, 47);
  badge.setColorAt(0, QColor(0xFF, 0xC9, 0x4D));
  badge.setColorAt(1, QColor(0xF2, 0x9A, 0x1F));
  p.setPen(QPen(Qt::white, 2));
  p.setBrush(badge);
  p.drawEllipse(QPointF(40, 36), 11, 11);
  p.setPen(QPen(Qt::white, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  QPainterPath down;
  down.moveTo(40, 30.5);
  down.lineTo(40, 40.5);
  down.moveTo(36, 37);
  down.lineTo(40, 41);
  down.lineTo(44, 37);
  p.setBrush(Qt::NoBrush);
  p.drawPath(down);
  p.resetTransform();

  QFont title = font();
  title.setPixelSize(22);
  title.setBold(true);
  p.setFont(title);
  p.setPen(Qt::white);
  // The text starts at x 84, to the right of the icon, and is 100 pixels narrower than the banner.
  p.drawText(QRectF(84, 8, width() - 100, 30), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Save Options"));
  QFont sub = font();
  sub.setPixelSize(12);
  p.setFont(sub);
  p.setPen(QColor(0xDC, 0xEB, 0xFA));
  p.drawText(QRectF(85, 38, width() - 100, 20), Qt::AlignLeft | Qt::AlignVCenter,
             QStringLiteral("Save the ticked folders as a PST file, EML files or MSG files"));
}

void SaveBanner::mousePressEvent(QMouseEvent* e) {
  // Offset of the cursor from the frame's top-left corner. For example, a cursor at (500, 300)
  // over a window at (400, 250) stores (100, 50).
  if (e->button() == Qt::LeftButton) grab_ = e->globalPosition().toPoint() - window()->frameGeometry().topLeft();
}

void SaveBanner::mouseMoveEvent(QMouseEvent* e) {
  // Keeps the offset stored at the press, so the window follows the cursor without jumping. With
  // the offset (100, 50), a cursor at (520, 320) puts the window at (420, 270).
  if (e->buttons() & Qt::LeftButton) window()->move(e->globalPosition().toPoint() - grab_);
}

QIcon RemoveButtonIcon() {
  QPixmap pm(48, 48);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  // Drawing happens on a 24-unit grid, and each unit is two pixels of the 48-pixel pixmap.
  p.scale(2, 2);
  QLinearGradient g(0, 2, 0, 22);
  g.setColorAt(0, QColor(0xF0, 0x7A, 0x6A));
  g.setColorAt(1, QColor(0xC9, 0x3B, 0x2B));
  p.setPen(Qt::NoPen);
  p.setBrush(g);
  p.drawEllipse(QPointF(12, 12), 10, 10);
  p.setPen(QPen(Qt::white, 2.6, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(7, 12), QPointF(17, 12));
  return QIcon(pm);
}

}  // namespace mailvert
