// mailvert-cli convert as a user runs it: arguments, folder choice, rules, exit statuses, and a disk
// that fills up during the run.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <filesystem>
#include <fstream>

#include "support/test_paths.h"

namespace fs = std::filesystem;

namespace {

// Same quoting as elsewhere: single quotes, with each embedded quote written as '\''.
std::string shellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string cli() { return shellQuote((testpaths::binaryDir() / "src" / "cli" / "mailvert-cli").string()); }

struct Result {
  int status;
  std::string output;
  QJsonObject json;
};

// stderr is dropped and stdout captured; without --json, stdout is not a JSON object and json
// stays empty, so value() lookups return 0 or false.
Result convert(const std::string& args) {
  Result r;
  r.status = testpaths::runCommand(cli() + " convert " + args + " 2>/dev/null", &r.output);
  r.json = QJsonDocument::fromJson(QByteArray::fromStdString(r.output)).object();
  return r;
}

std::string libyal() { return shellQuote(testpaths::fixture("pst/libyal-outlook.pst").string()); }

// A missing directory counts as 0 rather than throwing; ext must include the dot, as in ".eml".
int countFiles(const fs::path& dir, const std::string& ext) {
  int n = 0;
  if (!fs::exists(dir)) return 0;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file() && e.path().extension() == ext) ++n;
  return n;
}

TEST(ConvertCommand, UnusableInputIsStatusTwo) {
  REQUIRE_FIXTURES();
  fs::path dir = testpaths::makeTempDir("cli");
  std::string out = shellQuote((dir / "out").string());
  {
    std::ofstream text(dir / "notes.pst");
    text << "this is not a mailbox\n";
  }
  // Each case is a single unusable argument or input, including a duplicate rule that differs only
  // by case and a half or reversed date range; dates are written as day-month-year.
  const std::pair<const char*, std::string> cases[] = {
      {"no file", "--to eml --out " + out},
      {"unknown option", libyal() + " --to eml --out " + out + " --fast"},
      {"unknown format", libyal() + " --to mbox --out " + out},
      {"no output folder", libyal() + " --to eml"},
      {"missing file", shellQuote((dir / "none.pst").string()) + " --to eml --out " + out},
      {"a directory", shellQuote(dir.string()) + " --to eml --out " + out},
      {"not a mailbox", shellQuote((dir / "notes.pst").string()) + " --to eml --out " + out},
      {"unknown folder", libyal() + " --to eml --out " + out + " --folder 'Top of Personal Folders/Nowhere'"},
      {"bad rule field", libyal() + " --to eml --out " + out + " --rule Body:Include:x"},
      {"bad rule criteria", libyal() + " --to eml --out " + out + " --rule From:Has:x"},
      {"empty rule value", libyal() + " --to eml --out " + out + " --rule From:Include:"},
      {"duplicate rule", libyal() + " --to eml --out " + out + " --rule To:Exclude:x --rule to:exclude:x"},
      {"half a date range", libyal() + " --to eml --out " + out + " --date-from 01-01-2020"},
      {"dates the wrong way round", libyal() + " --to eml --out " + out + " --date-from 02-01-2020 --date-to 01-01-2020"},
      {"not a date", libyal() + " --to eml --out " + out + " --date-from yesterday --date-to 01-01-2020"},
  };
  // Status 2 is for input the run cannot use, as distinct from 1 (some messages not written) and
  // 0.
  for (const auto& [name, args] : cases) EXPECT_EQ(convert(args).status, 2) << name;
  // All cases share one --out, and output goes under its Mailvert folder, so any case that began
  // writing would leave that folder behind.
  EXPECT_FALSE(fs::exists(dir / "out" / "Mailvert")) << "nothing written for unusable input";
  fs::remove_all(dir);
}

