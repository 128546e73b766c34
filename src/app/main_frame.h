#pragma once
// The program's window: menu bar, toolbar and status bar around a splitter with the folder tree on
// the left and the right pane (list, preview, progress). It owns the engine binding of the open
// mailbox, carries the busy flag of a conversion, refuses work while one runs, and routes the
// window messages between the views.
#include <QHash>
#include <QMainWindow>
#include <QPointer>
#include <atomic>
#include <memory>

#include "views/add_ost_dlg.h"

class QAction;
class QActionGroup;
class QLabel;
class QMenu;
class QSplitter;
class QToolBar;

namespace mailvert {

class CFormLeftView;
class CFormRightView;
class EngineApi;
class SaveCommand;

class CMainFrame : public QMainWindow {
  Q_OBJECT
 public:
  explicit CMainFrame(QWidget* parent = nullptr);
  ~CMainFrame() override;

  CFormLeftView* leftView() const { return left_; }
  CFormRightView* rightView() const { return right_; }
  QSplitter* splitter() const { return splitter_; }
  QToolBar* toolBar() const { return toolBar_; }
  QAction* command(int id) const { return commands_.value(id); }

  // The mailbox path the add dialog chose last.
  const QString& ostPath() const { return ostPath_; }
  void setOstPath(const QString& path) { ostPath_ = path; }
  // The engine binding of the open mailbox (null before the first one).
  std::shared_ptr<EngineApi> engine() const { return engine_; }
  // Stores `path` and opens it, as the add dialog does.
  void openMailbox(const QString& path);
  // A mailbox that comes from outside the add dialog (a drop, the recent files, a second copy of
  // the program): refused while a conversion runs, else opened in place of the add dialog. The
  // window comes forward; an empty path only brings it forward.
  void openFromElsewhere(const QString& path);
  // The recent-files list of the File menu, newest first (at most kRecentFileCount).
  QStringList recentFiles() const;
  static constexpr int kRecentFileCount = 4;

  // The busy flag, written by the conversion worker (any thread).
  bool conversionRunning() const { return conversionRunning_.load(); }
  void setConversionRunning(bool running) { conversionRunning_.store(running); }
  // The Save command: the save dialog, the progress view, the save job and the watch timer.
  SaveCommand* saveCommand() const { return saveCommand_; }

  // Commands.
  void OnFileAdd();
  void OnFileSave();
  void OnApplicationLook(int command);
  void OnAbout();
  // F1: the short help page of the program, in a window of its own.
  void OnHelp();
  QWidget* helpWindow() const { return helpWindow_; }
  void OnCustomize();
  int applicationLook() const { return look_; }
  // The add dialog while it is open.
  CAddOstFolderDlg* addDialog() const { return addDialog_; }

 protected:
  bool event(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  QAction* makeCommand(int id, const QString& text, const QString& icon = QString());
  void createMenus();
  void createToolBar();
  void createStatusBar();
  void onOstAdded();
  // Stops the open mailbox's readings, lets it go, and empties the list and the preview.
  void closeMailbox();
  void restoreFrameState();
  void rememberRecentFile(const QString& path);
  void fillRecentFiles();
  void saveFrameState();

  QSplitter* splitter_ = nullptr;
  CFormLeftView* left_ = nullptr;
  CFormRightView* right_ = nullptr;
  QToolBar* toolBar_ = nullptr;
  QLabel* messagePane_ = nullptr;
  QHash<int, QAction*> commands_;
  QActionGroup* looks_ = nullptr;
  QMenu* fileMenu_ = nullptr;
  QAction* recentSeparator_ = nullptr;
  QList<QAction*> recentActions_;
  QPointer<CAddOstFolderDlg> addDialog_;
  QPointer<QWidget> helpWindow_;

  QString ostPath_;
  std::atomic<bool> conversionRunning_{false};
  std::shared_ptr<EngineApi> engine_;
  SaveCommand* saveCommand_ = nullptr;
  int look_ = 218;
};

}  // namespace mailvert
