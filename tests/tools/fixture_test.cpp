// mailvert-fixture: the stores it writes are read back by libpff (pypff, pffinfo, pffexport),
// readpst and the structural checker; faulty descriptions are refused by name; the bundled sample
// mailbox is the generator's output for samples/sample.json.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/test_paths.h"

namespace fs = std::filesystem;

namespace {

std::string quote(const fs::path& p) {
  std::string out = "'";
  for (char c : p.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

fs::path tool() { return testpaths::binaryDir() / "tools" / "mailvert-fixture"; }
fs::path sourceFile(const std::string& relative) { return testpaths::sourceDir() / relative; }
fs::path pstcheck() {
  fs::path p = fs::path(MAILVERT_SHARED_DIR) / "tools" / "pstcheck" / "pstcheck.py";
  return fs::exists(p) ? p : fs::path();
}

// Runs the generator; returns its exit status, its stdout and stderr together in *output.
int generate(const std::string& args, std::string* output = nullptr) {
  std::string out;
  int rc = testpaths::runCommand(quote(tool()) + " " + args + " 2>&1", &out);
  if (output) *output = out;
  return rc;
}

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string sha256(const std::string& data) {
  return QCryptographicHash::hash(QByteArray::fromStdString(data), QCryptographicHash::Sha256).toHex().toStdString();
}

// The store as pypff reads it (tests/tools/dump_store.py).
QJsonObject dump(const fs::path& store) {
  std::string out;
  int rc = testpaths::runCommand(
      "/usr/bin/python3 " + quote(sourceFile("tests/tools/dump_store.py")) + " " + quote(store) + " 2>&1", &out);
  EXPECT_EQ(rc, 0) << out;
  return QJsonDocument::fromJson(QByteArray::fromStdString(out)).object();
}

// A folder of a dump by its path below the root ("Top of Personal Folders/Inbox").
QJsonObject folderAt(const QJsonObject& root, const QString& path) {
  QJsonObject f = root;
  for (const QString& name : path.split('/')) {
    QJsonObject next;
    for (const auto& v : f["folders"].toArray())
      if (v.toObject()["name"].toString() == name) next = v.toObject();
    if (next.isEmpty()) {
      ADD_FAILURE() << "no folder " << path.toStdString();
      return {};
    }
    f = next;
  }
  return f;
}

// Folder path -> number of items, from a pffexport tree (items are the Message*, Appointment*,
// Contact*... directories of a folder).
std::map<std::string, int> exportedItems(const fs::path& exportDir) {
  std::map<std::string, int> out;
  const fs::path top = exportDir / "Top of Personal Folders";
  for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) {
    if (!it->is_directory()) continue;
    std::string name = it->path().filename().string();
    bool item = false;
    for (const char* kind : {"Message", "Appointment", "Contact", "Task", "Note", "Meeting"})
      if (name.rfind(kind, 0) == 0 && name.size() == std::string(kind).size() + 5) item = true;
    if (item) {
      ++out[fs::relative(it->path().parent_path(), top).string()];
      it.disable_recursion_pending();
    } else {
      out.emplace(fs::relative(it->path(), top).string(), 0);
    }
  }
  return out;
}

// The "props" object of a dumped item.
QJsonObject propsOf(const QJsonValue& item) { return item.toObject()["props"].toObject(); }

int runPstcheck(const fs::path& file, std::string* report) {
  int rc = testpaths::runCommand("/usr/bin/python3 " + quote(pstcheck()) + " " + quote(file) + " 2>&1", report);
  return rc;
}

// tests/tools/ost4k_check.py: the structural checker of 4K stores; *report gets its JSON.
int runOst4kCheck(const fs::path& file, std::string* report) {
  return testpaths::runCommand(
      "/usr/bin/python3 " + quote(sourceFile("tests/tools/ost4k_check.py")) + " " + quote(file) + " 2>&1", report);
}

class FixtureTool : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(tool())) << "build the mailvert-fixture target first";
    dir_ = testpaths::makeTempDir("fixture-tool");
  }
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(dir_);
  }
  fs::path dir_;
};

// ---------------------------------------------------------------------------------------------
// The bundled sample mailbox

