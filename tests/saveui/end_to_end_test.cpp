// A whole save through the widgets on real mailboxes: folders ticked, rules entered in the dialog,
// the collection behind the Loading dialog, the conversion in the progress view. The output must
// be what the command line writes for the same job, and must read back with independent readers.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSemaphore>
#include <QTextDocument>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>

#include "export/conversion.h"
#include "save_harness.h"
#include "saveflow/collect.h"
#include "saveflow/ui/process_log.h"
#include "support/test_paths.h"

using namespace mailvert;
using namespace saveuitest;
namespace fs = std::filesystem;

namespace {

QString fixturePath(const char* name) {
  return QString::fromStdString(testpaths::fixture(std::string("pst/") + name).string());
}
QString qpath(const fs::path& p) { return QString::fromStdString(p.string()); }
std::string shellQuote(const QString& s) {
  QString q = s;
  q.replace("'", "'\\''");
  return "'" + q.toStdString() + "'";
}

struct ReadBack {
  int status = -1;
  QStringList lines;  // one per message: path, subject, digest
};

// The output read by Python's email package (EML), olefile (MSG) or pffexport (PST).
ReadBack readOutput(const QString& kind, const QString& where) {
  const fs::path script = testpaths::sourceDir() / "tests" / "saveui" / "read_output.py";
  std::string out;
  ReadBack r;
  r.status = testpaths::runCommand("/usr/bin/python3 " + shellQuote(qpath(script)) + " " + kind.toStdString() + " " +
                                       shellQuote(where) + " 2>&1",
                                   &out);
  r.lines = QString::fromStdString(out).split('\n', Qt::SkipEmptyParts);
  return r;
}

struct RecordingLog : ProcessLog {
  QStringList pieces;
  void AppendLogLine(const QString& text) override { pieces << text; }
  void Clear() override { pieces.clear(); }
};

// The same job without any window: the collection and conversion functions the command line uses.
struct CoreRun {
  QStringList log;
  ExportResult result;
  QString output;
};
CoreRun runWithoutWindow(FixtureMailbox& box, const QStringList& ticked, const SaveJob& saved, const QString& outDir) {
  SaveJob job;
  job.filterEnabled = saved.filterEnabled;
  job.rules = saved.rules;
  SaveSelection folders = box.tick(ticked);
  auto queue = std::make_shared<FolderContents>();
  for (int i = 0; i < folders.folderNames.size(); ++i)
    CollectFolder(*queue, job, {outDir, saved.outputType}, folders.folderNames[i],
                  [&](FolderContents& c) {
                    box.engine->ReadFolderMessages(&c, folders.folderHandles[i], ReadScope::Whole, ItemKinds::Every);
                  });
  RecordingLog log;
  ConversionContext ctx;
  ctx.target = {job.outputType, job.savingPath};
  ctx.queue = queue;
  ctx.log = &log;
  RunConversion(ctx);
  return {log.pieces, ctx.result, ctx.outputPath};
}

QString joinedAsLog(const QStringList& pieces) {
  QString text;
  for (const auto& p : pieces) {
    if (!text.isEmpty()) text += QStringLiteral("\r\n");
    text += p;
  }
  return text;
}

fs::path cliPath() { return testpaths::binaryDir() / "src" / "cli" / "mailvert-cli"; }
bool cliConverts() {
  return fs::exists(cliPath()) && testpaths::runCommand(shellQuote(qpath(cliPath())) + " convert --help >/dev/null 2>&1") == 0;
}

struct FormatCase {
  const char* type;
  const char* summary;
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.type; }

class SaveEndToEnd : public testing::TestWithParam<FormatCase> {};

TEST_P(SaveEndToEnd, RulesFromTheDialogWriteWhatTheCommandLineWrites) {
  REQUIRE_FIXTURES();
  const FormatCase fc = GetParam();
  const QString type = fc.type;
  const QString mailbox = fixturePath("p2j-2003-noenc-quickquick.pst");
  SaveHarness h(mailbox);
  ASSERT_TRUE(h.box->opened);
  // Two ticked folders in tree order: the parent holds no e-mail, the child twenty.
  h.ticked = {"Top of Personal Folders", "Deleted Items"};
  fs::path out = testpaths::makeTempDir("saveui-e2e-" + type.toLower().toStdString());
  fs::path reference = testpaths::makeTempDir("saveui-ref-" + type.toLower().toStdString());

  QStringList messages;
  h.script = [&](CSavetoPstDlg& d) {
    d.show();
    saveuitest::clickCheckBox(d.conversionRuleBox());
    messages << addRule(d, h.prompts, "Subject", "Exclude", "");
    messages << addRule(d, h.prompts, "Date", "", "25-07-2012 24-07-2012");
    messages << addRule(d, h.prompts, "Date", "", "24-07-2012 24-07-2012");
    messages << addRule(d, h.prompts, "Date", "", "24-07-2012 24-07-2012");
    messages << addRule(d, h.prompts, "Subject", "Include", "FW:");
    messages << addRule(d, h.prompts, "Subject", "Include", "FW:");
    choose(d.outputTypeList(), type);
    d.savingPathBox()->setText(qpath(out));
    QApplication::processEvents();
    if (type == "EML") saveScreenshot(&d, "save-dialog");
    QTest::mouseClick(d.saveButton(), Qt::LeftButton);
  };
  h.window.show();
  h.command->OnFileSave();
  EXPECT_EQ(messages, (QStringList{"Please specify value for the criteria in the edit box",
                                   "'To' date must be greater than 'From' date.", "",
                                   "The Date time specified already exist.", "",
                                   "The value specified already exist."}));
  ASSERT_TRUE(h.command->saveJob());
  const SaveJob job = *h.command->saveJob();
  EXPECT_EQ(job.rules, (QList<ST_FilterInfo>{{"Date", "In Between", "From 24-07-2012 To 24-07-2012"},
                                             {"Subject", "Include", "FW:"}}));
  EXPECT_EQ(job.outputType, type);
  EXPECT_FALSE(h.tree->isEnabled());
  EXPECT_FALSE(h.list->isEnabled());
  ASSERT_TRUE(h.waitForRunEnd());
  EXPECT_TRUE(h.list->isEnabled());

  // The log: one line per message and the summary.
  const ConversionContext& ctx = h.view->context();
  const QString log = h.view->processLog()->logText();
  EXPECT_EQ(ctx.result.written, 10) << log.toStdString();
  EXPECT_EQ(log.count("processed."), 10);
  EXPECT_EQ(log.count("\"FW: Welcome to Microsoft Outlook 2000!\" processed.\r\n"), 10);
  EXPECT_TRUE(log.endsWith(QStringLiteral("10") + fc.summary)) << log.toStdString();
  EXPECT_EQ(h.view->progressPosition(), 10);
  EXPECT_EQ(h.view->progressMaximum(), 10);
  EXPECT_FALSE(h.view->stopButton()->isVisible());
  // Where the output went, and the button that opens it on the desktop.
  const QString folder = type == "PST" ? qpath(out) : qpath(out / "Mailvert");
  EXPECT_TRUE(h.view->openFolderButton()->isVisible());
  EXPECT_TRUE(h.view->outputLabel()->isVisible());
  EXPECT_EQ(h.view->outputLabel()->text(), "Saved in: " + h.view->context().outputPath);
  QTest::mouseClick(h.view->openFolderButton(), Qt::LeftButton);
  EXPECT_EQ(h.prompts.opened(), QList<QUrl>{QUrl::fromLocalFile(folder)});
  if (type == "EML") saveScreenshot(h.view, "progress-finished");

  // The same job without a window writes the same files and the same log.
  CoreRun core = runWithoutWindow(*h.box, h.ticked, job, qpath(reference));
  EXPECT_EQ(log, joinedAsLog(core.log));
  const QString kind = type.toLower();
  const QString ours = type == "PST" ? ctx.outputPath : qpath(out / "Mailvert");
  const QString theirs = type == "PST" ? core.output : qpath(reference / "Mailvert");
  if (type == "PST") {
    EXPECT_EQ(QFileInfo(ours).fileName(), "NewMailvert.pst");
  } else {
    EXPECT_TRUE(fs::is_directory(out / "Mailvert" / "Top of Personal Folders")) << "a folder for each ticked folder";
  }
  ReadBack mine = readOutput(kind, ours);
  ReadBack ref = readOutput(kind, theirs);
  EXPECT_EQ(mine.status, 0) << mine.lines.join('\n').toStdString();
  ASSERT_EQ(mine.lines.size(), 10) << mine.lines.join('\n').toStdString();
  for (const auto& line : mine.lines) EXPECT_EQ(line.section('\t', 1, 1), "FW: Welcome to Microsoft Outlook 2000!");
  EXPECT_EQ(mine.lines, ref.lines);

  if (type == "MSG") {
    for (int n = 1; n <= 10; ++n) {
      std::string eml;
      const fs::path msg = out / "Mailvert" / "Deleted Items" / (std::to_string(n) + ".msg");
      EXPECT_EQ(testpaths::runCommand("msgconvert --outfile - " + shellQuote(qpath(msg)) + " 2>/dev/null", &eml), 0);
      EXPECT_NE(eml.find("Subject: FW: Welcome to Microsoft Outlook 2000!"), std::string::npos) << msg;
    }
  }

  if (cliConverts()) {
    fs::path cliOut = testpaths::makeTempDir("saveui-cli-" + kind.toStdString());
    const std::string command = shellQuote(qpath(cliPath())) + " convert " + shellQuote(mailbox) + " --to " +
                                kind.toStdString() + " --out " + shellQuote(qpath(cliOut)) +
                                " --folder 'Top of Personal Folders' --folder 'Top of Personal Folders/Deleted Items'"
                                " --date-from 24-07-2012 --date-to 24-07-2012 --rule Subject:Include:FW: >/dev/null";
    EXPECT_EQ(testpaths::runCommand(command), 0) << command;
    const QString cliOutput = type == "PST" ? qpath(cliOut / "NewMailvert.pst") : qpath(cliOut / "Mailvert");
    EXPECT_EQ(readOutput(kind, cliOutput).lines, mine.lines);
    fs::remove_all(cliOut);
  } else {
    std::cout << "[ note ] mailvert-cli has no convert command in this build; compared with the same job run "
                 "without a window only\n";
  }
  fs::remove_all(out);
  fs::remove_all(reference);
}

INSTANTIATE_TEST_SUITE_P(Formats, SaveEndToEnd,
                         testing::Values(FormatCase{"PST", " mail(s) saved successfully in PST."},
                                         FormatCase{"EML", " file(s) saved successfully in EML."},
                                         FormatCase{"MSG", " MSG file(s) saved successfully in MSG."}),
                         [](const testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.type); });

