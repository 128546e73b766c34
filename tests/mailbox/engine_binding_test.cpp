// Loading the engine library, resolving its entry points and surviving what a real mailbox cannot
// produce: a library that is missing or lacks an entry point, failing calls, short and failed reads,
// empty strings without a terminating zero. The faults come from the test engine library, which
// forwards to libpff.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "mailbox/engine_api.h"
#include "platform/work_folder.h"
#include "mailbox_test_support.h"

using namespace mailvert;
using namespace mbtest;

namespace {

QString FakeEngine() { return QString::fromStdString(FakeEnginePath().string()); }

const char* kLibyal = "pst/libyal-outlook.pst";
const char* kLibyalInbox = "Top of Personal Folders/Inbox";

// Reads one folder through an engine library; the mailbox stays open for the caller.
struct FolderReading {
  std::unique_ptr<OpenedMailbox> mailbox;
  FolderContents contents;
  bool finished = false;
};

std::unique_ptr<FolderReading> OpenThenRead(const char* fixture, const std::string& folder, const QString& engine,
                                            const std::vector<std::pair<const char*, std::string>>& faults) {
  auto reading = std::make_unique<FolderReading>();
  reading->mailbox = OpenAndExpand(testpaths::fixture(fixture), engine);
  auto it = reading->mailbox->folders.find(folder);
  if (it == reading->mailbox->folders.end()) {
    ADD_FAILURE() << "no folder " << folder;
    return reading;
  }
  std::vector<std::unique_ptr<ScopedEnv>> env;
  for (const auto& [name, value] : faults) env.push_back(std::make_unique<ScopedEnv>(name, value));
  reading->finished = reading->mailbox->engine->ReadFolderMessages(&reading->contents, it->second->node->folder);
  return reading;
}

}  // namespace

TEST(EngineBinding, LibraryThatDoesNotLoadShowsItsCodeAndLeavesEveryOperationEmpty) {
  const fs::path dir = testpaths::makeTempDir("mailbox-engine");
  { std::ofstream(dir / "not-a-library.so") << "plain text"; }
  struct Case {
    QString library;
    const char* message;
  } cases[] = {
      {QStringLiteral("no-such-engine-library.so.1"), "LoadLibrary failed --2"},  // ENOENT
      {QString::fromStdString(dir.string()), "LoadLibrary failed --21"},        // EISDIR
      {QString::fromStdString((dir / "not-a-library.so").string()), "LoadLibrary failed --8"},
  };
  for (const Case& c : cases) {
    RecordedPrompts prompts;
    EngineApi engine(c.library);
    EXPECT_EQ(prompts.texts, QStringList{QString::fromLatin1(c.message)}) << U8(c.library);
    EXPECT_FALSE(engine.isLoaded());
    EXPECT_FALSE(engine.workFolder().isEmpty());
    MemoryTree tree;
    EXPECT_EQ(engine.OpenMailbox(QString::fromStdString(testpaths::fixture(kLibyal).string()), tree),
              OpenResult::NoEngine);
    EXPECT_TRUE(tree.topLevel().empty());
    EXPECT_TRUE(engine.ReadString(nullptr, 0, 0x37).isEmpty());
    EXPECT_EQ(engine.ReadInt32(nullptr, 0, 0x26), 0);
    EXPECT_FALSE(engine.ReadFileTime(nullptr, 0x0E06));
    FolderContents contents;
    EXPECT_FALSE(engine.ReadFolderMessages(&contents, nullptr));
    EXPECT_EQ(prompts.texts.size(), 1);  // one message per construction, nothing else
  }
  fs::remove_all(dir);
}

