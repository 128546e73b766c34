/*
 * Builds the message list of the right pane: a find box and a loading text above a sortable tree
 * view that shows the rows of CurrentContents through MessageListModel and MessageSortModel.
 * FillMessageList, run when a folder load is reported, either appends the newest rows of the
 * folder still being read or switches the model to another folder. Selection changes post
 * UWM_MESSAGE_SELECTED to this view, which stores the key of the first selected row in
 * CurrentContents and passes the message on to the main frame. Column order, widths, hidden
 * columns and sort are kept in QSettings under one of two named profiles, written 300 ms after the
 * last header change, at once for menu actions, and at destruction when a save is pending.
 */
#include "views/form_top_view.h"

#include <QShortcut>

#include <QLineEdit>

#include <QActionGroup>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QSettings>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include "mailbox/records.h"
#include "views/message_list_model.h"
#include "platform/window_messages.h"

namespace mailvert {
namespace {

// Widths that fit the usual contents of each column at the list's font.
constexpr int kDefaultWidths[MessageListModel::ColumnCount] = {175, 175, 280, 200, 110, 60};
// Stored beside each saved layout as Version.
constexpr int kLayoutVersion = 1;

// Every read and write of the column layout goes through this one settings store.
QSettings settings() { return QSettings(QStringLiteral("Mailvert"), QStringLiteral("Mailvert")); }

}  // namespace

// The first name is the fallback when the stored active profile is missing or unknown.
QStringList CFormTopView::columnProfiles() {
  return {QStringLiteral("Default"), QStringLiteral("Special")};
}

CFormTopView::CFormTopView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("formTopView"));

  // The banner strip above the list.
  auto* strip = new QWidget(this);
  strip->setObjectName(QStringLiteral("listBannerStrip"));
  strip->setAutoFillBackground(true);
  QPalette stripPalette = strip->palette();
  stripPalette.setColor(QPalette::Window, Qt::white);
  strip->setPalette(stripPalette);
  banner_ = new QLabel(strip);
  banner_->setObjectName(QStringLiteral("banner347"));
  banner_->setPixmap(QIcon(QStringLiteral(":/pictures/list-banner.svg")).pixmap(QSize(420, 52)));
  auto* stripLayout = new QHBoxLayout(strip);
  stripLayout->setContentsMargins(0, 2, 0, 2);
  stripLayout->addWidget(banner_);
  // The loading text takes the room between banner and find box, and never widens the pane.
  loadingLabel_ = new QLabel(strip);
  loadingLabel_->setObjectName(QStringLiteral("loadingRows"));
  loadingLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  loadingLabel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  loadingLabel_->hide();
  // Added after the Ignored policy is set, so the hidden label still holds its room and the find
  // box does not shift when the text appears.
  QSizePolicy keep = loadingLabel_->sizePolicy();
  keep.setRetainSizeWhenHidden(true);
  loadingLabel_->setSizePolicy(keep);
  stripLayout->addWidget(loadingLabel_, 1);
  stripLayout->addSpacing(8);
  find_ = new QLineEdit(strip);
  find_->setObjectName(QStringLiteral("findBox"));
  find_->setPlaceholderText(QStringLiteral("Find sender or subject (Ctrl+F)"));
  find_->setClearButtonEnabled(true);
  find_->setMinimumWidth(240);
  stripLayout->addWidget(find_);
  stripLayout->addSpacing(8);
  // The Find key works anywhere in the window and selects the text already in the box, so typing
  // replaces it.
  auto* findKey = new QShortcut(QKeySequence::Find, this, nullptr, nullptr, Qt::WindowShortcut);
  connect(findKey, &QShortcut::activated, this, [this] {
    find_->setFocus(Qt::ShortcutFocusReason);
    find_->selectAll();
  });

  model_ = new MessageListModel(this);
  sort_ = new MessageSortModel(this);
  sort_->setSourceModel(model_);

  list_ = new QTreeView(this);
  list_->setObjectName(QStringLiteral("list1016"));
  list_->setRootIsDecorated(false);
  list_->setItemsExpandable(false);
  list_->setUniformRowHeights(true);
  list_->setAllColumnsShowFocus(true);
  list_->setAlternatingRowColors(true);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setIconSize(QSize(16, 16));
  list_->setModel(sort_);
  // Each edit of the find box goes straight to the sort model.
  connect(find_, &QLineEdit::textChanged, sort_, &MessageSortModel::setFindText);
  // Rows use a font 1.2 times larger; the header keeps the normal one.
  QFont rowFont = font();
  // A font sized in pixels reports a point size of -1, so it keeps its size.
  if (rowFont.pointSizeF() > 0) rowFont.setPointSizeF(rowFont.pointSizeF() * 1.2);
  list_->setFont(rowFont);
  list_->header()->setFont(font());

  QHeaderView* header = list_->header();
  header->setSectionsMovable(true);
  header->setStretchLastSection(true);
  header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  header->setContextMenuPolicy(Qt::CustomContextMenu);
  header->setSortIndicator(-1, Qt::AscendingOrder);  // folder order until a header is clicked
  list_->setSortingEnabled(true);
  // A new menu is built on each right-click, so its checks show the header as it is at that
  // moment; it deletes itself when closed.
  connect(header, &QHeaderView::customContextMenuRequested, this, [this](const QPoint& pos) {
    QMenu* menu = buildHeaderMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(list_->header()->viewport()->mapToGlobal(pos));
  });

  saveTimer_ = new QTimer(this);
  saveTimer_->setSingleShot(true);
  saveTimer_->setInterval(300);
  // Drags and resizes arrive many times a second; each restarts the single-shot timer, so the
  // layout is written once, 300 ms after the last change.
  connect(saveTimer_, &QTimer::timeout, this, &CFormTopView::saveColumnLayout);
  connect(header, &QHeaderView::sectionMoved, this, &CFormTopView::scheduleSave);
  connect(header, &QHeaderView::sectionResized, this, &CFormTopView::scheduleSave);
  connect(header, &QHeaderView::sortIndicatorChanged, this, &CFormTopView::scheduleSave);

  // Posted rather than handled at once, so the selection model has finished updating before
  // onMessageSelected reads it.
  auto postSelected = [this] { postWindowMessage(this, UWM_MESSAGE_SELECTED); };
  connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, postSelected);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(strip);
  layout->addWidget(list_, 1);

  loadColumnLayout();
}

