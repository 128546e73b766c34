#include "app/main_frame.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QSettings>
#include <QSplitter>
#include <QStatusBar>
#include <QTextBrowser>
#include <QToolBar>
#include <QVBoxLayout>

#include "app/about_dlg.h"
#include "app/commands.h"
#include "app/looks.h"
#include "mailbox/engine_api.h"
#include "mailbox/records.h"
#include "platform/prompts.h"
#include "saveflow/ui/progress_view.h"
#include "saveflow/ui/save_command.h"
#include "saveflow/ui/save_ui_ids.h"
#include "views/add_ost_dlg.h"
#include "views/form_left_view.h"
#include "views/form_right_view.h"
#include "views/form_down_view.h"
#include "views/form_top_view.h"
#include "platform/window_messages.h"

namespace mailvert {
namespace {

QSettings settings() { return QSettings(QStringLiteral("Mailvert"), QStringLiteral("Mailvert")); }

// The toolbar's customisation: which of its commands show, and whether their texts do.
class CustomizeDlg : public QDialog {
 public:
  CustomizeDlg(QToolBar* bar, QWidget* parent) : QDialog(parent), bar_(bar) {
    setObjectName(QStringLiteral("customizeDlg"));
    setWindowTitle(QStringLiteral("Customize"));
    list_ = new QListWidget(this);
    for (QAction* action : bar->actions()) {
      if (action->isSeparator()) continue;
      auto* item = new QListWidgetItem(action->icon(), action->iconText(), list_);
      item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
      item->setCheckState(action->isVisible() ? Qt::Checked : Qt::Unchecked);
      item->setData(Qt::UserRole, QVariant::fromValue<void*>(action));
    }
    texts_ = new QCheckBox(QStringLiteral("Show text labels"), this);
    texts_->setChecked(bar->toolButtonStyle() != Qt::ToolButtonIconOnly);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &CustomizeDlg::apply);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Commands on the \"Standard\" toolbar:"), this));
    layout->addWidget(list_);
    layout->addWidget(texts_);
    layout->addWidget(buttons);
    resize(320, 300);
  }

 private:
  void apply() {
    QStringList hidden;
    for (int i = 0; i < list_->count(); ++i) {
      auto* action = static_cast<QAction*>(list_->item(i)->data(Qt::UserRole).value<void*>());
      action->setVisible(list_->item(i)->checkState() == Qt::Checked);
      if (!action->isVisible()) hidden << action->objectName();
    }
    bar_->setToolButtonStyle(texts_->isChecked() ? Qt::ToolButtonTextUnderIcon : Qt::ToolButtonIconOnly);
    QSettings s = settings();
    s.setValue(QStringLiteral("MainFrame/HiddenToolbarCommands"), hidden);
    s.setValue(QStringLiteral("MainFrame/ToolbarTexts"), texts_->isChecked());
    accept();
  }

  QToolBar* bar_;
  QListWidget* list_;
  QCheckBox* texts_;
};

}  // namespace

CMainFrame::CMainFrame(QWidget* parent) : QMainWindow(parent) {
  setObjectName(QStringLiteral("mainFrame"));
  look_ = storedApplicationLook();
  setWindowIcon(QIcon(QStringLiteral(":/icons/mailvert.svg")));

  // The client area: the tree on the left, the right pane on the right.
  splitter_ = new QSplitter(Qt::Horizontal, this);
  splitter_->setObjectName(QStringLiteral("frameSplitter"));
  splitter_->setHandleWidth(5);
  left_ = new CFormLeftView(splitter_);
  right_ = new CFormRightView(splitter_);
  splitter_->addWidget(left_);
  splitter_->addWidget(right_);
  splitter_->setStretchFactor(0, 0);
  splitter_->setStretchFactor(1, 1);
  splitter_->setCollapsible(1, false);
  splitter_->setSizes({300, 900});
  setCentralWidget(splitter_);
  left_->setMainFrame(this);
  right_->topView()->setMainFrame(this);

  // The save flow: the progress view in the right pane's bottom row, the save dialog behind Save.
  auto* progress = new CProgressView;
  right_->setProgressView(progress);
  SaveCommand::Hooks saveHooks;
  saveHooks.tickedFolders = [this] {
    SaveSelection selection;
    left_->CollectTickedFolders(selection);
    return selection;
  };
  saveHooks.engine = [this] { return engine_; };
  saveHooks.setTreeEnabled = [this](bool on) { left_->setEnabled(on); };
  saveHooks.setListEnabled = [this](bool on) { right_->topView()->setEnabled(on); };
  saveHooks.rememberChoices = true;
  saveCommand_ = new SaveCommand(progress, &conversionRunning_, right_, std::move(saveHooks), this, this);

  createMenus();
  createToolBar();
  createStatusBar();
  applyApplicationLook(look_, this);
  for (QAction* action : looks_->actions()) action->setChecked(action->data().toInt() == look_);

  setWindowTitle(QString::fromLatin1(kFrameTitle));
  restoreFrameState();
  // A mailbox file dropped anywhere on the window opens.
  setAcceptDrops(true);
}