TEST(EngineBinding, EnvironmentVariableThenSettingThenTheSystemLibrary) {
  REQUIRE_FIXTURES();
  {
    ScopedEnv env("MAILVERT_ENGINE", FakeEnginePath().string());
    EXPECT_EQ(EngineApi::engineLibrary(), FakeEngine());
    EngineApi::setEngineLibrary(QStringLiteral("no-such-engine.so"));
    EXPECT_EQ(EngineApi::engineLibrary(), FakeEngine());  // the environment wins over the setting
    RecordedPrompts prompts;
    auto engine = std::make_shared<EngineApi>();
    MemoryTree tree;
    EXPECT_EQ(engine->OpenMailbox(QString::fromStdString(testpaths::fixture(kLibyal).string()), tree),
              OpenResult::Opened);
    EXPECT_GE(FakeEngineErrorsMade(), 0);  // the fake engine is the one loaded
    EXPECT_TRUE(prompts.texts.isEmpty());
  }
  {
    ScopedEnv env("MAILVERT_ENGINE", "");
    EXPECT_EQ(EngineApi::engineLibrary(), QStringLiteral("no-such-engine.so"));
    RecordedPrompts prompts;
    EngineApi engine;
    EXPECT_FALSE(engine.isLoaded());
    EXPECT_EQ(prompts.texts, QStringList{QStringLiteral("LoadLibrary failed --2")});
    EngineApi::setEngineLibrary(QString());
    // Without either, our own engine from the build tree, found without the loader's search path.
    EXPECT_EQ(EngineApi::engineLibrary(), EngineApi::bundledEngine());
    EXPECT_TRUE(QFileInfo(EngineApi::bundledEngine()).isAbsolute());
    EXPECT_TRUE(QFileInfo::exists(EngineApi::bundledEngine())) << U8(EngineApi::bundledEngine());
    EngineApi ours;
    EXPECT_TRUE(ours.isLoaded());
    MemoryTree tree;
    EXPECT_EQ(ours.OpenMailbox(QString::fromStdString(testpaths::fixture(kLibyal).string()), tree), OpenResult::Opened);
  }
}

TEST(EngineBinding, InstalledEngineIsFoundBesideTheProgram) {
  REQUIRE_FIXTURES();
  // <prefix>/bin/program and <prefix>/<libdir>/mailvert/libmailvert-engine.so, as installed.
  const fs::path prefix = testpaths::makeTempDir("engine-installed");
  fs::create_directories(prefix / "bin");
  fs::create_directories(prefix / "lib" / "mailvert");
  const fs::path cli = testpaths::binaryDir() / "src" / "cli" / "mailvert-cli";
  ASSERT_TRUE(fs::exists(cli));
  fs::copy_file(cli, prefix / "bin" / "mailvert-cli");
  // A file that is no library stands in the installed place: its failure shows it was the one chosen.
  { std::ofstream(prefix / "lib" / "mailvert" / "libmailvert-engine.so") << "not a library"; }
  std::string out;
  testpaths::runCommand("env -u MAILVERT_ENGINE '" + (prefix / "bin" / "mailvert-cli").string() + "' info '" +
                            testpaths::fixture(kLibyal).string() + "' 2>&1",
                        &out);
  EXPECT_NE(out.find("LoadLibrary failed --8"), std::string::npos) << out;
  fs::remove_all(prefix);
}

TEST(EngineBinding, EveryEngineApiGetsAWorkFolderOfItsOwn) {
  EngineApi first(QStringLiteral("libpff.so.1"));
  EngineApi second(QStringLiteral("libpff.so.1"));
  // Inside the process's private work folder, which is the user's alone.
  const QString root = WorkRoot();
  ASSERT_FALSE(root.isEmpty());
  EXPECT_TRUE(QFileInfo(root).fileName().startsWith(QStringLiteral("mailvert-work-%1.").arg(::getuid())));
  const QRegularExpression shape(QStringLiteral("^%1/[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}/$")
                                     .arg(QRegularExpression::escape(root)));
  for (const QString& folder : {first.workFolder(), second.workFolder(), first.MakeWorkFolder()}) {
    EXPECT_TRUE(shape.match(folder).hasMatch()) << U8(folder);
    EXPECT_TRUE(QFileInfo(folder).isDir()) << U8(folder);
  }
  for (const QString& folder : {root, first.workFolder()}) {
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u) << U8(folder);
  }
  EXPECT_NE(first.workFolder(), second.workFolder());
}

