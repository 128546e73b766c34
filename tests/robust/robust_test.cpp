// The command line on damaged and hostile mailboxes and on its ways out: no folder dropped
// silently, nothing of a mailbox left in a shared folder, Ctrl+C that stops like the Stop command,
// nothing from a mailbox reaching the terminal raw.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include "support/test_paths.h"

namespace fs = std::filesystem;

namespace {

fs::path Cli() { return testpaths::binaryDir() / "src/cli/mailvert-cli"; }
fs::path FixtureTool() { return testpaths::binaryDir() / "tools/mailvert-fixture"; }
std::string Quote(const fs::path& p) { return testpaths::shellQuote(p.string()); }

// A test directory that goes when the test ends.
struct TempDir {
  explicit TempDir(const std::string& prefix) : path(testpaths::makeTempDir(prefix)) {}
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

// The work folders of the program in `runtime` (the child's $XDG_RUNTIME_DIR).
std::vector<fs::path> WorkFolders(const fs::path& runtime) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(runtime))
    if (entry.path().filename().string().rfind("mailvert-work-", 0) == 0) found.push_back(entry.path());
  return found;
}

// mailvert-cli with a runtime folder of its own, so its work folder can be watched.
class CliProcess {
 public:
  explicit CliProcess(const fs::path& runtime) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(runtime.string()));
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::SeparateChannels);
  }
  void start(const QStringList& arguments) {
    process.start(QString::fromStdString(Cli().string()), arguments);
    ASSERT_TRUE(process.waitForStarted(10000));
  }
  // Reads the log until `count` lines hold "\" processed."; false when the program ended before.
  bool waitForProcessed(int count) {
    while (processedLines() < count) {
      if (process.state() != QProcess::Running) return false;
      process.waitForReadyRead(200);
      out += process.readAllStandardOutput();
    }
    return true;
  }
  int finish() {
    EXPECT_TRUE(process.waitForFinished(120000));
    out += process.readAllStandardOutput();
    err += process.readAllStandardError();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  }
  int processedLines() const { return int(out.count("\" processed.")); }
  void signal(int sig) { ::kill(pid_t(process.processId()), sig); }

  QProcess process;
  QByteArray out, err;
};

// A mailbox from a generator description, made once per test program.
fs::path Generated(const std::string& name, const std::string& description) {
  static TempDir dir("robust-mailboxes");
  const fs::path json = dir.path / (name + ".json");
  const fs::path pst = dir.path / (name + ".pst");
  if (fs::exists(pst)) return pst;
  { std::ofstream(json) << description; }
  std::string out;
  EXPECT_EQ(testpaths::runCommand(Quote(FixtureTool()) + " " + Quote(json) + " " + Quote(pst) + " 2>&1", &out), 0)
      << out;
  return pst;
}

// Thousands of small mails in several folders: a conversion that runs long enough to be
// interrupted.
fs::path LargeMailbox() {
  std::string folders;
  for (int f = 1; f <= 6; ++f) {
    if (f > 1) folders += ",";
    folders += R"({"name": "Folder )" + std::to_string(f) +
               R"(", "messages": [{"subject": "Mail {n}", "repeat": 800, "repeat_step": 60,
                  "sender": {"name": "Ann", "address": "ann@example.com"},
                  "recipients": [{"type": "to", "name": "Bob", "address": "bob@example.com"}],
                  "delivered": "2024-01-01T00:00:00Z", "body": "Body of mail {n}"}]})";
  }
  return Generated("large", R"({"store": {"name": "large"}, "folders": [)" + folders + "]}");
}

// The number of e-mails readpst finds in `mailbox` (one .eml file each; contacts and appointments
// come as other files). Its parallel jobs (-j) now and then lose a file of the last folder, so it
// runs in one process.
int ReadpstCount(const fs::path& mailbox) {
  TempDir out("robust-readpst");
  std::string log;
  testpaths::runCommand("readpst -q -j 0 -e -D -o " + Quote(out.path) + " " + Quote(mailbox) + " 2>&1", &log);
  int count = 0;
  for (const auto& entry : fs::recursive_directory_iterator(out.path))
    if (entry.is_regular_file() && entry.path().extension() == ".eml") ++count;
  return count;
}

}  // namespace

