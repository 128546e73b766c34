// Stores written by PstWriter, read back by the structural checker and by independent readers
// (libpff through pypff and pffexport, libpst's readpst).
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>

#include "mapistore/pst/pst_writer.h"
#include "mapistore/store_error.h"
#include "mapistore/tags.h"
#include "pst_check.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;
using namespace mapistore;
using namespace mapistore::tags;
using namespace psttest;

namespace {

#define REQUIRE_PSTCHECK()                                                              \
  do {                                                                                  \
    if (pstcheckScript().empty()) GTEST_SKIP() << "pstcheck not found beside the project"; \
  } while (0)

class PstWriterTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testpaths::makeTempDir("pstwriter"); }
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(dir_);
  }
  fs::path file(const std::string& name) const { return dir_ / name; }

  static void expectClean(const fs::path& pst) {
    CheckResult c = runPstcheck(pst);
    EXPECT_EQ(c.errors, 0) << c.findings;
    EXPECT_EQ(c.warnings, 0) << c.findings;
  }

  fs::path dir_;
};

const Guid kPsetidAppointment = Guid::fromString("00062002-0000-0000-c000-000000000046");

std::string pattern(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char((i * 31 + seed * 7 + i / 251) & 0xFF);
  return s;
}

// The mailbox most tests write: nested folders, non-ASCII names, plain and HTML bodies,
// recipients of every kind, attachments by value (bytes and file) of sizes around the block
// and heap limits, an inline image, an embedded message with its own attachment, named properties.
struct SampleMailbox {
  std::string reportPdf = pattern(8177, 1);  // one byte more than a block
  std::string logo = pattern(3000, 2);       // fits the heap
  std::string notes = pattern(3581, 3);      // one byte more than a heap allocation
  std::string inner = "inner attachment text";

  void write(PstWriter& w, const fs::path& notesFile) const {
    { std::ofstream(notesFile, std::ios::binary) << notes; }
    FolderId inbox = w.addFolder(w.topFolder(), "Inbox", "IPF.Note");
    FolderId projects = w.addFolder(inbox, "Projekte – Über", "IPF.Note");
    FolderId calendar = w.addFolder(w.topFolder(), "Calendar", "IPF.Appointment");

    Message m1 = mail("Quarterly report – Ünïcödé", "Please find the report attached.\r\nRegards");
    std::string html = "<html><body><p>Report</p><img src=\"cid:logo@mailvert\"></body></html>";
    m1.props.set(PR_HTML, Binary(html.begin(), html.end()));
    m1.recipients = {recipient("Алиса Иванова", "alice@example.com", 1), recipient("Bob", "bob@example.com", 1),
                     recipient("Carol", "carol@example.com", 2), recipient("Dave", "dave@example.com", 3)};
    m1.attachments.push_back(bytesAttachment("report.pdf", reportPdf));
    m1.attachments.back().props.set(PR_ATTACH_MIME_TAG, std::string("application/pdf"));
    Attachment logoAtt = bytesAttachment("logo.png", logo);
    logoAtt.props.set(PR_ATTACH_MIME_TAG, std::string("image/png"));
    logoAtt.props.set(PR_ATTACH_CONTENT_ID, std::string("logo@mailvert"));
    logoAtt.props.set(PR_ATTACHMENT_HIDDEN, true);
    m1.attachments.push_back(logoAtt);
    Attachment fileAtt;
    fileAtt.props.set(PR_ATTACH_LONG_FILENAME, std::string("notes – ноты.txt"));
    fileAtt.dataFile = notesFile.string();
    m1.attachments.push_back(fileAtt);
    w.addMessage(inbox, m1);

    Message m2 = mail("Привет, мир 👋", "Тело письма");
    auto embedded = std::make_shared<Message>(mail("Embedded – 内嵌", "inner body"));
    embedded->recipients = {recipient("Erin", "erin@example.com", 1)};
    embedded->attachments.push_back(bytesAttachment("inner.txt", inner));
    Attachment e;
    e.embedded = embedded;
    m2.attachments.push_back(e);
    m2.recipients = {recipient("Frank", "frank@example.com", 1)};
    w.addMessage(inbox, m2);

    Message m3 = mail("会議のお知らせ", "");
    m3.props.remove(PR_BODY);
    std::string html3 = "<html><body>会議は明日です</body></html>";
    m3.props.set(PR_HTML, Binary(html3.begin(), html3.end()));
    m3.props.set(PR_MESSAGE_FLAGS, int32_t(0));  // unread
    w.addMessage(inbox, m3);

    Message m4 = mail("No recipients, no body", "");  // empty bodies: libpff fails on bodies without data
    m4.props.set(PR_HTML, Binary());
    m4.props.set(PR_RTF_COMPRESSED, Binary());
    w.addMessage(projects, m4);

    Message appt = mail("Team meeting", "Agenda: everything");
    appt.props.set(PR_MESSAGE_CLASS, std::string("IPM.Appointment"));
    appt.props.setNamed({kPsetidAppointment, 0x820D, "", PT_SYSTIME}, FileTime{133246404000000000ull});
    appt.props.setNamed({kPsetidAppointment, 0x820E, "", PT_SYSTIME}, FileTime{133246440000000000ull});
    appt.props.setNamed({psets::PS_PUBLIC_STRINGS, std::nullopt, "Keywords", PT_MV_UNICODE},
                        std::vector<std::string>{"work", "Ärger"});
    w.addMessage(calendar, appt);
  }
};

}  // namespace