TEST(EngineBinding, LibraryLackingAnEntryPointStopsOpeningSilently) {
  REQUIRE_FIXTURES();
  RecordedPrompts prompts;
  EngineApi engine(QString::fromStdString(LackingEnginePath().string()));
  ASSERT_TRUE(engine.isLoaded());
  MemoryTree tree;
  EXPECT_EQ(engine.OpenMailbox(QString::fromStdString(testpaths::fixture(kLibyal).string()), tree),
            OpenResult::OpenFailed);
  EXPECT_TRUE(tree.topLevel().empty());
  EXPECT_TRUE(prompts.texts.isEmpty());
  // the signature test is still there: a text file still gets its message
  const fs::path dir = testpaths::makeTempDir("mailbox-lacking");
  { std::ofstream(dir / "x.ost") << "text"; }
  EXPECT_EQ(engine.OpenMailbox(QString::fromStdString((dir / "x.ost").string()), tree), OpenResult::NotAMailbox);
  EXPECT_EQ(prompts.texts, QStringList{QStringLiteral("Not a valid personal file folder: ")});
  fs::remove_all(dir);
}

// Failing calls yield empty texts and the reading goes on; every error object is freed. With all
// names empty the eleven attachments still get eleven distinct files, with the right bytes.
TEST(EngineBinding, FailingStringReadsGiveEmptyTextsAndDistinctAttachmentFiles) {
  REQUIRE_FIXTURES();
  auto normal = OpenThenRead(kLibyal, kLibyalInbox, {}, {});
  auto failing = OpenThenRead(kLibyal, kLibyalInbox, FakeEngine(),
                              {{"FAKE_ENGINE_FAIL", "libpff_item_get_entry_value_utf8_string_size"}});
  ASSERT_TRUE(failing->finished);
  ASSERT_EQ(failing->contents.records.size(), 1);
  EXPECT_GT(FakeEngineErrorsMade(), 20);
  EXPECT_EQ(FakeEngineOutstandingErrors(), 0);
  const ST_OST_FILE& m = *failing->contents.records[0];
  const ST_OST_FILE& n = *normal->contents.records[0];
  EXPECT_TRUE(m.subject.isEmpty());
  EXPECT_TRUE(m.from.isEmpty());
  EXPECT_TRUE(m.to.isEmpty());
  EXPECT_EQ(m.dateText, n.dateText);  // times do not go through strings
  ASSERT_EQ(m.attachmentPaths.size(), 11);
  QSet<QString> names;
  for (qsizetype i = 0; i < m.attachmentPaths.size(); ++i) {
    const QString name = QFileInfo(m.attachmentPaths[i]).fileName();
    EXPECT_TRUE(name == QLatin1String("attachment") || name.startsWith(QLatin1String("attachment ("))) << U8(name);
    names.insert(name);
    EXPECT_TRUE(m.attachmentComplete[i]);
    EXPECT_EQ(ReadBytes(P(m.attachmentPaths[i])), ReadBytes(P(n.attachmentPaths[i])));
  }
  EXPECT_EQ(names.size(), 11);
}

