// No silent loss: a message whose body or attachment the engine delivers short is written, but
// marked: the log names what is incomplete, the summary does not count it as saved successfully,
// and mailvert-cli exits with 1. libpff 20180714 delivers short what sits below a compressed
// XBLOCK of a 4K store, and cannot list the messages of a folder whose contents table sits below
// one; the same mailbox with 512-byte pages reads whole.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <filesystem>
#include <fstream>

#include "support/test_paths.h"

namespace fs = std::filesystem;

namespace {

std::string shellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

fs::path fixtureTool() { return testpaths::binaryDir() / "tools" / "mailvert-fixture"; }

QStringList logOf(const QJsonObject& json) {
  QStringList lines;
  for (const auto& v : json["log"].toArray()) lines << v.toString();
  return lines;
}

// A mailbox with a 150 KB attachment and a plain body of more than 64 KB (both data trees under
// an XBLOCK in either layout) and a small message beside them, and a folder whose contents table
// spans several 64 KB heap blocks (a data tree as well).
void writeDescription(const fs::path& path) {
  std::string body;
  for (int i = 0; body.size() < 100000; ++i) body += "Paragraph " + std::to_string(i) + " of the long body.\\r\\n";
  std::ofstream(path) << R"({"store": {"name": "loss@example.com"}, "folders": [{"name": "Inbox", "messages": [
    {"subject": "Large attachment", "body": "See the attachment.", "attachments": [
      {"name": "figures.csv", "size": "150K", "pattern": "quarter;region;figure\r\n"},
      {"name": "small.txt", "text": "small and whole"}]},
    {"subject": "Long body", "body": ")" + body + R"("},
    {"subject": "Short note", "body": "Nothing large here."}]},
  {"name": "Archive", "messages": [{"subject": ")" + std::string(500, 'x') + R"( {n:03}", "repeat": 120, "body": "Archived {n}"}]}]})";
}

TEST(LostBytes, IncompleteMessagesAreReportedInEveryFormat) {
  ASSERT_TRUE(fs::exists(fixtureTool())) << "build the mailvert-fixture target first";
  const fs::path dir = testpaths::makeTempDir("lost-bytes");
  writeDescription(dir / "loss.json");

  struct Case {
    const char* flavour;
    const char* args;
    int incomplete;  // messages libpff delivers short
  };
  const Case cases[] = {
      {"unicode", "--format unicode", 0},
      {"4k-data", "--format 4k --compression data", 0},
      {"4k-xblocks", "--format 4k --compression data+xblocks", 2},
  };
  for (const Case& c : cases) {
    const fs::path store = dir / (std::string(c.flavour) + ".ost");
    std::string out;
    ASSERT_EQ(testpaths::runCommand(shellQuote(fixtureTool().string()) + " " + c.args + " " +
                                        shellQuote((dir / "loss.json").string()) + " " + shellQuote(store.string()) +
                                        " 2>&1",
                                    &out),
              0)
        << out;
    for (const char* format : {"eml", "msg", "pst"}) {
      SCOPED_TRACE(std::string(c.flavour) + " to " + format);
      const fs::path target = dir / c.flavour / format;
      std::string output;
      const int status = testpaths::runCommand(
          "MAILVERT_ENGINE=libpff.so.1 " +
              shellQuote((testpaths::binaryDir() / "src" / "cli" / "mailvert-cli").string()) + " convert " +
              shellQuote(store.string()) + " --to " + format + " --out " + shellQuote(target.string()) +
              " --json 2>/dev/null",
          &output);
      const QJsonObject json = QJsonDocument::fromJson(QByteArray::fromStdString(output)).object();
      ASSERT_FALSE(json.isEmpty()) << output;
      const QStringList log = logOf(json);
      const QString all = log.join('\n');
      // libpff cannot list the messages of the folder "Archive" in the 4K file with compressed
      // XBLOCKs: the folder is reported as not read to its end.
      EXPECT_EQ(json["written"].toInt(), c.incomplete ? 3 : 123) << all.toStdString();
      EXPECT_EQ(json["unreadFolders"].toInt(), c.incomplete ? 1 : 0) << all.toStdString();
      EXPECT_EQ(all.contains("The folder Archive was not read completely: "), c.incomplete != 0) << all.toStdString();
      EXPECT_EQ(json["incomplete"].toInt(), c.incomplete) << all.toStdString();
      EXPECT_EQ(status, c.incomplete ? 1 : 0) << all.toStdString();
      EXPECT_EQ(json["exitStatus"].toInt(), status);

      const QString saved = QString::fromLatin1(std::string(format) == "pst" ? " mail(s) saved successfully in PST."
                                                : std::string(format) == "eml" ? " file(s) saved successfully in EML."
                                                                              : " MSG file(s) saved successfully in MSG.");
      if (c.incomplete == 0) {
        EXPECT_TRUE(log.contains("123" + saved)) << all.toStdString();
        EXPECT_FALSE(all.contains("incomplete")) << all.toStdString();
        continue;
      }
      // Per message: its processed line, then what it lacks.
      const qsizetype attachment = log.indexOf("\"Large attachment\" processed.");
      ASSERT_GE(attachment, 0) << all.toStdString();
      EXPECT_EQ(log.value(attachment + 1),
                "  attachment \"figures.csv\" is incomplete (the mailbox did not deliver all its bytes).")
          << all.toStdString();
      EXPECT_FALSE(all.contains("\"small.txt\" is incomplete")) << all.toStdString();
      const qsizetype body = log.indexOf("\"Long body\" processed.");
      ASSERT_GE(body, 0) << all.toStdString();
      EXPECT_EQ(log.value(body + 1), "  the body is incomplete (the mailbox did not deliver all its bytes).")
          << all.toStdString();
      const qsizetype note = log.indexOf("\"Short note\" processed.");
      ASSERT_GE(note, 0) << all.toStdString();
      EXPECT_FALSE(log.value(note + 1).startsWith("  ")) << all.toStdString();
      // The summary counts only the message written whole as saved successfully.
      EXPECT_FALSE(log.contains("3" + saved)) << all.toStdString();
      EXPECT_TRUE(log.contains("1" + saved)) << all.toStdString();
      EXPECT_TRUE(log.contains("2 message(s) not written completely.")) << all.toStdString();
    }
  }
  if (!HasFailure()) fs::remove_all(dir);
}

