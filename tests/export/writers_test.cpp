// The three writers' runs: numbering, folders, log lines, stop, failures. Outputs are read back in
// the end-to-end tests; here the files' presence and the run's report are checked.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <filesystem>

#include "export/conversion.h"
#include "export/file_export.h"
#include "export/pst_export.h"
#include "export/recorders.h"
#include "support/test_paths.h"

using namespace mailvert;
using exporttest::mail;
namespace fs = std::filesystem;

namespace {

using Records = QList<std::shared_ptr<ST_OST_FILE>>;

// What the save flow queued for the conversion.
std::shared_ptr<FolderContents> queued;

void queue(const Records& records, QList<QString> folders = {}) {
  auto contents = std::make_shared<FolderContents>();
  contents->deleteOnRelease = false;
  contents->records = records;
  if (folders.isEmpty())
    for (const auto& r : records)
      if (!folders.contains(r->fileFolder)) folders << r->fileFolder;
  contents->collectedFolders = folders;
  queued = contents;
}

struct Output {
  fs::path dir = testpaths::makeTempDir("writers");
  QString root = QString::fromStdString(dir.string());
  exporttest::RecordingLog log;
  exporttest::RecordingProgress progress;
  exporttest::RecordingPrompts prompts;
  PstSession session{mapistore::facade::Session::create()};
  Output() {
    session.log = &log;
    session.progressBar = &progress;
  }
  ~Output() {
    queued.reset();
    fs::remove_all(dir);
  }
  bool exists(const std::string& rel) const { return fs::exists(dir / rel); }
  std::vector<std::string> files(const std::string& rel) const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir / rel)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

enum class Kind { Eml, Msg };
struct KindCase {
  Kind kind;
  const char* ext;
  const char* summary;
};
const KindCase kKinds[] = {{Kind::Eml, ".eml", " file(s) saved successfully in EML."},
                           {Kind::Msg, ".msg", " MSG file(s) saved successfully in MSG."}};

// The queued records written as files under `root`, as a conversion run writes them.
ExportResult exportAs(Kind k, PstSession& s, const QString& root, bool allItems = false) {
  FileExport files(s, root, k == Kind::Eml ? FileFormat::Eml : FileFormat::Msg, allItems);
  if (queued) files.Add(queued->records);
  return files.Finish();
}

// The queued records converted to a new PST store in `savingPath`, reporting to `run`; the run's
// session is stopped before the first message when `stopAtOnce`.
ExportResult convertToPst(Output& run, ConversionContext& ctx, const QString& savingPath, bool stopAtOnce = false) {
  ctx.target.outputType = "PST";
  ctx.target.savingPath = savingPath;
  ctx.log = &run.log;
  ctx.progress = &run.progress;
  ctx.queue = queued;
  ctx.makeSession = [stopAtOnce] {
    auto s = std::make_unique<PstSession>(mapistore::facade::Session::create());
    s->stopFlag = stopAtOnce;
    return s;
  };
  RunConversion(ctx);
  return ctx.result;
}

TEST(FileExport, NumbersWithinEachFolderWithGapsForOtherClasses) {
  for (const auto& k : kKinds) {
    SCOPED_TRACE(k.ext);
    Output run;
    queue({mail("one"), mail("contact", "Inbox", "IPM.Contact"), mail("three", "Inbox", "ipm.note"),
           mail("signed", "Inbox", "IPM.Note.SMIME"), mail("five", "Inbox", "IPM.NOTE"), mail("s1", "Sent")});
    ExportResult r = exportAs(k.kind, run.session, run.root);
    std::string e = k.ext;
    EXPECT_EQ(run.files("Inbox"), (std::vector<std::string>{"1" + e, "3" + e, "5" + e}));
    EXPECT_EQ(run.files("Sent"), (std::vector<std::string>{"1" + e}));
    EXPECT_EQ(r.written, 4);
    EXPECT_EQ(r.skipped, 2);
    EXPECT_EQ(r.failed, 0);
    EXPECT_EQ(run.progress.steps, 6) << "every queued message moves the bar";
    const QString why = k.kind == Kind::Eml
                            ? QStringLiteral("are not exported as EML (calendar, contacts and tasks not included)")
                            : QStringLiteral("are left out (calendar, contacts and tasks not included)");
    QStringList expected = {"\"one\" processed.\r\n",
                            "\"contact\" not written: items of class IPM.Contact " + why + ".\r\n",
                            "\"three\" processed.\r\n",
                            "\"signed\" not written: items of class IPM.Note.SMIME " + why + ".\r\n",
                            "\"five\" processed.\r\n",
                            "\"s1\" processed.\r\n",
                            "4" + QString(k.summary),
                            "2 message(s) not written."};
    EXPECT_EQ(run.log.lines, expected);
  }
  // "Include calendar, contacts and tasks": an MSG export writes items of every class.
  Output run;
  queue({mail("one"), mail("contact", "Inbox", "IPM.Contact"), mail("signed", "Inbox", "IPM.Note.SMIME")});
  ExportResult r = exportAs(Kind::Msg, run.session, run.root, true);
  EXPECT_EQ(run.files("Inbox"), (std::vector<std::string>{"1.msg", "2.msg", "3.msg"}));
  EXPECT_EQ(r.written, 3);
  EXPECT_EQ(r.skipped, 0);
  // And an EML export writes contacts as vCards, calendar items and tasks as iCalendar and other
  // items as MSG, numbered with the mail of their folder.
  Output eml;
  // A calendar item with its start; one without a start is no calendar event and is kept as MSG.
  auto event = [](const QString& subject, const QString& folder, const QString& cls) {
    auto r = mail(subject, folder, cls);
    PropertyEntry start;
    start.type = 0x0040;
    start.named = NamedPropertyKey{GuidBytes("{00062002-0000-0000-C000-000000000046}"), false, 0x820D, {}};
    start.value = QByteArray::fromHex("00d0b2a4ab9adb01");
    r->properties.set(start);
    r->hasPropertySets = true;
    return r;
  };
  queue({mail("one"), mail("contact", "Inbox", "IPM.Contact"), mail("signed", "Inbox", "IPM.Note.SMIME"),
         event("meeting", "Inbox", "IPM.Schedule.Meeting.Request"), mail("task", "Inbox", "IPM.Task"),
         event("appointment", "Calendar", "IPM.Appointment"), mail("note", "Calendar", "IPM.StickyNote"),
         mail("no start", "Calendar", "IPM.Appointment")});
  r = exportAs(Kind::Eml, eml.session, eml.root, true);
  EXPECT_EQ(eml.files("Inbox"), (std::vector<std::string>{"1.eml", "2.vcf", "3.msg", "4.ics", "5.ics"}));
  EXPECT_EQ(eml.files("Calendar"), (std::vector<std::string>{"1.ics", "2.msg", "3.msg"}));
  EXPECT_EQ(r.written, 8);
  EXPECT_EQ(r.skipped, 0);
}

TEST(FileExport, EmptyQueue) {
  for (const auto& k : kKinds) {
    SCOPED_TRACE(k.ext);
    Output run;
    queue({});
    exportAs(k.kind, run.session, run.root);
    EXPECT_EQ(run.log.lines, QStringList{"0" + QString(k.summary)});
  }
}

TEST(FileExport, FolderThatComesBackKeepsCountingAndNeverOverwrites) {
  Output run;
  queue({mail("a1", "Inbox"), mail("a2", "Inbox"), mail("s1", "Sent"), mail("a3", "Inbox")});
  exportAs(Kind::Eml, run.session, run.root);
  EXPECT_EQ(run.files("Inbox"), (std::vector<std::string>{"1.eml", "2.eml", "3.eml"}));
  EXPECT_EQ(run.files("Sent"), (std::vector<std::string>{"1.eml"}));
}

TEST(FileExport, FolderNamesFromTheMailboxStayInsideTheRoot) {
  Output run;
  fs::create_directory(run.dir / "root");
  QString root = run.root + "/root";
  queue({mail("up", "../escape"), mail("abs", "/etc"), mail("dots", ".."), mail("sep", "a\\b")});
  exportAs(Kind::Msg, run.session, root);
  EXPECT_FALSE(run.exists("escape"));
  // A folder's directory is a path below the root, every part of it made safe.
  EXPECT_EQ(run.files("root"), (std::vector<std::string>{"Untitled", "a_b", "etc"}));
  for (const char* file : {"root/Untitled/escape/1.msg", "root/etc/1.msg", "root/Untitled/1.msg", "root/a_b/1.msg"})
    EXPECT_TRUE(run.exists(file)) << file;
}

TEST(FileExport, StopBeforeTheFirstAndInTheMiddle) {
  for (const auto& k : kKinds) {
    for (int stopAfter : {0, 5}) {
      SCOPED_TRACE(std::string(k.ext) + " stop after " + std::to_string(stopAfter));
      Output run;
      Records records;
      for (int i = 1; i <= 8; ++i) records << mail(QString("m%1").arg(i));
      queue(records);
      int processed = 0;
      if (stopAfter == 0) run.session.stopFlag = true;
      run.log.onLine = [&](const QString& line) {
        if (line.endsWith("processed.\r\n") && ++processed == stopAfter) run.session.stopFlag = true;
      };
      ExportResult r = exportAs(k.kind, run.session, run.root);
      EXPECT_TRUE(r.stopped);
      EXPECT_EQ(r.written, stopAfter);
      ASSERT_GE(run.log.lines.size(), 2);
      EXPECT_EQ(run.log.lines.mid(stopAfter),
                (QStringList{"The process has been stopped by user.", QString::number(stopAfter) + k.summary,
                             QString("%1 message(s) not written.").arg(8 - stopAfter)}));
      for (int i = 1; i <= 8; ++i)
        EXPECT_EQ(run.exists("Inbox/" + std::to_string(i) + k.ext), i <= stopAfter) << i;
    }
  }
}

TEST(FileExport, EmptySubjectIsLoggedAsTwoQuotes) {
  Output run;
  queue({mail("")});
  exportAs(Kind::Eml, run.session, run.root);
  EXPECT_EQ(run.log.lines.first(), "\"\" processed.\r\n");
}

TEST(FileExport, WithoutTheStoreComponentNothingIsCalledWritten) {
  for (const auto& k : kKinds) {
    SCOPED_TRACE(k.ext);
    Output run;
    PstSession none{nullptr};
    none.log = &run.log;
    queue({mail("a"), mail("c", "Inbox", "IPM.Contact")});
    ExportResult r = exportAs(k.kind, none, run.root);
    EXPECT_EQ(r.written, 0);
    EXPECT_EQ(r.failed, 1);
    EXPECT_EQ(run.log.lines[0], "\"a\" not written: the store component is not available.\r\n");
    EXPECT_EQ(run.log.lines[2], "0" + QString(k.summary));
    EXPECT_FALSE(r.allWritten());
  }
}

TEST(FileExport, OneFailingMessageIsLoggedAndTheRunGoesOn) {
  for (const auto& k : kKinds) {
    SCOPED_TRACE(k.ext);
    Output run;
    fs::create_directories(run.dir / "Inbox" / (std::string("2") + k.ext));  // a directory where the file goes
    queue({mail("first"), mail("second"), mail("third")});
    ExportResult r = exportAs(k.kind, run.session, run.root);
    EXPECT_EQ(r.written, 2);
    EXPECT_EQ(r.failed, 1);
    EXPECT_FALSE(r.aborted);
    EXPECT_TRUE(run.log.lines[1].startsWith("\"second\" not written: ")) << run.log.lines[1].toStdString();
    EXPECT_EQ(run.log.lines[2], "\"third\" processed.\r\n");
    EXPECT_EQ(run.log.lines[3], "2" + QString(k.summary));
    EXPECT_EQ(run.log.lines[4], "1 message(s) not written.");
    EXPECT_TRUE(run.prompts.informed.isEmpty());
  }
}

TEST(FileExport, OutputFolderGoneEndsTheRunOnce) {
  for (const auto& k : kKinds) {
    SCOPED_TRACE(k.ext);
    Output run;
    fs::create_directory(run.dir / "out");
    QString root = run.root + "/out";
    Records records;
    for (int i = 1; i <= 6; ++i) records << mail(QString("m%1").arg(i));
    queue(records);
    int processed = 0;
    run.log.onLine = [&](const QString& line) {
      if (line.endsWith("processed.\r\n") && ++processed == 2) fs::remove_all(run.dir / "out");
    };
    ExportResult r = exportAs(k.kind, run.session, root);
    EXPECT_TRUE(r.aborted);
    EXPECT_EQ(r.written, 2);
    EXPECT_EQ(r.failed, 1);
    EXPECT_EQ(run.log.count("The conversion has been ended early"), 1);
    EXPECT_EQ(run.prompts.informed.size(), 1);
    EXPECT_TRUE(run.prompts.informed.value(0).contains("no longer there"));
    EXPECT_EQ(run.log.lines.mid(run.log.lines.size() - 2),
              (QStringList{"2" + QString(k.summary), "4 message(s) not written."}));
  }
}

TEST(PstExport, FoldersByNameWithoutRegardToCaseAndPaths) {
  Output run;
  auto nameless = mail("nameless", "");
  // One folder collected; the records name their PST folders by path text.
  queue({mail("i1", "Inbox"), mail("i2", "inbox"), mail("ab", "A\\B"), nameless, mail("d", "Deleted Items")},
        {"Inbox"});
  ConversionContext ctx;
  ExportResult r = convertToPst(run, ctx, run.root);
  EXPECT_EQ(r.written, 5);
  EXPECT_TRUE(r.allWritten());
  EXPECT_TRUE(run.exists("NewMailvert.pst"));
  auto top = ctx.session()->store->GetTopFolder()->GetSubfolders();
  std::vector<std::string> names;
  for (int i = 1; i <= top->CountFolders(); ++i) names.push_back(top->GetFolderAt(i)->GetFolderName());
  EXPECT_EQ(names, (std::vector<std::string>{"Deleted Items", "Inbox", "A", "Untitled"}));
  auto a = FindFolderByName(*top, "a");
  ASSERT_TRUE(a);
  auto sub = a->GetSubfolders();
  ASSERT_EQ(sub->CountFolders(), 1);
  EXPECT_EQ(sub->GetFolderAt(1)->GetFolderName(), "B");
  EXPECT_EQ(run.log.lines.last(), "5 mail(s) saved successfully in PST.");
}

TEST(PstExport, StopLeavesACompleteStore) {
  for (int stopAfter : {0, 3}) {
    SCOPED_TRACE(stopAfter);
    Output run;
    Records records;
    for (int i = 1; i <= 6; ++i) records << mail(QString("m%1").arg(i));
    queue(records);
    int processed = 0;
    ConversionContext ctx;
    run.log.onLine = [&](const QString& line) {
      if (line.endsWith("processed.\r\n") && ++processed == stopAfter) ctx.RequestStop();
    };
    ExportResult r = convertToPst(run, ctx, run.root, stopAfter == 0);
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.written, stopAfter);
    EXPECT_EQ(run.log.lines.mid(stopAfter),
              (QStringList{"The process has been stopped by user.",
                           QString::number(stopAfter) + " mail(s) saved successfully in PST.",
                           QString("%1 message(s) not written.").arg(6 - stopAfter)}));
    EXPECT_TRUE(ctx.session()->store->closed()) << "the store is completed";
    EXPECT_TRUE(run.exists("NewMailvert.pst"));
  }
}