TEST(EngineBinding, FailingListingsAndSeeksAreMarked) {
  REQUIRE_FIXTURES();
  {
    // Messages the engine cannot hand out are lost to the reading: it did not get to its end.
    auto r = OpenThenRead(kLibyal, kLibyalInbox, FakeEngine(), {{"FAKE_ENGINE_FAIL", "libpff_folder_get_sub_message"}});
    EXPECT_FALSE(r->finished);
    EXPECT_TRUE(r->contents.records.isEmpty());
    EXPECT_EQ(FakeEngineOutstandingErrors(), 0);
  }
  {
    auto r = OpenThenRead(kLibyal, kLibyalInbox, FakeEngine(),
                          {{"FAKE_ENGINE_FAIL", "libpff_attachment_data_seek_offset,libpff_message_get_recipients"}});
    ASSERT_EQ(r->contents.records.size(), 1);
    const ST_OST_FILE& m = *r->contents.records[0];
    EXPECT_TRUE(m.recipients.isEmpty());
    EXPECT_EQ(m.to, QStringLiteral("New Outlook User"));  // the display To still answers
    ASSERT_EQ(m.attachmentPaths.size(), 11);
    for (qsizetype i = 0; i < m.attachmentPaths.size(); ++i) {
      EXPECT_FALSE(m.attachmentComplete[i]);
      EXPECT_EQ(QFileInfo(m.attachmentPaths[i]).size(), 0);
    }
    EXPECT_EQ(FakeEngineOutstandingErrors(), 0);
  }
}

TEST(EngineBinding, ShortReadsAreReadOnToTheEnd) {
  REQUIRE_FIXTURES();
  auto normal = OpenThenRead("pst/p2j-2003-noenc-quickquick.pst", "Top of Personal Folders/Deleted Items", {}, {});
  auto shortReads = OpenThenRead("pst/p2j-2003-noenc-quickquick.pst", "Top of Personal Folders/Deleted Items", FakeEngine(),
                                 {{"FAKE_ENGINE_READ_CHUNK", "777"}});
  ASSERT_EQ(shortReads->contents.records.size(), normal->contents.records.size());
  ASSERT_FALSE(normal->contents.records.isEmpty());
  int compared = 0;
  for (qsizetype r = 0; r < normal->contents.records.size(); ++r) {
    const ST_OST_FILE& a = *normal->contents.records[r];
    const ST_OST_FILE& b = *shortReads->contents.records[r];
    ASSERT_EQ(a.attachmentPaths.size(), b.attachmentPaths.size());
    for (qsizetype i = 0; i < a.attachmentPaths.size(); ++i) {
      if (a.attachmentPaths[i].isEmpty()) continue;
      EXPECT_TRUE(b.attachmentComplete[i]);
      EXPECT_TRUE(ReadBytes(P(a.attachmentPaths[i])) == ReadBytes(P(b.attachmentPaths[i]))) << U8(b.attachmentPaths[i]);
      ++compared;
    }
  }
  EXPECT_GT(compared, 50);
}

// A read that fails before the end leaves the bytes read so far (no gap) and marks the attachment.
TEST(EngineBinding, FailedReadMarksTheAttachmentIncomplete) {
  REQUIRE_FIXTURES();
  constexpr long kFailAt = 1000;
  auto normal = OpenThenRead(kLibyal, kLibyalInbox, {}, {});
  auto failing = OpenThenRead(kLibyal, kLibyalInbox, FakeEngine(),
                              {{"FAKE_ENGINE_READ_FAIL_AT", std::to_string(kFailAt)}});
  const ST_OST_FILE& a = *normal->contents.records[0];
  const ST_OST_FILE& b = *failing->contents.records[0];
  ASSERT_EQ(a.attachmentPaths.size(), b.attachmentPaths.size());
  int incomplete = 0;
  for (qsizetype i = 0; i < a.attachmentPaths.size(); ++i) {
    const std::string whole = ReadBytes(P(a.attachmentPaths[i]));
    const std::string got = ReadBytes(P(b.attachmentPaths[i]));
    if (static_cast<long>(whole.size()) > kFailAt) {
      EXPECT_FALSE(b.attachmentComplete[i]);
      EXPECT_TRUE(got == whole.substr(0, kFailAt));
      ++incomplete;
    } else {
      EXPECT_TRUE(b.attachmentComplete[i]);
      EXPECT_TRUE(got == whole);
    }
  }
  EXPECT_GT(incomplete, 0);
  EXPECT_EQ(FakeEngineOutstandingErrors(), 0);
}

