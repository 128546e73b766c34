// Items other than e-mail: a generated mailbox holding only calendar items, contacts, tasks, notes,
// journal entries, posts and a report, converted by mailvert-cli. PST and MSG output carry every
// item, in folders of the source's class; EML output with --all-items writes them as vCard, iCalendar
// or MSG files; with --no-all-items, and in EML by default, every item left out is logged with its
// reason and counted as not written.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>
#include <QStringList>
#include <filesystem>
#include <fstream>

#include "support/test_paths.h"

namespace fs = std::filesystem;

namespace {

std::string quote(const fs::path& p) { return testpaths::shellQuote(p.string()); }

const char* kNoMail = R"({
  "folders": [
    {"name": "Calendar", "class": "IPF.Appointment", "messages": [
      {"class": "IPM.Appointment", "subject": "Press check",
       "appointment": {"start": "2025-03-20T09:00:00Z", "end": "2025-03-20T10:30:00Z", "location": "Hall B"}},
      {"class": "IPM.Schedule.Meeting.Request", "subject": "Planning",
       "appointment": {"start": "2025-03-21T09:00:00Z", "end": "2025-03-21T10:00:00Z"}}
    ]},
    {"name": "Contacts", "class": "IPF.Contact", "messages": [
      {"class": "IPM.Contact", "contact": {"given_name": "Anna", "surname": "Berg", "email": "anna@example.com"}},
      {"class": "IPM.DistList", "subject": "Print team"}
    ]},
    {"name": "Tasks", "class": "IPF.Task", "messages": [{"class": "IPM.Task", "subject": "Send the proofs"}]},
    {"name": "Notes", "class": "IPF.StickyNote", "messages": [{"class": "IPM.StickyNote", "subject": "Call back"}]},
    {"name": "Journal", "class": "IPF.Journal", "messages": [{"class": "IPM.Activity", "subject": "Phone call"}]},
    {"name": "Board", "class": "IPF.Note", "messages": [
      {"class": "IPM.Post", "subject": "Canteen menu"},
      {"class": "REPORT.IPM.Note.NDR", "subject": "Undeliverable: proofs"}
    ]}
  ]
})";

// Folder -> the classes of its items, sorted.
using Classes = QMap<QString, QStringList>;

const Classes kSource = {
    {"Calendar", {"IPM.Appointment", "IPM.Schedule.Meeting.Request"}},
    {"Contacts", {"IPM.Contact", "IPM.DistList"}},
    {"Tasks", {"IPM.Task"}},
    {"Notes", {"IPM.StickyNote"}},
    {"Journal", {"IPM.Activity"}},
    {"Board", {"IPM.Post", "REPORT.IPM.Note.NDR"}},
};
// In an EML tree with --all-items: contacts, calendar items and tasks are .vcf and .ics files
// (tree_dump.py lists the .eml and .msg files), every other item an MSG file.
const Classes kSourceInEml = {
    {"Contacts", {"IPM.DistList"}},
    {"Notes", {"IPM.StickyNote"}},
    {"Journal", {"IPM.Activity"}},
    {"Board", {"IPM.Post", "REPORT.IPM.Note.NDR"}},
};
const QMap<QString, QString> kFolderClass = {
    {"Calendar", "IPF.Appointment"}, {"Contacts", "IPF.Contact"}, {"Tasks", "IPF.Task"},
    {"Notes", "IPF.StickyNote"},     {"Journal", "IPF.Journal"},  {"Board", "IPF.Note"},
};

QJsonObject runJson(const std::string& command) {
  std::string out;
  testpaths::runCommand(command, &out);
  return QJsonDocument::fromJson(QByteArray::fromStdString(out)).object();
}

Classes classesOf(const QJsonObject& tree) {
  Classes out;
  for (auto it = tree.begin(); it != tree.end(); ++it) {
    QStringList classes;
    for (const auto& c : it.value().toObject().value("classes").toArray()) classes << c.toString();
    if (!classes.isEmpty()) out[it.key()] = classes;
  }
  return out;
}

