/*
 * Implements the save dialog: a filter-rule editor, the output type and path, and a background
 * pass over the ticked folders. Editing happens in the tree widget; ruleRows reads it back as
 * RuleRow values, which the AddTextRule, AddDateRule and RulesFromRows helpers check and turn into
 * the job's rules. OnSave validates the path, folds in an unadded rule, and stores the choices
 * when asked to. It then disables Save and Cancel and starts the collection. While the pass runs,
 * collecting_ blocks every way of closing the dialog, and a timer feeds the Loading dialog's bar.
 * The pass ends by posting UWM_COLLECT_DONE, whose handler joins the thread and accepts the
 * dialog.
 */
#include "saveflow/ui/save_dialog.h"

#include <QDir>
#include <filesystem>

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateEdit>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSettings>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QApplication>
#include <QLocale>
#include <QProgressBar>
#include <QTimer>

#include "mailbox/engine_api.h"
#include "export/output_health.h"
#include "platform/prompts.h"
#include "saveflow/ui/processing_dlg.h"
#include "saveflow/ui/save_banner.h"
#include "saveflow/ui/save_messages.h"
#include "saveflow/ui/save_ui_ids.h"

namespace mailvert {

namespace {

QPushButton* makeButton(const QString& text, const QString& icon, int id, const char* name, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(QLatin1String(name));
  b->setProperty("controlId", id);
  // An icon path that is empty or missing leaves a text-only button.
  if (!icon.isEmpty() && QFile::exists(icon)) b->setIcon(QIcon(icon));
  // Without auto-default, a focused button does not take Enter; Enter stays with Save, the one set
  // as default.
  b->setAutoDefault(false);
  return b;
}

// A date picker that takes a date typed as digits, day first ("01032025" or "01-03-2025"): getting
// the focus, or a click on a part, selects that part, so what is typed replaces it and the next
// part follows when one is full.
class TypedDateEdit : public QDateEdit {
 public:
  using QDateEdit::QDateEdit;