// Stop in the middle of a run: while the question is open the worker waits before its next
// message and nothing more is written; No lets the run go on, Yes ends it there. What was written
// stays valid, the log and the summary say how much, and the tree and the list come back.
TEST(SaveStop, TheRunWaitsWhileAskedAndStopsWhereTheQuestionFoundIt) {
  REQUIRE_FIXTURES();
  SaveHarness h(fixturePath("p2j-97-pass12345.pst"));
  ASSERT_TRUE(h.box->opened);
  h.ticked = {"Deleted Items", "Inbox"};
  fs::path out = testpaths::makeTempDir("saveui-stop");
  // The worker pauses after messages 5 and 10 until the test has pressed Stop.
  QSemaphore reached, resume;
  std::atomic<int> processed{0};
  h.view->relay().onPiece = [&](const QString& piece) {
    if (!piece.endsWith("processed.\r\n")) return;
    const int n = ++processed;
    if (n == 5 || n == 10) {
      reached.release();
      resume.acquire();
    }
  };
  auto filesWritten = [&] {
    int n = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(out / "Mailvert", ec); it != fs::recursive_directory_iterator();
         it.increment(ec))
      if (it->is_regular_file()) ++n;
    return n;
  };
  // While the question is open: the worker is let go from its pause, comes to the hold before its
  // next message and stays there; no message is written meanwhile.
  int heldAt = -1;
  bool stayedStill = false;
  h.prompts.whileAsking = [&](const QString&) {
    resume.release();
    if (!waitUntil([&] { return h.view->context().RunWaiting(); }, 10000)) return;
    heldAt = processed.load();
    const int files = filesWritten();
    QTest::qWait(400);
    stayedStill = h.view->context().RunWaiting() && processed.load() == heldAt && filesWritten() == files &&
                  files == heldAt;
  };
  h.script = [&](CSavetoPstDlg& d) {
    choose(d.outputTypeList(), "EML");
    d.savingPathBox()->setText(qpath(out));
    QTest::mouseClick(d.saveButton(), Qt::LeftButton);
  };
  h.window.show();
  h.command->OnFileSave();
  ASSERT_TRUE(waitUntil([&] { return reached.tryAcquire(); }));
  ASSERT_TRUE(waitUntil([&] { return h.view->processLog()->pieceCount() >= 5; }));
  QPushButton* stop = h.view->stopButton();
  EXPECT_TRUE(stop->isVisible());
  EXPECT_TRUE(stop->isEnabled());
  EXPECT_TRUE(h.view->progressBar()->isVisible());
  EXPECT_EQ(h.view->progressMaximum(), 282);
  h.view->resize(900, 300);
  saveScreenshot(h.view, "progress-running");

  // No: held at 5 while asked, then the run goes on.
  h.prompts.setAnswer(false);
  QTest::mouseClick(stop, Qt::LeftButton);
  EXPECT_EQ(heldAt, 5);
  EXPECT_TRUE(stayedStill) << "a message was written while the question was open";
  ASSERT_TRUE(h.view->context().session());
  EXPECT_FALSE(h.view->context().session()->StopRequested()) << "No: the run goes on";
  EXPECT_TRUE(stop->isVisible());
  EXPECT_TRUE(stop->isEnabled());

  // Yes: held at 10 while asked, and the run ends there.
  ASSERT_TRUE(waitUntil([&] { return reached.tryAcquire(); }));
  heldAt = -1;
  stayedStill = false;
  h.prompts.setAnswer(true);
  QTest::mouseClick(stop, Qt::LeftButton);
  EXPECT_EQ(heldAt, 10);
  EXPECT_TRUE(stayedStill) << "a message was written while the question was open";
  EXPECT_TRUE(h.view->context().session()->StopRequested());
  EXPECT_EQ(h.prompts.asked(), (QStringList{"Do you want to stop the process.", "Do you want to stop the process."}));

  ASSERT_TRUE(h.waitForRunEnd());
  EXPECT_TRUE(h.list->isEnabled());
  const ConversionContext& ctx = h.view->context();
  EXPECT_TRUE(ctx.result.stopped);
  EXPECT_EQ(ctx.result.written, 10);
  const QString log = h.view->processLog()->logText();
  EXPECT_EQ(log.count("processed."), 10);
  EXPECT_TRUE(log.endsWith("The process has been stopped by user.\r\n10 file(s) saved successfully in EML.\r\n"
                           "272 message(s) not written."))
      << log.toStdString();
  EXPECT_FALSE(stop->isVisible());
  EXPECT_FALSE(h.view->progressBar()->isVisible());
  saveScreenshot(h.view, "progress-stopped");

  std::vector<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(out / "Mailvert"))
    if (e.is_regular_file()) files.push_back(fs::relative(e.path(), out / "Mailvert").string());
  std::sort(files.begin(), files.end());
  std::vector<std::string> expected;
  for (int i = 1; i <= 10; ++i) expected.push_back("Deleted Items/" + std::to_string(i) + ".eml");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(files, expected);
  ReadBack back = readOutput("eml", qpath(out / "Mailvert"));
  EXPECT_EQ(back.status, 0) << back.lines.join('\n').toStdString();
  EXPECT_EQ(back.lines.size(), 10);
  fs::remove_all(out);
  ExportQueue().clear();
}