TEST_F(PstWriterTest, EmptyStoreIsValidAndReadable) {
  fs::path pst = file("empty.pst");
  {
    PstWriter w(pst.string());
    w.finish();
    EXPECT_TRUE(w.finished());
  }
  EXPECT_EQ(fs::file_size(pst), 0x4400u + 253952u);
  EXPECT_FALSE(fs::exists(pst.string() + ".tmp"));
  std::string info;
  EXPECT_EQ(run("pffinfo " + quote(pst), &info), 0);
  EXPECT_NE(info.find("Personal Storage Tables (PST)"), std::string::npos) << info;
  EXPECT_NE(info.find("Subtree, Wastbox, Finder"), std::string::npos) << info;
  const QJsonObject root = readback("pypff", pst).object();
  EXPECT_FALSE(findFolder(root, "/Top of Personal Folders/Deleted Items").isEmpty());
  EXPECT_FALSE(findFolder(root, "/Search Root").isEmpty());
  fs::path out = dir_ / "readpst";
  fs::create_directories(out);
  EXPECT_EQ(run("readpst -j 0 -D -e -o " + quote(out) + " " + quote(pst)), 0);
  // The name-to-id map starts as the one of an empty store Outlook made: no stream is empty, and
  // the GUID, entry and string streams have that store's sizes.
  auto streamSizes = [](const fs::path& file) {
    std::string sizes;
    run("/usr/bin/python3 -c \"import pypff,sys\n"
        "f=pypff.file();f.open(sys.argv[1])\n"
        "e={x.entry_type:len(x.data or b'') for x in f.name_to_id_map.record_sets[0].entries}\n"
        "print(e.get(2,0),e.get(3,0),e.get(4,0))\" " +
            quote(file),
        &sizes);
    return sizes;
  };
  const std::string ours = streamSizes(pst);
  int guids = 0, entries = 0, strings = 0;
  ASSERT_EQ(std::sscanf(ours.c_str(), "%d %d %d", &guids, &entries, &strings), 3) << ours;
  EXPECT_GT(guids, 0);
  EXPECT_GT(entries, 0);
  EXPECT_GT(strings, 0);
  if (const fs::path outlook = testpaths::fixture("pst/pstrs-empty.pst"); !outlook.empty()) {
    EXPECT_EQ(ours, streamSizes(outlook));
  }
  REQUIRE_PSTCHECK();
  expectClean(pst);
}

class PstWriterEncodingTest : public PstWriterTest, public ::testing::WithParamInterface<PstEncryption> {};

