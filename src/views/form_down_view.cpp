#include "views/form_down_view.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QMenu>
#include <QPainter>
#include <QUrl>
#include <QUuid>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

#include "export/file_export.h"
#include "mailbox/engine_api.h"
#include "mailbox/records.h"
#include "mailbox/safe_names.h"
#include "platform/prompts.h"
#include "platform/work_folder.h"
#include "views/explorer.h"
#include "views/file_type_icons.h"
#include "export/item_summary.h"
#include "export/preview_render.h"
#include "platform/window_messages.h"

namespace mailvert {
namespace {

// A label that shows as much of its text as fits, ending in "…", and keeps the whole text (its
// text() and its tooltip) for whoever asks.
class ElidingLabel : public QLabel {
 public:
  using QLabel::QLabel;

 protected:
  void paintEvent(QPaintEvent* event) override {
    const QRect room = contentsRect();
    const QFontMetrics metrics = fontMetrics();
    if (metrics.horizontalAdvance(text()) <= room.width()) {
      QLabel::paintEvent(event);
      return;
    }
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    painter.drawText(room, int(alignment()), metrics.elidedText(text(), Qt::ElideRight, room.width()));
  }
};

QLabel* valueLabel(const QString& name, QWidget* parent) {
  auto* label = new ElidingLabel(parent);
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
  cc_ = valueLabel(QStringLiteral("ccLabel"), header);
  date_ = valueLabel(QStringLiteral("date1007"), header);
  date_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  date_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  auto* grid = new QGridLayout(header);
  grid->setContentsMargins(10, 8, 10, 8);
  grid->setHorizontalSpacing(10);
  grid->setVerticalSpacing(6);
  QLabel* fromCaption = captionLabel(QStringLiteral("From :"), header);
  grid->addWidget(fromCaption, 0, 0);
  grid->addWidget(from_, 0, 1);
  grid->addWidget(date_, 0, 2);
  QLabel* toCaption = captionLabel(QStringLiteral("To :"), header);
  grid->addWidget(toCaption, 1, 0);
  grid->addWidget(to_, 1, 1, 1, 2);
  ccCaption_ = captionLabel(QStringLiteral("Cc :"), header);
  grid->addWidget(ccCaption_, 2, 0);
  grid->addWidget(cc_, 2, 1, 1, 2);
  grid->setColumnStretch(1, 1);
  mailRows_ = {fromCaption, from_, toCaption, to_};
  // The fields of an item other than e-mail (an appointment's time and place, a contact's phones,
  // a task's due date) take the place of the sender and recipients.
  itemFields_ = new QWidget(header);
  itemFields_->setObjectName(QStringLiteral("itemFields"));
  auto* fieldsGrid = new QGridLayout(itemFields_);
  fieldsGrid->setContentsMargins(0, 0, 0, 0);
  fieldsGrid->setHorizontalSpacing(10);
  fieldsGrid->setVerticalSpacing(6);
  fieldsGrid->setColumnStretch(1, 1);
  grid->addWidget(itemFields_, 3, 0, 1, 3);
  itemFields_->hide();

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
  attachments_->setContextMenuPolicy(Qt::CustomContextMenu);
  // Double-click and Enter open an attachment; the context menu offers the rest.
  connect(attachments_, &QListWidget::itemActivated, this,
          [this](QListWidgetItem* item) { openAttachment(attachments_->row(item)); });
  connect(attachments_, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    QListWidgetItem* item = attachments_->itemAt(pos);
    if (!item) return;
    attachments_->setCurrentItem(item);
    QMenu* menu = attachmentMenu(attachments_->row(item));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(attachments_->viewport()->mapToGlobal(pos));
  });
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
  browser_->setAcceptDrops(false);  // a dropped file is a mailbox for the window, not a page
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