// The view after a full run, for the screenshot: a mailbox with a few messages in two folders.
TEST(SaveScreens, ProgressViewAfterARun) {
  REQUIRE_FIXTURES();
  SaveHarness h(fixturePath("p2j-2003-noenc-quickquick.pst"));
  h.ticked = {"Deleted Items"};
  fs::path out = testpaths::makeTempDir("saveui-screens");
  h.script = [&](CSavetoPstDlg& d) {
    choose(d.outputTypeList(), "MSG");
    d.savingPathBox()->setText(qpath(out));
    QTest::mouseClick(d.saveButton(), Qt::LeftButton);
  };
  h.window.show();
  h.command->OnFileSave();
  ASSERT_TRUE(h.waitForRunEnd());
  h.view->resize(900, 300);
  QApplication::processEvents();
  const QString shot = saveScreenshot(h.view, "progress-done");
  EXPECT_TRUE(QFile::exists(shot));
  std::cout << "[ note ] screenshots in " << screenshotDir().toStdString() << "\n";
  fs::remove_all(out);
  ExportQueue().clear();
}

}  // namespace

namespace {

// The dialog as a user fills it in, for the screenshot.
TEST(SaveScreens, SaveDialogWithRules) {
  RecordingPrompts prompts;
  SaveJob job;
  CSavetoPstDlg d(job, {"Inbox"}, {nullptr}, nullptr);
  d.show();
  clickCheckBox(d.conversionRuleBox());
  EXPECT_EQ(addRule(d, prompts, "Date", "", "01-01-2012 31-12-2012"), "");
  EXPECT_EQ(addRule(d, prompts, "From", "Exclude", "newsletter@"), "");
  EXPECT_EQ(addRule(d, prompts, "Subject", "Include", "Quarterly report"), "");
  choose(d.whereList(), "Date");
  d.setPickerDateText(IDC_DATE_FROM, "01-01-2013");
  d.setPickerDateText(IDC_DATE_TO, "30-06-2013");
  d.ruleList()->topLevelItem(1)->setSelected(true);
  choose(d.outputTypeList(), "PST");
  d.savingPathBox()->setText("/home/ann/Mail backup");
  QApplication::processEvents();
  EXPECT_TRUE(QFile::exists(saveScreenshot(&d, "save-dialog-rules")));
}

}  // namespace