TEST(ConvertCommand, FoldersRulesAndDates) {
  REQUIRE_FIXTURES();
  struct Case {
    const char* name;
    std::string args;
    int written;
  };
  // The counts come from the libyal fixture: its Inbox holds one message whose subject contains
  // Welcome, and two messages match the sender rule and the 2007 range. The last case expects 2
  // where the 2020 range alone gives 0, so it passes only when the matching subject rule decides
  // before the dates are checked.
  const Case cases[] = {
      {"one folder by its path", "--folder 'Top of Personal Folders/Inbox'", 1},
      {"path without regard to case", "--folder 'top of personal folders/INBOX'", 1},
      {"rule excludes", "--folder 'Top of Personal Folders/Inbox' --rule 'Subject:Exclude:Welcome'", 0},
      {"rule includes", "--rule 'From:Include:Outlook 2003 Team'", 2},
      {"date range around the message (29 Apr 2007)", "--date-from 28-04-2007 --date-to 30-04-2007", 2},
      {"date range elsewhere", "--date-from 01-01-2020 --date-to 31-12-2020", 0},
      {"date after a deciding text rule is not looked at",
       "--rule 'Subject:Include:Welcome' --date-from 01-01-2020 --date-to 31-12-2020", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path dir = testpaths::makeTempDir("cli");
    // --json makes stdout the report; the written count it gives is checked against the .eml files
    // actually on disk.
    Result r = convert(libyal() + " --to eml --out " + shellQuote(dir.string()) + " --json " + c.args);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.json.value("written").toInt(), c.written) << r.output;
    EXPECT_EQ(countFiles(dir, ".eml"), c.written);
    fs::remove_all(dir);
  }
}

TEST(ConvertCommand, FoldersNestAndSameNamedFoldersStayApart) {
  REQUIRE_FIXTURES();
  for (const char* format : {"msg", "pst"}) {
    SCOPED_TRACE(format);
    // The PST report gives a folder's place inside the new store under "pstFolder", separated by
    // backslashes; MSG gives an output directory under "directory", separated by slashes.
    const bool pst = std::string(format) == "pst";
    fs::path dir = testpaths::makeTempDir("cli");
    Result r = convert(libyal() + " --to " + format + " --out " + shellQuote(dir.string()) + " --json");
    ASSERT_EQ(r.status, 0) << r.output;
    QMap<QString, QString> where;
    for (const auto& f : r.json.value("folders").toArray())
      where[f.toObject().value("path").toString()] = f.toObject().value(pst ? "pstFolder" : "directory").toString();
    const QString sep = pst ? "\\" : "/";
    EXPECT_EQ(where["Top of Personal Folders/Inbox"], "Inbox");
    EXPECT_EQ(where["Top of Personal Folders/Recovered_Group2/Inbox"], "Recovered_Group2" + sep + "Inbox");
    // A folder beside the top of the personal folders lands at the top of the output, where a
    // folder of the same name from below the top is kept apart from it.
    EXPECT_EQ(where["Content.Filter"], "Content.Filter");
    // The top-level Content.Filter keeps its name, so the one from below the top gets the " (2)"
    // suffix instead of merging into it.
    EXPECT_EQ(where["Top of Personal Folders/Content.Filter"], "Content.Filter (2)");
    if (!pst) {
      // Files land under out/Mailvert; Recovered_Group2 holds both its own 1.msg and a nested
      // Inbox directory.
      EXPECT_TRUE(fs::exists(dir / "Mailvert" / "Inbox" / "1.msg"));
      EXPECT_TRUE(fs::is_directory(dir / "Mailvert" / "Recovered_Group2" / "Inbox"));
      EXPECT_TRUE(fs::exists(dir / "Mailvert" / "Recovered_Group2" / "1.msg"));
    }
    fs::remove_all(dir);
  }
}

TEST(ConvertCommand, SomeMessagesNotWrittenIsStatusOne) {
  REQUIRE_FIXTURES();
  fs::path dir = testpaths::makeTempDir("cli");
  // A directory already at the path of the first EML makes exactly that write fail, while the
  // other message can still be written.
  fs::create_directories(dir / "Mailvert" / "Inbox" / "1.eml");  // a directory where the file goes
  Result r = convert(libyal() + " --to eml --out " + shellQuote(dir.string()) + " --json");
  // One failed file gives status 1, without aborting the run.
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_EQ(r.json.value("written").toInt(), 1);
  EXPECT_EQ(r.json.value("failed").toInt(), 1);
  EXPECT_FALSE(r.json.value("aborted").toBool());
  QStringList log;
  for (const auto& l : r.json.value("log").toArray()) log << l.toString();
  // The failure appears once in the log, as a quoted name followed by " not written: ".
  EXPECT_EQ(log.filter("\" not written: ").size(), 1) << log.join("\n").toStdString();
  EXPECT_TRUE(log.contains("1 file(s) saved successfully in EML."));
  EXPECT_TRUE(log.contains("1 message(s) not written."));
  fs::remove_all(dir);
}