TEST(EveryItem, CalendarContactsAndTasksArriveInPstAndMsg) {
  const fs::path tool = testpaths::binaryDir() / "tools" / "mailvert-fixture";
  const fs::path cli = testpaths::binaryDir() / "src" / "cli" / "mailvert-cli";
  const fs::path dump = testpaths::sourceDir() / "tests" / "export" / "tree_dump.py";
  if (!fs::exists(tool)) GTEST_SKIP() << "mailvert-fixture not built";
  const fs::path dir = testpaths::makeTempDir("items");
  std::ofstream(dir / "source.json") << kNoMail;
  const fs::path source = dir / "source.pst";
  ASSERT_EQ(testpaths::runCommand(quote(tool) + " " + quote(dir / "source.json") + " " + quote(source) + " >/dev/null"), 0);
  const int total = 9;

  // Mail only: the report, which a PST takes as mail; an MSG export takes class IPM.Note only.
  const Classes reportOnly = {{"Board", {"REPORT.IPM.Note.NDR"}}};
  struct Case {
    const char* name;
    std::string format, options;
    int written;
    Classes arrived;  // what the output holds, by folder
    QString summary;
  };
  const Case cases[] = {
      {"PST", "pst", "", total, kSource, "9 mail(s) saved successfully in PST."},
      {"MSG", "msg", "", total, kSource, "9 MSG file(s) saved successfully in MSG."},
      {"PST, e-mails only", "pst", "--no-all-items", 1, reportOnly, "1 mail(s) saved successfully in PST."},
      {"MSG, e-mails only", "msg", "--no-all-items", 0, {}, "0 MSG file(s) saved successfully in MSG."},
      {"EML", "eml", "", 0, {}, "0 file(s) saved successfully in EML."},
      {"EML with --all-items", "eml", "--all-items", total, kSourceInEml, "9 file(s) saved successfully in EML."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out = dir / c.name;
    const QJsonObject report = runJson(quote(cli) + " convert " + quote(source) + " --to " + c.format + " --out " +
                                       quote(out) + " " + c.options + " --json 2>/dev/null");
    ASSERT_FALSE(report.isEmpty());
    EXPECT_EQ(report.value("exitStatus").toInt(), 0);
    EXPECT_EQ(report.value("queued").toInt(), total);
    EXPECT_EQ(report.value("written").toInt(), c.written);
    EXPECT_EQ(report.value("skipped").toInt(), total - c.written);
    QStringList log;
    for (const auto& l : report.value("log").toArray()) log << l.toString();
    // Every item not written says so, and why.
    EXPECT_EQ(log.filter(QRegularExpression("^\".*\" not written: items of class .+")).size(), total - c.written)
        << log.join('\n').toStdString();
    EXPECT_TRUE(log.contains(c.summary)) << log.join('\n').toStdString();
    if (c.written < total) {
      EXPECT_TRUE(log.contains(QStringLiteral("%1 message(s) not written.").arg(total - c.written)));
    }

    std::string text;
    if (c.format == "pst") {
      const fs::path pst = out / "NewMailvert.pst";
      testpaths::runCommand("/usr/bin/python3 " + quote(dump) + " " + quote(pst) + " " + quote(dir / "check"), &text);
      const QJsonObject tree = QJsonDocument::fromJson(QByteArray::fromStdString(text)).object().value("pypff").toObject();
      EXPECT_EQ(classesOf(tree), c.arrived);
      // Every folder is there with its class, also when nothing of it was written.
      for (auto it = kFolderClass.begin(); it != kFolderClass.end(); ++it)
        EXPECT_EQ(tree.value(it.key()).toObject().value("class").toString(), it.value()) << it.key().toStdString();
      const fs::path pstcheck = testpaths::sourceDir().parent_path() / "shared" / "tools" / "pstcheck" / "pstcheck.py";
      if (fs::exists(pstcheck)) {
        EXPECT_EQ(testpaths::runCommand("/usr/bin/python3 " + quote(pstcheck) + " " + quote(pst), &text), 0) << text;
      }
    } else {
      testpaths::runCommand("/usr/bin/python3 " + quote(dump) + " --files " + quote(out / "Mailvert"), &text);
      const QJsonObject tree = QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
      EXPECT_EQ(classesOf(tree), c.arrived) << text;
      for (auto it = kFolderClass.begin(); it != kFolderClass.end(); ++it)
        EXPECT_TRUE(fs::is_directory(out / "Mailvert" / it.key().toStdString())) << it.key().toStdString();
    }
  }
  if (!HasFailure()) fs::remove_all(dir);
}

}  // namespace
