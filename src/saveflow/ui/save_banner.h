#pragma once
// The painted parts of the save dialog: the banner across its top (also the handle the dialog,
// which has no title bar, is dragged by) and the Remove button's face.
#include <QIcon>
#include <QPoint>
#include <QWidget>

namespace mailvert {

class SaveBanner : public QWidget {
 public:
  explicit SaveBanner(QWidget* parent);

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;

 private:
  QPoint grab_;
};

// Remove's face: the Add button's round badge in red, with a minus.
QIcon RemoveButtonIcon();

}  // namespace mailvert