CMainFrame::~CMainFrame() {
  // Stop a reading in progress before the views that wait for it go away.
  if (engine_) engine_->close();
  CurrentContents().clear();
}

QAction* CMainFrame::makeCommand(int id, const QString& text, const QString& icon) {
  auto* action = new QAction(text, this);
  action->setObjectName(QStringLiteral("command%1").arg(id));
  action->setData(id);
  if (!icon.isEmpty()) action->setIcon(QIcon(icon));
  commands_.insert(id, action);
  return action;
}

void CMainFrame::createMenus() {
  QMenuBar* bar = menuBar();
  bar->setObjectName(QStringLiteral("menuBar"));

  QMenu* file = bar->addMenu(QStringLiteral("&File"));
  file->setObjectName(QStringLiteral("menuFile"));
  QAction* add = makeCommand(ID_FILE_ADD, QStringLiteral("Add"), QStringLiteral(":/icons/add.svg"));
  add->setStatusTip(QStringLiteral("Add an Outlook data file"));
  connect(add, &QAction::triggered, this, &CMainFrame::OnFileAdd);
  QAction* save = makeCommand(ID_FILE_SAVE, QStringLiteral("&Save"), QStringLiteral(":/icons/save.svg"));
  save->setStatusTip(QStringLiteral("Save the ticked folders as PST, EML or MSG"));
  connect(save, &QAction::triggered, this, &CMainFrame::OnFileSave);
  add->setShortcut(QKeySequence::Open);
  save->setShortcut(QKeySequence::Save);
  QAction* exit = makeCommand(ID_APP_EXIT, QStringLiteral("E&xit"));
  exit->setStatusTip(QStringLiteral("Quit the application"));
  connect(exit, &QAction::triggered, this, &QWidget::close);
  file->addAction(add);
  file->addAction(save);
  // The recent files go between Save and Exit; the list is filled whenever the menu opens.
  recentSeparator_ = file->addSeparator();
  for (int i = 0; i < kRecentFileCount; ++i) {
    auto* recent = new QAction(this);
    recent->setObjectName(QStringLiteral("recentFile%1").arg(i + 1));
    recent->setVisible(false);
    connect(recent, &QAction::triggered, this, [this, recent] { openFromElsewhere(recent->data().toString()); });
    file->addAction(recent);
    recentActions_ << recent;
  }
  file->addSeparator();
  file->addAction(exit);
  fileMenu_ = file;
  connect(file, &QMenu::aboutToShow, this, &CMainFrame::fillRecentFiles);
  fillRecentFiles();

  QMenu* view = bar->addMenu(QStringLiteral("&View"));
  view->setObjectName(QStringLiteral("menuView"));
  QMenu* toolbars = view->addMenu(QStringLiteral("&Toolbars and Docking Windows"));
  toolbars->setObjectName(QStringLiteral("menu%1").arg(ID_VIEW_TOOLBAR));
  commands_.insert(ID_VIEW_TOOLBAR, toolbars->menuAction());
  QAction* statusBarCommand = makeCommand(ID_VIEW_STATUS_BAR, QStringLiteral("&Status Bar"));
  statusBarCommand->setCheckable(true);
  statusBarCommand->setChecked(true);
  statusBarCommand->setStatusTip(QStringLiteral("Show or hide the status bar"));
  connect(statusBarCommand, &QAction::toggled, this, [this](bool on) { statusBar()->setVisible(on); });
  view->addAction(statusBarCommand);
  QMenu* lookMenu = view->addMenu(QStringLiteral("&Application Look"));
  lookMenu->setObjectName(QStringLiteral("menuApplicationLook"));
  looks_ = new QActionGroup(this);
  looks_->setExclusive(true);
  for (const ApplicationLook& look : applicationLooks()) {
    QAction* action = makeCommand(look.command, look.menuText);
    action->setCheckable(true);
    looks_->addAction(action);
    lookMenu->addAction(action);
    const int id = look.command;
    connect(action, &QAction::triggered, this, [this, id] { OnApplicationLook(id); });
  }

  QMenu* help = bar->addMenu(QStringLiteral("&Help"));
  help->setObjectName(QStringLiteral("menuHelp"));
  QAction* about = makeCommand(ID_APP_ABOUT, QStringLiteral("&About Mailvert..."),
                               QStringLiteral(":/icons/help.svg"));
  about->setStatusTip(QStringLiteral("Display program information and version"));
  connect(about, &QAction::triggered, this, &CMainFrame::OnAbout);
  auto* contents = new QAction(QIcon(QStringLiteral(":/icons/help.svg")), QStringLiteral("Mailvert &Help"), this);
  contents->setObjectName(QStringLiteral("helpContents"));
  contents->setShortcut(QKeySequence::HelpContents);
  contents->setStatusTip(QStringLiteral("How to open a mailbox, tick folders and save them"));
  connect(contents, &QAction::triggered, this, &CMainFrame::OnHelp);
  help->addAction(contents);
  help->addSeparator();
  help->addAction(about);

  // The toolbar list and its customisation entry.
  QAction* customize = makeCommand(ID_VIEW_CUSTOMIZE, QStringLiteral("Customize..."));
  connect(customize, &QAction::triggered, this, &CMainFrame::OnCustomize);
  connect(toolbars, &QMenu::aboutToShow, this, [this, toolbars, customize] {
    toolbars->clear();
    if (toolBar_) toolbars->addAction(toolBar_->toggleViewAction());
    toolbars->addSeparator();
    toolbars->addAction(customize);
  });
}