  fileChooser_ = [](QWidget* owner, const QString& suggested) {
    return QFileDialog::getSaveFileName(owner, QStringLiteral("Save As"), suggested);
  };
  folderChooser_ = [](QWidget* owner) {
    return QFileDialog::getExistingDirectory(owner, QStringLiteral("Save All Attachments"), QDir::homePath());
  };
}

CFormDownView::~CFormDownView() {
  if (!previewPath_.isEmpty()) QFile::remove(previewPath_);
}

// --- Attachments ------------------------------------------------------------------------------

const AttachmentEntry* CFormDownView::attachmentAt(int row) const {
  QListWidgetItem* item = attachments_->item(row);
  if (!item || !record_) return nullptr;
  const int index = item->data(Qt::UserRole).toInt();
  return index >= 0 && index < entries_.size() ? &entries_[index] : nullptr;
}

QString CFormDownView::suggestedName(int row) const {
  const AttachmentEntry* attachment = attachmentAt(row);
  if (!attachment) return {};
  if (attachment->path.isEmpty() && attachment->embedded) {
    // An attached message is saved as an MSG file named after it.
    QString name = attachments_->item(row)->text();
    if (!name.endsWith(QStringLiteral(".msg"), Qt::CaseInsensitive)) name += QStringLiteral(".msg");
    return SanitizeFileName(name, QStringLiteral("message.msg"));
  }
  return SanitizeFileName(attachments_->item(row)->text());
}

QString CFormDownView::writeAttachment(int row, const QString& path) const {
  const AttachmentEntry* attachment = attachmentAt(row);
  if (!attachment) return QStringLiteral("the attachment is no longer there");
  if (attachment->path.isEmpty() && attachment->embedded) return WriteMessageFile(*attachment->embedded, path);
  QFile::remove(path);
  QFile source(attachment->path);
  if (!source.exists()) return QStringLiteral("the attachment could not be read from the mailbox");
  if (!source.copy(path)) return source.errorString();
  // The copy is the user's file from now on, whatever the mode of the one it was made from.
  QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
  return {};
}

void CFormDownView::openAttachment(int row) {
  const AttachmentEntry* attachment = attachmentAt(row);
  if (!attachment) return;
  if (attachment->path.isEmpty() && attachment->embedded) {
    // An attached message: a preview of its own, in a window of its own.
    auto* window = new QWidget(this->window(), Qt::Window);
    window->setObjectName(QStringLiteral("messageWindow"));
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(attachments_->item(row)->text() + QStringLiteral(" - Mailvert"));
    auto* view = new CFormDownView(window);
    view->setPreviewPath(QDir(TemporaryFolder()).filePath(
        QStringLiteral("message-%1.mht").arg(QUuid::createUuid().toString(QUuid::Id128))));
    view->setFileChooser(fileChooser_);
    view->setFolderChooser(folderChooser_);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);
    window->resize(900, 700);
    view->showRecord(attachment->embedded);
    window->show();
    return;
  }
  // A private copy, so that the application that opens it can neither change nor lock what the
  // preview shows; it goes with the work folder.
  const QString dir = QDir(TemporaryFolder()).filePath(
      QStringLiteral("open-%1").arg(QUuid::createUuid().toString(QUuid::Id128)));
  const QString copy = QDir(dir).filePath(suggestedName(row));
  QString problem = MakePrivatePath(dir) ? writeAttachment(row, copy) : QStringLiteral("the work folder cannot be written");
  if (problem.isEmpty()) {
    QFile::setPermissions(copy, QFile::ReadOwner | QFile::ReadUser);
    if (prompts().openUrl(QUrl::fromLocalFile(copy))) return;
    problem = QStringLiteral("No application is set up to open %1.").arg(QFileInfo(copy).fileName());
  }
  prompts().informWithCause(QStringLiteral("The attachment could not be opened."), problem);
}

bool CFormDownView::saveAttachmentAs(int row) {
  if (!attachmentAt(row)) return false;
  const QString suggested = QDir(QDir::homePath()).filePath(suggestedName(row));
  const QString path = fileChooser_ ? fileChooser_(this, suggested) : QString();
  if (path.isEmpty()) return false;
  const QString problem = writeAttachment(row, path);
  if (problem.isEmpty()) return true;
  prompts().informWithCause(QStringLiteral("The attachment could not be saved."), path + QStringLiteral(": ") + problem);
  return false;
}