// The work folder goes with the program however it ends, and nobody else can look into it
// while it is there.
TEST(WorkFolder, PrivateWhileRunningAndGoneOnEveryWayOut) {
  REQUIRE_FIXTURES();
  const fs::path sample = testpaths::sourceDir() / "samples/sample.ost";
  TempDir runtime("robust-runtime");
  TempDir out("robust-out");
  const fs::path notAMailbox = out.path / "text.pst";
  { std::ofstream(notAMailbox) << "not a mailbox"; }

  struct Case {
    const char* what;
    QStringList arguments;
    int status;
  } cases[] = {
      {"info", {"info", QString::fromStdString(sample.string())}, 0},
      {"info --json", {"info", "--json", QString::fromStdString(sample.string())}, 0},
      {"a conversion of a file that is no mailbox",
       {"convert", QString::fromStdString(notAMailbox.string()), "--to", "eml", "--out",
        QString::fromStdString(out.path.string())},
       2},
      {"a conversion", {"convert", QString::fromStdString(sample.string()), "--to", "msg", "--out",
                        QString::fromStdString((out.path / "msg").string())},
       0},
  };
  for (const Case& c : cases) {
    CliProcess cli(runtime.path);
    cli.start(c.arguments);
    EXPECT_EQ(cli.finish(), c.status) << c.what << "\n" << cli.err.toStdString();
    EXPECT_TRUE(WorkFolders(runtime.path).empty()) << c.what;
  }

  // A conversion ended by SIGTERM, and one by SIGHUP, looked at while it runs.
  const fs::path large = LargeMailbox();
  for (int sig : {SIGTERM, SIGHUP}) {
    CliProcess cli(runtime.path);
    cli.start({"convert", QString::fromStdString(large.string()), "--to", "eml", "--out",
               QString::fromStdString((out.path / ("signal" + std::to_string(sig))).string())});
    ASSERT_TRUE(cli.waitForProcessed(20)) << cli.err.toStdString();
    const auto running = WorkFolders(runtime.path);
    ASSERT_EQ(running.size(), 1u);
    struct stat st {};
    ASSERT_EQ(::stat(running.front().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    // The attachment files and folders inside are the user's alone too.
    for (const auto& entry : fs::recursive_directory_iterator(running.front())) {
      struct stat inner {};
      if (::lstat(entry.path().c_str(), &inner) != 0) continue;  // gone meanwhile
      EXPECT_EQ(inner.st_mode & 0077, 0u) << entry.path();
    }
    cli.signal(sig);
    EXPECT_EQ(cli.finish(), -1) << "ends by the signal " << sig;
    EXPECT_TRUE(WorkFolders(runtime.path).empty()) << "signal " << sig;
  }

  // What a copy killed outright leaves is removed by the next copy of the same user.
  const fs::path stale = runtime.path / ("mailvert-work-" + std::to_string(::getuid()) + ".leftover");
  fs::create_directories(stale / "1");
  { std::ofstream(stale / "1" / "attachment.txt") << "mail"; }
  CliProcess cli(runtime.path);
  cli.start({"info", QString::fromStdString(sample.string())});
  EXPECT_EQ(cli.finish(), 0);
  EXPECT_FALSE(fs::exists(stale));
}

// Ctrl+C stops a PST conversion as the Stop command does: the PST is completed with the messages
// logged as written, readers open it, and the exit status says the run was interrupted.
TEST(Interrupt, CtrlCCompletesThePstWithWhatWasWritten) {
  REQUIRE_FIXTURES();
  TempDir runtime("robust-runtime");
  TempDir out("robust-out");
  CliProcess cli(runtime.path);
  cli.start({"convert", QString::fromStdString(LargeMailbox().string()), "--to", "pst", "--out",
             QString::fromStdString(out.path.string())});
  ASSERT_TRUE(cli.waitForProcessed(50)) << cli.err.toStdString();
  cli.signal(SIGINT);
  EXPECT_EQ(cli.finish(), 130) << cli.err.toStdString();
  EXPECT_TRUE(cli.out.contains("The process has been stopped by user.")) << cli.out.right(2000).toStdString();
  const int logged = cli.processedLines();
  EXPECT_LT(logged, 6 * 800);
  EXPECT_TRUE(WorkFolders(runtime.path).empty());

  const fs::path pst = out.path / "NewMailvert.pst";
  ASSERT_TRUE(fs::exists(pst));
  EXPECT_EQ(ReadpstCount(pst), logged);
  std::string info;
  EXPECT_EQ(testpaths::runCommand("pffinfo " + Quote(pst) + " 2>&1", &info), 0) << info;
}

// Folders of many more mails than one part of the read-ahead: every mail is written once, under
// its number in its folder, in the mailbox's order.
TEST(ReadAhead, LargeFoldersKeepEveryMailAndItsNumber) {
  REQUIRE_FIXTURES();
  TempDir runtime("robust-runtime");
  TempDir out("robust-out");
  CliProcess cli(runtime.path);
  cli.start({"convert", QString::fromStdString(LargeMailbox().string()), "--to", "eml", "--out",
             QString::fromStdString(out.path.string())});
  ASSERT_EQ(cli.finish(), 0) << cli.err.toStdString();
  for (int f = 1; f <= 6; ++f) {
    const fs::path folder = out.path / "Mailvert" / ("Folder " + std::to_string(f));
    int files = 0;
    for (const auto& entry : fs::directory_iterator(folder)) files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 800) << folder;
    for (int n = 1; n <= 800; ++n) {
      std::ifstream in(folder / (std::to_string(n) + ".eml"));
      std::string line, subject;
      while (std::getline(in, line) && !line.empty() && line != "\r")
        if (line.rfind("Subject: ", 0) == 0) subject = line;
      if (!subject.empty() && subject.back() == '\r') subject.pop_back();
      ASSERT_EQ(subject, "Subject: Mail " + std::to_string(n)) << folder << " " << n;
    }
  }
  EXPECT_TRUE(WorkFolders(runtime.path).empty());
}

namespace {

// A mail with embedded messages `depth` deep, the innermost with the subject "level <depth>".
std::string NestedDescription(int depth) {
  std::string message = R"({"subject": "level )" + std::to_string(depth) + R"(", "body": "leaf"})";
  for (int level = depth - 1; level >= 1; --level)
    message = R"({"subject": "level )" + std::to_string(level) + R"(", "body": "b", "attachments": [{"name": "e)" +
              std::to_string(level) + R"(", "message": )" + message + "}]}";
  return R"({"store": {"name": "deep"}, "folders": [{"name": "Inbox", "messages": [)" + message + "]}]}";
}

