// The save options dialog: its controls, the rule editor and its messages, Browse, Save and the
// collection pass during which the dialog cannot be ended.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFocusEvent>
#include <QFile>
#include <QFileInfo>
#include <QDateEdit>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSemaphore>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <atomic>
#include <filesystem>
#include <fstream>

#include "fixture_mailbox.h"
#include "saveflow/collect.h"
#include "saveflow/ui/save_dialog.h"
#include "saveflow/ui/save_ui_ids.h"
#include "saveui_support.h"
#include "support/test_paths.h"

using namespace mailvert;
using saveuitest::RecordingPrompts;
using saveuitest::waitUntil;
using saveuitest::expectEmpty;
namespace fs = std::filesystem;

namespace {

// A folder that exists and can be written: the dialog checks the saving path before it collects.
QString outDir() { return QDir::tempPath(); }

// Builds the path of a PST fixture under the fixtures' "pst" folder.
QString fixturePath(const char* name) {
  return QString::fromStdString(testpaths::fixture(std::string("pst/") + name).string());
}

// A dialog over no folders, with a Loading dialog that only records.
struct DialogUnderTest {
  // Members are built in declaration order, so job and loadingCaptions already exist when dlg is
  // constructed from job in the initializer list.
  SaveJob job;
  QStringList loadingCaptions;
  CSavetoPstDlg dlg;
  // By default one ticked folder whose handle is missing: it is read as empty.
  explicit DialogUnderTest(QList<QString> names = {"Inbox"}, QList<FolderHandle> handles = {nullptr},
                           std::shared_ptr<EngineApi> engine = nullptr)
      : dlg(job, std::move(names), std::move(handles), std::move(engine)) {
    // Replaces the real Loading window: each caption is recorded, the owner must be the dialog,
    // and the returned LoadingDone does nothing.
    dlg.setLoadingStarter([this](QWidget* owner, const QString& caption) -> LoadingDone {
      EXPECT_EQ(owner, &dlg);
      loadingCaptions << caption;
      return [] {};
    });
  }
  // Clicks only when the box is unticked, so calling this twice still leaves the rules ticked.
  void tickRules() {
    if (!dlg.conversionRuleBox()->isChecked()) saveuitest::clickCheckBox(dlg.conversionRuleBox());
  }
  // ASSERT_GE fails the test when the text is absent, rather than letting setCurrentIndex(-1)
  // clear the selection.
  void choose(QComboBox* box, const QString& text) {
    const int i = box->findText(text);
    ASSERT_GE(i, 0) << text.toStdString();
    box->setCurrentIndex(i);
  }
  // Enters one rule through the controls and presses Add; returns the message shown, if any.
  QString add(RecordingPrompts& prompts, const QString& where, const QString& criteria, const QString& value) {
    choose(dlg.whereList(), where);
    // A Date value is written as two dates joined by one space, From then To; when the second is
    // missing, dates.value(1) gives an empty text and the EXPECT fails.
    if (where == "Date") {
      const QStringList dates = value.split(' ');
      EXPECT_TRUE(dlg.setPickerDateText(IDC_DATE_FROM, dates.value(0)));
      EXPECT_TRUE(dlg.setPickerDateText(IDC_DATE_TO, dates.value(1)));
    } else {
      choose(dlg.criteriaList(), criteria);
      dlg.valueBox()->setText(value);
    }
    // Drains messages left by earlier steps, so only the messages caused by this Add are joined
    // with "|" and returned.
    prompts.takeInformed();
    QTest::mouseClick(dlg.addButton(), Qt::LeftButton);
    return prompts.takeInformed().join("|");
  }
};

// Runs the dialog modally with `script` running inside its event loop.
int runModal(CSavetoPstDlg& dlg, std::function<void()> script) {
  // The zero-delay timer is queued on the dialog, so the script runs inside DoModal's event loop
  // with the dialog open, and the code it ends the dialog with is what DoModal returns.
  QTimer::singleShot(0, &dlg, std::move(script));
  return dlg.DoModal();
}

TEST(SaveDialog, OpensWithItsControlsInTheirFirstState) {
  DialogUnderTest t;
  auto& d = t.dlg;
  d.show();
  EXPECT_FALSE(d.conversionRuleBox()->isChecked());
  EXPECT_EQ(d.whereList()->currentText(), "From");
  QStringList where, criteria, types;
  for (int i = 0; i < d.whereList()->count(); ++i) where << d.whereList()->itemText(i);
  for (int i = 0; i < d.criteriaList()->count(); ++i) criteria << d.criteriaList()->itemText(i);
  for (int i = 0; i < d.outputTypeList()->count(); ++i) types << d.outputTypeList()->itemText(i);
  EXPECT_EQ(where, (QStringList{"From", "To", "Subject", "Date"}));
  EXPECT_EQ(criteria, (QStringList{"Exclude", "Include"}));
  EXPECT_EQ(d.criteriaList()->currentText(), "Exclude");
  EXPECT_EQ(types, (QStringList{"PST", "EML", "MSG"}));
  EXPECT_EQ(d.outputTypeList()->currentText(), "PST");
  EXPECT_TRUE(d.savingPathBox()->text().isEmpty());
  QStringList headers;
  for (int i = 0; i < d.ruleList()->columnCount(); ++i) headers << d.ruleList()->headerItem()->text(i);
  EXPECT_EQ(headers, (QStringList{"Field(s)", "Criteria", "Value"}));
  // Extended selection is what lets the Remove test select rows 0, 2 and 4 together.
  EXPECT_EQ(d.ruleList()->selectionMode(), QAbstractItemView::ExtendedSelection);

  struct State {
    QWidget* w;
    bool enabled, visible;
  };
  // The rule controls start disabled until Conversion Rule is ticked; the date pickers and their
  // labels start hidden because Where starts at "From", and the labels report enabled while
  // hidden.
  const State states[] = {
      {d.addButton(), false, true},        {d.removeButton(), false, true},
      {d.ruleList(), false, true},         {d.whereList(), false, true},
      {d.valueBox(), false, true},         {d.criteriaList(), false, true},
      {d.datePicker(IDC_DATE_FROM), false, false}, {d.datePicker(IDC_DATE_TO), false, false},
      {d.dateFromLabel(), true, false},    {d.dateToLabel(), true, false},
      {d.saveButton(), true, true},        {d.cancelButton(), true, true},
      {d.browseButton(), true, true},      {d.savingPathBox(), true, true},
      {d.outputTypeList(), true, true},
  };
  for (const auto& s : states) {
    SCOPED_TRACE(s.w->objectName().toStdString());
    EXPECT_EQ(s.w->isEnabled(), s.enabled);
    EXPECT_EQ(s.w->isVisible(), s.visible);
  }
  // Save is the default button and carries IDC_SAVE as its controlId property.
  EXPECT_TRUE(d.saveButton()->isDefault());
  EXPECT_EQ(d.saveButton()->property("controlId").toInt(), IDC_SAVE);
}

TEST(SaveDialog, ConversionRuleSwitchesTheRuleControlsAndKeepsTheRows) {
  RecordingPrompts prompts;
  DialogUnderTest t;
  auto& d = t.dlg;
  d.show();
  t.tickRules();
  // Ticking the box enables every rule control, the date pickers included.
  for (QWidget* w : {(QWidget*)d.addButton(), (QWidget*)d.removeButton(), (QWidget*)d.ruleList(),
                     (QWidget*)d.whereList(), (QWidget*)d.valueBox(), (QWidget*)d.criteriaList(),
                     (QWidget*)d.datePicker(IDC_DATE_FROM), (QWidget*)d.datePicker(IDC_DATE_TO)})
    EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
  EXPECT_FALSE(d.datePicker(IDC_DATE_FROM)->isVisible()) << "the Where switch, not the box, decides visibility";
  EXPECT_EQ(t.add(prompts, "Subject", "Include", "report"), "");
  EXPECT_EQ(t.add(prompts, "From", "Exclude", "spam"), "");
  // Unticking disables the controls but keeps the rows; ticking again shows the same two rows in
  // the order they were added.
  saveuitest::clickCheckBox(d.conversionRuleBox());
  EXPECT_FALSE(d.addButton()->isEnabled());
  EXPECT_FALSE(d.ruleList()->isEnabled());
  EXPECT_EQ(d.ruleList()->topLevelItemCount(), 2);
  saveuitest::clickCheckBox(d.conversionRuleBox());
  EXPECT_TRUE(d.ruleList()->isEnabled());
  EXPECT_EQ(d.ruleRows(), (QList<RuleRow>{{"Subject", "Include", "report"}, {"From", "Exclude", "spam"}}));
}

TEST(SaveDialog, WhereShowsTextOrDateControls) {
  DialogUnderTest t;
  auto& d = t.dlg;
  d.show();
  t.tickRules();
  struct Case {
    const char* where;
    bool text;
  };
  // "Date" appears twice so that the switch is checked both from a text field to dates and back
  // again.
  for (const Case& c : {Case{"Date", false}, Case{"Subject", true}, Case{"Date", false}, Case{"To", true}}) {
    SCOPED_TRACE(c.where);
    t.choose(d.whereList(), c.where);
    EXPECT_EQ(d.criteriaList()->isVisible(), c.text);
    EXPECT_EQ(d.valueBox()->isVisible(), c.text);
    for (QWidget* w : {(QWidget*)d.datePicker(IDC_DATE_FROM), (QWidget*)d.datePicker(IDC_DATE_TO),
                       (QWidget*)d.dateFromLabel(), (QWidget*)d.dateToLabel()})
      EXPECT_EQ(w->isVisible(), !c.text) << w->objectName().toStdString();
  }
}

TEST(SaveDialog, DatePickersReadAndWriteDayMonthYearTexts) {
  DialogUnderTest t;
  auto& d = t.dlg;
  // Pickers use day-month-year with dashes: "15-03-2021" reads as 15 March 2021 and is written
  // back in the same form.
  ASSERT_TRUE(d.setPickerDateText(IDC_DATE_FROM, "15-03-2021"));
  EXPECT_EQ(d.pickerDateText(IDC_DATE_FROM), "15-03-2021");
  EXPECT_EQ(d.datePicker(IDC_DATE_FROM)->date(), QDate(2021, 3, 15));
  EXPECT_EQ(d.datePicker(IDC_DATE_FROM)->text(), "15-03-2021");
  // Slash-separated text and an impossible day (31 February) are refused, and a refused set leaves
  // the earlier date unchanged.
  EXPECT_FALSE(d.setPickerDateText(IDC_DATE_FROM, "03/15/2021"));
  EXPECT_FALSE(d.setPickerDateText(IDC_DATE_TO, "31-02-2021"));
  EXPECT_EQ(d.pickerDateText(IDC_DATE_FROM), "15-03-2021");
}

TEST(SaveDialog, AddChecksEachEntryAndAppendsRowsInOrder) {
  RecordingPrompts prompts;
  DialogUnderTest t;
  t.dlg.show();
  t.tickRules();
  struct Step {
    const char* where;
    const char* criteria;
    const char* value;
    const char* message;  // empty: the row is appended
  };
  // The rows show that duplicates are matched on Where, Criteria and Value together and
  // case-sensitively: "x"/Exclude a second time is refused, while "x"/Include and "X"/Exclude are
  // added. An empty value is refused and " padded " is kept with its spaces. For dates, From after
  // To is refused, equal dates are accepted, and the same range added twice is refused.
  const Step steps[] = {
      {"To", "Exclude", "x", ""},
      {"To", "Exclude", "x", "The value specified already exist."},
      {"To", "Include", "x", ""},
      {"To", "Exclude", "X", ""},
      {"Subject", "Exclude", "", "Please specify value for the criteria in the edit box"},
      {"Subject", "Include", " padded ", ""},
      {"Date", "", "02-03-2021 01-03-2021", "'To' date must be greater than 'From' date."},
      {"Date", "", "01-03-2021 01-03-2021", ""},
      {"Date", "", "01-03-2021 01-03-2021", "The Date time specified already exist."},
      {"Date", "", "01-03-2021 31-03-2021", ""},
  };
  QList<RuleRow> expected;
  for (const auto& s : steps) {
    SCOPED_TRACE(testing::Message() << s.where << " " << s.criteria << " '" << s.value << "'");
    EXPECT_EQ(t.add(prompts, s.where, s.criteria, s.value), QString(s.message));
    // A non-empty message means the row was refused, so nothing is expected from that step.
    if (*s.message) continue;
    if (QString(s.where) == "Date") {
      const QStringList dates = QString(s.value).split(' ');
      // A date rule is stored with criteria "In Between" and a value such as "From 01-03-2021 To
      // 31-03-2021".
      expected.push_back({"Date", "In Between", "From " + dates[0] + " To " + dates[1]});
    } else {
      expected.push_back({s.where, s.criteria, s.value});
    }
  }
  EXPECT_EQ(t.dlg.ruleRows(), expected);
}

TEST(SaveDialog, RemoveDeletesEverySelectedRow) {
  RecordingPrompts prompts;
  DialogUnderTest t;
  t.dlg.show();
  t.tickRules();
  for (const char* v : {"a", "b", "c", "d", "e"}) t.add(prompts, "Subject", "Include", v);
  // Remove with no row selected changes nothing.
  QTest::mouseClick(t.dlg.removeButton(), Qt::LeftButton);
  EXPECT_EQ(t.dlg.ruleList()->topLevelItemCount(), 5) << "nothing selected, nothing removed";
  // Rows 0, 2 and 4 hold "a", "c" and "e"; removing them leaves "b" then "d".
  for (int i : {0, 2, 4}) t.dlg.ruleList()->topLevelItem(i)->setSelected(true);
  QTest::mouseClick(t.dlg.removeButton(), Qt::LeftButton);
  EXPECT_EQ(t.dlg.ruleRows(), (QList<RuleRow>{{"Subject", "Include", "b"}, {"Subject", "Include", "d"}}));
  EXPECT_TRUE(prompts.informed().isEmpty()) << "no confirmation is asked";
}

TEST(SaveDialog, BrowseSetsOrEmptiesTheSavingPath) {
  DialogUnderTest t;
  QStringList titles;
  QString answer = "/chosen/folder";
  // Replaces the folder chooser: Browse copies whatever it returns into the path box, so an empty
  // answer empties the box.
  t.dlg.setFolderPicker([&](QWidget* parent, const QString& title, const QString&) {
    EXPECT_EQ(parent, &t.dlg);
    titles << title;
    return answer;
  });
  QTest::mouseClick(t.dlg.browseButton(), Qt::LeftButton);
  EXPECT_EQ(t.dlg.savingPathBox()->text(), "/chosen/folder");
  answer.clear();  // the picker was cancelled
  QTest::mouseClick(t.dlg.browseButton(), Qt::LeftButton);
  EXPECT_EQ(t.dlg.savingPathBox()->text(), "");
  EXPECT_EQ(titles, (QStringList{"Please choose a folder.", "Please choose a folder."}));
}

TEST(SaveDialog, SaveWithoutAPathKeepsEverythingAndGoesOnAfterBrowse) {
  RecordingPrompts prompts;
  DialogUnderTest t;
  auto& d = t.dlg;
  // Browse here always yields the temp folder, which exists and can be written.
  d.setFolderPicker([](QWidget*, const QString&, const QString&) { return outDir(); });
  const int result = runModal(d, [&] {
    t.tickRules();
    t.add(prompts, "Subject", "Include", "keep");
    t.choose(d.outputTypeList(), "MSG");
    QTest::mouseClick(d.saveButton(), Qt::LeftButton);
    // Save with no path only informs: the rule row, the chosen type and the job's filterEnabled
    // flag stay as they were.
    EXPECT_EQ(prompts.takeInformed(), QStringList{"Please specify ost data saving path."});
    EXPECT_FALSE(d.collecting());
    EXPECT_TRUE(d.saveButton()->isEnabled());
    EXPECT_EQ(d.ruleList()->topLevelItemCount(), 1);
    EXPECT_EQ(d.outputTypeList()->currentText(), "MSG");
    EXPECT_FALSE(t.job.filterEnabled);
    // After Browse fills the path, the second Save collects and ends the dialog with IDOK.
    QTest::mouseClick(d.browseButton(), Qt::LeftButton);
    QTest::mouseClick(d.saveButton(), Qt::LeftButton);
  });
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(t.job.savingPath, outDir());
  EXPECT_EQ(t.job.outputType, "MSG");
  EXPECT_TRUE(t.job.filterEnabled);
  EXPECT_EQ(t.job.rules, (QList<ST_FilterInfo>{{"Subject", "Include", "keep"}}));
  // One collection pass shows the Loading caption exactly once.
  EXPECT_EQ(t.loadingCaptions, QStringList{"Retrieving Ost Data . . "});
  ExportQueue().clear();
}

TEST(SaveDialog, UntickedRulesAreNotStoredAndTheTypedPathIsKeptAsTyped) {
  RecordingPrompts prompts;
  DialogUnderTest t;
  auto& d = t.dlg;
  const int result = runModal(d, [&] {
    t.tickRules();
    t.add(prompts, "From", "Include", "nobody");
    // The rule stays in the list but is not stored, because Save reads the box's state.
    saveuitest::clickCheckBox(d.conversionRuleBox());  // unticked again
    t.choose(d.outputTypeList(), "EML");
    // Typed key by key with a trailing slash; the job keeps the path exactly as typed.
    QTest::keyClicks(d.savingPathBox(), outDir() + "/");
    QTest::mouseClick(d.saveButton(), Qt::LeftButton);
  });
  EXPECT_EQ(result, IDOK);
  EXPECT_FALSE(t.job.filterEnabled);
  EXPECT_TRUE(t.job.rules.isEmpty());
  EXPECT_EQ(t.job.outputType, "EML");
  EXPECT_EQ(t.job.savingPath, outDir() + "/");
  ExportQueue().clear();
}

TEST(SaveDialog, IncludeCalendarContactsAndTasksFollowsTheOutputType) {
  DialogUnderTest t;
  auto& d = t.dlg;
  QCheckBox* box = d.allItemsBox();
  ASSERT_TRUE(box);
  EXPECT_EQ(box->text(), "Include calendar, contacts and tasks");
  struct Step {
    const char* type;
    bool untick;  // the user unticks the box after choosing the type
    bool checked, enabled;
  };
  // The box remembers its state per output type: PST and MSG start ticked, EML starts unticked,
  // and each type gets back the user's last choice for it.
  const Step steps[] = {
      {"PST", false, true, true},   // on by default for PST
      {"MSG", true, false, true},   // and MSG, where the user unticks it
      {"EML", false, false, true},  // EML takes e-mails only unless the user ticks the box
      {"PST", false, false, true},  // the user's choice comes back
      {"EML", false, false, true},  // and so does EML's
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.type);
    t.choose(d.outputTypeList(), s.type);
    if (s.untick) box->setChecked(false);
    EXPECT_EQ(box->isChecked(), s.checked);
    EXPECT_EQ(box->isEnabled(), s.enabled);
  }
  // Ticking the box under EML is remembered for EML alone: PST returns to its unticked state, and
  // EML comes back ticked.
  box->setChecked(true);  // EML with calendar, contacts and tasks
  t.choose(d.outputTypeList(), "PST");
  EXPECT_FALSE(box->isChecked());
  t.choose(d.outputTypeList(), "EML");
  EXPECT_TRUE(box->isChecked());
  const int result = runModal(d, [&] {
    d.savingPathBox()->setText(outDir());
    QTest::mouseClick(d.saveButton(), Qt::LeftButton);
  });
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(t.job.outputType, "EML");
  // The saved job takes allItems from the EML state that was ticked above.
  EXPECT_TRUE(t.job.allItems);
  ExportQueue().clear();
}