TEST_F(FixtureTool, CommittedSampleIsTheGeneratorsOutput) {
  fs::path fresh = dir_ / "sample.ost";
  std::string out;
  ASSERT_EQ(generate(quote(sourceFile("samples/sample.json")) + " " + quote(fresh), &out), 0) << out;
  std::string committed = readFile(sourceFile("samples/sample.ost"));
  ASSERT_FALSE(committed.empty()) << "samples/sample.ost is missing";
  EXPECT_LT(committed.size(), 1u << 20) << "the sample mailbox should stay small";
  EXPECT_TRUE(committed == readFile(fresh))
      << "samples/sample.ost differs from what the generator makes of samples/sample.json (the description "
         "or the PST writer changed). Regenerate and commit it:\n"
         "  build/tools/mailvert-fixture samples/sample.json samples/sample.ost";
}

TEST_F(FixtureTool, CommittedSampleReadsInLibpff) {
  const fs::path sample = sourceFile("samples/sample.ost");
  std::string out;
  ASSERT_EQ(testpaths::runCommand("pffinfo " + quote(sample) + " 2>&1", &out), 0) << out;
  EXPECT_NE(out.find("Offline Storage Tables (OST)"), std::string::npos) << out;
  EXPECT_NE(out.find("64-bit with 4k page"), std::string::npos) << out;

  ASSERT_EQ(testpaths::runCommand("pffexport -q -m all -f all -t " + quote(dir_ / "sample") + " " + quote(sample) +
                                      " 2>&1",
                                  &out),
            0)
      << out;
  const std::map<std::string, int> expected = {
      {"Inbox", 4},    {"Inbox/Projects", 2}, {"Sent Items", 2},    {"Calendar", 2},
      {"Contacts", 2}, {"Международные", 3},  {"Deleted Items", 1},
  };
  EXPECT_EQ(exportedItems(dir_ / "sample.export"), expected);
  EXPECT_FALSE(fs::exists(dir_ / "sample.orphans")) << "the sample has orphan items";

  // The items the demo shows: classes, the inline image, the embedded message, non-ASCII subjects.
  QJsonObject root = dump(sample);
  QJsonObject calendar = folderAt(root, "Top of Personal Folders/Calendar");
  EXPECT_EQ(calendar["props"].toObject()["3613001f"].toString(), "IPF.Appointment");
  for (const auto& m : calendar["messages"].toArray())
    EXPECT_EQ(m.toObject()["props"].toObject()["001a001f"].toString(), "IPM.Appointment");

  QJsonArray inbox = folderAt(root, "Top of Personal Folders/Inbox")["messages"].toArray();
  bool inlineImage = false;
  for (const auto& m : inbox) {
    QJsonObject props = m.toObject()["props"].toObject();
    QByteArray html = QByteArray::fromHex(props["10130102"].toString().toLatin1());
    for (const auto& a : m.toObject()["attachments"].toArray()) {
      QJsonObject ap = a.toObject()["props"].toObject();
      if (ap["3712001f"].toString() == "logo@mailvert") {
        inlineImage = html.contains("src=\"cid:logo@mailvert\"") && ap["7ffe000b"].toBool() &&
                      ap["370e001f"].toString() == "image/png";
      }
    }
  }
  EXPECT_TRUE(inlineImage) << "no HTML mail with the inline image cid:logo@mailvert";

  bool embedded = false;
  for (const auto& m : folderAt(root, "Top of Personal Folders/Inbox/Projects")["messages"].toArray())
    for (const auto& a : m.toObject()["attachments"].toArray())
      embedded = embedded || a.toObject()["props"].toObject()["37050003"].toInt() == 5;
  EXPECT_TRUE(embedded) << "no embedded message in Inbox/Projects";

  std::vector<std::string> subjects;
  for (const auto& m : folderAt(root, "Top of Personal Folders/Международные")["messages"].toArray())
    subjects.push_back(m.toObject()["subject"].toString().toStdString());
  EXPECT_EQ(subjects, (std::vector<std::string>{"Заказ визиток для выставки", "关于宣传册印刷的报价",
                                                "展示会のパンフレットについて"}));
}

