#pragma once
// The main frame's Save command: the busy and selection checks, the save dialog, the start of the
// conversion in the progress view and the watch timer (IDT_CONVERSION_WATCH) that gives the tree
// and the message list back when the conversion has ended. The frame hands in the pieces it owns.
#include <QList>
#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>

#include "saveflow/save_job.h"
#include "views/save_selection.h"

class QTimer;
class QWidget;

namespace mailvert {

class CProgressView;
class CSavetoPstDlg;
class EngineApi;

class SaveCommand : public QObject {
  Q_OBJECT
 public:
  struct Hooks {
    // The tree view's CollectTickedFolders.
    std::function<SaveSelection()> tickedFolders;
    // The engine binding the folders are read through.
    std::function<std::shared_ptr<EngineApi>()> engine;
    // Enables or disables the folder tree view and the message list view.
    std::function<void(bool)> setTreeEnabled;
    std::function<void(bool)> setListEnabled;
    // UWM_START_CONVERSION to the right pane: size the progress row, disable the message list and
    // start the conversion (StartConversionInView). When unset, the conversion is started directly.
    std::function<void()> startConversion;
    // Runs before the dialog is shown (the place to adjust it, e.g. in tests).
    std::function<void(CSavetoPstDlg&)> prepareDialog;
  };

  // `busy` is the main frame's conversionRunning flag; `view` the progress view; `dialogParent`
  // the window the save dialog is modal to.
  SaveCommand(CProgressView* view, std::atomic<bool>* busy, Hooks hooks, QWidget* dialogParent,
              QObject* parent = nullptr);
  ~SaveCommand() override;

  // The whole Save command.
  void OnFileSave();

  // Its steps, for a frame that does the first ones itself:
  // Releases what ExportQueue holds and puts a new, empty FolderContents into it.
  static void RenewExportQueue();
  // A new SaveJob and the save dialog for `selection`. True when the dialog ended with OK and
  // something was queued, i.e. the conversion may start ("No files to process." otherwise).
  bool RunSaveDialog(const SaveSelection& selection);
  // RunSaveDialog, then StartConversion when it returned true. Returns whether it started.
  bool RunSave(const SaveSelection& selection);
  // Disables the tree, starts the conversion and, a second later, the watch timer.
  void StartConversion();
  // What UWM_START_CONVERSION has the progress view do.
  void StartConversionInView();

  bool busy() const { return busy_ && busy_->load(); }
  std::shared_ptr<SaveJob> saveJob() const { return saveJob_; }
  QTimer* conversionWatch() const { return watch_; }
  CProgressView* progressView() const { return view_; }

 private:
  void onConversionWatch();

  CProgressView* view_;
  std::atomic<bool>* busy_;
  Hooks hooks_;
  QWidget* dialogParent_;
  std::shared_ptr<SaveJob> saveJob_;
  QTimer* watch_ = nullptr;
  QTimer* watchDelay_ = nullptr;
};

}  // namespace mailvert