TEST_P(PstWriterEncodingTest, MailboxReadsBackAlike) {
  fs::path pst = file("mailbox.pst");
  SampleMailbox box;
  {
    PstOptions o;
    o.encryption = GetParam();
    o.displayName = "Mailbox – тест";
    PstWriter w(pst.string(), o);
    box.write(w, dir_ / "notes.txt");
    w.finish();
  }

  // libpff (pypff): folder tree, messages, bodies, attachment bytes.
  const QJsonObject root = readback("pypff", pst).object();
  const QJsonObject inbox = findFolder(root, "/Top of Personal Folders/Inbox");
  ASSERT_FALSE(inbox.isEmpty());
  ASSERT_EQ(inbox["messages"].toArray().size(), 3);
  EXPECT_EQ(findFolder(root, "/Top of Personal Folders/Inbox/Projekte – Über")["messages"].toArray().size(), 1);
  const QJsonObject calendar = findFolder(root, "/Top of Personal Folders/Calendar");
  ASSERT_EQ(calendar["messages"].toArray().size(), 1);
  EXPECT_EQ(calendar["messages"][0]["class"].toString(), "IPM.Appointment");

  const QJsonObject m1 = inbox["messages"][0].toObject();
  EXPECT_EQ(m1["subject"].toString(), "Quarterly report – Ünïcödé");
  EXPECT_EQ(m1["body"].toString(), "Please find the report attached.\r\nRegards");
  EXPECT_TRUE(m1["html"].toString().contains("cid:logo@mailvert"));
  EXPECT_EQ(m1["sender"].toString(), "Sender Name");
  EXPECT_EQ(m1["flags"].toInt() & 0x11, 0x11);  // read, has attachments
  const QJsonArray atts = m1["attachments"].toArray();
  ASSERT_EQ(atts.size(), 3);
  EXPECT_EQ(atts[0]["name"].toString(), "report.pdf");
  EXPECT_EQ(atts[0]["sha256"].toString().toStdString(), sha256Hex(box.reportPdf));
  EXPECT_EQ(atts[1]["sha256"].toString().toStdString(), sha256Hex(box.logo));
  EXPECT_EQ(atts[1]["content_id"].toString(), "logo@mailvert");
  EXPECT_EQ(atts[1]["mime"].toString(), "image/png");
  EXPECT_EQ(atts[2]["name"].toString(), "notes – ноты.txt");
  EXPECT_EQ(atts[2]["size"].toInt(), 3581);
  EXPECT_EQ(atts[2]["sha256"].toString().toStdString(), sha256Hex(box.notes));
  // (libpff's own UTF-8 conversion garbles characters beyond U+FFFF; the stored value is checked.)
  EXPECT_EQ(inbox["messages"][1]["props"]["0037001f"].toString(), "Привет, мир 👋");
  EXPECT_EQ(inbox["messages"][1]["attachments"][0]["method"].toInt(), 5);
  EXPECT_EQ(inbox["messages"][2]["html"].toString(), "<html><body>会議は明日です</body></html>");

  // readpst: the same messages as EML.
  fs::path eml = dir_ / "readpst";
  fs::create_directories(eml);
  ASSERT_EQ(run("readpst -j 0 -D -e -o " + quote(eml) + " " + quote(pst)), 0);
  const QJsonObject emls = readback("eml", eml).object();
  QJsonObject e1, e2;
  for (auto it = emls.begin(); it != emls.end(); ++it) {
    QString subject = it.value().toObject()["subject"].toString();
    if (subject == "Quarterly report – Ünïcödé") e1 = it.value().toObject();
    if (subject == "Привет, мир 👋") e2 = it.value().toObject();
  }
  ASSERT_FALSE(e1.isEmpty()) << QJsonDocument(emls).toJson().toStdString();
  EXPECT_TRUE(e1["from"].toString().contains("sender@example.com"));
  EXPECT_TRUE(e1["to"].toString().contains("Алиса Иванова"));
  EXPECT_EQ(e1["text"].toString().trimmed(), "Please find the report attached.\nRegards");
  EXPECT_TRUE(e1["html"].toString().contains("cid:logo@mailvert"));
  std::map<std::string, std::string> emlAtts;
  for (const auto& v : e1["attachments"].toArray()) {
    const QJsonObject a = v.toObject();
    emlAtts[a["filename"].toString().toStdString()] = a["sha256"].toString().toStdString();
  }
  EXPECT_EQ(emlAtts["report.pdf"], sha256Hex(box.reportPdf));
  EXPECT_EQ(emlAtts["logo.png"], sha256Hex(box.logo));
  EXPECT_EQ(emlAtts["notes – ноты.txt"], sha256Hex(box.notes));
  ASSERT_FALSE(e2.isEmpty());
  EXPECT_EQ(e2["text"].toString().trimmed(), "Тело письма");
  ASSERT_EQ(e2["attachments"].toArray().size(), 1);
  const QJsonObject inner = e2["attachments"][0]["embedded"].toObject();
  EXPECT_EQ(inner["subject"].toString(), "Embedded – 内嵌");
  EXPECT_EQ(inner["text"].toString().trimmed(), "inner body");
  ASSERT_EQ(inner["attachments"].toArray().size(), 1);
  EXPECT_EQ(inner["attachments"][0]["sha256"].toString().toStdString(), sha256Hex(box.inner));

  // pffexport: recipients with their kinds, the embedded message and its attachment.
  fs::path exp = dir_ / "export";
  ASSERT_EQ(run("pffexport -m all -t " + quote(exp) + " " + quote(pst)), 0);
  const QJsonObject tree = readback("pffexport", fs::path(exp.string() + ".export")).object();
  QString m1dir = "Top of Personal Folders/Inbox/Message00001";
  QString recipients = tree[m1dir]["recipients"].toString();
  for (const char* s : {"Алиса Иванова", "alice@example.com", "Bob", "Carol", "Dave", "Recipient type:\t\tCC", "Recipient type:\t\tBCC"})
    EXPECT_TRUE(recipients.contains(QString::fromUtf8(s))) << s << "\n" << recipients.toStdString();
  QString embeddedDir = "Top of Personal Folders/Inbox/Message00002/Attachments/Attachment00001/Message00001";
  EXPECT_TRUE(tree[embeddedDir]["headers"].toString().contains("Embedded – 内嵌")) << QJsonDocument(tree).toJson().toStdString();
  EXPECT_TRUE(tree[embeddedDir]["recipients"].toString().contains("erin@example.com"));
  EXPECT_EQ(tree[embeddedDir + "/Attachments"]["files"].toObject().begin().value().toString().toStdString(),
            sha256Hex(box.inner));

  REQUIRE_PSTCHECK();
  expectClean(pst);
}