// The sample is a 4K store, which pstcheck does not know (it refuses wVer 36): the 4K checker
// checks it, pstcheck the same mailbox written with 512-byte pages.
TEST_F(FixtureTool, SamplePassesTheCheckersAsOstAndAsPst) {
  std::string report;
  EXPECT_EQ(runOst4kCheck(sourceFile("samples/sample.ost"), &report), 0) << report;
  if (pstcheck().empty()) GTEST_SKIP() << "pstcheck not found beside the project (../shared/tools)";
  EXPECT_EQ(runPstcheck(sourceFile("samples/sample.ost"), &report), 2) << report;
  EXPECT_NE(report.find("wVer 36"), std::string::npos) << report;

  fs::path pst = dir_ / "sample.pst";
  std::string out;
  ASSERT_EQ(generate("--format unicode " + quote(sourceFile("samples/sample.json")) + " " + quote(pst), &out), 0) << out;
  EXPECT_EQ(runPstcheck(pst, &report), 0) << report;
  EXPECT_NE(report.find("0 error(s), 0 warning(s)"), std::string::npos) << report;
  // As an ANSI PST: no errors (its warnings are of the strings kept as Unicode, see EveryFlavourReadsTheSame).
  fs::path ansi = dir_ / "sample-ansi.pst";
  ASSERT_EQ(generate("--format ansi " + quote(sourceFile("samples/sample.json")) + " " + quote(ansi), &out), 0) << out;
  runPstcheck(ansi, &report);
  EXPECT_NE(report.find(": 0 error(s), "), std::string::npos) << report;
  EXPECT_NE(report.find("[ANSI PST"), std::string::npos) << report;

  // readpst (libpst) too; it resolves the appointments' named properties through the name map.
  fs::path readpstDir = dir_ / "readpst";
  fs::create_directories(readpstDir);
  ASSERT_EQ(testpaths::runCommand("readpst -q -j 0 -D -e -o " + quote(readpstDir) + " " + quote(pst) + " 2>&1", &out), 0)
      << out;
  std::string ics = readFile(readpstDir / "anna.berg@example.com" / "Calendar" / "1.ics");
  EXPECT_NE(ics.find("DTSTART;VALUE=DATE-TIME:20250320T090000Z"), std::string::npos) << ics;
  EXPECT_NE(ics.find("DTEND;VALUE=DATE-TIME:20250320T103000Z"), std::string::npos) << ics;
  EXPECT_NE(ics.find("LOCATION:Paperworks Supply\\, hall B"), std::string::npos) << ics;
  std::string vcf = readFile(readpstDir / "anna.berg@example.com" / "Contacts" / "2.vcf");
  EXPECT_NE(vcf.find("EMAIL:olga.smirnova@severnaya.example.org"), std::string::npos) << vcf;
}

// ---------------------------------------------------------------------------------------------
// The description format

