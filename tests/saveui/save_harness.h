#pragma once
// The pieces of the main window a save touches, without the main window: a tree and a list stand-in
// (only their enabled state matters), the progress view, the busy flag and the Save command wired
// to a fixture mailbox. `script` drives the save dialog while it runs modally.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <atomic>
#include <functional>
#include <memory>

#include "fixture_mailbox.h"
#include "saveflow/ui/progress_view.h"
#include "saveflow/ui/save_command.h"
#include "saveflow/ui/save_dialog.h"
#include "saveflow/ui/save_messages.h"
#include "saveflow/ui/save_ui_ids.h"
#include "saveui_support.h"

namespace saveuitest {

// The right pane's part of UWM_START_CONVERSION: the message list is disabled.
class RightPaneStandIn : public QObject {
 public:
  explicit RightPaneStandIn(QWidget* list) : list_(list) {}
  bool event(QEvent* e) override {
    if (!mailvert::isWindowMessage(e, mailvert::UWM_START_CONVERSION)) return QObject::event(e);
    list_->setEnabled(false);
    return true;
  }

 private:
  QWidget* list_;
};

struct SaveHarness {
  RecordingPrompts prompts;
  QWidget window;
  QWidget* tree = nullptr;
  QWidget* list = nullptr;
  mailvert::CProgressView* view = nullptr;
  std::atomic<bool> busy{false};
  std::unique_ptr<FixtureMailbox> box;
  QStringList ticked;
  std::function<void(mailvert::CSavetoPstDlg&)> script;
  std::unique_ptr<RightPaneStandIn> pane;
  std::unique_ptr<mailvert::SaveCommand> command;
  int dialogsShown = 0;

  explicit SaveHarness(const QString& mailbox = QString()) {
    if (!mailbox.isEmpty()) box = std::make_unique<FixtureMailbox>(mailbox);
    window.setObjectName("frameStandIn");
    auto* split = new QSplitter(Qt::Vertical, &window);
    tree = new QWidget(split);
    tree->setObjectName("treeStandIn");
    list = new QWidget(split);
    list->setObjectName("listStandIn");
    view = new mailvert::CProgressView(split);
    split->addWidget(tree);
    split->addWidget(list);
    split->addWidget(view);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(split);
    window.resize(900, 520);

    mailvert::SaveCommand::Hooks hooks;
    hooks.tickedFolders = [this] { return box ? box->tick(ticked) : mailvert::SaveSelection(); };
    hooks.engine = [this] { return box ? box->engine : nullptr; };
    hooks.setTreeEnabled = [this](bool on) { tree->setEnabled(on); };
    hooks.setListEnabled = [this](bool on) { list->setEnabled(on); };
    hooks.prepareDialog = [this](mailvert::CSavetoPstDlg& dlg) {
      ++dialogsShown;
      QTimer::singleShot(0, &dlg, [this, &dlg] {
        if (script) script(dlg);
      });
    };
    pane = std::make_unique<RightPaneStandIn>(list);
    command = std::make_unique<mailvert::SaveCommand>(view, &busy, pane.get(), hooks, &window);
  }
  ~SaveHarness() { view->WaitForConversion(); }

  // Waits until the run has ended and the watch has given the tree and the list back.
  bool waitForRunEnd(int timeoutMs = 120000) {
    return waitUntil([this] { return !busy.load() && !command->conversionWatch()->isActive() && tree->isEnabled(); },
                     timeoutMs);
  }
};

// Helpers the scripts use on the dialog.
inline void choose(QComboBox* box, const QString& text) { box->setCurrentIndex(box->findText(text)); }

// Enters a rule through the controls and presses Add; returns the message shown (empty if none).
inline QString addRule(mailvert::CSavetoPstDlg& d, RecordingPrompts& prompts, const QString& where,
                       const QString& criteria, const QString& value) {
  choose(d.whereList(), where);
  if (where == QLatin1String("Date")) {
    const QStringList dates = value.split(' ');
    d.setPickerDateText(mailvert::IDC_DATE_FROM, dates.value(0));
    d.setPickerDateText(mailvert::IDC_DATE_TO, dates.value(1));
  } else {
    choose(d.criteriaList(), criteria);
    d.valueBox()->setText(value);
  }
  prompts.takeInformed();
  QTest::mouseClick(d.addButton(), Qt::LeftButton);
  return prompts.takeInformed().join("|");
}

}  // namespace saveuitest