int CFormDownView::saveAllAttachments() {
  if (attachments_->count() == 0) return 0;
  const QString folder = folderChooser_ ? folderChooser_(this) : QString();
  if (folder.isEmpty()) return 0;
  // Every name is one component inside the folder, and files already there are never replaced.
  UniqueNames names;
  for (const QString& existing : QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System))
    names.reserve(existing);
  int saved = 0;
  QStringList problems;
  for (int row = 0; row < attachments_->count(); ++row) {
    const QString path = QDir(folder).filePath(names.claim(suggestedName(row)));
    const QString problem = writeAttachment(row, path);
    if (problem.isEmpty()) ++saved;
    else problems << attachments_->item(row)->text() + QStringLiteral(": ") + problem;
  }
  if (!problems.isEmpty())
    prompts().informWithCause(QStringLiteral("%1 of %2 attachment(s) could not be saved.").arg(problems.size()).arg(attachments_->count()),
                              problems.join(QLatin1Char('\n')));
  return saved;
}

QMenu* CFormDownView::attachmentMenu(int row) {
  auto* menu = new QMenu(this);
  menu->setObjectName(QStringLiteral("attachmentMenu"));
  QAction* open = menu->addAction(QStringLiteral("Open"), this, [this, row] { openAttachment(row); });
  menu->setDefaultAction(open);
  menu->addAction(QStringLiteral("Save As…"), this, [this, row] { saveAttachmentAs(row); });
  menu->addSeparator();
  menu->addAction(QStringLiteral("Save All Attachments…"), this, [this] { saveAllAttachments(); });
  return menu;
}

QList<QWidget*> CFormDownView::messageWindows() const {
  QList<QWidget*> windows;
  for (QWidget* w : window()->findChildren<QWidget*>(QStringLiteral("messageWindow"), Qt::FindDirectChildrenOnly))
    windows << w;
  return windows;
}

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

