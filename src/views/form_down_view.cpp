#include "views/form_down_view.h"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

#include "mailbox/records.h"
#include "views/explorer.h"
#include "views/file_type_icons.h"
#include "export/preview_render.h"
#include "platform/window_messages.h"

namespace mailvert {
namespace {

QLabel* valueLabel(const QString& name, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  label->setTextFormat(Qt::PlainText);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  label->setMinimumWidth(40);
  label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  return label;
}

QLabel* captionLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QStringLiteral("caption"));
  QFont f = label->font();
  f.setBold(true);
  label->setFont(f);
  return label;
}

}  // namespace

CFormDownView::CFormDownView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("formDownView"));
  setAutoFillBackground(true);
  followViewColours();

  subject_ = valueLabel(QStringLiteral("subject1003"), this);
  QFont subjectFont = subject_->font();
  subjectFont.setPointSizeF(subjectFont.pointSizeF() * 1.35);
  subjectFont.setBold(true);
  subject_->setFont(subjectFont);

  auto* header = new QGroupBox(this);
  header->setObjectName(QStringLiteral("headerGroup"));
  from_ = valueLabel(QStringLiteral("from1004"), header);
  to_ = valueLabel(QStringLiteral("to1008"), header);
  date_ = valueLabel(QStringLiteral("date1007"), header);
  date_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  date_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  auto* grid = new QGridLayout(header);
  grid->setContentsMargins(10, 8, 10, 8);
  grid->setHorizontalSpacing(10);
  grid->setVerticalSpacing(6);
  grid->addWidget(captionLabel(QStringLiteral("From :"), header), 0, 0);
  grid->addWidget(from_, 0, 1);
  grid->addWidget(date_, 0, 2);
  grid->addWidget(captionLabel(QStringLiteral("To :"), header), 1, 0);
  grid->addWidget(to_, 1, 1, 1, 2);
  grid->setColumnStretch(1, 1);

  auto* attachmentGroup = new QGroupBox(QStringLiteral("Attachment(s)"), this);
  attachmentGroup->setObjectName(QStringLiteral("attachmentGroup"));
  attachments_ = new QListWidget(attachmentGroup);
  attachments_->setObjectName(QStringLiteral("attachments1006"));
  attachments_->setViewMode(QListView::ListMode);
  attachments_->setFlow(QListView::LeftToRight);
  attachments_->setWrapping(true);
  attachments_->setResizeMode(QListView::Adjust);
  attachments_->setIconSize(QSize(16, 16));
  attachments_->setSelectionMode(QAbstractItemView::SingleSelection);
  attachments_->setFrameShape(QFrame::NoFrame);
  attachments_->setFixedHeight(62);
  attachments_->setSpacing(1);
  attachments_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* attachmentLayout = new QVBoxLayout(attachmentGroup);
  attachmentLayout->setContentsMargins(8, 4, 8, 4);
  attachmentLayout->addWidget(attachments_);

  auto* top = new QHBoxLayout;
  top->setSpacing(10);
  top->addWidget(header, 3);
  top->addWidget(attachmentGroup, 2);

  bodyFrame_ = new QFrame(this);
  bodyFrame_->setObjectName(QStringLiteral("bodyFrame"));
  static_cast<QFrame*>(bodyFrame_)->setFrameShape(QFrame::StyledPanel);
  browser_ = new CExplorer1(bodyFrame_);
  auto* bodyLayout = new QVBoxLayout(bodyFrame_);
  bodyLayout->setContentsMargins(1, 1, 1, 1);
  bodyLayout->addWidget(browser_);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(10, 8, 10, 8);
  layout->setSpacing(8);
  layout->addWidget(subject_);
  layout->addLayout(top);
  layout->addWidget(bodyFrame_, 1);

  followViewColours();
  showEmpty();
}

CFormDownView::~CFormDownView() = default;