// Real Outlook files read whole through libpff: the stored sizes the check relies on (the
// attachment size is the sum of the attachment's values) hold there, so nothing is flagged.
TEST(LostBytes, RealMailboxesAreNotFlagged) {
  REQUIRE_FIXTURES();
  const fs::path dir = testpaths::makeTempDir("lost-bytes-real");
  for (const char* name : {"pst/libyal-outlook.pst", "pst/rubymsg-attach-and-inline.pst", "pst/p2j-2007-a1sellers.pst",
                           "pst/tika-various-body-types.pst", "pst/rubymsg-200-recipients.pst",
                           "pst/procpst-four-nesting.pst", "pst/pstsdk-submessage.pst"}) {
    SCOPED_TRACE(name);
    std::string output;
    testpaths::runCommand("MAILVERT_ENGINE=libpff.so.1 " +
                              shellQuote((testpaths::binaryDir() / "src" / "cli" / "mailvert-cli").string()) +
                              " convert " + shellQuote(testpaths::fixture(name).string()) + " --to eml --out " +
                              shellQuote((dir / fs::path(name).stem()).string()) + " --json 2>/dev/null",
                          &output);
    const QJsonObject json = QJsonDocument::fromJson(QByteArray::fromStdString(output)).object();
    ASSERT_FALSE(json.isEmpty()) << output;
    EXPECT_GT(json["written"].toInt(), 0);
    EXPECT_EQ(json["incomplete"].toInt(), 0) << logOf(json).join('\n').toStdString();
  }
  fs::remove_all(dir);
}

// The bundled sample keeps its price list (160 KB, below a compressed XBLOCK) in the mail
// "New recycled paper stock — spring catalogue". Our engine delivers it whole; libpff delivers it
// empty, and that is reported: the message is counted as not written completely, the summary does
// not count it as saved, and the exit status is 1.
TEST(LostBytes, TheBundledSampleWholeWithOurEngineAndReportedWithLibpff) {
  const fs::path sample = testpaths::sourceDir() / "samples" / "sample.ost";
  ASSERT_TRUE(fs::exists(sample));
  const fs::path dir = testpaths::makeTempDir("lost-bytes-sample");
  const QString lost =
      "  attachment \"price-list-spring-2025.csv\" is incomplete (the mailbox did not deliver all its bytes).";
  struct Case {
    const char* engine;  // MAILVERT_ENGINE, empty for our own
    bool loses;
  };
  for (const Case& c : {Case{"", false}, Case{"libpff.so.1", true}}) {
    SCOPED_TRACE(*c.engine ? c.engine : "our engine");
    const fs::path target = dir / (*c.engine ? "libpff" : "ours");
    std::string output;
    const int status = testpaths::runCommand(
        "MAILVERT_ENGINE=" + std::string(c.engine) + " " +
            shellQuote((testpaths::binaryDir() / "src" / "cli" / "mailvert-cli").string()) + " convert " +
            shellQuote(sample.string()) + " --to eml --out " + shellQuote(target.string()) + " --json 2>/dev/null",
        &output);
    const QJsonObject json = QJsonDocument::fromJson(QByteArray::fromStdString(output)).object();
    ASSERT_FALSE(json.isEmpty()) << output;
    const QStringList log = logOf(json);
    const QString all = log.join('\n');
    const int written = json["written"].toInt();
    EXPECT_EQ(written, 12) << all.toStdString();
    EXPECT_EQ(json["incomplete"].toInt(), c.loses ? 1 : 0) << all.toStdString();
    EXPECT_EQ(status, c.loses ? 1 : 0) << all.toStdString();
    const qsizetype message = log.indexOf("\"New recycled paper stock — spring catalogue\" processed.");
    ASSERT_GE(message, 0) << all.toStdString();
    EXPECT_EQ(log.value(message + 1) == lost, c.loses) << all.toStdString();
    const QString saved = " file(s) saved successfully in EML.";
    EXPECT_TRUE(log.contains(QString::number(c.loses ? written - 1 : written) + saved)) << all.toStdString();
    EXPECT_EQ(log.contains("1 message(s) not written completely."), c.loses) << all.toStdString();
  }
  if (!HasFailure()) fs::remove_all(dir);
}

}  // namespace