INSTANTIATE_TEST_SUITE_P(Encodings, PstWriterEncodingTest, ::testing::Values(PstEncryption::None, PstEncryption::Permute),
                         [](const auto& info) { return info.param == PstEncryption::None ? "None" : "Permute"; });

TEST_F(PstWriterTest, OstCarriesItsSignatureAndReads) {
  fs::path ost = file("fixture.ost");
  {
    PstOptions o;
    o.client = PstClient::Ost;
    PstWriter w(ost.string(), o);
    SampleMailbox().write(w, dir_ / "notes.txt");
    w.finish();
  }
  std::ifstream in(ost, std::ios::binary);
  char head[12];
  in.read(head, sizeof head);
  EXPECT_EQ(std::string(head, 4), "!BDN");
  EXPECT_EQ(std::string(head + 8, 2), "SO");
  std::string info;
  EXPECT_EQ(run("pffinfo " + quote(ost), &info), 0);
  EXPECT_NE(info.find("Offline Storage Tables (OST)"), std::string::npos) << info;
  const QJsonObject root = readback("pypff", ost).object();
  EXPECT_EQ(findFolder(root, "/Top of Personal Folders/Inbox")["messages"].toArray().size(), 3);
  REQUIRE_PSTCHECK();
  expectClean(ost);
}

