// mailvert-cli info: the format and folder tree of a mailbox, run as the user runs it.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <fstream>

#include "mailbox_test_support.h"

using namespace mbtest;

namespace {

int RunCli(const std::string& arguments, std::string* output) {
  const fs::path cli = testpaths::binaryDir() / "src/cli/mailvert-cli";
  return testpaths::runCommand("'" + cli.string() + "' " + arguments + " 2>&1", output);
}

std::string Quote(const fs::path& p) { return "'" + p.string() + "'"; }

int CountEmails(const QJsonArray& folders) {
  int n = 0;
  for (const auto& f : folders) n += f.toObject()["emails"].toInt() + CountEmails(f.toObject()["folders"].toArray());
  return n;
}

}  // namespace

TEST(CliInfo, PrintsFormatAndFolderTreeWithEmailCounts) {
  REQUIRE_FIXTURES();
  std::string out;
  ASSERT_EQ(RunCli("info " + Quote(testpaths::fixture("pst/libyal-outlook.pst")), &out), 0) << out;
  EXPECT_NE(out.find("Format: PST, Unicode, encryption: compressible"), std::string::npos) << out;
  EXPECT_NE(out.find("Folders: 21, e-mails: 2"), std::string::npos) << out;
  EXPECT_NE(out.find("\n  Top of Personal Folders (0)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\n    Inbox (1)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\n    收件箱 (0)\n"), std::string::npos) << out;

  ASSERT_EQ(RunCli("info " + Quote(testpaths::fixture("pst/pstsdk-sample2.pst")), &out), 0) << out;
  EXPECT_NE(out.find("Format: PST, ANSI, encryption: compressible"), std::string::npos) << out;
  ASSERT_EQ(RunCli("info " + Quote(testpaths::fixture("pst/p2j-2003-high-quickquick.pst")), &out), 0) << out;
  EXPECT_NE(out.find("encryption: high"), std::string::npos) << out;
}

// The JSON tree agrees with pffexport on folders and e-mails.
TEST(CliInfo, JsonTreeMatchesPffexport) {
  REQUIRE_FIXTURES();
  const fs::path file = testpaths::fixture("pst/p2j-97-pass12345.pst");
  std::string out;
  ASSERT_EQ(RunCli("info --json " + Quote(file), &out), 0) << out;
  const QJsonObject doc = QJsonDocument::fromJson(QByteArray::fromStdString(out)).object();
  ASSERT_FALSE(doc.isEmpty()) << out;
  EXPECT_EQ(doc["format"].toObject()["unicode"].toBool(), false);
  const fs::path work = testpaths::makeTempDir("mailbox-cli");
  const auto exported = PffExport(file, work);
  int emails = 0;
  for (const auto& [path, folder] : exported) emails += static_cast<int>(folder.messages.size());
  EXPECT_EQ(doc["emailCount"].toInt(), emails);
  EXPECT_EQ(CountEmails(doc["folders"].toArray()), emails);
  EXPECT_EQ(doc["folderCount"].toInt(), static_cast<int>(exported.size()));
  fs::remove_all(work);
}

TEST(CliInfo, UnusableInputExitsWithStatus2AndSaysWhy) {
  const fs::path dir = testpaths::makeTempDir("mailbox-cli-bad");
  { std::ofstream(dir / "notes.ost") << "not a mailbox\n"; }
  struct Case {
    std::string args;
    const char* says;
  } cases[] = {
      {"info " + Quote(dir / "notes.ost"), "not a PST or OST mailbox"},
      {"info " + Quote(dir / "missing.pst"), "no such file"},
      {"info " + Quote(dir), "is a directory"},
      {"info", "usage: mailvert-cli info FILE"},
      {"frobnicate", "unknown command"},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(RunCli(c.args, &out), 2) << c.args;
    EXPECT_NE(out.find(c.says), std::string::npos) << c.args << ": " << out;
  }
  std::string out;
  EXPECT_EQ(testpaths::runCommand("MAILVERT_ENGINE=no-such-engine.so '" +
                                      (testpaths::binaryDir() / "src/cli/mailvert-cli").string() + "' info " +
                                      Quote(dir / "notes.ost") + " 2>&1",
                                  &out),
            2);
  EXPECT_NE(out.find("LoadLibrary failed --2"), std::string::npos) << out;
  fs::remove_all(dir);
}