std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

// Every reproducer of a folder or message lost in silence, in every format: the mails an
// independent reader finds are written, and the exit status says whether something could not be
// read.
TEST(Reproducers, EveryMailWrittenAndEveryLossReported) {
  REQUIRE_FIXTURES();
  const fs::path damaged = testpaths::fixturesDir() / "damaged";
  ASSERT_TRUE(fs::exists(damaged / "SOURCES.md"));
  const fs::path deep = Generated("embedded-depth-70", NestedDescription(70));
  struct Case {
    fs::path mailbox;
    int status;
    const char* logged;    // a log line the run must have ("" for none)
    const char* deepest;   // the innermost embedded subject every format must hold ("" for none)
    const char* absent;    // a subject no output may hold ("" for none)
  } cases[] = {
      // one folder's display name sits in a damaged block: listed as "Folder 2" with its subtree
      {damaged / "silent-drop-damaged-folder-name.ost", 1, "The folder Folder 2 was not read completely", "", ""},
      {damaged / "silent-drop-damaged-folder-name-ansi.pst", 1, "The folder Folder 1 was not read completely", "", ""},
      // a folder named " " and its subfolder
      {Generated("blank", ReadAll(damaged / "silent-drop-blank-folder-name.json")), 0, "", "", ""},
      {Generated("depth-18", ReadAll(damaged / "embedded-depth-cap-18.json")), 0, "", "level 18", ""},
      // deeper than the program reads: its own limit, named as such
      {deep, 1, "the most this program reads", "level 65", "level 66"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mailbox.filename().string());
    ASSERT_TRUE(fs::exists(c.mailbox));
    const int expected = ReadpstCount(c.mailbox);
    ASSERT_GT(expected, 0);
    for (const char* format : {"pst", "eml", "msg"}) {
      SCOPED_TRACE(format);
      TempDir out("robust-reproducer");
      std::string log;
      // Mail only, as readpst -e counts it (MSG would take calendars and contacts as well).
      const int status = testpaths::runCommand(Quote(Cli()) + " convert " + Quote(c.mailbox) + " --to " + format +
                                                   " --no-all-items --out " + Quote(out.path) + " 2>&1",
                                               &log);
      EXPECT_EQ(status, c.status) << log;
      if (*c.logged) {
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
      }
      // What the output holds, counted by readpst for a PST and as files for EML and MSG.
      int written = 0;
      std::string text;
      if (std::string(format) == "pst") {
        written = ReadpstCount(out.path / "NewMailvert.pst");
        TempDir back("robust-readback");
        testpaths::runCommand("readpst -q -j 0 -e -D -o " + Quote(back.path) + " " + Quote(out.path / "NewMailvert.pst"));
        for (const auto& e : fs::recursive_directory_iterator(back.path))
          if (e.is_regular_file()) text += ReadAll(e.path());
      } else {
        for (const auto& e : fs::recursive_directory_iterator(out.path))
          if (e.is_regular_file()) {
            ++written;
            text += ReadAll(e.path());
          }
      }
      EXPECT_EQ(written, expected) << log;
      if (*c.deepest && std::string(format) != "msg") {
        EXPECT_NE(text.find(c.deepest), std::string::npos);
      }
      if (*c.absent) {
        EXPECT_EQ(text.find(c.absent), std::string::npos);
      }
    }
  }
}