// Structures that only large content needs: a contents table whose rows live in a subnode and
// whose row index has several levels, heaps of many blocks (with a bitmap header), a data tree
// under an XXBLOCK, values spilled to subnodes, several AMaps and PMaps and an FMap.
TEST_F(PstWriterTest, LargeStructuresStayValid) {
  fs::path pst = file("large.pst");
  const int kMessages = 1000;  // enough for a two-level row index and a contents heap of more than 8 blocks
  std::string big = pattern(36u << 20, 9);  // 36 MB: an XXBLOCK tree, more than 128 AMap intervals
  fs::path bigFile = dir_ / "big.bin";
  { std::ofstream(bigFile, std::ios::binary) << big; }
  std::string longBody(20000, 'x');
  {
    PstWriter w(pst.string());
    FolderId bulk = w.addFolder(w.topFolder(), "Bulk");
    for (int i = 0; i < kMessages; ++i) {
      Message m = mail("Message " + std::to_string(i) + " – " + std::string(size_t(i % 50), 'y'), "short body");
      w.addMessage(bulk, m);
    }
    FolderId special = w.addFolder(w.topFolder(), "Special");
    Message many = mail("Many recipients", longBody);  // the body goes to a subnode
    for (int i = 0; i < 300; ++i)
      many.recipients.push_back(recipient("Recipient " + std::to_string(i), "r" + std::to_string(i) + "@example.com", 1 + i % 3));
    for (int i = 0; i < 60; ++i)  // a heap of about 25 blocks
      many.props.setNamed({psets::PS_PUBLIC_STRINGS, std::nullopt, "Big" + std::to_string(i), PT_BINARY},
                          Binary(3500, uint8_t(i)));
    w.addMessage(special, many);
    Message huge = mail("Huge attachment", "see attachment");
    Attachment a;
    a.props.set(PR_ATTACH_LONG_FILENAME, std::string("big.bin"));
    a.dataFile = bigFile.string();
    huge.attachments.push_back(a);
    w.addMessage(special, huge);
    w.finish();
  }
  EXPECT_GT(fs::file_size(pst), 130u * 253952u);

  const QJsonObject root = readback("pypff", pst).object();
  const QJsonArray bulk = findFolder(root, "/Top of Personal Folders/Bulk")["messages"].toArray();
  ASSERT_EQ(bulk.size(), kMessages);
  EXPECT_EQ(bulk[kMessages - 1].toObject()["subject"].toString().toStdString(),
            "Message " + std::to_string(kMessages - 1) + " – " + std::string(size_t((kMessages - 1) % 50), 'y'));
  const QJsonArray special = findFolder(root, "/Top of Personal Folders/Special")["messages"].toArray();
  ASSERT_EQ(special.size(), 2);
  EXPECT_EQ(special[0].toObject()["body"].toString().toStdString(), longBody);
  EXPECT_EQ(special[1].toObject()["attachments"].toArray()[0].toObject()["sha256"].toString().toStdString(), sha256Hex(big));

  fs::path exp = dir_ / "export";
  ASSERT_EQ(run("pffexport -m all -t " + quote(exp) + " " + quote(pst)), 0);
  std::string recipients;
  std::ifstream in(exp.string() + ".export/Top of Personal Folders/Special/Message00001/Recipients.txt");
  recipients.assign(std::istreambuf_iterator<char>(in), {});
  EXPECT_NE(recipients.find("r299@example.com"), std::string::npos);

  REQUIRE_PSTCHECK();
  expectClean(pst);
}

// A run that ends early never leaves a file that looks complete.
TEST_F(PstWriterTest, UnfinishedStoreLeavesNoFile) {
  fs::path pst = file("unfinished.pst");
  {
    PstWriter w(pst.string());
    FolderId f = w.addFolder(w.topFolder(), "Inbox");
    w.addMessage(f, mail("never stored", "body"));
    EXPECT_FALSE(w.finished());
  }
  EXPECT_TRUE(fs::is_empty(dir_)) << "neither the store nor its temporary file may remain";
}