CFormTopView::~CFormTopView() {
  // A change still waiting on the timer is written now, since the timer goes with the view.
  if (saveTimer_->isActive()) saveColumnLayout();
}

void CFormTopView::FillMessageList() {
  std::shared_ptr<FolderContents> contents = CurrentContents().get();
  // The same contents object as the model holds means a later slice of the same reading, not a new
  // folder.
  if (contents && contents == model_->contents()) {
    // The folder shown is still being read: its new rows join the list, and what it shows stays.
    model_->appendNewRecords();
    showLoadingState();
    return;
  }
  // Keys restart at "1" in every folder: a key remembered from another folder's rows must not
  // keep the same key of this folder from being previewed.
  if (contents != model_->contents()) {
    lastPreviewKey_.clear();
    find_->clear();  // a search belongs to the folder it was made in
  }
  model_->setContents(contents);
  showLoadingState();
  if (!contents) return;
  // A fully read folder with no rows never changes the selection, so the message is posted here to
  // send the empty selection on to the main frame.
  if (contents->rows.isEmpty() && contents->rowsExpected < 0) postWindowMessage(this, UWM_MESSAGE_SELECTED);
}

void CFormTopView::showLoadingState() {
  const std::shared_ptr<FolderContents>& contents = model_->contents();
  // rowsExpected holds the total while slices are still coming and -1 after the last one.
  const bool loading = contents && contents->rowsExpected >= 0;
  if (loading) {
    // Counts use the default locale's grouping, such as 12,345 of 20,000 in an English locale.
    const QLocale locale;
    loadingLabel_->setText(QStringLiteral("Loading %1 of %2 items…")
                               .arg(locale.toString(qlonglong(contents->rows.size())),
                                    locale.toString(qlonglong(contents->rowsExpected))));
  }
  loadingLabel_->setVisible(loading);
  // loadingRows_ and loadingContents_ hold what the previous call saw, so this sort runs once, on
  // the call where the same folder stops loading; a newly set folder never triggers it.
  if (loadingRows_ && !loading && contents == loadingContents_.lock()) {
    // Rows that came in after a header was clicked are in their place once all are there.
    const int column = list_->header()->sortIndicatorSection();
    // A section of -1 means folder order and is not applied again.
    if (column >= 0 && column < MessageListModel::ColumnCount)
      sort_->sort(column, list_->header()->sortIndicatorOrder());
  }
  loadingRows_ = loading;
  loadingContents_ = contents;
}