TEST(PstExport, StoreThatCannotBeMadeIsReportedOnce) {
  Output run;
  queue({mail("a")});
  ConversionContext ctx;
  ExportResult r = convertToPst(run, ctx, run.root + "/missing/dir");
  EXPECT_TRUE(r.aborted);
  EXPECT_EQ(run.prompts.informed, QStringList{"Unable to create pst file."});
  EXPECT_EQ(run.log.count("processed"), 0);
}

TEST(Conversion, RunsTheJobAndReportsProgressForAnyCount) {
  Output run;
  Records records;
  for (int i = 0; i < 70000; ++i) records << mail("c", "Contacts", "IPM.Contact");
  records << mail("note", "Inbox");
  queue(records, {"Contacts", "Inbox", "Empty"});
  std::atomic<bool> busy{false};
  ConversionContext ctx;
  ctx.target.outputType = "EML";
  ctx.target.savingPath = run.root;
  ctx.target.allItems = false;  // e-mail only: the contacts are logged and counted, not written
  ctx.log = &run.log;
  ctx.progress = &run.progress;
  ctx.conversionRunning = &busy;
  ctx.queue = queued;
  RunConversion(ctx);
  EXPECT_FALSE(busy);
  EXPECT_EQ(run.progress.maximum, 70001);
  EXPECT_EQ(run.progress.steps, 70001);
  EXPECT_EQ(run.progress.activity, (std::vector<bool>{true, false}));
  EXPECT_EQ(ctx.result.written, 1);
  EXPECT_EQ(ctx.outputPath, run.root + "/Mailvert");
  EXPECT_EQ(run.files("Mailvert"), (std::vector<std::string>{"Contacts", "Empty", "Inbox"}));
  EXPECT_TRUE(run.exists("Mailvert/Inbox/1.eml")) << "numbered within its folder";
}