// A file system of its own, too small for the output: the run ends once, clearly, and what was
// written is whole. Needs a private mount namespace (unshare, root or user namespaces).
TEST(ConvertCommand, FullDiskEndsTheRunOnceAndKeepsWhatWasWritten) {
  REQUIRE_FIXTURES();
  // Probes whether a private mount namespace with tmpfs is allowed here before spending the run on
  // it.
  if (testpaths::runCommand("unshare -m sh -c 'mount -t tmpfs -o size=64k tmpfs /mnt' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no private mounts here (unshare -m and mount are needed)";
  const std::vector<std::string> formats = {"eml", "msg", "pst"};
  const std::string source = shellQuote(testpaths::fixture("pst/p2j-2003-noenc-quickquick.pst").string());
  for (const auto& format : formats) {
    SCOPED_TRACE(format);
    fs::path dir = testpaths::makeTempDir("diskfull");
    fs::create_directory(dir / "small");
    std::string small = shellQuote((dir / "small").string());
    // Inside the namespace: mount a 160k tmpfs, convert into it, then, whatever the CLI did, write
    // its exit status and copy the output into dir. The mount disappears when sh exits, so only
    // these copies outlive it. The ";" after the CLI makes the echo and cp run even when it fails.
    std::string script = "mount -t tmpfs -o size=160k tmpfs " + small + " && " + cli() + " convert " + source +
                         " --to " + format + " --out " + small + "/out --json > " +
                         shellQuote((dir / "report.json").string()) + " 2>/dev/null; echo $? > " +
                         shellQuote((dir / "status").string()) + "; cp -r " + small + "/out " +
                         shellQuote((dir / "kept").string());
    // sh -c returns the status of its last command, cp, so this checks that the output was saved,
    // not that the conversion succeeded.
    ASSERT_EQ(testpaths::runCommand("unshare -m sh -c " + shellQuote(script)), 0);
    std::ifstream st(dir / "status");
    // Starts at -1, so a missing or empty status file fails the check for 1.
    int status = -1;
    st >> status;
    std::ifstream rep(dir / "report.json");
    std::string text((std::istreambuf_iterator<char>(rep)), std::istreambuf_iterator<char>());
    QJsonObject json = QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
    EXPECT_EQ(status, 1) << text;
    EXPECT_TRUE(json.value("aborted").toBool()) << text;
    EXPECT_EQ(json.value("abortReason").toString(), "the disk is full") << text;
    QStringList log;
    for (const auto& l : json.value("log").toArray()) log << l.toString();
    // A PST run may report the end with either wording, but the log must match exactly once: the
    // full disk ends the run a single time.
    const QString endLine = format == "pst" ? "could not be completed|ended early" : "ended early";
    EXPECT_EQ(log.filter(QRegularExpression(endLine)).size(), 1) << log.join("\n").toStdString();
    // The report holds one message box, as the run ended only once.
    EXPECT_EQ(json.value("messages").toArray().size(), 1) << "one message box";
    if (format == "pst") {
      // The store is complete with what it holds, or there is no store at all.
      fs::path pst = dir / "kept" / "NewMailvert.pst";
      // A kept store must pass pstcheck; if no store survived, nothing may be reported as written.
      if (fs::exists(pst)) {
        std::string check;
        EXPECT_EQ(testpaths::runCommand("/usr/bin/python3 " +
                                            shellQuote((testpaths::sourceDir().parent_path() / "shared" / "tools" /
                                                    "pstcheck" / "pstcheck.py")
                                                       .string()) +
                                            " " + shellQuote(pst.string()),
                                        &check),
                  0)
            << check;
      } else {
        EXPECT_EQ(json.value("written").toInt(), 0);
      }
    } else {
      EXPECT_GT(json.value("written").toInt(), 0) << "some messages fit";
      // Equal counts mean every file in the copy is one the report counts as written, with no file
      // cut short by the full disk left behind.
      EXPECT_EQ(countFiles(dir / "kept", "." + format), json.value("written").toInt()) << "no partial files";
      if (format == "eml") {
        std::string check;
        // The script asserts that every kept EML has a Subject and parses without defects; a
        // failed assert exits non-zero and fails this check.
        EXPECT_EQ(testpaths::runCommand(
                      "/usr/bin/python3 -c \"import email,glob,sys\n"
                      "for f in glob.glob(sys.argv[1]+'/**/*.eml', recursive=True):\n"
                      "  m=email.message_from_binary_file(open(f,'rb'))\n"
                      "  assert m['Subject'] and not m.defects, f\" " +
                          shellQuote((dir / "kept").string()),
                      &check),
                  0)
            << check;
      }
    }
    fs::remove_all(dir);
  }
}

}  // namespace