bool CFormTopView::event(QEvent* event) {
  if (isWindowMessage(event, UWM_MESSAGE_SELECTED)) {
    onMessageSelected();
    return true;
  }
  return QWidget::event(event);
}

void CFormTopView::onMessageSelected() {
  // Only the first selected row in the list's order counts.
  int lowest = -1;
  // With extended selection the ranges come in any order; the smallest top row is the first one on
  // screen.
  for (const QItemSelectionRange& range : list_->selectionModel()->selection())
    if (lowest < 0 || range.top() < lowest) lowest = range.top();
  // An empty selection forgets the key, so choosing the same message again later shows it again.
  if (lowest < 0) {
    lastPreviewKey_.clear();
    postWindowMessage(mainFrame_, UWM_MESSAGE_SELECTED);
    return;
  }
  // The key is read through the sort model from the hidden EmlPath column, so it belongs to the
  // row as the user sees it, whatever the sort.
  const QString key = sort_->index(lowest, MessageListModel::EmlPath).data(Qt::DisplayRole).toString();
  if (key == lastPreviewKey_) return;  // the preview shows it already
  lastPreviewKey_ = key;
  // The preview reads the key from CurrentContents, so it is stored there before the main frame is
  // told.
  if (std::shared_ptr<FolderContents> contents = CurrentContents().get()) contents->selectedKey = key;
  postWindowMessage(mainFrame_, UWM_MESSAGE_SELECTED);
}

// --- Column layout ------------------------------------------------------------------------

void CFormTopView::applyDefaultLayout() {
  QHeaderView* header = list_->header();
  // restoring_ keeps the header signals these calls raise from scheduling a save.
  restoring_ = true;
  // Each logical column is moved to its own visual place, 0 first, so after the loop the visual
  // order equals the logical order.
  for (int visual = 0; visual < MessageListModel::ColumnCount; ++visual) {
    const int from = header->visualIndex(visual);
    if (from != visual) header->moveSection(from, visual);
  }
  for (int column = 0; column < MessageListModel::ColumnCount; ++column) {
    // Only the key column is hidden; every other column is shown at its default width.
    header->setSectionHidden(column, column == MessageListModel::EmlPath);
    header->resizeSection(column, kDefaultWidths[column]);
  }
  header->setSortIndicator(-1, Qt::AscendingOrder);
  // A column of -1 puts the proxy back to the folder's own order.
  sort_->sort(-1);
  restoring_ = false;
}

void CFormTopView::loadColumnLayout() {
  QSettings s = settings();
  s.beginGroup(kColumnSettingsGroup);
  profile_ = s.value(QStringLiteral("ActiveProfile"), columnProfiles().first()).toString();
  // An unknown stored name falls back to Default.
  if (!columnProfiles().contains(profile_)) profile_ = columnProfiles().first();
  const QByteArray state = s.value(profile_ + QStringLiteral("/HeaderState")).toByteArray();
  s.endGroup();

  // The default layout goes in first, and again if restoreState rejects the saved bytes, so the
  // previous profile's layout never stays.
  applyDefaultLayout();
  if (!state.isEmpty()) {
    restoring_ = true;
    if (!list_->header()->restoreState(state)) applyDefaultLayout();
    // applyDefaultLayout ends with restoring_ false, so it is set again before the key column is
    // hidden.
    restoring_ = true;
    // The key column is never shown, whatever a saved layout says.
    list_->header()->setSectionHidden(MessageListModel::EmlPath, true);
    restoring_ = false;
  }
}