TEST_F(FixtureTool, EveryFeatureReadsBack) {
  const fs::path description = sourceFile("tests/tools/data/features.json");
  fs::path pst = dir_ / "features.pst";
  std::string out;
  ASSERT_EQ(generate(quote(description) + " " + quote(pst), &out), 0) << out;
  EXPECT_NE(out.find("3 folders, 8 messages"), std::string::npos) << out;

  QJsonObject root = dump(pst);
  QJsonObject inbox = folderAt(root, "Top of Personal Folders/Входящие");
  QJsonArray messages = inbox["messages"].toArray();
  ASSERT_EQ(messages.size(), 6);
  EXPECT_EQ(inbox["props"].toObject()["3613001f"].toString(), "IPF.Note");
  EXPECT_EQ(folderAt(root, "Top of Personal Folders/Входящие/日本語")["messages"].toArray().size(), 0);
  QJsonObject tasks = folderAt(root, "Top of Personal Folders/Tasks");
  EXPECT_EQ(tasks["props"].toObject()["3613001f"].toString(), "IPF.Task");
  EXPECT_EQ(propsOf(tasks["messages"].toArray().at(0))["001a001f"].toString(), "IPM.Task");
  // "Deleted Items" fills the store's own folder rather than making a second one.
  int deletedItems = 0;
  for (const auto& f : folderAt(root, "Top of Personal Folders")["folders"].toArray())
    deletedItems += f.toObject()["name"].toString() == "Deleted Items" ? 1 : 0;
  EXPECT_EQ(deletedItems, 1);
  EXPECT_EQ(folderAt(root, "Top of Personal Folders/Deleted Items")["messages"].toArray().size(), 1);

  // The message with everything.
  QJsonObject m = messages[0].toObject();
  QJsonObject p = m["props"].toObject();
  EXPECT_EQ(m["subject"].toString(), "Отчёт — 报告 — レポート");
  EXPECT_EQ(p["001a001f"].toString(), "IPM.Note.SMIME");
  EXPECT_EQ(p["0c1a001f"].toString(), "Łukasz Żółć");
  EXPECT_EQ(p["0c1e001f"].toString(), "EX");
  EXPECT_EQ(p["0c1f001f"].toString(), "/O=EXAMPLE/OU=FIRST/CN=RECIPIENTS/CN=LUKASZ");
  EXPECT_EQ(p["5d01001f"].toString(), "lukasz@example.com");
  EXPECT_EQ(p["1000001f"].toString(), "Plain text ✓ ü");
  EXPECT_EQ(p["10130102"].toString(), "3c703ecff0e8e2e5f22c20ece8f03c2f703e")  // "<p>Привет, мир</p>" in 1251
      << "the HTML body is stored in code page 1251";
  EXPECT_EQ(p["3fde0003"].toInt(), 1251);
  EXPECT_EQ(p["1035001f"].toString(), "<m1@example.com>");
  EXPECT_EQ(p["1042001f"].toString(), "<m0@example.com>");
  EXPECT_EQ(p["1039001f"].toString(), "<m-1@example.com> <m0@example.com>");
  EXPECT_EQ(p["007d001f"].toString(), "Received: from a by b\r\nSubject: test\r\n");
  EXPECT_EQ(p["00170003"].toInt(), 2);  // high importance
  EXPECT_EQ(p["00360003"].toInt(), 3);  // confidential
  EXPECT_EQ(p["0e070003"].toInt() & 1, 0) << "the message is unread";
  EXPECT_EQ(p["0e060040"].toVariant().toULongLong(), 133537176000000000ull);  // 2024-02-29T22:00:00Z
  EXPECT_EQ(p["00390040"].toVariant().toULongLong(), 133537175980000000ull);  // 23:59:58+02:00
  EXPECT_EQ(p["0e04001f"].toString(), "Zoë Ångström");
  EXPECT_EQ(p["0e03001f"].toString(), "Łukasz Żółć");
  EXPECT_EQ(p["0e02001f"].toString(), "audit@example.org");
  EXPECT_EQ(p["0070001f"].toString(), "topic");  // "properties"
  EXPECT_EQ(p["00260003"].toInt(), 1);
  bool keywords = false;  // "named": a multi-valued string under a mapped id
  for (auto it = p.begin(); it != p.end(); ++it)
    if (it.key().startsWith('8') && it.key().endsWith("101f"))
      keywords = it.value().toArray() == QJsonArray{"red", "красный"};
  EXPECT_TRUE(keywords) << "the named property is missing";

  // Attachments: name, data from every source, MIME type, content id, hidden flag, embedded message.
  QJsonArray atts = m["attachments"].toArray();
  ASSERT_EQ(atts.size(), 7);
  struct Expected {
    const char* name;
    std::string data;
  };
  std::string pattern;
  while (pattern.size() < 10000) pattern += "abc";
  pattern.resize(10000);
  const Expected expected[] = {
      {"текст.txt", "héllo"},
      {"bytes.bin", std::string("\x00\x01\x02\x03\x04\xff", 6)},
      {"note.bin", readFile(sourceFile("tests/tools/data/note.bin"))},
      {"pattern.txt", pattern},
  };
  for (int i = 0; i < 4; ++i) {
    QJsonObject a = atts[i].toObject();
    EXPECT_EQ(propsOf(a)["3707001f"].toString().toStdString(), expected[i].name);
    EXPECT_EQ(a["size"].toInteger(), qint64(expected[i].data.size())) << expected[i].name;
    EXPECT_EQ(a["sha256"].toString().toStdString(), sha256(expected[i].data)) << expected[i].name;
  }
  EXPECT_EQ(propsOf(atts[0])["370e001f"].toString(), "text/plain");
  EXPECT_EQ(propsOf(atts[4])["3707001f"].toString(), "noise.bin");
  EXPECT_EQ(atts[4].toObject()["size"].toInteger(), 1536 * 1024);
  EXPECT_EQ(propsOf(atts[5])["3712001f"].toString(), "logo@example.com");
  EXPECT_EQ(propsOf(atts[5])["7ffe000b"].toBool(), true);
  EXPECT_EQ(propsOf(atts[5])["370e001f"].toString(), "image/png");
  EXPECT_EQ(propsOf(atts[6])["37050003"].toInt(), 5);
  EXPECT_EQ(propsOf(atts[6])["3001001f"].toString(), "Inner");

  // "repeat": numbered subjects and bodies, times one step apart.
  for (int i = 0; i < 5; ++i) {
    QJsonObject r = messages[1 + i].toObject();
    EXPECT_EQ(r["subject"].toString(), QString("Bulk %1 of the run").arg(i + 1, 3, 10, QChar('0')));
    EXPECT_EQ(propsOf(r)["1000001f"].toString(), QString("Message %1").arg(i + 1));
    EXPECT_EQ(propsOf(r)["0e060040"].toVariant().toULongLong(), 133485408000000000ull + uint64_t(i) * 600000000ull);
  }

  // Recipients and the embedded message as pffexport shows them.
  std::string exportOut;
  ASSERT_EQ(testpaths::runCommand("pffexport -q -m all -f all -t " + quote(dir_ / "f") + " " + quote(pst) + " 2>&1",
                                  &exportOut),
            0)
      << exportOut;
  fs::path first = dir_ / "f.export" / "Top of Personal Folders" / "Входящие" / "Message00001";
  std::string recipients = readFile(first / "Recipients.txt");
  for (const char* line : {"Display name:\t\tZoë Ångström\nEmail address:\t\tzoe@example.com\nAddress type:\t\tSMTP\n"
                           "Recipient type:\t\tTo",
                           "Email address:\t\t/O=EXAMPLE/OU=FIRST/CN=RECIPIENTS/CN=LUKASZ\nAddress type:\t\tEX\n"
                           "Recipient type:\t\tCC",
                           "Email address:\t\taudit@example.org\nAddress type:\t\tSMTP\nRecipient type:\t\tBCC"})
    EXPECT_NE(recipients.find(line), std::string::npos) << recipients;
  fs::path inner = first / "Attachments" / "Attachment00007" / "Message00001";
  EXPECT_NE(readFile(inner / "OutlookHeaders.txt").find("Subject:\t\t\t\tInner message"), std::string::npos);
  EXPECT_EQ(readFile(inner / "Message.txt"), "inner body");
  EXPECT_EQ(readFile(inner / "Attachments" / "1_deep.txt"), "deep");

  // No clock, no randomness: the same description gives the same bytes.
  fs::path again = dir_ / "again.pst";
  ASSERT_EQ(generate(quote(description) + " " + quote(again), &out), 0) << out;
  EXPECT_TRUE(readFile(pst) == readFile(again)) << "two runs on one description differ";
}