// Folder names and subjects reach the terminal with their control characters escaped: a mailbox
// cannot repaint the screen, ring the bell or turn the text around.
TEST(SafeOutput, ControlCharactersAreShownEscaped) {
  const fs::path mailbox = Generated(
      "controls", R"({"store": {"name": "controls"}, "folders": [{"name": "red \u001b[31m bell \u0007 rtl \u202etxt.exe",
                     "messages": [{"subject": "clear \u001b[2J csi \u009b end", "body": "b"}]}]})");
  std::string out;
  ASSERT_EQ(testpaths::runCommand(Quote(Cli()) + " info " + Quote(mailbox) + " 2>&1", &out), 0) << out;
  EXPECT_NE(out.find("red \\x1b[31m bell \\x07 rtl \\u202etxt.exe (1)"), std::string::npos) << out;
  TempDir dir("robust-controls");
  std::string log;
  testpaths::runCommand(Quote(Cli()) + " convert " + Quote(mailbox) + " --to eml --out " + Quote(dir.path) + " 2>&1",
                        &log);
  EXPECT_NE(log.find("\"clear \\x1b[2J csi \\u009b end\" processed."), std::string::npos) << log;
  for (const std::string& printed : {out, log}) {
    EXPECT_EQ(printed.find('\x1b'), std::string::npos);
    EXPECT_EQ(printed.find('\x07'), std::string::npos);
    EXPECT_EQ(printed.find("\u202e"), std::string::npos);
    EXPECT_EQ(printed.find("\u009b"), std::string::npos);
  }
}

// EML and MSG files reach the disk a folder at a time: the file system is flushed once per folder
// (and before the summary), not each file on its own; every file is covered by a flush.
TEST(Durability, FileOutputsAreFlushedAFolderAtATime) {
  TempDir work("robust-sync");
  // Counts the program's flushes and passes them on.
  std::ofstream(work.path / "count.c") << R"(#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
static void note(const char* what) {
  const char* log = getenv("MAILVERT_SYNC_LOG");
  int fd = log ? open(log, O_WRONLY | O_APPEND | O_CREAT, 0600) : -1;
  if (fd >= 0) { (void)!write(fd, what, strlen(what)); close(fd); }
}
int fsync(int fd) { note("fsync\n"); return ((int (*)(int))dlsym(RTLD_NEXT, "fsync"))(fd); }
int syncfs(int fd) { note("syncfs\n"); return ((int (*)(int))dlsym(RTLD_NEXT, "syncfs"))(fd); }
)";
  ASSERT_EQ(testpaths::runCommand("cc -shared -fPIC -o " + Quote(work.path / "count.so") + " " +
                                  Quote(work.path / "count.c") + " -ldl 2>&1"),
            0);
  const fs::path sample = testpaths::sourceDir() / "samples/sample.ost";
  for (const char* format : {"eml", "msg"}) {
    SCOPED_TRACE(format);
    TempDir out("robust-sync-out");
    const fs::path log = work.path / (std::string(format) + ".log");
    std::string printed;
    ASSERT_EQ(testpaths::runCommand("LD_PRELOAD=" + Quote(work.path / "count.so") + " MAILVERT_SYNC_LOG=" + Quote(log) +
                                        " " + Quote(Cli()) + " convert " + Quote(sample) + " --to " + format +
                                        " --out " + Quote(out.path) + " 2>&1",
                                    &printed),
              0)
        << printed;
    int files = 0, folders = 0;
    for (const auto& e : fs::recursive_directory_iterator(out.path)) (e.is_directory() ? folders : files) += 1;
    const std::string calls = ReadAll(log);
    int syncs = 0, fsyncs = 0;
    for (size_t at = 0; (at = calls.find("sync", at)) != std::string::npos; at += 4)
      (at > 0 && calls[at - 1] == 'f' ? fsyncs : syncs) += 1;
    ASSERT_GT(files, 10);
    EXPECT_GE(syncs, 1);
    // One fsync per directory at the most, where a flush per file would take two per file.
    EXPECT_LE(fsyncs, folders + 1);
  }
}