namespace {

// Writes the mailbox `json` describes with the fixture generator into `dir`; empty when the
// generator is not built.
QString makeMailbox(const fs::path& dir, const std::string& json) {
  const fs::path tool = testpaths::binaryDir() / "tools" / "mailvert-fixture";
  if (!fs::exists(tool)) return {};
  std::ofstream(dir / "source.json") << json;
  if (testpaths::runCommand(shellQuote(qpath(tool)) + " " + shellQuote(qpath(dir / "source.json")) + " " +
                            shellQuote(qpath(dir / "source.pst")) + " >/dev/null 2>&1") != 0)
    return {};
  return qpath(dir / "source.pst");
}

}  // namespace

// A folder far larger than one part of the reading, saved from the desktop flow: every mail that
// passes arrives once, in folder order, numbered from 1 without gaps, and the log and the progress
// count them; a rule leaves out exactly the mails it rejects, also across the parts.
TEST(SaveLargeFolder, EveryMailArrivesWithItsNumberAndRulesApplyAcrossParts) {
  const fs::path dir = testpaths::makeTempDir("saveui-large");
  const QString mailbox = makeMailbox(dir, R"({"folders": [
      {"name": "Big", "messages": [{"subject": "Mail {n:04}", "repeat": 700, "repeat_step": 60,
        "delivered": "2024-03-01T08:00:00Z", "body": "Body {n}",
        "sender": {"name": "Ann Smith", "address": "ann@example.com"}}]},
      {"name": "Small", "messages": [
        {"subject": "Note 15", "body": "x"}, {"subject": "Note 16", "body": "y"},
        {"subject": "Note 17", "body": "z", "attachments": [{"name": "a.txt", "text": "attached"}]}]}]})");
  if (mailbox.isEmpty()) GTEST_SKIP() << "mailvert-fixture not built";
  struct Case {
    const char* name;
    bool rule;  // Subject Exclude "5"
  } cases[] = {{"every mail", false}, {"a rule", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SaveHarness h(mailbox);
    ASSERT_TRUE(h.box->opened);
    h.ticked = {"Big", "Small"};
    const fs::path out = dir / (c.rule ? "out-rule" : "out-all");
    fs::create_directories(out);
    h.script = [&](CSavetoPstDlg& d) {
      if (c.rule) {
        saveuitest::clickCheckBox(d.conversionRuleBox());
        addRule(d, h.prompts, "Subject", "Exclude", "5");
      }
      choose(d.outputTypeList(), "EML");
      d.savingPathBox()->setText(qpath(out));
      QTest::mouseClick(d.saveButton(), Qt::LeftButton);
    };
    h.window.show();
    h.command->OnFileSave();
    ASSERT_TRUE(h.waitForRunEnd());

    // What must arrive: per folder, the subjects that pass, in folder order.
    QMap<QString, QStringList> expected;
    for (int n = 1; n <= 700; ++n) expected["Big"] << QStringLiteral("Mail %1").arg(n, 4, 10, QLatin1Char('0'));
    expected["Small"] = QStringList{"Note 15", "Note 16", "Note 17"};
    int total = 0;
    for (auto& subjects : expected) {
      if (c.rule) subjects.removeIf([](const QString& s) { return s.contains('5'); });
      total += int(subjects.size());
    }
    const QString log = h.view->processLog()->logText();
    EXPECT_EQ(h.view->context().result.written, total);
    EXPECT_EQ(log.count("processed."), total);
    EXPECT_TRUE(log.endsWith(QStringLiteral("%1 file(s) saved successfully in EML.").arg(total))) << log.right(300).toStdString();
    EXPECT_EQ(h.view->progressMaximum(), total);
    EXPECT_EQ(h.view->progressPosition(), total);
    // The log names the mails in the order they were written.
    QStringList logged;
    for (const QString& line : log.split("\r\n"))
      if (line.endsWith("\" processed.")) logged << line.mid(1, line.size() - 13);
    EXPECT_EQ(logged, expected["Big"] + expected["Small"]);

    // Read back with Python's email package: file n of a folder is the folder's n-th mail.
    ReadBack back = readOutput("eml", qpath(out / "Mailvert"));
    EXPECT_EQ(back.status, 0) << back.lines.mid(0, 5).join('\n').toStdString();
    QMap<QString, QString> subjectOf;
    for (const QString& line : back.lines) subjectOf.insert(line.section('\t', 0, 0), line.section('\t', 1, 1));
    EXPECT_EQ(subjectOf.size(), total);
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
      for (int i = 0; i < it.value().size(); ++i)
        ASSERT_EQ(subjectOf.value(QStringLiteral("%1/%2.eml").arg(it.key()).arg(i + 1)), it.value()[i])
            << it.key().toStdString() << " " << i + 1;
    ExportQueue().clear();
  }
  if (!HasFailure()) fs::remove_all(dir);
}