void CMainFrame::createToolBar() {
  toolBar_ = addToolBar(QStringLiteral("Standard"));
  toolBar_->setObjectName(QStringLiteral("toolBar"));
  toolBar_->setIconSize(QSize(32, 32));
  toolBar_->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  toolBar_->setMovable(true);
  toolBar_->toggleViewAction()->setText(QStringLiteral("Standard"));
  QAction* add = command(ID_FILE_ADD);
  add->setIconText(QStringLiteral("Add"));
  QAction* save = command(ID_FILE_SAVE);
  save->setIconText(QStringLiteral("Save"));
  QAction* help = makeCommand(ID_HELP_FINDER, QStringLiteral("Help"), QStringLiteral(":/icons/help.svg"));
  help->setStatusTip(QStringLiteral("Display program information and version"));
  connect(help, &QAction::triggered, this, &CMainFrame::OnAbout);
  toolBar_->addAction(add);
  toolBar_->addAction(save);
  toolBar_->addSeparator();
  toolBar_->addAction(help);
  toolBar_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(toolBar_, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    QMenu menu(this);
    menu.addAction(toolBar_->toggleViewAction());
    menu.addSeparator();
    menu.addAction(command(ID_VIEW_CUSTOMIZE));
    menu.exec(toolBar_->mapToGlobal(pos));
  });
}

void CMainFrame::createStatusBar() {
  QStatusBar* bar = statusBar();
  bar->setObjectName(QStringLiteral("statusBar"));
  messagePane_ = new QLabel(QStringLiteral("Ready"), bar);
  messagePane_->setObjectName(QStringLiteral("messagePane"));
  bar->addWidget(messagePane_, 1);
  for (const char* name : {"CAP", "NUM", "SCRL"}) {
    auto* indicator = new QLabel(QString::fromLatin1(name), bar);
    indicator->setObjectName(QStringLiteral("indicator") + QString::fromLatin1(name));
    indicator->setEnabled(false);
    indicator->setAlignment(Qt::AlignCenter);
    indicator->setMinimumWidth(44);
    bar->addPermanentWidget(indicator);
  }
  // Fly-by help replaces the message pane while a command is pointed at.
  connect(bar, &QStatusBar::messageChanged, this,
          [this](const QString& message) { messagePane_->setVisible(message.isEmpty()); });
}

