/*
 * Builds the right pane as a vertical splitter of message list, preview and progress rows, and
 * handles the window messages that change which rows get room. UWM_FOLDER_LOADED refills the list.
 * UWM_MESSAGE_SELECTED shows the preview and closes the progress row. UWM_START_CONVERSION closes
 * the preview, opens the progress row and disables the list. All later resizing goes through
 * setRowHeights, which gives the list whatever the other two rows leave.
 */
#include "views/form_right_view.h"

#include <QEvent>
#include <QSplitter>
#include <QVBoxLayout>

#include "views/form_down_view.h"
#include "views/form_top_view.h"
#include "platform/window_messages.h"

namespace mailvert {

CFormRightView::CFormRightView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("formRightView"));
  splitter_ = new QSplitter(Qt::Vertical, this);
  splitter_->setObjectName(QStringLiteral("rightSplitter"));
  splitter_->setChildrenCollapsible(true);
  splitter_->setHandleWidth(5);
  top_ = new CFormTopView(splitter_);
  down_ = new CFormDownView(splitter_);
  progress_ = new QWidget(splitter_);
  progress_->setObjectName(QStringLiteral("progressPlaceholder"));
  splitter_->addWidget(top_);
  splitter_->addWidget(down_);
  splitter_->addWidget(progress_);
  splitter_->setStretchFactor(0, 1);
  splitter_->setStretchFactor(1, 1);
  splitter_->setStretchFactor(2, 0);
  // Only the list row is kept from collapsing by a drag; the preview and progress rows can shrink
  // to nothing.
  splitter_->setCollapsible(0, false);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(splitter_);
}

void CFormRightView::setProgressView(QWidget* view) {
  if (!view) return;
  // The sizes are taken before the swap and put back after it, so the new widget keeps the row
  // heights the splitter had.
  QList<int> sizes = splitter_->sizes();
  splitter_->replaceWidget(2, view);
  if (progress_ && progress_ != view) progress_->deleteLater();
  progress_ = view;
  splitter_->setSizes(sizes);
}

void CFormRightView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!sized_) {
    // The list and the preview share the height; the progress row starts closed.
    const int half = qMax(0, height() / 2);
    splitter_->setSizes({half, height() - half, 0});
    sized_ = true;
  }
}

void CFormRightView::setRowHeights(int previewHeight, int progressHeight) {
  // Two handle widths come off the splitter's height: 600 high with 5-pixel handles leaves 590,
  // and a 300 preview with no progress row gives the list 290.
  const int total = splitter_->height() - 2 * splitter_->handleWidth();
  const int list = qMax(0, total - previewHeight - progressHeight);
  splitter_->setSizes({list, previewHeight, progressHeight});
}

bool CFormRightView::event(QEvent* event) {
  if (isWindowMessage(event, UWM_FOLDER_LOADED)) {
    top_->FillMessageList();
    return true;
  }
  if (isWindowMessage(event, UWM_MESSAGE_SELECTED)) {
    down_->ShowPreview();
    // The preview row gets its room back; the progress row closes.
    const QList<int> sizes = splitter_->sizes();
    const int total = sizes.value(0) + sizes.value(1) + sizes.value(2);
    // The preview takes the room of both lower rows, at least 300, yet leaves the list 120: rows
    // of 500, 0 and 100 give min(300, 480) = 300.
    const int preview = qMax(300, sizes.value(1) + sizes.value(2));
    setRowHeights(qMin(preview, qMax(0, total - 120)), 0);
    return true;
  }
  if (isWindowMessage(event, UWM_START_CONVERSION)) {
    const QList<int> sizes = splitter_->sizes();
    const int total = sizes.value(0) + sizes.value(1) + sizes.value(2);
    // The progress row gets up to 300 pixels, never cutting into the 120 kept for the list.
    setRowHeights(0, qMin(300, qMax(0, total - 120)));
    top_->setEnabled(false);
    return true;
  }
  return QWidget::event(event);
}

}  // namespace mailvert
