// The output nests like the mailbox: mailvert-cli converts a generated nested mailbox and a real
// one, and the folder tree of the PST (read back by libpff and by readpst) and the directory tree of
// the EML and MSG output are compared with the source's.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>
#include <filesystem>
#include <fstream>

#include "support/test_paths.h"

namespace fs = std::filesystem;

namespace {

std::string quote(const fs::path& p) { return testpaths::shellQuote(p.string()); }

// Inbox holds two sibling folders named Projects and one named projects; Empty and the calendar and
// contacts folders hold nothing; two names try to leave the output directory.
const char* kNested = R"({
  "folders": [
    {"name": "Inbox", "messages": [{"subject": "top"}], "folders": [
      {"name": "Projects", "messages": [{"subject": "p1"}, {"subject": "p2"}], "folders": [
        {"name": "Q1", "messages": [{"subject": "q1"}]}
      ]},
      {"name": "Projects", "messages": [{"subject": "second projects"}]},
      {"name": "projects", "messages": [{"subject": "third projects"}]},
      {"name": "Empty"}
    ]},
    {"name": "Calendar", "class": "IPF.Appointment"},
    {"name": "Contacts", "class": "IPF.Contact"},
    {"name": "../Escape", "messages": [{"subject": "escape"}]},
    {"name": "A\\B", "messages": [{"subject": "backslash"}]}
  ]
})";

fs::path generate(const fs::path& dir, const char* json) {
  const fs::path tool = testpaths::binaryDir() / "tools" / "mailvert-fixture";
  if (!fs::exists(tool)) return {};
  std::ofstream(dir / "source.json") << json;
  const fs::path pst = dir / "source.pst";
  if (testpaths::runCommand(quote(tool) + " " + quote(dir / "source.json") + " " + quote(pst) + " >/dev/null 2>&1") != 0)
    return {};
  return pst;
}

int convert(const fs::path& source, const std::string& format, const fs::path& out, const std::string& extra = {}) {
  const fs::path cli = testpaths::binaryDir() / "src" / "cli" / "mailvert-cli";
  return testpaths::runCommand(quote(cli) + " convert " + quote(source) + " --to " + format + " --out " + quote(out) +
                               " " + extra + " >/dev/null 2>&1");
}

// {path below the top: {"class", "items", "classes"}} by libpff, and {path: files} by readpst.
QJsonObject dumpPst(const fs::path& pst, const fs::path& work) {
  const fs::path script = testpaths::sourceDir() / "tests" / "export" / "tree_dump.py";
  fs::create_directories(work);
  std::string out;
  testpaths::runCommand("/usr/bin/python3 " + quote(script) + " " + quote(pst) + " " + quote(work), &out);
  return QJsonDocument::fromJson(QByteArray::fromStdString(out)).object();
}

// {directory below the root ("Inbox/Projects"): files in it}, every directory listed.
QMap<QString, int> directoryTree(const fs::path& root, const std::string& extension) {
  QMap<QString, int> tree;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const QString rel = QString::fromStdString(fs::relative(e.path(), root).string());
    if (e.is_directory()) {
      tree[rel] += 0;
    } else if (e.path().extension() == extension) {
      tree[QString::fromStdString(fs::relative(e.path().parent_path(), root).string())] += 1;
    }
  }
  return tree;
}

// A folder expected in the output: its path (parts joined by '\' in the PST, '/' on disk), its
// container class in the PST and the number of messages written into it.
struct Folder {
  QString pst;
  QString directory;
  QString containerClass;
  int items;
};

void expectPst(const fs::path& pst, const fs::path& work, const QList<Folder>& want) {
  ASSERT_TRUE(fs::exists(pst));
  const QJsonObject dump = dumpPst(pst, work);
  const QJsonObject libpff = dump.value("pypff").toObject();
  const QJsonObject readpst = dump.value("readpst").toObject();
  QMap<QString, int> wantReadpst;
  QStringList mailFolders;
  for (const auto& f : want) {
    SCOPED_TRACE(f.pst.toStdString());
    ASSERT_TRUE(libpff.contains(f.pst)) << QJsonDocument(libpff).toJson().toStdString();
    const QJsonObject got = libpff.value(f.pst).toObject();
    EXPECT_EQ(got.value("class").toString(), f.containerClass);
    EXPECT_EQ(got.value("items").toInt(), f.items);
    // readpst writes a '/' of a folder name as '_'; its files are compared for mail folders, where
    // every item is an e-mail
    if (f.containerClass == "IPF.Note") mailFolders << QString(f.pst).replace('/', '_');
    if (f.items > 0 && f.containerClass == "IPF.Note") wantReadpst[QString(f.pst).replace('/', '_')] = f.items;
  }
  EXPECT_EQ(libpff.size(), want.size()) << QJsonDocument(libpff).toJson().toStdString();
  QMap<QString, int> gotReadpst;
  for (auto it = readpst.begin(); it != readpst.end(); ++it)
    if (mailFolders.contains(it.key())) gotReadpst[it.key()] = it.value().toInt();
  EXPECT_EQ(gotReadpst, wantReadpst);
  std::string check;
  const fs::path pstcheck = testpaths::sourceDir().parent_path() / "shared" / "tools" / "pstcheck" / "pstcheck.py";
  if (fs::exists(pstcheck)) {
    EXPECT_EQ(testpaths::runCommand("/usr/bin/python3 " + quote(pstcheck) + " " + quote(pst), &check), 0) << check;
  }
}