void CMainFrame::restoreFrameState() {
  QSettings s = settings();
  const QByteArray geometry = s.value(QStringLiteral("MainFrame/Geometry")).toByteArray();
  if (geometry.isEmpty() || !restoreGeometry(geometry)) {
    QSize size(1280, 820);
    if (QScreen* screen = QGuiApplication::primaryScreen())
      size = size.boundedTo(screen->availableSize() * 0.92);
    resize(size);
  }
  restoreState(s.value(QStringLiteral("MainFrame/State")).toByteArray());
  const QByteArray split = s.value(QStringLiteral("MainFrame/Splitter")).toByteArray();
  if (!split.isEmpty()) splitter_->restoreState(split);
  const bool statusShown = s.value(QStringLiteral("MainFrame/StatusBar"), true).toBool();
  command(ID_VIEW_STATUS_BAR)->setChecked(statusShown);
  statusBar()->setVisible(statusShown);
  const QStringList hidden = s.value(QStringLiteral("MainFrame/HiddenToolbarCommands")).toStringList();
  for (QAction* action : toolBar_->actions())
    if (hidden.contains(action->objectName())) action->setVisible(false);
  if (!s.value(QStringLiteral("MainFrame/ToolbarTexts"), true).toBool())
    toolBar_->setToolButtonStyle(Qt::ToolButtonIconOnly);
}

void CMainFrame::saveFrameState() {
  QSettings s = settings();
  s.setValue(QStringLiteral("MainFrame/Geometry"), saveGeometry());
  s.setValue(QStringLiteral("MainFrame/State"), saveState());
  s.setValue(QStringLiteral("MainFrame/Splitter"), splitter_->saveState());
  s.setValue(QStringLiteral("MainFrame/StatusBar"), command(ID_VIEW_STATUS_BAR)->isChecked());
  right_->topView()->saveColumnLayout();
}

// --- Commands -----------------------------------------------------------------------------

void CMainFrame::OnFileAdd() {
  if (conversionRunning()) {
    prompts().inform(kBusyText);
    return;
  }
  if (addDialog_) {
    addDialog_->raise();
    addDialog_->activateWindow();
    return;
  }
  auto* dlg = new CAddOstFolderDlg([this](const QString& path) { openMailbox(path); }, this);
  dlg->setAttribute(Qt::WA_DeleteOnClose);
  addDialog_ = dlg;
  dlg->open();
}

void CMainFrame::openMailbox(const QString& path) {
  ostPath_ = path;
  sendWindowMessage(this, UWM_OST_ADDED);
}

void CMainFrame::onOstAdded() {
  // The new mailbox is opened first: a file that does not open leaves the open one as it is.
  auto fresh = std::make_shared<EngineApi>();
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const OpenResult result = left_->LoadMailboxTree(ostPath_, fresh, [this] { closeMailbox(); });
  QApplication::restoreOverrideCursor();
  if (result == OpenResult::OpenFailed)
    prompts().informWithCause(QStringLiteral("The mailbox could not be opened."), fresh->openProblem());
  if (result != OpenResult::Opened) {
    fresh->close();
    return;
  }
  engine_ = std::move(fresh);
  messagePane_->setText(ostPath_);
  rememberRecentFile(ostPath_);
}

void CMainFrame::openFromElsewhere(const QString& path) {
  if (isMinimized()) showNormal();
  raise();
  activateWindow();
  if (path.isEmpty()) return;
  if (conversionRunning()) {
    prompts().inform(kBusyText);
    return;
  }
  // The mailbox comes instead of the one the add dialog would have asked for.
  if (addDialog_) addDialog_->reject();
  openMailbox(path);
}

QStringList CMainFrame::recentFiles() const {
  QSettings s = settings();
  QStringList files;
  s.beginGroup(QStringLiteral("Recent File List"));
  for (int i = 1; i <= kRecentFileCount; ++i) {
    const QString file = s.value(QStringLiteral("File%1").arg(i)).toString();
    if (!file.isEmpty()) files << file;
  }
  return files;
}

void CMainFrame::rememberRecentFile(const QString& path) {
  QStringList files = recentFiles();
  files.removeAll(path);
  files.prepend(path);
  QSettings s = settings();
  s.beginGroup(QStringLiteral("Recent File List"));
  for (int i = 1; i <= kRecentFileCount; ++i) s.setValue(QStringLiteral("File%1").arg(i), files.value(i - 1));
  fillRecentFiles();
}

