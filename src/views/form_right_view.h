#pragma once
// The right pane: a splitter of three rows holding the message list, the preview and the progress
// view (0 pixels high until a conversion starts). It receives the window messages that drive them;
// UWM_START_CONVERSION opens the progress row and disables the list (the save command then starts
// the conversion in the progress view).
#include <QPointer>
#include <QWidget>

class QSplitter;

namespace mailvert {

class CFormTopView;
class CFormDownView;

class CFormRightView : public QWidget {
  Q_OBJECT
 public:
  explicit CFormRightView(QWidget* parent = nullptr);

  CFormTopView* topView() const { return top_; }
  CFormDownView* downView() const { return down_; }
  QWidget* progressView() const { return progress_; }
  QSplitter* splitter() const { return splitter_; }

  // Puts the progress view into row 2 (the widget is reparented).
  void setProgressView(QWidget* view);

 protected:
  bool event(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void setRowHeights(int previewHeight, int progressHeight);

  QSplitter* splitter_ = nullptr;
  CFormTopView* top_ = nullptr;
  CFormDownView* down_ = nullptr;
  QWidget* progress_ = nullptr;
  bool sized_ = false;
};

}  // namespace mailvert