TEST_F(FixtureTool, FaultyDescriptionsAreRefusedByName) {
  // A message description inside a minimal mailbox.
  auto inMessage = [](const std::string& message) {
    return R"({"folders": [{"name": "Inbox", "messages": [)" + message + "]}]}";
  };
  struct Case {
    std::string json;
    std::string error;  // expected in the diagnostic
  };
  const std::vector<Case> cases = {
      {R"({"folder": []})", "unknown key \"folder\""},
      {R"({"store": {"nmae": "x"}})", "store: unknown key \"nmae\""},
      {inMessage(R"({"subject": "x", "atachments": []})"), "folders[0].messages[0]: unknown key \"atachments\""},
      {inMessage(R"({"attachments": [{"name": "a", "text": "b", "contentid": "c"}]})"),
       "folders[0].messages[0].attachments[0]: unknown key \"contentid\""},
      {inMessage(R"({"attachments": [{"message": {"subject": "x", "repeat": 2}}]})"),
       "attachments[0].message: unknown key \"repeat\""},
      {inMessage(R"({"recipients": [{"type": "too", "address": "a@example.com"}]})"),
       "recipients[0].type: \"too\" is not one of: to, cc, bcc"},
      {R"({"folders": [{"name": "Inbox", "messages": [})", "line 1, column"},
      {R"({"folders": [{"class": "IPF.Note"}]})", "folders[0]: a folder needs a \"name\""},
      {inMessage(R"({"subject": 5})"), "folders[0].messages[0].subject: expected a string, found a number"},
      {inMessage(R"({"delivered": "2024-13-01T00:00:00Z"})"), "delivered: not an ISO 8601 time"},
      {inMessage(R"({"delivered": "2024-05-01T10:00:00"})"), "needs \"Z\" (UTC) or an offset"},
      {inMessage(R"({"attachments": [{"name": "a"}]})"), "an attachment needs one of"},
      {inMessage(R"({"attachments": [{"name": "a", "text": "x", "base64": "eA=="}]})"), "takes only one of"},
      {inMessage(R"({"attachments": [{"file": "missing.bin"}]})"), "attachments[0].file: no such file: \"missing.bin\""},
      {inMessage(R"({"attachments": [{"name": "a", "base64": "not base64!"}]})"), "not valid base64"},
      {inMessage(R"({"attachments": [{"name": "a", "size": "12 parsecs"}]})"), "not a size"},
      {inMessage(R"({"attachments": [{"name": "a", "pattern": "x"}]})"), "\"pattern\" needs a \"size\""},
      {inMessage(R"({"html": "<p>x</p>", "codepage": 12345})"), "code page 12345 is not known"},
      {inMessage(R"({"html": "<p>日本</p>", "codepage": 1252})"), "code page 1252 cannot represent"},
      {inMessage(R"({"repeat": 0})"), "repeat: 0 is out of range"},
      {inMessage(R"({"repeat_step": 60})"), "\"repeat_step\" needs \"repeat\""},
      {inMessage(R"({"importance": "urgent"})"), "\"urgent\" is not one of: low, normal, high"},
      {inMessage(R"({"properties": {"0x123": 1}})"), "is not a property tag"},
      {inMessage(R"({"properties": {"0x00170003": "high"}})"), "properties.0x00170003: expected a whole number"},
      {inMessage(R"({"named": [{"set": "PS_PUBLIC_STRINGS", "type": "string", "value": "x"}]})"),
       "either an \"id\" or a \"name\""},
      {inMessage(R"({"appointment": {"start": "2024-05-01T10:00:00Z"}})"), "needs \"start\" and \"end\""},
  };
  fs::path description = dir_ / "bad.json";
  fs::path output = dir_ / "out.pst";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    std::ofstream(description, std::ios::binary | std::ios::trunc) << c.json;
    std::string out;
    EXPECT_EQ(generate(quote(description) + " " + quote(output), &out), 1);
    EXPECT_NE(out.find(c.error), std::string::npos) << out;
    EXPECT_NE(out.find("bad.json"), std::string::npos) << "the diagnostic names the description: " << out;
    EXPECT_FALSE(fs::exists(output)) << "a refused description left an output file";
    for (const auto& e : fs::directory_iterator(dir_))
      EXPECT_EQ(e.path().filename().string().find("out.pst"), std::string::npos) << e.path();
  }
}

