#pragma once
#include <QDialog>

namespace mailvert {

// The About box: the program's name and version.
class CAboutDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CAboutDlg(QWidget* parent = nullptr);
};

}  // namespace mailvert