// A message whose attachment cannot be read is refused; the store goes on and stays sound. The
// message that fails half way is dropped again whether what it wrote is still in memory or, after
// thousands of messages and blocks, partly in the writer's scratch files already.
TEST_F(PstWriterTest, FailedMessageIsLeftOutCleanly) {
  struct Case {
    const char* name;
    int messagesBefore;
    size_t writtenBeforeFault;  // bytes of the attachment stored before the failing one
  };
  const Case cases[] = {{"small", 1, 50000}, {"beyond the entries kept in memory", 4500, 40u << 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path pst = file("partial.pst");
    fs::remove(pst);
    {
      PstWriter w(pst.string());
      FolderId f = w.addFolder(w.topFolder(), "Inbox");
      w.addMessage(f, mail("first", "kept"));
      for (int i = 1; i < c.messagesBefore; ++i) w.addMessage(f, mail("before " + std::to_string(i), "kept"));

      Message missing = mail("missing file", "refused before anything is written");
      Attachment a;
      a.props.set(PR_ATTACH_LONG_FILENAME, std::string("gone.bin"));
      a.dataFile = (dir_ / "does-not-exist.bin").string();
      missing.attachments.push_back(a);
      try {
        w.addMessage(f, missing);
        ADD_FAILURE() << "no error for a missing attachment file";
      } catch (const StoreError& e) {
        EXPECT_EQ(e.status(), Status::NotFound);
      }

      // This one fails half way: its first attachment is already written when the second,
      // a directory, cannot be read. What was written for it is dropped again.
      Message unreadable = mail("unreadable file", "refused half way");
      unreadable.attachments.push_back(bytesAttachment("big.bin", pattern(c.writtenBeforeFault, 4)));
      Attachment dir;
      dir.props.set(PR_ATTACH_LONG_FILENAME, std::string("dir"));
      dir.dataFile = dir_.string();
      unreadable.attachments.push_back(dir);
      EXPECT_THROW(w.addMessage(f, unreadable), StoreError);

      w.addMessage(f, mail("last", "kept too"));
      EXPECT_EQ(w.messageCount(f), size_t(c.messagesBefore + 1));
      w.finish();
    }
    const QJsonObject root = readback("pypff", pst).object();
    const QJsonArray messages = findFolder(root, "/Top of Personal Folders/Inbox")["messages"].toArray();
    ASSERT_EQ(messages.size(), c.messagesBefore + 1);
    EXPECT_EQ(messages[0].toObject()["subject"].toString(), "first");
    EXPECT_EQ(messages[c.messagesBefore].toObject()["subject"].toString(), "last");
    if (pstcheckScript().empty()) continue;
    // Space of the dropped message in the AMap intervals it filled stays taken (pstcheck: leaked).
    CheckResult check = runPstcheck(pst);
    EXPECT_EQ(check.errors, 0) << check.findings;
    std::istringstream findings(check.findings);
    for (std::string line; std::getline(findings, line);)
      EXPECT_NE(line.find("(leaked)"), std::string::npos) << line;
    if (c.messagesBefore == 1) {
      EXPECT_EQ(check.warnings, 0) << check.findings;
    }
  }
  REQUIRE_PSTCHECK();
}

TEST_F(PstWriterTest, MisuseIsRefused) {
  PstWriter w(file("misuse.pst").string());
  struct Case {
    const char* what;
    std::function<void()> call;
    Status status;
  } cases[] = {
      {"message in the root folder", [&] { w.addMessage(w.rootFolder(), mail("x", "")); }, Status::InvalidArgument},
      {"message in an unknown folder", [&] { w.addMessage(0x12345, mail("x", "")); }, Status::NotFound},
      {"folder below an unknown folder", [&] { w.addFolder(0x7777, "x"); }, Status::NotFound},
      {"folder below the root", [&] { w.addFolder(w.rootFolder(), "x"); }, Status::InvalidArgument},
  };
  for (const auto& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const StoreError& e) {
      EXPECT_EQ(e.status(), c.status) << c.what;
    }
  }
  FolderId inbox = w.addFolder(w.topFolder(), "Inbox");
  FolderId inbox2 = w.addFolder(w.topFolder(), "inbox");
  EXPECT_EQ(w.subfolders(w.topFolder()), (std::vector<FolderId>{w.deletedItemsFolder(), inbox, inbox2}));
  EXPECT_EQ(w.folderName(inbox2), "inbox");
  w.finish();
  EXPECT_THROW(w.finish(), StoreError);
  EXPECT_THROW(w.addMessage(inbox, mail("late", "")), StoreError);
}

// More subnodes than one SLBLOCK holds: the subnode tree gets an SIBLOCK.
TEST_F(PstWriterTest, ManyAttachmentsUseAnIntermediateSubnodeBlock) {
  fs::path pst = file("attachments.pst");
  const int kAttachments = 400;
  {
    PstWriter w(pst.string());
    FolderId f = w.addFolder(w.topFolder(), "Inbox");
    Message m = mail("Many attachments", "see below");
    for (int i = 0; i < kAttachments; ++i)
      m.attachments.push_back(bytesAttachment("file" + std::to_string(i) + ".txt", "content " + std::to_string(i)));
    m.attachments[7].props.set(PR_ATTACH_METHOD, int32_t(5));  // claims to embed a message but has none
    w.addMessage(f, m);
    w.finish();
  }
  const QJsonObject root = readback("pypff", pst).object();
  const QJsonArray atts =
      findFolder(root, "/Top of Personal Folders/Inbox")["messages"].toArray()[0].toObject()["attachments"].toArray();
  ASSERT_EQ(atts.size(), kAttachments);
  EXPECT_EQ(atts[399].toObject()["sha256"].toString().toStdString(), sha256Hex("content 399"));
  EXPECT_EQ(atts[7].toObject()["method"].toInt(), 1);
  REQUIRE_PSTCHECK();
  expectClean(pst);
}