TEST_F(FixtureTool, CommandLine) {
  std::string out;
  EXPECT_EQ(generate("", &out), 1);
  EXPECT_NE(out.find("usage: mailvert-fixture"), std::string::npos) << out;
  EXPECT_EQ(generate("--help", &out), 0);
  EXPECT_NE(out.find("usage: mailvert-fixture"), std::string::npos) << out;
  std::ofstream(dir_ / "empty.json") << "{}";
  EXPECT_EQ(generate("--scale 0 " + quote(dir_ / "empty.json") + " " + quote(dir_ / "x.pst"), &out), 1);
  EXPECT_EQ(generate("--frobnicate " + quote(dir_ / "empty.json") + " " + quote(dir_ / "x.pst"), &out), 1);
  EXPECT_NE(out.find("unknown option --frobnicate"), std::string::npos) << out;
  EXPECT_EQ(generate(quote(dir_ / "empty.json") + " " + quote(dir_ / "x.txt"), &out), 1);
  EXPECT_NE(out.find("must end in .pst or .ost"), std::string::npos) << out;
  EXPECT_EQ(generate(quote(dir_ / "missing.json") + " " + quote(dir_ / "x.pst"), &out), 1);
  EXPECT_NE(out.find("cannot read the description"), std::string::npos) << out;
  // An empty description makes an empty but complete store.
  ASSERT_EQ(generate(quote(dir_ / "empty.json") + " " + quote(dir_ / "empty.ost"), &out), 0) << out;
  EXPECT_EQ(testpaths::runCommand("pffinfo " + quote(dir_ / "empty.ost") + " >/dev/null 2>&1"), 0);
}

