#include "saveflow/ui/save_dialog.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateEdit>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLinearGradient>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "mailbox/engine_api.h"
#include "platform/prompts.h"
#include "saveflow/collect.h"
#include "saveflow/ui/save_messages.h"
#include "saveflow/ui/save_ui_ids.h"

namespace mailvert {

namespace {

// The banner across the top of the dialog. The dialog has no title bar, so the banner is also
// where it is dragged.
class SaveBanner : public QWidget {
 public:
  explicit SaveBanner(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("saveBanner"));
    setFixedHeight(66);
    setCursor(Qt::SizeAllCursor);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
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
    p.drawText(QRectF(84, 8, width() - 100, 30), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Save Options"));
    QFont sub = font();
    sub.setPixelSize(12);
    p.setFont(sub);
    p.setPen(QColor(0xDC, 0xEB, 0xFA));
    p.drawText(QRectF(85, 38, width() - 100, 20), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Save the ticked folders as a PST file, EML files or MSG files"));
  }
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton) grab_ = e->globalPosition().toPoint() - window()->frameGeometry().topLeft();
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (e->buttons() & Qt::LeftButton) window()->move(e->globalPosition().toPoint() - grab_);
  }

 private:
  QPoint grab_;
};

// Remove's face: the Add button's round badge in red, with a minus.
QIcon removeIcon() {
  QPixmap pm(48, 48);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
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

QPushButton* makeButton(const QString& text, const QString& icon, int id, const char* name, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(QLatin1String(name));
  b->setProperty("controlId", id);
  if (!icon.isEmpty() && QFile::exists(icon)) b->setIcon(QIcon(icon));
  b->setAutoDefault(false);
  return b;
}

QDateEdit* makeDatePicker(int id, const char* name, QWidget* parent) {
  auto* d = new QDateEdit(QDate::currentDate(), parent);
  d->setObjectName(QLatin1String(name));
  d->setProperty("controlId", id);
  d->setDisplayFormat(kPickerDateFormat);
  d->setCalendarPopup(true);
  d->setMinimumWidth(120);
  return d;
}

QString defaultPicker(QWidget* parent, const QString& title, const QString& start) {
  return QFileDialog::getExistingDirectory(parent, title, start, QFileDialog::ShowDirsOnly);
}

}  // namespace

CSavetoPstDlg::CSavetoPstDlg(SaveJob& job, QList<QString> folderNames, QList<FolderHandle> folderHandles,
                             std::shared_ptr<EngineApi> engine, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint),
      job_(job),
      folderNames_(std::move(folderNames)),
      folderHandles_(std::move(folderHandles)),
      engine_(std::move(engine)),
      picker_(defaultPicker),
      loading_(StartLoadingDialog) {
  setObjectName(QStringLiteral("saveToPstDlg"));
  setProperty("controlId", IDD_SAVETOPST);
  setWindowTitle(QStringLiteral("Save Options"));
  setModal(true);
  reading_ = [engine = engine_](FolderContents& contents, FolderHandle folder) {
    if (engine && folder) engine->ReadFolderMessages(&contents, folder, ReadScope::Whole);
  };
  buildControls();

  // What OnInitDialog does: first entries selected ("Exclude" heads the sorted list).
  criteria_->setCurrentIndex(0);
  where_->setCurrentIndex(0);
  outputType_->setCurrentIndex(0);
  OnConversionRule();
  OnWhereChanged();
}

CSavetoPstDlg::~CSavetoPstDlg() { joinCollection(); }

void CSavetoPstDlg::buildControls() {
  auto* banner = new SaveBanner(this);

  // Filter Criteria.
  auto* filter = new QGroupBox(QStringLiteral("Filter Criteria"), this);
  filter->setObjectName(QStringLiteral("filterCriteriaGroup"));
  ruleBox_ = new QCheckBox(QStringLiteral("Conversion Rule"), filter);
  ruleBox_->setObjectName(QStringLiteral("conversionRuleBox"));
  ruleBox_->setProperty("controlId", IDC_CONVERSION_RULE);

  auto* whereLabel = new QLabel(QStringLiteral("Where"), filter);
  where_ = new QComboBox(filter);
  where_->setObjectName(QStringLiteral("whereList"));
  where_->setProperty("controlId", IDC_WHERE);
  where_->addItems(kWhereEntries);
  where_->setMinimumWidth(100);

  criteria_ = new QComboBox(filter);
  criteria_->setObjectName(QStringLiteral("criteriaList"));
  criteria_->setProperty("controlId", IDC_CRITERIA);
  criteria_->addItems({QStringLiteral("Include"), QStringLiteral("Exclude")});
  criteria_->model()->sort(0);  // a sorted list: "Exclude" comes first
  criteria_->setMinimumWidth(100);

  value_ = new QLineEdit(filter);
  value_->setObjectName(QStringLiteral("valueBox"));
  value_->setProperty("controlId", IDC_VALUE);
  value_->setPlaceholderText(QStringLiteral("text to look for"));

  fromLabel_ = new QLabel(QStringLiteral("From"), filter);
  fromLabel_->setObjectName(QStringLiteral("dateFromLabel"));
  fromLabel_->setProperty("controlId", IDC_DATE_FROM_LABEL);
  dateFrom_ = makeDatePicker(IDC_DATE_FROM, "dateFromPicker", filter);
  toLabel_ = new QLabel(QStringLiteral("To"), filter);
  toLabel_->setObjectName(QStringLiteral("dateToLabel"));
  toLabel_->setProperty("controlId", IDC_DATE_TO_LABEL);
  dateTo_ = makeDatePicker(IDC_DATE_TO, "dateToPicker", filter);

  add_ = makeButton(QStringLiteral("Add"), QStringLiteral(":/icons/plus.svg"), IDC_ADD, "addButton", filter);
  remove_ = makeButton(QStringLiteral("Remove"), QString(), IDC_REMOVE, "removeButton", filter);
  remove_->setIcon(removeIcon());
  add_->setMinimumWidth(80);
  remove_->setMinimumWidth(80);

  auto* listLabel = new QLabel(QStringLiteral("Filter items which matches the specified criteria :"), filter);
  rules_ = new QTreeWidget(filter);
  rules_->setObjectName(QStringLiteral("ruleList"));
  rules_->setProperty("controlId", IDC_RULE_LIST);
  rules_->setColumnCount(3);
  rules_->setHeaderLabels({QStringLiteral("Field(s)"), QStringLiteral("Criteria"), QStringLiteral("Value")});
  rules_->setRootIsDecorated(false);
  rules_->setUniformRowHeights(true);
  rules_->setSortingEnabled(false);
  rules_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  rules_->setSelectionBehavior(QAbstractItemView::SelectRows);
  rules_->setAlternatingRowColors(true);
  rules_->header()->setStretchLastSection(true);
  rules_->header()->setSectionsMovable(false);
  rules_->setColumnWidth(0, 150);
  rules_->setColumnWidth(1, 150);
  rules_->setMinimumHeight(120);

  auto* entry = new QHBoxLayout;
  entry->setSpacing(8);
  entry->addWidget(whereLabel);
  entry->addWidget(where_);
  entry->addSpacing(10);
  entry->addWidget(criteria_);
  entry->addWidget(value_, 1);
  entry->addWidget(fromLabel_);
  entry->addWidget(dateFrom_);
  entry->addSpacing(6);
  entry->addWidget(toLabel_);
  entry->addWidget(dateTo_);
  entry->addStretch(0);

  auto* listHead = new QHBoxLayout;
  listHead->addWidget(listLabel, 1);
  listHead->addWidget(add_);
  listHead->addWidget(remove_);

  auto* filterLayout = new QVBoxLayout(filter);
  filterLayout->setContentsMargins(14, 12, 14, 12);
  filterLayout->setSpacing(8);
  filterLayout->addWidget(ruleBox_);
  auto* indented = new QVBoxLayout;
  indented->setContentsMargins(20, 0, 0, 0);
  indented->setSpacing(8);
  indented->addLayout(entry);
  filterLayout->addLayout(indented);
  filterLayout->addLayout(listHead);
  filterLayout->addWidget(rules_, 1);

  // Save Options.
  auto* options = new QGroupBox(QStringLiteral("Save Options"), this);
  options->setObjectName(QStringLiteral("saveOptionsGroup"));
  outputType_ = new QComboBox(options);
  outputType_->setObjectName(QStringLiteral("outputTypeList"));
  outputType_->setProperty("controlId", IDC_OUTPUT_TYPE);
  outputType_->addItems({QStringLiteral("PST"), QStringLiteral("EML"), QStringLiteral("MSG")});
  path_ = new QLineEdit(options);
  path_->setObjectName(QStringLiteral("savingPathBox"));
  path_->setProperty("controlId", IDC_SAVING_PATH);
  browse_ = makeButton(QStringLiteral("Browse"), QStringLiteral(":/icons/browse.svg"), IDC_BROWSE, "browseButton", options);
  browse_->setMinimumWidth(80);

  auto* grid = new QGridLayout(options);
  grid->setContentsMargins(14, 12, 14, 12);
  grid->setHorizontalSpacing(10);
  grid->setVerticalSpacing(8);
  grid->addWidget(new QLabel(QStringLiteral("Output Type"), options), 0, 0);
  grid->addWidget(outputType_, 0, 1);
  grid->addWidget(new QLabel(QStringLiteral("Saving Path"), options), 1, 0);
  grid->addWidget(path_, 1, 1);
  grid->addWidget(browse_, 1, 2);
  grid->setColumnStretch(1, 1);

  // Save and Cancel.
  save_ = makeButton(QStringLiteral("Save"), QStringLiteral(":/icons/save.svg"), IDC_SAVE, "saveButton", this);
  save_->setDefault(true);
  cancel_ = makeButton(QStringLiteral("Cancel"), QStringLiteral(":/icons/cancel.svg"), IDC_CANCEL, "cancelButton", this);
  save_->setMinimumWidth(86);
  cancel_->setMinimumWidth(86);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(save_);
  buttons->addWidget(cancel_);

  auto* body = new QVBoxLayout;
  body->setContentsMargins(18, 14, 18, 14);
  body->setSpacing(12);
  body->addWidget(filter, 1);
  body->addWidget(options);
  body->addLayout(buttons);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(1, 1, 1, 1);  // the thin border is painted around
  layout->setSpacing(0);
  layout->addWidget(banner);
  layout->addLayout(body, 1);
  resize(740, 500);

  connect(ruleBox_, &QCheckBox::clicked, this, &CSavetoPstDlg::OnConversionRule);
  connect(where_, &QComboBox::currentIndexChanged, this, &CSavetoPstDlg::OnWhereChanged);
  connect(add_, &QPushButton::clicked, this, &CSavetoPstDlg::OnAdd);
  connect(remove_, &QPushButton::clicked, this, &CSavetoPstDlg::OnRemove);
  connect(browse_, &QPushButton::clicked, this, &CSavetoPstDlg::OnBrowse);
  connect(save_, &QPushButton::clicked, this, &CSavetoPstDlg::OnSave);
  connect(cancel_, &QPushButton::clicked, this, &CSavetoPstDlg::reject);
}

int CSavetoPstDlg::DoModal() { return exec() == QDialog::Accepted ? IDOK : IDCANCEL; }

void CSavetoPstDlg::OnConversionRule() {
  const bool on = ruleBox_->isChecked();
  for (QWidget* w : std::initializer_list<QWidget*>{add_, remove_, rules_, where_, value_, dateFrom_, dateTo_, criteria_})
    w->setEnabled(on);
}

void CSavetoPstDlg::OnWhereChanged() {
  auto controls = ControlsForWhere(where_->currentIndex());
  if (!controls) return;
  criteria_->setVisible(controls->textControlsVisible);
  value_->setVisible(controls->textControlsVisible);
  for (QWidget* w : std::initializer_list<QWidget*>{dateFrom_, dateTo_, fromLabel_, toLabel_})
    w->setVisible(controls->dateControlsVisible);
}

QList<RuleRow> CSavetoPstDlg::ruleRows() const {
  QList<RuleRow> rows;
  for (int i = 0; i < rules_->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* item = rules_->topLevelItem(i);
    rows.push_back({item->text(0), item->text(1), item->text(2)});
  }
  return rows;
}

void CSavetoPstDlg::OnAdd() {
  const int where = where_->currentIndex();
  if (where < 0) return;
  const QString whereText = where_->itemText(where);
  QList<RuleRow> rows = ruleRows();
  const QString problem =
      where == kWhereDateIndex ? AddDateRule(rows, whereText, dateFrom_->date(), dateTo_->date())
                               : AddTextRule(rows, whereText, criteria_->currentText(), value_->text());
  if (!problem.isEmpty()) {
    prompts().inform(problem);
    return;
  }
  const RuleRow& row = rows.back();
  auto* item = new QTreeWidgetItem(QStringList{row.field, row.criteria, row.value});
  rules_->addTopLevelItem(item);
  rules_->scrollToItem(item);
}

void CSavetoPstDlg::OnRemove() {
  const QList<QTreeWidgetItem*> selected = rules_->selectedItems();
  for (QTreeWidgetItem* item : selected) delete item;
}

void CSavetoPstDlg::OnBrowse() {
  const QString chosen = picker_ ? picker_(this, kChooseFolderTitle, path_->text()) : QString();
  path_->setText(chosen);
}

void CSavetoPstDlg::OnSave() {
  if (collecting_) return;
  if (path_->text().isEmpty()) {
    prompts().inform(kSavingPathMissing);
    return;
  }
  RulesFromRows(job_, ruleRows(), ruleBox_->isChecked());
  save_->setEnabled(false);
  cancel_->setEnabled(false);
  startCollection();
}

void CSavetoPstDlg::startCollection() {
  collecting_ = true;
  collectDone_ = false;
  // The pass reads what the dialog shows; the dialog is disabled while it runs, so the values are
  // taken here, on the GUI thread, once.
  const SaveDialogValues values{path_->text(), outputType_->currentText()};
  LoadingDone loadingDone = loading_ ? loading_(this, kCollectingCaption) : LoadingDone();
  joinCollection();
  collector_ = std::thread([this, values, names = folderNames_, handles = folderHandles_, reading = reading_,
                            loadingDone, job = &job_] {
    ExportQueue().set(std::make_shared<FolderContents>());
    for (int i = 0; i < names.size(); ++i) {
      const FolderHandle handle = i < handles.size() ? handles[i] : nullptr;
      try {
        CollectFolder(*job, values, names[i], [&](FolderContents& contents) {
          if (reading) reading(contents, handle);
        });
      } catch (...) {
        // A folder that cannot be read queues nothing; the pass goes on with the next one.
      }
    }
    // The dialog is not destroyed before this thread has been joined.
    QCoreApplication::postEvent(this, new QEvent(static_cast<QEvent::Type>(UWM_COLLECT_DONE)));
    if (loadingDone) loadingDone();
  });
}

void CSavetoPstDlg::joinCollection() {
  if (collector_.joinable()) collector_.join();
}

bool CSavetoPstDlg::event(QEvent* e) {
  if (e->type() == static_cast<QEvent::Type>(UWM_COLLECT_DONE)) {
    joinCollection();
    collectDone_ = true;
    collecting_ = false;
    done(QDialog::Accepted);
    return true;
  }
  return QDialog::event(e);
}

void CSavetoPstDlg::reject() {
  if (collecting_) return;  // Escape and Cancel do nothing while the pass runs
  QDialog::reject();
}

void CSavetoPstDlg::done(int result) {
  if (collecting_) return;  // only UWM_COLLECT_DONE ends the dialog while the pass runs
  QDialog::done(result);
}

void CSavetoPstDlg::closeEvent(QCloseEvent* e) {
  if (collecting_) {
    e->ignore();
    return;
  }
  QDialog::closeEvent(e);
}

void CSavetoPstDlg::paintEvent(QPaintEvent* e) {
  QDialog::paintEvent(e);
  QPainter p(this);
  p.setPen(QColor(86, 110, 140));
  p.drawRect(rect().adjusted(0, 0, -1, -1));
}

QDateEdit* CSavetoPstDlg::datePicker(int pickerId) const {
  return pickerId == IDC_DATE_FROM ? dateFrom_ : pickerId == IDC_DATE_TO ? dateTo_ : nullptr;
}

QString CSavetoPstDlg::pickerDateText(int pickerId) const {
  const QDateEdit* d = datePicker(pickerId);
  return d ? FormatRuleDate(d->date()) : QString();
}

bool CSavetoPstDlg::setPickerDateText(int pickerId, const QString& text) {
  QDateEdit* d = datePicker(pickerId);
  if (!d) return false;
  const QDate date = QDate::fromString(text, kPickerDateFormat);
  if (!date.isValid()) return false;
  d->setDate(date);
  return true;
}

}  // namespace mailvert
