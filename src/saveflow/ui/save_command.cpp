/*
 * Runs the main frame's Save command from start to end. OnFileSave refuses while a conversion is
 * busy, renews the export queue, and stops when no folders are ticked. It then runs the save
 * dialog, which fills the queue, and on success calls StartConversion. That method disables the
 * tree, tells the right pane, and hands the job and queue to the progress view. It also arms a
 * delayed watch timer, which polls the busy flag and gives the tree and list back once the flag is
 * clear.
 */
#include "saveflow/ui/save_command.h"

#include <QTimer>

#include "mailbox/records.h"
#include "platform/prompts.h"
#include "saveflow/collect.h"
#include "saveflow/ui/progress_view.h"
#include "saveflow/ui/save_dialog.h"
#include "saveflow/ui/save_messages.h"
#include "saveflow/ui/save_ui_ids.h"

namespace mailvert {

SaveCommand::SaveCommand(CProgressView* view, std::atomic<bool>* busy, QObject* rightPane, Hooks hooks,
                         QWidget* dialogParent, QObject* parent)
    : QObject(parent),
      view_(view),
      busy_(busy),
      rightPane_(rightPane),
      hooks_(std::move(hooks)),
      dialogParent_(dialogParent) {
  // The watch repeats at IDT_CONVERSION_WATCH_PERIOD and is only started by watchDelay_.
  watch_ = new QTimer(this);
  watch_->setObjectName(QStringLiteral("conversionWatch"));
  watch_->setProperty("timerId", IDT_CONVERSION_WATCH);
  watch_->setInterval(IDT_CONVERSION_WATCH_PERIOD);
  connect(watch_, &QTimer::timeout, this, &SaveCommand::onConversionWatch);
  // When this single shot fires, it starts the repeating watch, so polling begins
  // kConversionWatchDelay after StartConversion.
  watchDelay_ = new QTimer(this);
  watchDelay_->setSingleShot(true);
  watchDelay_->setInterval(kConversionWatchDelay);
  connect(watchDelay_, &QTimer::timeout, watch_, qOverload<>(&QTimer::start));
}

SaveCommand::~SaveCommand() = default;

void SaveCommand::OnFileSave() {
  // busy() is false when no busy flag was handed in, so Save then always proceeds.
  if (busy()) {
    prompts().inform(kBusyText);
    return;
  }
  SaveSelection selection = hooks_.tickedFolders ? hooks_.tickedFolders() : SaveSelection();
  // On every Save that gets this far, whatever follows.
  ExportQueue().set(std::make_shared<FolderContents>());
  if (selection.folderCount <= 0) {
    prompts().inform(kNoTickedFoldersText);
    return;
  }
  // A false result covers both Cancel and an OK with nothing queued, and each of them starts
  // nothing.
  if (runSaveDialog(selection)) StartConversion();
}

bool SaveCommand::runSaveDialog(const SaveSelection& selection) {
  // Each Save gets a fresh job; the dialog holds a reference to it, and the member keeps it alive
  // for StartConversion.
  saveJob_ = std::make_shared<SaveJob>();
  int result;
  {
    CSavetoPstDlg dialog(*saveJob_, selection.folderNames, selection.folderHandles,
                         hooks_.engine ? hooks_.engine() : nullptr, dialogParent_);
    dialog.setFolderPaths(selection.folderPaths);
    if (hooks_.rememberChoices) dialog.RestoreLastChoices();
    if (hooks_.prepareDialog) hooks_.prepareDialog(dialog);
    result = dialog.DoModal();
  }
  if (result != IDOK) return false;
  auto queue = ExportQueue().get();
  if (!queue || queue->queuedCount() == 0) {
    prompts().inform(kNothingToProcessText);
    return false;
  }
  return true;
}

void SaveCommand::StartConversion() {
  if (hooks_.setTreeEnabled) hooks_.setTreeEnabled(false);
  sendWindowMessage(rightPane_, UWM_START_CONVERSION);
  // Without a view or a job no worker starts. The watch still runs and re-enables the tree as soon
  // as it finds busy clear.
  if (view_ && saveJob_) view_->StartConversion(*saveJob_, ExportQueue().get(), busy_);
  // The worker holds the busy flag from its start; the watch looks at it from a second on.
  watch_->stop();
  watchDelay_->start();
}

void SaveCommand::onConversionWatch() {
  // While busy, each tick does nothing; the first tick that sees busy clear re-enables both views
  // and ends the polling.
  if (busy()) return;
  if (hooks_.setTreeEnabled) hooks_.setTreeEnabled(true);
  if (hooks_.setListEnabled) hooks_.setListEnabled(true);
  watch_->stop();
}

}  // namespace mailvert