// An empty string property comes back as success with size 0 and no terminating zero.
TEST(EngineBinding, EmptyStringPropertyIsTheEmptyText) {
  REQUIRE_FIXTURES();
  // the subject: empty, so the Subject header field fills it
  auto r = OpenThenRead("pst/pstsdk-submessage.pst", "Top of Outlook data file/submessage", FakeEngine(),
                        {{"FAKE_ENGINE_EMPTY_ENTRY", "0x0037"}});
  ASSERT_EQ(r->contents.records.size(), 1);
  EXPECT_EQ(r->contents.records[0]->subject,
            QStringLiteral("This is a message which has an embedded message attached"));
  // display names: a folder without one is listed under a made-up name, "Folder N" by its place
  // among its siblings, with all its sub-folders; an empty name is no reading failure
  const auto named = OpenAndExpand(testpaths::fixture(kLibyal), FakeEngine());
  ScopedEnv env("FAKE_ENGINE_EMPTY_ENTRY", "0x3001");
  RecordedPrompts prompts;
  auto opened = OpenAndExpand(testpaths::fixture(kLibyal), FakeEngine());
  EXPECT_EQ(opened->result, OpenResult::Opened);
  ASSERT_EQ(opened->tree.topLevel().size(), 1u);
  const auto& first = opened->tree.topLevel().front()->children;
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first.front()->text, QStringLiteral("Folder 1"));
  EXPECT_EQ(opened->folders.size(), named->folders.size());
  for (const auto& [path, item] : opened->folders) {
    ASSERT_NE(item->node, nullptr);
    EXPECT_TRUE(item->text.startsWith(QStringLiteral("Folder "))) << path;
    EXPECT_TRUE(item->node->problem.isEmpty()) << path;
  }
  EXPECT_TRUE(prompts.texts.isEmpty());
}

// The Internet header block fills what the properties leave empty, X-Rcpt-To always sets Bcc, and
// folded values keep their line feed and folding white space.
TEST(EngineBinding, HeaderFieldsFillEmptyFieldsAndXRcptToSetsBcc) {
  REQUIRE_FIXTURES();
  const std::string block =
      "Received: from a.example\r\n\tby b.example\r\nFrom: Header Sender <hs@x.test>\r\nTo: hdr-to@x.test\r\n"
      "Cc: hdr-cc@x.test\r\nSubject: first\r\n\tsecond part\r\nX-Rcpt-To: hidden@x.test\r\nDate: Mon, 1 Jan 2001";
  auto r = OpenThenRead(kLibyal, kLibyalInbox, FakeEngine(),
                        {{"FAKE_ENGINE_STRING_ENTRY", "0x007D"},
                         {"FAKE_ENGINE_STRING_VALUE", block},
                         {"FAKE_ENGINE_EMPTY_ENTRY", "0x0037"}});
  ASSERT_EQ(r->contents.records.size(), 1);
  const ST_OST_FILE& m = *r->contents.records[0];
  EXPECT_EQ(m.subject, QStringLiteral("first\n\tsecond part"));          // the property is empty
  EXPECT_EQ(m.from, QStringLiteral("Outlook 2003 Team <olteam@microsoft.com>"));  // a header block exists
  EXPECT_EQ(m.to, QStringLiteral("New Outlook User"));                  // the display To came first
  EXPECT_EQ(m.cc, QStringLiteral("hdr-cc@x.test"));                     // no Cc at all: the header
  EXPECT_EQ(m.bcc, QStringLiteral("hidden@x.test"));
  EXPECT_EQ(m.dateText, QStringLiteral("Sun 04/29/2007 22:27 PM"));     // a delivery time exists
  EXPECT_EQ(m.transportHeaders, QString::fromStdString(block));
}