TEST(Conversion, SecondRunGetsAFreshSessionAndName) {
  Output run;
  queue({mail("a")});
  ConversionContext ctx;
  ctx.target.outputType = "PST";
  ctx.target.savingPath = run.root;
  ctx.log = &run.log;
  ctx.queue = queued;
  RunConversion(ctx);
  PstSession* first = ctx.session();
  ctx.RequestStop();
  EXPECT_TRUE(first->stopFlag);
  RunConversion(ctx);
  EXPECT_NE(ctx.session(), nullptr);
  EXPECT_FALSE(ctx.session()->stopFlag) << "a new run starts without a stop request";
  EXPECT_EQ(ctx.outputPath, run.root + "/NewMailvert(1).pst");
  EXPECT_TRUE(run.exists("NewMailvert.pst"));
  EXPECT_TRUE(run.exists("NewMailvert(1).pst"));
  EXPECT_EQ(ctx.result.written, 1);
}

TEST(Conversion, UnknownTypeWritesNothingAndExistingRootIsReused) {
  Output run;
  queue({mail("a")});
  ConversionContext ctx;
  ctx.target.outputType = "eml";  // compared exactly
  ctx.target.savingPath = run.root;
  ctx.queue = queued;
  RunConversion(ctx);
  EXPECT_TRUE(fs::is_empty(run.dir));

  fs::create_directories(run.dir / "Mailvert" / "Inbox");
  ctx.target.outputType = "MSG";
  RunConversion(ctx);
  EXPECT_TRUE(run.exists("Mailvert/Inbox/1.msg"));

  // A file named Mailvert: the saving path itself becomes the root, and the log says why.
  Output other;
  QFile f(other.root + "/Mailvert");
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  queue({mail("b")});
  ctx.queue = queued;
  ctx.target.savingPath = other.root;
  ctx.log = &other.log;
  RunConversion(ctx);
  EXPECT_TRUE(other.exists("Inbox/1.msg"));
  EXPECT_EQ(other.log.count("could not be created"), 1);
}

}  // namespace

