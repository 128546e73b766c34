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
std::string Quote(const fs::path& p) { return "'" + p.string() + "'"; }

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

// The number of e-mails readpst finds in `mailbox` (one .eml file each).
int ReadpstCount(const fs::path& mailbox) {
  TempDir out("robust-readpst");
  std::string log;
  testpaths::runCommand("readpst -q -e -D -o " + Quote(out.path) + " " + Quote(mailbox) + " 2>&1", &log);
  int count = 0;
  for (const auto& entry : fs::recursive_directory_iterator(out.path))
    if (entry.is_regular_file()) ++count;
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