 protected:
  void focusInEvent(QFocusEvent* event) override {
    QDateEdit::focusInEvent(event);
    // Keyboard focus (Tab, for example) selects the day. Mouse focus is left to mouseReleaseEvent,
    // which selects the part that was clicked.
    if (event->reason() != Qt::MouseFocusReason) setSelectedSection(QDateTimeEdit::DaySection);
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    QDateEdit::mouseReleaseEvent(event);
    // Runs only when nothing is selected, so a selection the user dragged out is kept.
    if (!lineEdit()->hasSelectedText() && currentSection() != QDateTimeEdit::NoSection)
      setSelectedSection(currentSection());
  }
  void keyPressEvent(QKeyEvent* event) override {
    // A separator right after a part filled itself in only confirms that part.
    if (event->text() == QStringLiteral("-") || event->text() == QStringLiteral("/") ||
        event->text() == QStringLiteral(".")) {
      // A selection that starts past position 0 is the month or year part that QDateEdit moved to
      // once the previous part filled. The separator is dropped, so it does not skip that part.
      // Typing "01-03-2025": "01" fills the day and selects the month, the "-" is eaten, and "03"
      // fills the month.
      if (lineEdit()->hasSelectedText() && lineEdit()->selectionStart() > 0) return;
    }
    QDateEdit::keyPressEvent(event);
  }
};

QDateEdit* makeDatePicker(int id, const char* name, QWidget* parent) {
  // Starts at today's date. The display format matches the one setPickerDateText parses with.
  auto* d = new TypedDateEdit(QDate::currentDate(), parent);
  d->setObjectName(QLatin1String(name));
  d->setProperty("controlId", id);
  d->setDisplayFormat(kPickerDateFormat);
  d->setCalendarPopup(true);
  d->setMinimumWidth(120);
  return d;
}

QString defaultPicker(QWidget* parent, const QString& title, const QString& start) {
  // The browse starts in the folder now in the path box.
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
  progressTimer_ = new QTimer(this);
  // The Loading dialog's bar is refreshed every 150 ms while the pass runs.
  progressTimer_->setInterval(150);
  connect(progressTimer_, &QTimer::timeout, this, &CSavetoPstDlg::showCollectionProgress);
  buildControls();

  // What OnInitDialog does: first entries selected ("Exclude" heads the sorted list).
  criteria_->setCurrentIndex(0);
  where_->setCurrentIndex(0);
  outputType_->setCurrentIndex(0);
  // Explicit calls are needed because setting an index that is already current emits no signal.
  // Without them the controls would not match the initial choices.
  OnConversionRule();
  OnWhereChanged();
}

// The collection thread works with this dialog and the job, so it must end before they go.
CSavetoPstDlg::~CSavetoPstDlg() { collection_.Join(); }

void CSavetoPstDlg::buildControls() {
  auto* banner = new SaveBanner(this);

  // Filter Criteria.
  auto* filter = new QGroupBox(QStringLiteral("Filter Criteria"), this);
  filter->setObjectName(QStringLiteral("filterCriteriaGroup"));
  ruleBox_ = new QCheckBox(QStringLiteral("Conversion Rule"), filter);
  ruleBox_->setObjectName(QStringLiteral("conversionRuleBox"));
  // The box is connected through clicked, which only user clicks emit. Any code that sets it must
  // call OnConversionRule itself.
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
  remove_->setIcon(RemoveButtonIcon());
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
  // Rows stay in the order they were added, which is the order ruleRows, RulesFromRows and the
  // stored choices use.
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
  allItems_ = new QCheckBox(QStringLiteral("Include calendar, contacts and tasks"), options);
  allItems_->setObjectName(QStringLiteral("allItemsBox"));
  allItems_->setChecked(true);

  auto* grid = new QGridLayout(options);
  grid->setContentsMargins(14, 12, 14, 12);
  grid->setHorizontalSpacing(10);
  grid->setVerticalSpacing(8);
  grid->addWidget(new QLabel(QStringLiteral("Output Type"), options), 0, 0);
  grid->addWidget(outputType_, 0, 1);
  grid->addWidget(new QLabel(QStringLiteral("Saving Path"), options), 1, 0);
  grid->addWidget(path_, 1, 1);
  grid->addWidget(browse_, 1, 2);
  grid->addWidget(allItems_, 2, 1, 1, 2);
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
  // The one-pixel margin is where paintEvent draws the frame line.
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
  connect(outputType_, &QComboBox::currentIndexChanged, this, &CSavetoPstDlg::OnOutputTypeChanged);
  connect(save_, &QPushButton::clicked, this, &CSavetoPstDlg::OnSave);
  connect(cancel_, &QPushButton::clicked, this, &CSavetoPstDlg::reject);
}

// Maps the dialog result onto the two codes the caller compares against, IDOK and IDCANCEL.
int CSavetoPstDlg::DoModal() { return exec() == QDialog::Accepted ? IDOK : IDCANCEL; }

void CSavetoPstDlg::OnConversionRule() {
  const bool on = ruleBox_->isChecked();
  // The rule box itself stays enabled so the rules can be switched back on.
  for (QWidget* w : std::initializer_list<QWidget*>{add_, remove_, rules_, where_, value_, dateFrom_, dateTo_, criteria_})
    w->setEnabled(on);
}

void CSavetoPstDlg::OnWhereChanged() {
  auto controls = ControlsForWhere(where_->currentIndex());
  // An index ControlsForWhere does not know, such as -1, leaves the controls as they were.
  if (!controls) return;
  criteria_->setVisible(controls->textControlsVisible);
  value_->setVisible(controls->textControlsVisible);
  for (QWidget* w : std::initializer_list<QWidget*>{dateFrom_, dateTo_, fromLabel_, toLabel_})
    w->setVisible(controls->dateControlsVisible);
}

QList<RuleRow> CSavetoPstDlg::ruleRows() const {
  QList<RuleRow> rows;
  // The tree is the only store of rules; every check works on a fresh copy taken from it.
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
  // On success each helper appends the new row to rows and returns an empty string. Otherwise it
  // returns the message to show and leaves the tree untouched.
  const QString problem =
      where == kWhereDateIndex ? AddDateRule(rows, whereText, dateFrom_->date(), dateTo_->date())
                               : AddTextRule(rows, whereText, criteria_->currentText(), value_->text());
  if (!problem.isEmpty()) {
    prompts().inform(problem);
    return;
  }
  // The appended row is mirrored into the tree, so the tree and the helper's list stay in step.
  const RuleRow& row = rows.back();
  auto* item = new QTreeWidgetItem(QStringList{row.field, row.criteria, row.value});
  rules_->addTopLevelItem(item);
  rules_->scrollToItem(item);
}

void CSavetoPstDlg::OnRemove() {
  const QList<QTreeWidgetItem*> selected = rules_->selectedItems();
  // The selection was copied first; deleting an item removes it from the tree without disturbing
  // this loop.
  for (QTreeWidgetItem* item : selected) delete item;
}

void CSavetoPstDlg::OnBrowse() {
  const QString chosen = picker_ ? picker_(this, kChooseFolderTitle, path_->text()) : QString();
  path_->setText(chosen);
}

void CSavetoPstDlg::OnSave() {
  // Stops a second Save while the pass from the first one is still running.
  if (collecting_) return;
  if (path_->text().isEmpty()) {
    prompts().inform(kSavingPathMissing);
    return;
  }
  // May ask to create the folder. A No, a failed creation or an unusable folder keeps the dialog
  // open.
  if (!outputFolderUsable(path_->text())) return;
  // This comes before rememberChoices and RulesFromRows, so a typed but unadded rule is both
  // stored and applied.
  addPendingRule();
  if (remember_) rememberChoices();
  RulesFromRows(job_, ruleRows(), ruleBox_->isChecked());
  // Kept disabled until the dialog closes; reject, done and closeEvent refuse while collecting_ is
  // set.
  save_->setEnabled(false);
  cancel_->setEnabled(false);
  startCollection();
}

void CSavetoPstDlg::addPendingRule() {
  // Only a text rule can be pending; date rules, an unchecked rule box and no Where choice add
  // nothing.
  if (!ruleBox_->isChecked() || where_->currentIndex() < 0 || where_->currentIndex() == kWhereDateIndex) return;
  if (value_->text().trimmed().isEmpty()) return;
  QList<RuleRow> rows = ruleRows();
  // One that is already in the list (or not valid) was dealt with by Add.
  if (!AddTextRule(rows, where_->currentText(), criteria_->currentText(), value_->text()).isEmpty()) return;
  const RuleRow& row = rows.back();
  // The value box is emptied afterwards, so the same rule cannot be added again by a second Save.
  rules_->addTopLevelItem(new QTreeWidgetItem(QStringList{row.field, row.criteria, row.value}));
  value_->clear();
}

namespace {
// Where the choices of the last Save are kept: the group "Save Options" of the settings.
QString choiceKey(const char* name) { return QStringLiteral("Save Options/") + QLatin1String(name); }
constexpr QChar kFieldSeparator = QChar(0x1F);  // no rule text holds a unit separator
}  // namespace

void CSavetoPstDlg::rememberChoices() const {
  QSettings s(QStringLiteral("Mailvert"), QStringLiteral("Mailvert"));
  s.setValue(choiceKey("OutputType"), outputType_->currentText());
  s.setValue(choiceKey("SavingPath"), path_->text());
  s.setValue(choiceKey("ConversionRule"), ruleBox_->isChecked());
  QStringList rules;
  // Each row is stored as one string of three fields. The include-all-items box is not stored.
  for (const RuleRow& row : ruleRows()) rules << QStringList{row.field, row.criteria, row.value}.join(kFieldSeparator);
  s.setValue(choiceKey("Rules"), rules);
}

void CSavetoPstDlg::RestoreLastChoices() {
  // Set here so that OnSave writes the new choices back.
  remember_ = true;
  QSettings s(QStringLiteral("Mailvert"), QStringLiteral("Mailvert"));
  // An unknown or missing type name gives -1 and leaves the current type. Changing the type runs
  // OnOutputTypeChanged through its signal.
  const int type = outputType_->findText(s.value(choiceKey("OutputType")).toString());
  if (type >= 0) outputType_->setCurrentIndex(type);
  path_->setText(s.value(choiceKey("SavingPath")).toString());
  rules_->clear();
  for (const QString& rule : s.value(choiceKey("Rules")).toStringList()) {
    const QStringList fields = rule.split(kFieldSeparator);
    // Entries that do not split into exactly three fields are skipped.
    if (fields.size() == 3) rules_->addTopLevelItem(new QTreeWidgetItem(fields));
  }
  ruleBox_->setChecked(s.value(choiceKey("ConversionRule"), false).toBool());
  // setChecked emits no clicked signal, so this call brings the rule controls in line with the
  // restored box.
  OnConversionRule();
}

bool CSavetoPstDlg::outputFolderUsable(const QString& folder) {
  const OutputFolderCheck check = CheckOutputFolder(folder);
  if (check.state == OutputFolderCheck::Missing) {
    if (!prompts().askYesNo(kCreateFolderQuestion.arg(QDir::toNativeSeparators(folder)))) return false;
    std::error_code ec;
    // The error_code overload reports failure through ec instead of throwing. The path is built
    // from UTF-8 text.
    std::filesystem::create_directories(std::filesystem::path(folder.toStdString()), ec);
    if (ec) {
      prompts().informWithCause(kFolderNotCreatedText,
                                QStringLiteral("%1: %2.").arg(folder, QString::fromLocal8Bit(ec.message().c_str())));
      return false;
    }
    // The new folder is checked again, so it must also pass the Unusable test.
    return outputFolderUsable(folder);
  }
  if (check.state == OutputFolderCheck::Unusable) {
    prompts().informWithCause(kFolderUnusableText, check.reason);
    return false;
  }
  return true;
}

void CSavetoPstDlg::OnOutputTypeChanged() {
  // PST and MSG share one choice, ticked until the user unticks it; EML has its own, unticked
  // until the user ticks it (e-mail only, as before, unless asked for more).
  const bool eml = outputType_->currentText() == QStringLiteral("EML");
  // The box's state is saved under the type being left, then the box takes the state last used for
  // the new type. For example, when going from PST to EML, the PST state is saved and the EML one
  // is shown.
  if (emlShown_) emlAllItemsChoice_ = allItems_->isChecked();
  else allItemsChoice_ = allItems_->isChecked();
  emlShown_ = eml;
  allItems_->setChecked(eml ? emlAllItemsChoice_ : allItemsChoice_);
}

void CSavetoPstDlg::startCollection() {
  collecting_ = true;
  collectDone_ = false;
  // The pass reads what the dialog shows; the dialog is disabled while it runs, so the values are
  // taken here, on the GUI thread, once.
  const SaveDialogValues values{path_->text(), outputType_->currentText(), allItems_->isChecked()};
  job_.allItems = values.allItems;
  // With no loading factory, an empty LoadingDone is passed to the collection.
  LoadingDone loadingDone = loading_ ? loading_(this, kCollectingCaption) : LoadingDone();
  // The Loading dialog counts the items read against the items the ticked folders hold.
  itemsRead_->store(0);
  itemsExpected_ = 0;
  if (engine_)
    for (FolderHandle folder : std::as_const(folderHandles_)) itemsExpected_ += qMax(0, engine_->folderItemCount(folder));
  progressTimer_->start();
  // A save takes every item of a folder; the writers decide what each output holds. The pass keeps
  // which items pass the rules, not the items: the conversion reads them again, a part at a time.
  // A folder that cannot be read (or opened) is reported through the queue, not saved empty.
  collection_.Start(this, job_, values, folderNames_, folderHandles_, folderPaths_, engine_, itemsRead_, gate_,
                    std::move(loadingDone));
}

void CSavetoPstDlg::showCollectionProgress() {
  // The Loading dialog is found as the active modal widget. Until it shows, or when nothing is
  // expected, the tick does nothing.
  auto* loading = qobject_cast<CProcessingDlg*>(QApplication::activeModalWidget());
  if (!loading || itemsExpected_ <= 0) return;
  QProgressBar* bar = loading->progressBar();
  // Clamped so the bar never passes its maximum, even when the read count goes past the expected
  // total.
  const int read = qMin(itemsRead_->load(), itemsExpected_);
  bar->setRange(0, itemsExpected_);
  bar->setValue(read);
  const QLocale locale;
  // Uses the locale's digit grouping, so the text reads like "1,234 of 5,000" in an English
  // locale.
  bar->setFormat(QStringLiteral("%1 of %2").arg(locale.toString(read), locale.toString(itemsExpected_)));
  bar->setTextVisible(true);
}

bool CSavetoPstDlg::event(QEvent* e) {
  if (isWindowMessage(e, UWM_COLLECT_DONE)) {
    progressTimer_->stop();
    // The thread is joined before the dialog closes, so nothing runs after the accept.
    collection_.Join();
    collectDone_ = true;
    // This must be cleared before done(), which refuses while collecting_ is set.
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
  // Blocks every other route to closing, such as Enter on the default button, while the pass runs.
  if (collecting_) return;  // only UWM_COLLECT_DONE ends the dialog while the pass runs
  QDialog::done(result);
}

void CSavetoPstDlg::closeEvent(QCloseEvent* e) {
  if (collecting_) {
    // A window close during the pass is ignored, not passed on.
    e->ignore();
    return;
  }
  QDialog::closeEvent(e);
}

void CSavetoPstDlg::paintEvent(QPaintEvent* e) {
  QDialog::paintEvent(e);
  QPainter p(this);
  p.setPen(QColor(86, 110, 140));
  // Adjusting by -1 keeps the right and bottom lines inside the widget.
  p.drawRect(rect().adjusted(0, 0, -1, -1));
}

QDateEdit* CSavetoPstDlg::datePicker(int pickerId) const {
  // Any id other than the two pickers gives null.
  return pickerId == IDC_DATE_FROM ? dateFrom_ : pickerId == IDC_DATE_TO ? dateTo_ : nullptr;
}

QString CSavetoPstDlg::pickerDateText(int pickerId) const {
  const QDateEdit* d = datePicker(pickerId);
  // Gives the date in the rule text format, not the picker's display format; an unknown id gives
  // an empty string.
  return d ? FormatRuleDate(d->date()) : QString();
}

bool CSavetoPstDlg::setPickerDateText(int pickerId, const QString& text) {
  QDateEdit* d = datePicker(pickerId);
  if (!d) return false;
  // Parses with the picker's own display format. Text that does not parse returns false and leaves
  // the date unchanged.
  const QDate date = QDate::fromString(text, kPickerDateFormat);
  if (!date.isValid()) return false;
  d->setDate(date);
  return true;
}

}  // namespace mailvert