// The benchmarks' large mailbox, made small with --scale: the description stays valid and the
// counts the generator reports are what libpff finds.
TEST_F(FixtureTool, LargeMailboxDescriptionAtSmallScale) {
  fs::path pst = dir_ / "large.pst";
  std::string out;
  ASSERT_EQ(generate("--scale 0.005 " + quote(sourceFile("tools/large.json")) + " " + quote(pst), &out), 0) << out;
  unsigned long long folders = 0, messages = 0;
  ASSERT_EQ(std::sscanf(out.substr(out.find(": ") + 2).c_str(), "%llu folders, %llu messages", &folders, &messages), 2)
      << out;
  std::function<int(const QJsonObject&)> count = [&](const QJsonObject& f) {
    int n = int(f["messages"].toArray().size());
    for (const auto& s : f["folders"].toArray()) n += count(s.toObject());
    return n;
  };
  EXPECT_EQ(count(folderAt(dump(pst), "Top of Personal Folders")), int(messages));
  EXPECT_GT(messages, 100u);
  if (!pstcheck().empty()) {
    std::string report;
    EXPECT_EQ(runPstcheck(pst, &report), 0) << report;
  }
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------------------------
// Store flavours: 512-byte pages and the 4K layout, plain or compressed, and the three encodings

// The files of a reader's output: relative path -> content.
std::map<std::string, std::string> fileContents(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out[fs::relative(e.path(), dir).string()] = readFile(e.path());
  return out;
}

QJsonObject countsOf(const std::string& report) {
  return QJsonDocument::fromJson(QByteArray::fromStdString(report)).object()["counts"].toObject();
}

TEST_F(FixtureTool, EveryFlavourReadsTheSame) {
  // The description with a plain body of more than 64 KB (a data tree in both layouts).
  std::string description = readFile(sourceFile("tests/tools/data/flavours.json"));
  std::string body;
  for (int i = 0; body.size() < 100000; ++i) body += "Paragraph " + std::to_string(i) + " of the long body.\\r\\n";
  description.replace(description.find("{long}"), 6, body);
  const fs::path json = dir_ / "flavours.json";
  std::ofstream(json, std::ios::binary) << description;

  enum Compression { None, Data, XBlocks };
  struct Flavour {
    const char* name;
    const char* args;
    bool is4K;
    Compression compression;
    bool compressible;  // cyclic encoding leaves nothing for zlib to shrink
  };
  const Flavour flavours[] = {
      {"unicode", "--format unicode", false, None, true},
      {"unicode-permute", "--format unicode --encryption permute", false, None, true},
      {"unicode-cyclic", "--format unicode --encryption cyclic", false, None, true},
      {"4k", "--format 4k --compression none", true, None, true},
      {"4k-data", "--format 4k --compression data", true, Data, true},
      {"4k-data-permute", "--format 4k --compression data --encryption permute", true, Data, true},
      {"4k-xblocks", "--format 4k --compression data+xblocks", true, XBlocks, true},
      {"4k-xblocks-cyclic", "--format 4k --compression data+xblocks --encryption cyclic", true, XBlocks, false},
      {"ansi", "--format ansi", false, None, true},
      {"ansi-cyclic", "--format ansi --encryption cyclic", false, None, true},
  };
  const fs::path reference = dir_ / "unicode";
  for (const Flavour& f : flavours) {
    SCOPED_TRACE(f.name);
    const bool ansi = std::string(f.name).rfind("ansi", 0) == 0;
    const fs::path store = dir_ / (std::string(f.name) + ".ost");
    std::string out, report;
    ASSERT_EQ(generate(std::string(f.args) + " " + quote(json) + " " + quote(store), &out), 0) << out;
    EXPECT_NE(out.find("2 folders, 253 messages"), std::string::npos) << out;

    ASSERT_EQ(testpaths::runCommand("pffinfo " + quote(store) + " 2>&1", &out), 0) << out;
    EXPECT_EQ(out.find("64-bit with 4k page") != std::string::npos, f.is4K) << out;
    if (f.is4K) {
      EXPECT_EQ(runOst4kCheck(store, &report), 0) << report;
      QJsonObject counts = countsOf(report);
      EXPECT_GT(counts["xblocks"].toInt(), 0) << report;
      EXPECT_GT(counts["multi_block_heaps"].toInt(), 0) << report;
      EXPECT_GT(counts["hids_beyond_first_block"].toInt(), 0) << report;
      EXPECT_EQ(counts["compressed_data_blocks"].toInt() > 0, f.compression != None && f.compressible) << report;
      EXPECT_EQ(counts["compressed_xblocks"].toInt() > 0, f.compression == XBlocks) << report;
      if (!pstcheck().empty()) {
        EXPECT_EQ(runPstcheck(store, &report), 2) << "pstcheck refuses wVer 36\n" << report;
      }
    } else if (ansi) {
      EXPECT_NE(out.find("File type:\t\t32-bit"), std::string::npos) << out;
      if (!pstcheck().empty()) {
        // The ANSI flavour keeps strings as Unicode (PtypString), where Outlook's ANSI files hold
        // 8-bit strings: pstcheck warns of that, and of nothing else.
        runPstcheck(store, &report);
        EXPECT_NE(report.find("0 error(s)"), std::string::npos) << report;
        EXPECT_NE(report.find("[ANSI "), std::string::npos) << report;
        std::istringstream lines(report);
        bool inWarnings = false;
        for (std::string line; std::getline(lines, line);) {
          if (line.rfind("== ", 0) == 0) {
            inWarnings = line.rfind("== warnings", 0) == 0;
          } else if (inWarnings && !line.empty()) {
            EXPECT_NE(line.find(" is PtypString in a ANSI file"), std::string::npos) << line;
          }
        }
      }
    } else if (!pstcheck().empty()) {
      EXPECT_EQ(runPstcheck(store, &report), 0) << report;
      EXPECT_NE(report.find("0 error(s), 0 warning(s)"), std::string::npos) << report;
    }

    // readpst reads every flavour alike (its MIME boundaries vary per run).
    const fs::path readpstDir = dir_ / f.name / "readpst";
    fs::create_directories(readpstDir);
    ASSERT_EQ(testpaths::runCommand("readpst -q -j 0 -D -e -o " + quote(readpstDir) + " " + quote(store) + " 2>&1", &out),
              0)
        << out;
    // pffexport (libpff 20180714) too, but for two known faults, both in data trees (values over
    // one block, and heaps over several blocks, such as the contents table of the folder "Many"):
    // it takes a compressed XBLOCK's entry count to be wrong and returns nothing of the tree; and
    // of a compressed, encoded data block below an XBLOCK it decodes only as many bytes as are
    // stored, leaving the rest of the inflated block encoded. readpst reads both right.
    ASSERT_EQ(testpaths::runCommand("pffexport -q -m all -f all -t " + quote(dir_ / f.name / "pff") + " " +
                                        quote(store) + " 2>&1",
                                    &out),
              0)
        << out;
    if (std::string(f.name) == "unicode") continue;
    EXPECT_EQ(testpaths::runCommand("diff -r -I boundary " + quote(reference / "readpst") + " " + quote(readpstDir) +
                                        " 2>&1",
                                    &out),
              0)
        << out;
    const std::string inbox = "Top of Personal Folders/Inbox/";
    std::set<std::string> misread;
    const bool encoded = std::string(f.args).find("--encryption") != std::string::npos;
    if (f.compression == XBlocks || (f.compression == Data && encoded)) {
      misread = {"Top of Personal Folders/Many/", inbox + "Message00001/Attachments/2_report.txt",
                 inbox + "Message00002/Message.txt"};
      // The noise does not compress: its data blocks are read right.
      if (f.compression == XBlocks) misread.insert(inbox + "Message00001/Attachments/1_noise.bin");
    }
    auto isMisread = [&](const std::string& path) {
      for (const std::string& m : misread)
        if (path.rfind(m, 0) == 0) return true;
      return false;
    };
    auto expected = fileContents(reference / "pff.export");
    auto actual = fileContents(dir_ / f.name / "pff.export");
    // A message's stored size (PR_MESSAGE_SIZE) counts its heap, whose table row indexes are 2
    // bytes shorter per row in ANSI files.
    auto comparable = [&](const std::string& path, std::string text) {
      if (!ansi || path.find("OutlookHeaders.txt") == std::string::npos) return text;
      return std::regex_replace(text, std::regex("(^|\n)Size:\t+[0-9]+"), "$1Size:");
    };
    for (const auto& [path, content] : expected) {
      bool same = actual.count(path) && comparable(path, actual[path]) == comparable(path, content);
      if (!isMisread(path)) {
        EXPECT_TRUE(same) << path << " differs in pffexport's output";
      } else if (path.rfind(inbox, 0) == 0) {
        EXPECT_FALSE(same) << path << ": libpff reads it right now; its fault is mended";
      }
    }
    for (const auto& [path, content] : actual) EXPECT_TRUE(expected.count(path)) << path << " is new in pffexport's output";
    if (!misread.empty()) {
      EXPECT_FALSE(actual.count("Top of Personal Folders/Many/Message00001/Message.txt"))
          << "libpff reads a contents table over several compressed blocks now; its fault is mended";
    }
  }
}

}  // namespace