void CMainFrame::fillRecentFiles() {
  const QStringList files = recentFiles();
  for (int i = 0; i < recentActions_.size(); ++i) {
    QAction* action = recentActions_[i];
    const QString file = files.value(i);
    action->setVisible(!file.isEmpty());
    action->setData(file);
    // "&1 name" as menus number their entries; the full path is the tip.
    QString shown = file;
    shown.replace(QLatin1Char('&'), QStringLiteral("&&"));
    action->setText(QStringLiteral("&%1 %2").arg(i + 1).arg(fontMetrics().elidedText(shown, Qt::ElideMiddle, 420)));
    action->setStatusTip(file);
  }
  if (recentSeparator_) recentSeparator_->setVisible(!files.isEmpty());
}

namespace {
// The one local file a drag carries, or empty.
QString droppedFile(const QMimeData* data) {
  if (!data || !data->hasUrls() || data->urls().size() != 1) return {};
  const QUrl url = data->urls().first();
  return url.isLocalFile() ? url.toLocalFile() : QString();
}
}  // namespace

void CMainFrame::dragEnterEvent(QDragEnterEvent* event) {
  if (!droppedFile(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void CMainFrame::dropEvent(QDropEvent* event) {
  const QString file = droppedFile(event->mimeData());
  if (file.isEmpty()) return;
  event->acceptProposedAction();
  // After the drop has ended: opening shows message boxes of its own.
  QMetaObject::invokeMethod(this, [this, file] { openFromElsewhere(file); }, Qt::QueuedConnection);
}

void CMainFrame::closeMailbox() {
  if (engine_) {
    // Stop the reading in progress, wait for it, and drop what is still on its way.
    engine_->close();
    left_->discardLoads();
    engine_.reset();
  }
  // What the views show came from the old mailbox; releasing it deletes its files.
  CurrentContents().clear();
  right_->topView()->FillMessageList();
  right_->downView()->ShowPreview();
}

void CMainFrame::OnFileSave() { saveCommand_->OnFileSave(); }

void CMainFrame::OnApplicationLook(int command) {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  look_ = command;
  applyApplicationLook(command, this);
  for (QAction* action : looks_->actions()) action->setChecked(action->data().toInt() == look_);
  storeApplicationLook(command);
  QApplication::restoreOverrideCursor();
}

void CMainFrame::OnAbout() {
  CAboutDlg dlg(this);
  dlg.exec();
}

void CMainFrame::OnHelp() {
  if (helpWindow_) {
    helpWindow_->raise();
    helpWindow_->activateWindow();
    return;
  }
  auto* window = new QDialog(this);
  window->setObjectName(QStringLiteral("helpWindow"));
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->setWindowTitle(QStringLiteral("Mailvert Help"));
  auto* page = new QTextBrowser(window);
  page->setObjectName(QStringLiteral("helpPage"));
  page->setOpenLinks(false);  // the page is all there is: nothing is fetched
  QFile file(QStringLiteral(":/help/help.html"));
  if (file.open(QIODevice::ReadOnly)) page->setHtml(QString::fromUtf8(file.readAll()));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, window);
  connect(buttons, &QDialogButtonBox::rejected, window, &QDialog::close);
  auto* layout = new QVBoxLayout(window);
  layout->addWidget(page);
  layout->addWidget(buttons);
  window->resize(620, 560);
  helpWindow_ = window;
  window->show();
}

void CMainFrame::OnCustomize() {
  CustomizeDlg dlg(toolBar_, this);
  dlg.exec();
}

// --- Messages -----------------------------------------------------------------------------

bool CMainFrame::event(QEvent* event) {
  if (isWindowMessage(event, UWM_OST_ADDED)) {
    onOstAdded();
    return true;
  }
  if (isWindowMessage(event, UWM_FOLDER_LOADED) || isWindowMessage(event, UWM_MESSAGE_SELECTED)) {
    postWindowMessage(right_, int(event->type()));
    return true;
  }
  return QMainWindow::event(event);
}

void CMainFrame::closeEvent(QCloseEvent* event) {
  if (conversionRunning()) {
    prompts().inform(kBusyText);
    event->ignore();
    return;
  }
  saveFrameState();
  QMainWindow::closeEvent(event);
}

}  // namespace mailvert
