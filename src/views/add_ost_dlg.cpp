/*
 * Builds a frameless white dialog with a banner, a path field and Browse, Add and Cancel buttons,
 * and hands the chosen mailbox path to the caller. Browse asks the file chooser and writes its
 * pick into the field. Add reads the field again, so typed or pasted text wins over an earlier
 * Browse, then calls the add handler and accepts. The chooser comes from a process-wide default
 * that is copied into each dialog when it is constructed, and it can be replaced for one dialog or
 * for every dialog made later.
 */
#include "views/add_ost_dlg.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "platform/prompts.h"

namespace mailvert {
namespace {

// The static is built on first use and lasts for the whole process. A dialog already constructed
// keeps the copy it took, so setDefaultFileChooser only affects dialogs made afterwards.
CAddOstFolderDlg::FileChooser& defaultChooserSlot() {
  static CAddOstFolderDlg::FileChooser chooser = [](QWidget* owner) {
    QFileDialog dialog(owner);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setDefaultSuffix(QStringLiteral("ost"));
    // The filter text splits at ";;" into two entries, the Outlook data files filter and "All
    // files (*)".
    dialog.setNameFilters(kMailboxFileFilter.split(QStringLiteral(";;")));
    // Cancelling, or accepting with no file, yields an empty string, which onBrowse treats as
    // nothing chosen.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
    return dialog.selectedFiles().first();
  };
  return chooser;
}

QPushButton* faceButton(const QString& text, const QString& icon, const QString& name, QWidget* parent) {
  auto* button = new QPushButton(QIcon(icon), text, parent);
  button->setObjectName(name);
  button->setIconSize(QSize(20, 20));
  button->setMinimumSize(QSize(104, 34));
  // With auto-default off, a focused button does not take over Enter, so Enter keeps going to Add,
  // which is made the default below.
  button->setAutoDefault(false);
  return button;
}

}  // namespace

CAddOstFolderDlg::FileChooser CAddOstFolderDlg::defaultFileChooser() { return defaultChooserSlot(); }
void CAddOstFolderDlg::setDefaultFileChooser(FileChooser chooser) {
  defaultChooserSlot() = std::move(chooser);
}

CAddOstFolderDlg::CAddOstFolderDlg(AddHandler addPath, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint),
      addPath_(std::move(addPath)),
      chooser_(defaultFileChooser()) {
  setObjectName(QStringLiteral("addOstFolderDlg"));
  setWindowTitle(QStringLiteral("Mailvert"));
  setModal(true);
  // White dialog, as the banner and buttons are designed for.
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::white);
  pal.setColor(QPalette::WindowText, QColor(0x1D, 0x35, 0x50));
  setPalette(pal);
  setAutoFillBackground(true);

  auto* banner = new QLabel(this);
  banner->setObjectName(QStringLiteral("banner348"));
  banner->setPixmap(QIcon(QStringLiteral(":/pictures/add-banner.svg")).pixmap(QSize(560, 76)));
  banner->setFixedSize(560, 76);

  auto* caption = new QLabel(QStringLiteral("OST Folder :"), this);
  caption->setObjectName(QStringLiteral("ostFolderLabel"));
  QFont bold = caption->font();
  bold.setBold(true);
  caption->setFont(bold);

  pathEdit_ = new QLineEdit(this);
  pathEdit_->setObjectName(QStringLiteral("path1024"));
  pathEdit_->setPlaceholderText(QStringLiteral("Type or paste the path of an .ost or .pst file, or Browse"));
  pathEdit_->setClearButtonEnabled(true);
  pathEdit_->setMinimumHeight(30);

  browse_ = faceButton(QStringLiteral("Browse"), QStringLiteral(":/icons/browse.svg"),
                       QStringLiteral("browse1025"), this);
  add_ = faceButton(QStringLiteral("Add"), QStringLiteral(":/icons/plus.svg"),
                    QStringLiteral("add1026"), this);
  cancel_ = faceButton(QStringLiteral("Cancel"), QStringLiteral(":/icons/cancel.svg"),
                       QStringLiteral("cancel1028"), this);
  add_->setDefault(true);

  connect(browse_, &QPushButton::clicked, this, &CAddOstFolderDlg::onBrowse);
  connect(add_, &QPushButton::clicked, this, &CAddOstFolderDlg::onAdd);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);

  auto* pathRow = new QHBoxLayout;
  pathRow->setSpacing(10);
  pathRow->addWidget(caption);
  pathRow->addWidget(pathEdit_, 1);
  pathRow->addWidget(browse_);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(add_);
  buttons->addWidget(cancel_);

  auto* body = new QVBoxLayout;
  body->setContentsMargins(20, 18, 20, 18);
  body->setSpacing(16);
  body->addLayout(pathRow);
  body->addLayout(buttons);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(1, 1, 1, 1);
  layout->setSpacing(0);
  layout->addWidget(banner);
  layout->addLayout(body);
  // The width is the 560-pixel banner plus the 1-pixel layout margin on each side; the height is
  // whatever the layout asks for.
  setFixedSize(562, sizeHint().height());
}

void CAddOstFolderDlg::paintEvent(QPaintEvent* event) {
  QDialog::paintEvent(event);
  // No title bar: a thin frame keeps the dialog apart from the window behind it.
  QPainter painter(this);
  painter.setPen(QColor(0x9A, 0xA9, 0xB8));
  // A 1-pixel pen draws one pixel past a rectangle's right and bottom edges, so shrinking it by
  // one keeps the whole frame inside the widget.
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void CAddOstFolderDlg::onBrowse() {
  // A chooser that was cleared counts the same as the user choosing nothing.
  const QString chosen = chooser_ ? chooser_(this) : QString();
  if (chosen.isEmpty()) {
    prompts().inform(QStringLiteral("Please select path."));
    return;  // a path chosen earlier stays
  }
  // path_ is only a working copy, because onAdd overwrites it from the field.
  path_ = chosen;
  pathEdit_->setText(path_);
}

QString CAddOstFolderDlg::chosenPath() const {
  QString text = pathEdit_->text().trimmed();
  // A file manager's copy comes as a file URL.
  if (text.startsWith(QStringLiteral("file://"))) text = QUrl(text).toLocalFile();
  return text;
}

void CAddOstFolderDlg::onAdd() {
  path_ = chosenPath();
  if (path_.isEmpty()) {
    prompts().inform(QStringLiteral("Please select the folder to add."));
    return;
  }
  // The handler runs while the dialog is still open. An empty handler is skipped and the dialog
  // still closes.
  if (addPath_) addPath_(path_);
  accept();
}

}  // namespace mailvert