void CFormDownView::followViewColours() {
  // The preview reads like a page: the colours of the views (base and text), whatever the look
  // gives the window around it. Captions are a softer shade of the text.
  const QPalette app = QApplication::palette();
  QPalette pal = app;
  pal.setColor(QPalette::Window, app.color(QPalette::Base));
  pal.setColor(QPalette::WindowText, app.color(QPalette::Text));
  pal.setColor(QPalette::Button, app.color(QPalette::Base));
  pal.setColor(QPalette::ButtonText, app.color(QPalette::Text));
  syncingPalette_ = true;
  setPalette(pal);
  QPalette captions = pal;
  const QColor text = app.color(QPalette::Text);
  const QColor base = app.color(QPalette::Base);
  captions.setColor(QPalette::WindowText,
                    QColor((text.red() * 3 + base.red() * 2) / 5, (text.green() * 3 + base.green() * 2) / 5,
                           (text.blue() * 3 + base.blue() * 2) / 5));
  for (QLabel* caption : findChildren<QLabel*>(QStringLiteral("caption"))) caption->setPalette(captions);
  syncingPalette_ = false;
}

void CFormDownView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if ((event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::PaletteChange) &&
      !syncingPalette_)
    followViewColours();
}

bool CFormDownView::event(QEvent* event) {
  // UWM_MESSAGE_SELECTED sent to this view itself does nothing.
  if (isWindowMessage(event, UWM_MESSAGE_SELECTED)) return true;
  return QWidget::event(event);
}

void CFormDownView::showEmpty() {
  subject_->clear();
  from_->clear();
  to_->clear();
  date_->clear();
  attachments_->clear();
  browser_->hide();
}

void CFormDownView::ShowPreview() {
  showEmpty();
  std::shared_ptr<FolderContents> contents = CurrentContents().get();
  if (!contents || contents->selectedKey.isEmpty()) return;
  std::shared_ptr<ST_OST_FILE> record;
  for (const std::shared_ptr<ST_OST_FILE>& r : contents->records) {
    if (r && r->number.compare(contents->selectedKey, Qt::CaseInsensitive) == 0) {
      record = r;
      break;
    }
  }
  if (!record) return;

  subject_->setText(record->subject);
  from_->setText(record->from);
  to_->setText(record->to);
  date_->setText(record->dateText);
  subject_->setToolTip(record->subject);
  from_->setToolTip(record->from);
  to_->setToolTip(record->to);

  bool countOk = false;
  const int count = record->attachmentCount.trimmed().toInt(&countOk);
  if (countOk && count != 0) {
    for (const AttachmentEntry& attachment : record->attachments()) {
      const QString& path = attachment.path;
      if (path.isEmpty() && attachment.embedded) {
        // An attached message has no file of its own: it is listed by its name or subject.
        QString name = attachment.name;
        if (name.isEmpty()) name = attachment.embedded->subject;
        if (name.isEmpty()) name = QStringLiteral("Attached message");
        auto* item = new QListWidgetItem(attachmentImage(attachmentImageIndex(QStringLiteral(".msg"))), name,
                                         attachments_);
        item->setToolTip(name);
        continue;
      }
      if (path.isEmpty() || !path.contains(QLatin1Char('/'))) continue;
      const QString name = QFileInfo(path).fileName();
      auto* item = new QListWidgetItem(attachmentIcon(name), name, attachments_);
      item->setToolTip(name);
    }
  }

  // Every message is rendered anew; a rendering that fails shows an empty page rather than the
  // body of the message shown before.
  const QString previewPath = PreviewFilePath();
  if (previewPath.isEmpty() || !RenderPreviewFile(*record, previewPath)) {
    if (!previewPath.isEmpty()) QFile::remove(previewPath);
  }
  browser_->show();
  browser_->Navigate(previewPath);
  if (firstNavigation_) firstNavigation_ = false;
  else browser_->Refresh();
}

}  // namespace mailvert