TEST(SaveDialog, CancelEndsWithTwoAndLeavesTheJobEmpty) {
  DialogUnderTest t;
  auto& d = t.dlg;
  // Cancel ends the dialog with IDCANCEL and leaves the job empty, even though a path had been
  // typed.
  const int result = runModal(d, [&] {
    d.savingPathBox()->setText("/out");
    QTest::mouseClick(d.cancelButton(), Qt::LeftButton);
  });
  EXPECT_EQ(result, IDCANCEL);
  expectEmpty(t.job);
  // The same dialog object is run a second time; Escape also ends it with IDCANCEL.
  const int escaped = runModal(d, [&] { QTest::keyClick(&d, Qt::Key_Escape); });
  EXPECT_EQ(escaped, IDCANCEL);
}

// The collection pass reads the real mailbox; the reading of the first folder is held until the
// test has tried every way of ending the dialog.
TEST(SaveDialog, CannotBeEndedWhileTheCollectionRunsAndQueuesBothFolders) {
  REQUIRE_FIXTURES();
  RecordingPrompts prompts;
  saveuitest::FixtureMailbox box(fixturePath("libyal-outlook.pst"));
  ASSERT_TRUE(box.opened);
  SaveSelection folders = box.tick({"Inbox", "Recovered_Group2"});
  ASSERT_EQ(folders.folderCount, 2);
  // The dialog gets the mailbox's real folder handles and engine, so collection reads the actual
  // items.
  DialogUnderTest t(folders.folderNames, folders.folderHandles, box.engine);
  auto& d = t.dlg;
  // held tells the script that the first folder's reading has begun; release lets that reading go
  // on. Only the first call to the gate blocks.
  QSemaphore held, release;
  std::atomic<int> readings{0};
  d.setCollectionGate([&](FolderHandle) {
    if (readings++ == 0) {
      held.release();
      release.acquire();
    }
  });
  bool stayedOpen = false;
  const int result = runModal(d, [&] {
    d.savingPathBox()->setText(outDir());
    t.choose(d.outputTypeList(), "EML");
    QTest::mouseClick(d.saveButton(), Qt::LeftButton);
    // Waits until the gate holds the first reading, then checks that Save and Cancel are disabled
    // while collecting.
    ASSERT_TRUE(waitUntil([&] { return held.available() > 0; }));
    EXPECT_TRUE(d.collecting());
    EXPECT_FALSE(d.saveButton()->isEnabled());
    EXPECT_FALSE(d.cancelButton()->isEnabled());
    // Escape, reject, close and a Cancel click are all tried; processEvents lets any close they
    // queued take effect before visibility is read.
    QTest::keyClick(&d, Qt::Key_Escape);
    d.reject();
    d.close();
    QTest::mouseClick(d.cancelButton(), Qt::LeftButton);
    QApplication::processEvents();
    stayedOpen = d.isVisible();
    // Letting the reading go on lets the collection finish, and the dialog then ends by itself
    // with IDOK.
    release.release();
  });
  EXPECT_TRUE(stayedOpen);
  EXPECT_EQ(result, IDOK);
  // Exactly two readings took place, one per ticked folder, the held one included.
  EXPECT_EQ(readings.load(), 2);
  auto queue = ExportQueue().get();
  ASSERT_TRUE(queue);
  EXPECT_EQ(queue->collectedFolders, (QList<QString>{"Inbox", "Recovered_Group2"}));
  // Each folder's one item is queued, to be read again when converted.
  ASSERT_EQ(queue->collectedItems.size(), 2);
  EXPECT_EQ(queue->collectedItems[0].folder, folders.folderHandles[0]);
  EXPECT_EQ(queue->collectedItems[0].count, 1);
  EXPECT_EQ(queue->collectedItems[1].folder, folders.folderHandles[1]);
  EXPECT_EQ(queue->collectedItems[1].count, 1);
  // queuedCount sums the per-folder counts: 1 + 1 = 2.
  EXPECT_EQ(queue->queuedCount(), 2);
  // FolderOutputs gives one entry per queued folder, in tick order, with each storePath named
  // after its folder.
  ASSERT_EQ(FolderOutputs(*queue).size(), 2);
  EXPECT_EQ(FolderOutputs(*queue)[0].storePath, "Inbox");
  EXPECT_EQ(FolderOutputs(*queue)[1].storePath, "Recovered_Group2");
  EXPECT_EQ(t.job.outputType, "EML");
  EXPECT_EQ(t.job.savingPath, outDir());
  EXPECT_TRUE(prompts.informed().isEmpty());
  ExportQueue().clear();
}