void CFormTopView::scheduleSave() {
  if (!restoring_) saveTimer_->start();
}

void CFormTopView::saveColumnLayout() {
  // Stopped first so that a direct call is not repeated by a pending timeout.
  saveTimer_->stop();
  QSettings s = settings();
  s.beginGroup(kColumnSettingsGroup);
  s.setValue(QStringLiteral("ActiveProfile"), profile_);
  s.setValue(QStringLiteral("Version"), kLayoutVersion);
  // Each profile has its own key in the group, such as Special/HeaderState.
  s.setValue(profile_ + QStringLiteral("/HeaderState"), list_->header()->saveState());
  s.endGroup();
}

void CFormTopView::resetColumns() {
  applyDefaultLayout();
  saveColumnLayout();
}

void CFormTopView::switchProfile(const QString& profile) {
  // Choosing the active profile again does nothing; otherwise the current layout is saved under
  // the old profile before the new one loads.
  if (!columnProfiles().contains(profile) || profile == profile_) return;
  saveColumnLayout();
  QSettings s = settings();
  s.beginGroup(kColumnSettingsGroup);
  // Written before loading, since loadColumnLayout reads the active name back from the settings.
  s.setValue(QStringLiteral("ActiveProfile"), profile);
  s.endGroup();
  loadColumnLayout();
}

QMenu* CFormTopView::buildHeaderMenu(QWidget* parent) {
  auto* menu = new QMenu(parent);
  menu->setObjectName(QStringLiteral("headerMenu"));
  QHeaderView* header = list_->header();
  // Visible columns other than the key column are counted, so the last one shown cannot be
  // unchecked.
  int shown = 0;
  for (int column = 0; column < MessageListModel::ColumnCount; ++column)
    if (column != MessageListModel::EmlPath && !header->isSectionHidden(column)) ++shown;
  // Columns in their on-screen order.
  for (int visual = 0; visual < header->count(); ++visual) {
    const int column = header->logicalIndex(visual);
    if (column == MessageListModel::EmlPath) continue;
    QAction* action = menu->addAction(MessageListModel::columnTitle(column));
    action->setObjectName(QStringLiteral("showColumn%1").arg(column));
    action->setCheckable(true);
    action->setChecked(!header->isSectionHidden(column));
    action->setEnabled(!(action->isChecked() && shown == 1));  // one column always stays
    connect(action, &QAction::toggled, this, [this, column](bool on) {
      QHeaderView* h = list_->header();
      h->setSectionHidden(column, !on);
      // A column shown again after being squeezed below 20 pixels gets its default width back.
      if (on && h->sectionSize(column) < 20) h->resizeSection(column, kDefaultWidths[column]);
      saveColumnLayout();
    });
  }
  menu->addSeparator();
  QAction* reset = menu->addAction(QStringLiteral("Reset columns"));
  reset->setObjectName(QStringLiteral("resetColumns"));
  connect(reset, &QAction::triggered, this, &CFormTopView::resetColumns);
  QMenu* profiles = menu->addMenu(QStringLiteral("Column Profiles"));
  profiles->setObjectName(QStringLiteral("columnProfiles"));
  // The group keeps exactly one profile checked in the submenu.
  auto* group = new QActionGroup(profiles);
  for (const QString& name : columnProfiles()) {
    QAction* action = profiles->addAction(name);
    action->setObjectName(QStringLiteral("profile") + name);
    action->setCheckable(true);
    action->setChecked(name == profile_);
    group->addAction(action);
    connect(action, &QAction::triggered, this, [this, name] { switchProfile(name); });
  }
  return menu;
}

}  // namespace mailvert
