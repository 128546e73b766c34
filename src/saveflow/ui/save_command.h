#pragma once
// The main frame's Save command, whole: the busy check, the renewal of the export queue, the
// ticked-folder check, the save dialog, the start of the conversion (UWM_START_CONVERSION to the
// right pane, then the progress view) and the watch timer (IDT_CONVERSION_WATCH) that gives the
// tree and the message list back when the conversion has ended. The frame hands in what it owns.
#include <QObject>
#include <atomic>
#include <functional>
#include <memory>

#include "saveflow/save_job.h"
#include "saveflow/save_selection.h"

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
    // Enable or disable the folder tree view and the message list view.
    std::function<void(bool)> setTreeEnabled;
    std::function<void(bool)> setListEnabled;
    // The dialog starts with the choices of the last Save and remembers the new ones.
    bool rememberChoices = false;
    // Runs before the dialog is shown (the place to adjust it, e.g. in tests).
    std::function<void(CSavetoPstDlg&)> prepareDialog;
  };

  // `view` is the progress view, `busy` the main frame's conversionRunning flag, `rightPane` the
  // window UWM_START_CONVERSION is sent to (it opens the progress row and disables the message
  // list), `dialogParent` the window the save dialog is modal to.
  SaveCommand(CProgressView* view, std::atomic<bool>* busy, QObject* rightPane, Hooks hooks,
              QWidget* dialogParent, QObject* parent = nullptr);
  ~SaveCommand() override;

  // The Save command.
  void OnFileSave();
  // Its last step: disables the tree, sends UWM_START_CONVERSION to the right pane, starts the
  // conversion of the export queue in the progress view and, a second later, the watch timer.
  void StartConversion();

  bool busy() const { return busy_ && busy_->load(); }
  std::shared_ptr<SaveJob> saveJob() const { return saveJob_; }
  QTimer* conversionWatch() const { return watch_; }
  CProgressView* progressView() const { return view_; }

 private:
  // A new SaveJob and the save dialog for `selection`. True when the dialog ended with OK and
  // something was queued ("No files to process." otherwise).
  bool runSaveDialog(const SaveSelection& selection);
  void onConversionWatch();

  CProgressView* view_;
  std::atomic<bool>* busy_;
  QObject* rightPane_;
  Hooks hooks_;
  QWidget* dialogParent_;
  std::shared_ptr<SaveJob> saveJob_;
  QTimer* watch_ = nullptr;
  QTimer* watchDelay_ = nullptr;
};

}  // namespace mailvert