void expectDirectories(const fs::path& root, const std::string& extension, const QList<Folder>& want) {
  ASSERT_TRUE(fs::is_directory(root));
  QMap<QString, int> expected;
  for (const auto& f : want) {
    // every level above a folder's directory exists too
    const QStringList parts = f.directory.split('/');
    for (int i = 1; i < parts.size(); ++i) expected[parts.mid(0, i).join('/')] += 0;
    expected[f.directory] += f.items;
  }
  EXPECT_EQ(directoryTree(root, extension), expected);
}

TEST(OutputTree, NestsLikeTheMailbox) {
  const fs::path dir = testpaths::makeTempDir("tree");
  const fs::path source = generate(dir, kNested);
  if (source.empty()) GTEST_SKIP() << "mailvert-fixture not built";
  // Every folder is ticked (no --folder): the store's own folders beside the top of the personal
  // folders land at the top of the output.
  const QList<Folder> every = {
      {"SPAM Search Folder 2", "SPAM Search Folder 2", "IPF.Note", 0},
      {"Top of Personal Folders", "Top of Personal Folders", "IPF.Note", 0},
      {"Deleted Items", "Deleted Items", "IPF.Note", 0},
      {"Inbox", "Inbox", "IPF.Note", 1},
      {"Inbox\\Projects", "Inbox/Projects", "IPF.Note", 2},
      {"Inbox\\Projects\\Q1", "Inbox/Projects/Q1", "IPF.Note", 1},
      {"Inbox\\Projects (2)", "Inbox/Projects (2)", "IPF.Note", 1},
      {"Inbox\\projects (3)", "Inbox/projects (3)", "IPF.Note", 1},
      {"Inbox\\Empty", "Inbox/Empty", "IPF.Note", 0},
      {"Calendar", "Calendar", "IPF.Appointment", 0},
      {"Contacts", "Contacts", "IPF.Contact", 0},
      {"../Escape", ".._Escape", "IPF.Note", 1},
      {"A_B", "A_B", "IPF.Note", 1},
      {"Search Root", "Search Root", "IPF.Note", 0},
  };
  // Only the deepest folder ticked: the folders above it are made, empty, to hold it.
  const QList<Folder> deepest = {
      {"Deleted Items", "", "IPF.Note", 0},
      {"Inbox", "Inbox", "IPF.Note", 0},
      {"Inbox\\Projects", "Inbox/Projects", "IPF.Note", 0},
      {"Inbox\\Projects\\Q1", "Inbox/Projects/Q1", "IPF.Note", 1},
  };
  struct Case {
    const char* name;
    std::string format;
    std::string options;
    QList<Folder> want;
  };
  const Case cases[] = {
      {"every folder, PST", "pst", "", every},
      {"every folder, EML", "eml", "", every},
      {"every folder, MSG", "msg", "", every},
      {"deepest folder, PST", "pst", "--folder 'Top of Personal Folders/Inbox/Projects/Q1'", deepest},
      {"deepest folder, MSG", "msg", "--folder 'Top of Personal Folders/Inbox/Projects/Q1'", deepest.mid(1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out = dir / c.name;
    ASSERT_EQ(convert(source, c.format, out, c.options), 0);
    if (c.format == "pst")
      expectPst(out / "NewMailvert.pst", dir / (std::string(c.name) + " check"), c.want);
    else
      expectDirectories(out / "Mailvert", "." + c.format, c.want);
  }
  if (!HasFailure()) fs::remove_all(dir);
}

TEST(OutputTree, RealMailboxKeepsItsNesting) {
  REQUIRE_FIXTURES();
  // Written by a Japanese Outlook: a folder nested in Deleted Items, a contacts folder.
  const fs::path source = testpaths::fixture("pst/pstx-contacts.pst");
  const fs::path dir = testpaths::makeTempDir("tree");
  const QString deleted = QString::fromUtf8("削除済みアイテム");
  const QString contacts = QString::fromUtf8("連絡先 (Contact dedicated)");
  const QString top = QString::fromUtf8("Outlook データ ファイルのトップ");
  QList<Folder> want = {
      {"Deleted Items", "", "IPF.Note", 0},  // the new store's own
      {deleted, deleted, "IPF.Note", 0},
      {deleted + "\\Contacts Dedicated", deleted + "/Contacts Dedicated", "IPF.Note", 0},
      {contacts, contacts, "IPF.Contact", 1},  // its contact arrives in the PST
  };
  const std::string folders = " --folder " + quote((top + "/" + deleted + "/Contacts Dedicated").toStdString()) +
                              " --folder " + quote((top + "/" + contacts).toStdString());
  ASSERT_EQ(convert(source, "pst", dir / "pst", folders), 0);
  expectPst(dir / "pst" / "NewMailvert.pst", dir / "check", want);
  ASSERT_EQ(convert(source, "eml", dir / "eml", folders), 0);
  want.back().items = 0;  // EML takes e-mails only
  expectDirectories(dir / "eml" / "Mailvert", ".eml", want.mid(1));
  if (!HasFailure()) fs::remove_all(dir);
}

}  // namespace