void CFormDownView::setItemFields(const QList<ItemField>& fields) {
  auto* grid = static_cast<QGridLayout*>(itemFields_->layout());
  while (QLayoutItem* item = grid->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  itemFieldTexts_.clear();
  int row = 0;
  for (const ItemField& field : fields) {
    auto* caption = captionLabel(field.caption + QStringLiteral(" :"), itemFields_);
    caption->setPalette(static_cast<QWidget*>(mailRows_.first())->palette());
    QLabel* value = valueLabel(QStringLiteral("itemField"), itemFields_);
    value->setText(field.text);
    value->setToolTip(field.text);
    grid->addWidget(caption, row, 0);
    grid->addWidget(value, row, 1);
    itemFieldTexts_.append({field.caption, field.text});
    ++row;
  }
  itemFields_->setVisible(!fields.isEmpty());
}

void CFormDownView::showEmpty() {
  subject_->clear();
  from_->clear();
  to_->clear();
  cc_->clear();
  cc_->hide();
  ccCaption_->hide();
  date_->clear();
  for (QWidget* w : std::as_const(mailRows_))
    if (w) w->show();
  setItemFields({});
  attachments_->clear();
  browser_->hide();
  record_.reset();
  entries_.clear();
}

void CFormDownView::ShowPreview() {
  std::shared_ptr<FolderContents> contents = CurrentContents().get();
  std::shared_ptr<ST_OST_FILE> record;
  if (contents && !contents->selectedKey.isEmpty()) {
    // Keys are numbers in folder order: record n - 1 is record n unless items were left out.
    bool numeric = false;
    const int guess = contents->selectedKey.toInt(&numeric) - 1;
    if (numeric && guess >= 0 && guess < contents->records.size() && contents->records.at(guess) &&
        contents->records.at(guess)->number.compare(contents->selectedKey, Qt::CaseInsensitive) == 0)
      record = contents->records.at(guess);
    for (qsizetype i = 0; !record && i < contents->records.size(); ++i) {
      const std::shared_ptr<ST_OST_FILE>& r = contents->records.at(i);
      if (r && r->number.compare(contents->selectedKey, Qt::CaseInsensitive) == 0) record = r;
    }
    // A row of the list holds what the list shows; the preview reads the whole item.
    const MessageRow* row = nullptr;
    if (!record && numeric && guess >= 0) {
      if (guess < contents->rows.size() && contents->rows.at(guess).number == guess + 1) row = &contents->rows.at(guess);
      for (qsizetype i = 0; !row && i < contents->rows.size(); ++i)
        if (contents->rows.at(i).number == guess + 1) row = &contents->rows.at(i);
    }
    if (row && row->sourceIndex >= 0)
      if (std::shared_ptr<EngineApi> engine = contents->source.lock()) record = engine->ReadWholeItem(*contents, *row);
  }
  // A record of a reading made for the list (not read whole) is read whole here.
  if (record && record->sourceIndex >= 0 && !record->hasPropertySets) {
    if (std::shared_ptr<EngineApi> engine = contents->source.lock()) {
      if (std::shared_ptr<ST_OST_FILE> whole = engine->ReadWholeItem(*contents, *record)) record = std::move(whole);
    }
  }
  showRecord(std::move(record));
}

void CFormDownView::showRecord(std::shared_ptr<ST_OST_FILE> shown) {
  showEmpty();
  record_ = std::move(shown);
  if (!record_) return;
  const ST_OST_FILE* record = record_.get();

  subject_->setText(record->subject);
  // A sender known by name only is shown by that name.
  QString from = record->from;
  if (from.trimmed().isEmpty()) {
    from = record->senderName;
    if (record->senderAddress.contains(QLatin1Char('@')))
      from = from.isEmpty() ? record->senderAddress : from + QStringLiteral(" <") + record->senderAddress + QLatin1Char('>');
  }
  from_->setText(from);
  to_->setText(record->to);
  cc_->setText(record->cc);
  cc_->setVisible(!record->cc.isEmpty());
  ccCaption_->setVisible(!record->cc.isEmpty());
  date_->setText(record->dateText);
  const QList<ItemField> fields = ItemSummary(*record);
  if (!fields.isEmpty()) {
    for (QWidget* w : std::as_const(mailRows_))
      if (w) w->hide();
    cc_->hide();
    ccCaption_->hide();
    setItemFields(fields);
    // An item that was never delivered has no delivery time to show.
    if (!record->deliveryTime.valid && !record->submitTime.valid) date_->clear();
  }
  subject_->setToolTip(record->subject);
  from_->setToolTip(from);
  to_->setToolTip(record->to);
  cc_->setToolTip(record->cc);

  bool countOk = false;
  const int count = record->attachmentCount.trimmed().toInt(&countOk);
  if (countOk && count != 0) {
    entries_ = record_->attachments();
    for (int index = 0; index < entries_.size(); ++index) {
      const AttachmentEntry& attachment = entries_[index];
      const QString& path = attachment.path;
      QListWidgetItem* item = nullptr;
      if (path.isEmpty() && attachment.embedded) {
        // An attached message has no file of its own: it is listed by its name or subject.
        QString name = attachment.name;
        if (name.isEmpty()) name = attachment.embedded->subject;
        if (name.isEmpty()) name = QStringLiteral("Attached message");
        item = new QListWidgetItem(attachmentImage(attachmentImageIndex(QStringLiteral(".msg"))), name, attachments_);
      } else {
        if (path.isEmpty() || !path.contains(QLatin1Char('/'))) continue;
        const QString name = QFileInfo(path).fileName();
        item = new QListWidgetItem(attachmentIcon(name), name, attachments_);
      }
      item->setToolTip(item->text());
      item->setData(Qt::UserRole, index);
    }
  }

  // Every message is rendered anew; a rendering that fails shows an empty page rather than the
  // body of the message shown before.
  const QString previewPath = previewPath_.isEmpty() ? PreviewFilePath() : previewPath_;
  if (previewPath.isEmpty() || !RenderPreviewFile(*record, previewPath)) {
    if (!previewPath.isEmpty()) QFile::remove(previewPath);
  }
  browser_->show();
  browser_->Navigate(previewPath);
  if (firstNavigation_) firstNavigation_ = false;
  else browser_->Refresh();
}

}  // namespace mailvert