// A folder the engine cannot list is not saved as if it were empty: the collection names it in the
// queue's problems with the engine's reason, as the command line does (the run logs and counts
// them), and the other folder is queued whole. libpff 20180714 cannot list the messages of a folder
// whose contents table lies below a compressed XBLOCK of a 4K store: a real file does it.
TEST(SaveDialog, AFolderThatCannotBeReadIsReportedNotSavedEmpty) {
  // The fixture tool builds a mail store from a JSON description; it must be built before this
  // test runs.
  const fs::path tool = testpaths::binaryDir() / "tools" / "mailvert-fixture";
  ASSERT_TRUE(fs::exists(tool)) << "build the mailvert-fixture target first";
  const fs::path dir = testpaths::makeTempDir("saveui-unread-folder");
  // Inbox gets one short message; Archive gets 120 messages whose subjects are 500 characters
  // long.
  std::ofstream(dir / "unread.json") << R"({"store": {"name": "unread@example.com", "format": "4k",
    "compression": "data+xblocks"}, "folders": [
    {"name": "Inbox", "messages": [{"subject": "Short note", "body": "Nothing large here."}]},
    {"name": "Archive", "messages": [{"subject": ")" + std::string(500, 'x') + R"( {n:03}", "repeat": 120,
      "body": "Archived {n}"}]}]})";
  std::string out;
  // Runs the tool with stderr merged into out, which is printed if the exit code is not zero.
  ASSERT_EQ(testpaths::runCommand("'" + tool.string() + "' '" + (dir / "unread.json").string() + "' '" +
                                      (dir / "unread.ost").string() + "' 2>&1",
                                  &out),
            0)
      << out;
  RecordingPrompts prompts;
  // Opens the generated store through the engine library named here.
  saveuitest::FixtureMailbox box(QString::fromStdString((dir / "unread.ost").string()), QStringLiteral("libpff.so.1"));
  ASSERT_TRUE(box.opened);
  SaveSelection folders = box.tick({"Inbox", "Archive"});
  ASSERT_EQ(folders.folderCount, 2);
  DialogUnderTest t(folders.folderNames, folders.folderHandles, box.engine);  // the dialog's own reading
  auto& d = t.dlg;
  const int result = runModal(d, [&] {
    d.savingPathBox()->setText(outDir());
    t.choose(d.outputTypeList(), "EML");
    QTest::mouseClick(d.saveButton(), Qt::LeftButton);
  });
  EXPECT_EQ(result, IDOK);
  auto queue = ExportQueue().get();
  ASSERT_TRUE(queue);
  // The Inbox's one message is queued; the Archive, which the engine cannot list, queues nothing.
  ASSERT_EQ(queue->collectedItems.size(), 2);
  EXPECT_EQ(queue->collectedItems[0].count, 1);
  // The Archive entry is still present but counts 0, so queuedCount is 1.
  EXPECT_EQ(queue->collectedItems[1].count, 0);
  EXPECT_EQ(queue->queuedCount(), 1);
  // Exactly one problem is recorded; on failure all of them are printed.
  ASSERT_EQ(queue->readProblems.size(), 1) << queue->readProblems.join('\n').toStdString();
  EXPECT_TRUE(queue->readProblems[0].startsWith("The folder Archive was not read completely: "))
      << queue->readProblems[0].toStdString();
  EXPECT_TRUE(prompts.informed().isEmpty());
  ExportQueue().clear();
  // The generated store is kept when the test failed, so it can be examined.
  if (!HasFailure()) fs::remove_all(dir);
}

}  // namespace