namespace {

TEST(ConversionInPieces, FolderByFolderGivesTheSameOutputAsOneQueue) {
  for (const char* type : {"EML", "PST"}) {
    SCOPED_TRACE(type);
    Output run;
    ConversionContext ctx;
    ctx.target.outputType = type;
    ctx.target.savingPath = run.root;
    ctx.log = &run.log;
    ctx.progress = &run.progress;
    ConversionRun conversion(ctx);
    conversion.Begin(5);
    conversion.AddFolder({"Inbox", {}, "Inbox"});
    EXPECT_TRUE(conversion.AddRecords({mail("a1", "Inbox"), mail("a2", "Inbox")}));
    conversion.AddFolder({"Empty", {}, "Empty"});
    EXPECT_TRUE(conversion.AddRecords({}));
    conversion.AddFolder({"Inbox (2)", {}, "Inbox (2)"});
    EXPECT_TRUE(conversion.AddRecords({mail("b1", "Inbox (2)")}));
    ctx.RequestStop();
    EXPECT_FALSE(conversion.AddRecords({mail("c1", "Later")}));
    conversion.End();
    EXPECT_EQ(ctx.result.written, 3);
    EXPECT_TRUE(ctx.result.stopped);
    EXPECT_EQ(run.progress.steps, 3);
    EXPECT_EQ(run.progress.activity, (std::vector<bool>{true, false}));
    EXPECT_EQ(run.log.count("The process has been stopped by user."), 1);
    if (QString(type) == "EML") {
      EXPECT_EQ(run.files("Mailvert"), (std::vector<std::string>{"Empty", "Inbox", "Inbox (2)"}));
      EXPECT_EQ(run.files("Mailvert/Inbox"), (std::vector<std::string>{"1.eml", "2.eml"}));
      EXPECT_EQ(run.files("Mailvert/Inbox (2)"), (std::vector<std::string>{"1.eml"}));
    } else {
      EXPECT_TRUE(run.exists("NewMailvert.pst")) << "completed after the stop";
      EXPECT_TRUE(ctx.session()->store->closed());
    }
  }
}

}  // namespace
