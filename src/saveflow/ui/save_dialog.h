#pragma once
// The save options dialog: filter rules, output type and saving path. Save fills the SaveJob and
// runs the collection pass on a thread of its own behind a Loading dialog; the dialog ends with OK
// when UWM_COLLECT_DONE arrives, and cannot be ended in any other way while the pass runs.
#include <QDialog>
#include <QList>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>

#include "mailbox/folder_tree.h"
#include "mailbox/records.h"
#include "saveflow/filter_rules.h"
#include "saveflow/save_job.h"
#include "saveflow/ui/collection_pass.h"
#include "saveflow/ui/loading.h"

class QCheckBox;
class QTimer;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace mailvert {

class EngineApi;

class CSavetoPstDlg : public QDialog {
  Q_OBJECT
 public:
  // Shows a directory picker; the chosen directory, or an empty text when none was chosen.
  using FolderPicker = std::function<QString(QWidget* parent, const QString& title, const QString& start)>;

  // `job` is filled by Save; the two lists pair each ticked folder's display name with its handle.
  // None of them is owned; `engine` is the binding the folders are read through.
  CSavetoPstDlg(SaveJob& job, QList<QString> folderNames, QList<FolderHandle> folderHandles,
                std::shared_ptr<EngineApi> engine, QWidget* parent = nullptr);
  // Waits for a collection pass that still runs.
  ~CSavetoPstDlg() override;

  // Runs the dialog modally: IDOK (1) after a finished collection pass, IDCANCEL (2) otherwise.
  int DoModal();

  // The ticked folders' places below the mailbox root, in the order of the names (the output nests
  // by them; without them each folder stands by its name alone).
  void setFolderPaths(QList<FolderPath> paths) { folderPaths_ = std::move(paths); }
  // Runs on the collection thread before each ticked folder is read (tests hold the pass there).
  void setCollectionGate(CollectionPass::FolderGate gate) { gate_ = std::move(gate); }
  void setFolderPicker(FolderPicker picker) { picker_ = std::move(picker); }
  void setLoadingStarter(LoadingStarter starter) { loading_ = std::move(starter); }
  // The choices of the last Save (rules, output type, saving path), kept in the settings: shown
  // again by RestoreLastChoices, stored by every Save that gets past its checks once remembering
  // is switched on.
  void RestoreLastChoices();
  void setRememberChoices(bool on) { remember_ = on; }

  // Commands (the buttons and lists call these).
  void OnConversionRule();
  void OnWhereChanged();
  void OnAdd();
  void OnRemove();
  void OnBrowse();
  void OnSave();
  // The output type changed: "Include calendar, contacts and tasks" is ticked for PST and MSG unless
  // the user unticked it; for EML it is unticked unless the user ticked it (then contacts become
  // .vcf, calendar items and tasks .ics, other items .msg beside the mail).
  void OnOutputTypeChanged();

  bool collecting() const { return collecting_; }
  // The rule list's rows, in order.
  QList<RuleRow> ruleRows() const;
  // The output folder before the run: a missing one is created when the user agrees; one that
  // cannot be written is refused, with the reason. True when the output can go there.
  bool outputFolderUsable(const QString& folder);
  // A text rule typed but never added with Add: added now, as the user meant it.
  void addPendingRule();
  void rememberChoices() const;
  // The date pickers' dates as "%d-%m-%Y" texts (IDC_DATE_FROM or IDC_DATE_TO); setting a text
  // that is not such a date leaves the picker as it was and returns false.
  QString pickerDateText(int pickerId) const;
  bool setPickerDateText(int pickerId, const QString& text);

  QCheckBox* conversionRuleBox() const { return ruleBox_; }
  QComboBox* whereList() const { return where_; }
  QComboBox* criteriaList() const { return criteria_; }
  QLineEdit* valueBox() const { return value_; }
  QTreeWidget* ruleList() const { return rules_; }
  QComboBox* outputTypeList() const { return outputType_; }
  QCheckBox* allItemsBox() const { return allItems_; }
  QLineEdit* savingPathBox() const { return path_; }
  QPushButton* saveButton() const { return save_; }
  QPushButton* cancelButton() const { return cancel_; }
  QPushButton* addButton() const { return add_; }
  QPushButton* removeButton() const { return remove_; }
  QPushButton* browseButton() const { return browse_; }
  QDateEdit* datePicker(int pickerId) const;
  QLabel* dateFromLabel() const { return fromLabel_; }
  QLabel* dateToLabel() const { return toLabel_; }

  // Cancel and Escape; and the end of the dialog. Both do nothing while the collection runs.
  void reject() override;
  void done(int result) override;

 protected:
  bool event(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void buildControls();
  void startCollection();
  // Shows the items read so far on the Loading dialog's bar.
  void showCollectionProgress();

  SaveJob& job_;
  QList<QString> folderNames_;
  QList<FolderHandle> folderHandles_;
  QList<FolderPath> folderPaths_;
  std::shared_ptr<EngineApi> engine_;
  CollectionPass::FolderGate gate_;
  FolderPicker picker_;
  LoadingStarter loading_;

  bool collecting_ = false;
  bool collectDone_ = false;
  // The items the collection has read, against those the ticked folders hold.
  std::shared_ptr<std::atomic<int>> itemsRead_ = std::make_shared<std::atomic<int>>(0);
  int itemsExpected_ = 0;
  QTimer* progressTimer_ = nullptr;
  CollectionPass collection_;

  QCheckBox* ruleBox_ = nullptr;
  QComboBox* where_ = nullptr;
  QComboBox* criteria_ = nullptr;
  QLineEdit* value_ = nullptr;
  QDateEdit* dateFrom_ = nullptr;
  QDateEdit* dateTo_ = nullptr;
  QLabel* fromLabel_ = nullptr;
  QLabel* toLabel_ = nullptr;
  QPushButton* add_ = nullptr;
  QPushButton* remove_ = nullptr;
  QTreeWidget* rules_ = nullptr;
  QComboBox* outputType_ = nullptr;
  QLineEdit* path_ = nullptr;
  QPushButton* browse_ = nullptr;
  QCheckBox* allItems_ = nullptr;
  bool allItemsChoice_ = true;  // the box's state for PST and MSG
  bool emlAllItemsChoice_ = false;  // the box's state for EML
  bool emlShown_ = false;  // the box shows the EML choice
  QPushButton* save_ = nullptr;
  QPushButton* cancel_ = nullptr;
  bool remember_ = false;
};

}  // namespace mailvert