// The saving path is checked before anything is collected: a missing folder is made when the user
// agrees (and the dialog stays when not); a folder that cannot be written, or a file, is refused
// with the reason, and the dialog stays for another path.
TEST(SaveDialog, TheOutputFolderIsCheckedBeforeTheCollection) {
  RecordingPrompts prompts;
  const QString base = QString::fromStdString(testpaths::makeTempDir("saveui-outcheck").string());
  // An empty file, used as a saving path that is not a folder.
  const QString file = base + "/a file";
  {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  // Two levels that do not exist yet; the dialog asks before making them.
  const QString missing = base + "/new/deeper";
  struct Case {
    QString path;
    bool answer;            // to the question, when asked
    QStringList asked;      // questions expected
    QStringList informed;   // messages expected
    QString cause;          // a piece of the reason given
    bool collects;          // the dialog went on to collect
  } cases[] = {
      {missing, false, {kCreateFolderQuestion.arg(missing)}, {}, {}, false},
      {"/proc", false, {}, {kFolderUnusableText}, "/proc cannot be written", false},
      {file, false, {}, {kFolderUnusableText}, "is a file, not a folder", false},
      {missing, true, {kCreateFolderQuestion.arg(missing)}, {}, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    DialogUnderTest t;
    auto& d = t.dlg;
    prompts.setAnswer(c.answer);
    QString cause;
    // Only the questions asked during this case are compared with the expected ones.
    int asked = prompts.asked().size();
    bool collecting = false;
    const int result = runModal(d, [&] {
      d.savingPathBox()->setText(c.path);
      prompts.takeInformed();
      QTest::mouseClick(d.saveButton(), Qt::LeftButton);
      // Collection is judged either by the collecting flag or by a recorded Loading caption.
      collecting = d.collecting() || t.loadingCaptions.size() > 0;
      EXPECT_EQ(prompts.takeInformed(), c.informed);
      cause = prompts.lastCause();
      // When the dialog stays for another path, reject ends its modal loop so that DoModal returns
      // IDCANCEL.
      if (!collecting) d.reject();
    });
    EXPECT_EQ(prompts.asked().mid(asked), c.asked);
    EXPECT_EQ(collecting, c.collects);
    EXPECT_EQ(result, c.collects ? IDOK : IDCANCEL);
    if (!c.cause.isEmpty()) {
      EXPECT_TRUE(cause.contains(c.cause)) << cause.toStdString();
    }
    EXPECT_EQ(QFileInfo(missing).isDir(), c.collects) << "made only when the user agreed";
    ExportQueue().clear();
  }
  QDir(base).removeRecursively();
}

// What the user typed counts: a rule typed but not added with Add is added on Save. The next dialog shows the last Save's rules, output type and path
// (remembered in a settings folder of this test's own).
TEST(SaveDialog, TypedRulesCountAndTheLastChoicesAreRemembered) {
  RecordingPrompts prompts;
  const QString settings = QString::fromStdString(testpaths::makeTempDir("saveui-choices").string());
  // Points both the native and the INI user settings at a fresh folder, so nothing is remembered
  // at first and other tests' settings stay untouched.
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings);
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings);
  {
    DialogUnderTest t;
    auto& d = t.dlg;
    d.RestoreLastChoices();  // nothing remembered yet: the first state
    EXPECT_EQ(d.outputTypeList()->currentText(), "PST");
    EXPECT_TRUE(d.savingPathBox()->text().isEmpty());
    const int result = runModal(d, [&] {
      t.tickRules();
      // Typed, as digits and with separators.
      t.choose(d.whereList(), "Date");
      auto* from = d.findChild<QDateEdit*>("dateFromPicker");
      auto* to = d.findChild<QDateEdit*>("dateToPicker");
      // Tabbing into a picker (the headless window is never active: the focus event is sent).
      auto tabInto = [](QWidget* w) {
        QFocusEvent in(QEvent::FocusIn, Qt::TabFocusReason);
        QApplication::sendEvent(w, &in);
      };
      tabInto(from);
      // Digits alone are read as day, month and year: "01032025" gives 1 March 2025.
      QTest::keyClicks(from, "01032025");
      EXPECT_EQ(from->date(), QDate(2025, 3, 1)) << from->text().toStdString();
      tabInto(to);
      QTest::keyClicks(to, "31-12-2025");
      EXPECT_EQ(to->date(), QDate(2025, 12, 31)) << to->text().toStdString();
      // Add stores the date range as its first row.
      QTest::mouseClick(d.addButton(), Qt::LeftButton);
      t.choose(d.whereList(), "Subject");
      t.choose(d.criteriaList(), "Include");
      // Typed but not added: Save adds it as the second rule, after the date row.
      d.valueBox()->setText("typed only");
      t.choose(d.outputTypeList(), "MSG");
      d.savingPathBox()->setText(outDir());
      QTest::mouseClick(d.saveButton(), Qt::LeftButton);
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(t.job.rules, (QList<ST_FilterInfo>{{"Date", "In Between", "From 01-03-2025 To 31-12-2025"},
                                                 {"Subject", "Include", "typed only"}}));
    ExportQueue().clear();
  }
  {
    DialogUnderTest t;
    auto& d = t.dlg;
    // The second dialog restores MSG, the path, the ticked box and both rows from the settings
    // that the first Save wrote.
    d.RestoreLastChoices();
    EXPECT_EQ(d.outputTypeList()->currentText(), "MSG");
    EXPECT_EQ(d.savingPathBox()->text(), outDir());
    EXPECT_TRUE(d.conversionRuleBox()->isChecked());
    EXPECT_TRUE(d.ruleList()->isEnabled());
    ASSERT_EQ(d.ruleList()->topLevelItemCount(), 2);
    EXPECT_EQ(d.ruleList()->topLevelItem(1)->text(2), "typed only");
  }
  // Back to the run's own settings folder.
  const QString shared = QDir::temp().filePath(QStringLiteral("mailvert-saveui-settings"));
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, shared);
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, shared);
  QDir(settings).removeRecursively();
}
