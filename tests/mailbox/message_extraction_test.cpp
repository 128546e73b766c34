// Reading e-mails into records, checked against pffexport's export of the same mailbox.
#include <gtest/gtest.h>

#include <functional>

#include <QDate>
#include <QDateTime>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QTime>
#include <algorithm>
#include <fstream>

#include "mailbox/engine_api.h"
#include "mailbox/text_decoding.h"
#include "mailbox_test_support.h"

using namespace mailvert;
using namespace mbtest;

namespace {

std::vector<fs::path> AllFixtures() { return testpaths::fixtureFiles("pst", ".pst"); }

// Only this fixture's path is named by the constant; the other tests spell their fixture paths
// out.
const char* kLibyalFixture = "pst/libyal-outlook.pst";

// Test names may hold only letters, digits and underscores, so every other character of the file's
// stem becomes '_', e.g. "libyal-outlook.pst" gives "libyal_outlook"; the cast to unsigned char
// keeps isalnum defined for bytes above 0x7F.
std::string FixtureName(const testing::TestParamInfo<fs::path>& info) {
  std::string name = info.param.stem().string();
  for (char& c : name)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

// fromStdString reads the file's bytes as UTF-8.
QString Text(const fs::path& file) { return QString::fromStdString(ReadBytes(file)); }

// "Apr 29, 2007 22:27:33.593000000 UTC" as this program shows it (the tests run in UTC).
QString ExpectedDateText(const std::string& pffTime) {
  // Only month, day, year and time up to the seconds are captured; fractional seconds and the zone
  // name are ignored, and the static keeps the pattern compiled once.
  static const QRegularExpression re(
      QStringLiteral("^(\\w{3}) (\\d{2}), (\\d{4}) (\\d{2}):(\\d{2}):(\\d{2})"));
  const QRegularExpressionMatch m = re.match(QString::fromStdString(pffTime));
  // An empty or unmatched time, as when pffexport printed no delivery time, makes "Invalid
  // DateTime" the text the record must show.
  if (!m.hasMatch()) return QStringLiteral("Invalid DateTime");
  static const QStringList months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // indexOf is zero-based, so "Apr" at position 3 gives month 4; an unknown abbreviation gives -1
  // + 1 = 0 and so an invalid date.
  const QDate date(m.captured(3).toInt(), static_cast<int>(months.indexOf(m.captured(1))) + 1, m.captured(2).toInt());
  const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
  // The C locale keeps English day names on any system; "Apr 29, 2007 22:27:33..." becomes "Sun
  // 04/29/2007 22:27", and because hour 22 is 12 or more " PM" is added while the 24-hour clock
  // stays, giving "22:27 PM".
  return QLocale::c().toString(QDateTime(date, time, Qt::UTC), QStringLiteral("ddd MM/dd/yyyy HH:mm")) +
         (time.hour() < 12 ? QStringLiteral(" AM") : QStringLiteral(" PM"));
}

// Builds the expected To or Cc text: blocks of any other recipient type are skipped, and a block
// is listed only with a non-empty display name and an address containing '@', as "Name <address>",
// entries joined by ',' with no space; no qualifying block gives an empty text.
QString ExpectedRecipients(const std::vector<std::map<std::string, std::string>>& blocks, const char* type) {
  QStringList entries;
  for (const auto& b : blocks) {
    // A missing key reads as an empty string, so a block lacking a field simply fails the filters
    // below.
    auto get = [&b](const char* key) {
      auto it = b.find(key);
      return it == b.end() ? QString() : QString::fromStdString(it->second);
    };
    if (get("Recipient type") != QLatin1String(type)) continue;
    const QString name = get("Recipient display name");
    const QString address = get("Email address");
    if (!name.isEmpty() && address.contains('@')) entries.append(name + " <" + address + ">");
  }
  return entries.join(',');
}

// Compares one record with pffexport's directory of the same message; embedded messages recurse.
void ExpectSameMessage(const ST_OST_FILE& record, const fs::path& dir, const std::string& where) {
  // The trace ties every failure to the folder path and message number, extended with " > embedded
  // n" for each nested message.
  SCOPED_TRACE(where);
  // Missing header keys read as empty, so later checks can test emptiness instead of presence.
  const auto headers = ReadKeyValues(dir / "OutlookHeaders.txt");
  auto header = [&headers](const char* key) {
    auto it = headers.find(key);
    return it == headers.end() ? std::string() : it->second;
  };

  // subject without the marker, never a control character
  const QString subject = QString::fromStdString(header("Subject"));
  // An export with no subject gives nothing to compare, but the control-character check below
  // still runs on the record.
  if (!subject.isEmpty()) {
    EXPECT_EQ(record.subject, subject);
  }
  // Every UTF-16 unit must be 0x20 or above, so a control character anywhere in the subject fails.
  for (QChar c : record.subject) {
    EXPECT_GE(c.unicode(), 0x20) << U8(record.subject);
  }

  // times
  EXPECT_EQ(record.dateText, ExpectedDateText(header("Delivery time")));
  // Each validity flag must follow whether pffexport printed that time at all.
  EXPECT_EQ(record.deliveryTime.valid, !header("Delivery time").empty());
  EXPECT_EQ(record.submitTime.valid, !header("Client submit time").empty());

  // sender: the name alone when the message has no Internet headers
  const QString rname = QString::fromStdString(header("Sent representing name"));
  const QString raddr = QString::fromStdString(header("Sent representing email address"));
  // An InternetHeaders.txt holding only white space counts as absent.
  const bool hasInternetHeaders = fs::exists(dir / "InternetHeaders.txt") &&
                                  !TrimWhiteSpace(Text(dir / "InternetHeaders.txt")).isEmpty();
  // Without Internet headers the record must carry the bare representing name and no transport
  // headers; with them, "Name <address>" is checked only when the name is present and the address
  // has an '@', otherwise from is not compared.
  if (!hasInternetHeaders) {
    EXPECT_EQ(record.from, rname);
    EXPECT_TRUE(record.transportHeaders.isEmpty());
  } else if (!rname.isEmpty() && raddr.contains('@')) {
    EXPECT_EQ(record.from, rname + " <" + raddr + ">");
  }
  // senderName must equal the representing name whether or not Internet headers exist.
  EXPECT_EQ(record.senderName, rname);

  // recipients
  const auto blocks = ReadRecipientBlocks(dir / "Recipients.txt");
  // The count covers every recipient block of any type, whereas the To and Cc texts hold only the
  // qualifying ones.
  EXPECT_EQ(record.recipients.size(), static_cast<qsizetype>(blocks.size()));
  const QString to = ExpectedRecipients(blocks, "To");
  const QString cc = ExpectedRecipients(blocks, "CC");
  // An empty expected text means no recipient qualified; the record may then fall back to the
  // display properties, so it is not compared here.
  if (!to.isEmpty()) {
    EXPECT_EQ(record.to, to);
  }
  if (!cc.isEmpty()) {
    EXPECT_EQ(record.cc, cc);
  }

  // body: the plain text wins; without it the HTML
  const bool hasText = fs::exists(dir / "Message.txt") && !TrimWhiteSpace(Text(dir / "Message.txt")).isEmpty();
  const bool hasHtml = fs::exists(dir / "Message.html");
  if (hasText) {
    EXPECT_EQ(record.bodyIsHtml, 0);
    EXPECT_EQ(record.body, TrimWhiteSpace(Text(dir / "Message.txt")));
  } else if (hasHtml) {
    EXPECT_EQ(record.bodyIsHtml, 1);
    const std::string html = ReadBytes(dir / "Message.html");
    // An exact comparison is made only when every byte is 1 to 0x7F, where Latin-1 agrees with any
    // ASCII-based code page; a zero byte or any high byte leaves only a non-empty check, since the
    // record decodes by the message's code page.
    if (std::all_of(html.begin(), html.end(), [](char c) { return c > 0 && static_cast<unsigned char>(c) < 0x80; })) {
      EXPECT_EQ(record.body, TrimWhiteSpace(QString::fromLatin1(html)));
    } else {
      EXPECT_FALSE(record.body.isEmpty());
    }
  } else {
    // With no body of either kind the record still flags HTML, with an empty body.
    EXPECT_EQ(record.bodyIsHtml, 1);
    EXPECT_TRUE(record.body.isEmpty());
  }
  // Only "Normal" priority is checked, mapped to importance 0.
  if (header("Priority") == "Normal") {
    EXPECT_EQ(record.importance, 0);
  }

  // attachments: the four lists and the additions stay aligned
  const qsizetype n = record.attachmentPaths.size();
  EXPECT_EQ(record.attachmentCount, QString::number(n));
  EXPECT_EQ(record.attachmentBuffers.size(), n);
  EXPECT_EQ(record.attachmentMimeTypes.size(), n);
  EXPECT_EQ(record.attachmentContentIds.size(), n);
  EXPECT_EQ(record.attachmentNames.size(), n);
  EXPECT_EQ(record.attachmentComplete.size(), n);
  EXPECT_EQ(record.attachmentEmbedded.size(), n);
  const auto files = ExportedAttachmentFiles(dir);
  // Files and subfolders alike are counted, because pffexport writes an embedded message as a
  // folder.
  int exportedEntries = 0;
  if (fs::is_directory(dir / "Attachments"))
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir / "Attachments")) ++exportedEntries;
  EXPECT_EQ(n, exportedEntries);
  QSet<QString> paths;
  for (qsizetype i = 0; i < n; ++i) {
    // pffexport numbers attachments from 1 with five-digit padding, so index 0 maps to
    // "Attachment00001".
    const fs::path embeddedDir = dir / "Attachments" / QStringLiteral("Attachment%1").arg(i + 1, 5, 10, QLatin1Char('0')).toStdString();
    // A directory marks an embedded message: the record must hold a nested record, no file path,
    // and be complete; the ASSERT returns before a null pointer would be dereferenced.
    if (fs::is_directory(embeddedDir)) {
      ASSERT_NE(record.attachmentEmbedded[i], nullptr) << i;
      EXPECT_TRUE(record.attachmentPaths[i].isEmpty());
      EXPECT_TRUE(record.attachmentComplete[i]);
      // Recursion happens only when pffexport wrote the nested message's own directory.
      if (fs::is_directory(embeddedDir / "Message00001"))
        ExpectSameMessage(*record.attachmentEmbedded[i], embeddedDir / "Message00001", where + " > embedded " + std::to_string(i + 1));
      continue;
    }
    EXPECT_EQ(record.attachmentEmbedded[i], nullptr) << i;
    // The exported files are keyed by the 1-based attachment number; an attachment pffexport wrote
    // no file for is not compared.
    auto file = files.find(static_cast<int>(i + 1));
    if (file == files.end()) continue;
    const QString path = record.attachmentPaths[i];
    // Collecting paths in a set catches two attachments written to the same file.
    EXPECT_FALSE(paths.contains(path)) << "two attachments share " << U8(path);
    paths.insert(path);
    EXPECT_TRUE(record.attachmentComplete[i]) << U8(path);
    // Whole files are compared as byte strings, so any difference in length or content fails.
    EXPECT_TRUE(ReadBytes(P(path)) == ReadBytes(file->second)) << U8(path) << " differs from " << file->second;
  }
}

// Takes one fixture path per instance; the fixture itself adds nothing.
class EveryFixtureMessages : public testing::TestWithParam<fs::path> {};

}  // namespace

// Every e-mail of every folder, read into records, matches what pffexport exported of it.
TEST_P(EveryFixtureMessages, RecordsMatchPffexport) {
  const fs::path file = GetParam();
  const fs::path work = testpaths::makeTempDir("mailbox-messages");
  // Each exported folder is found in the opened mailbox by the same path text; folders without
  // messages are skipped.
  const auto exported = PffExport(file, work);
  auto opened = OpenAndExpand(file);
  ASSERT_EQ(opened->result, OpenResult::Opened);
  for (const auto& [path, folder] : exported) {
    if (folder.messages.empty()) continue;
    auto it = opened->folders.find(path);
    ASSERT_NE(it, opened->folders.end()) << path;
    FolderContents contents;
    ASSERT_TRUE(opened->engine->ReadFolderMessages(&contents, it->second->node->folder));
    // The default reading must hold exactly as many records as pffexport exported messages, so
    // record i pairs with export i.
    ASSERT_EQ(contents.records.size(), static_cast<qsizetype>(folder.messages.size())) << path;
    for (qsizetype i = 0; i < contents.records.size(); ++i) {
      // Records are numbered 1, 2, ... as decimal text in reading order.
      EXPECT_EQ(contents.records[i]->number, QString::number(i + 1));
      // A message's numbered folder is there when it has attachment files to hold, its own or
      // those of a message attached to it.
      std::function<bool(const ST_OST_FILE&)> hasFiles = [&](const ST_OST_FILE& r) {
        for (const AttachmentEntry& a : r.attachments())
          if (!a.path.isEmpty() || (a.embedded && hasFiles(*a.embedded))) return true;
        return false;
      };
      // The numbered folder under tempFolder must exist exactly when the message, or a message
      // embedded at any depth, has an attachment with a file path.
      EXPECT_EQ(QFileInfo(contents.tempFolder + contents.records[i]->number).isDir(), hasFiles(*contents.records[i]));
      ExpectSameMessage(*contents.records[i], folder.messages[static_cast<size_t>(i)],
                        path + " #" + std::to_string(i + 1));
    }
  }
  // Reached only when no ASSERT stopped the test, so a failed run leaves the export directory
  // behind.
  fs::remove_all(work);
}

// Each fixture becomes one instance, named by FixtureName.
INSTANTIATE_TEST_SUITE_P(Fixtures, EveryFixtureMessages, testing::ValuesIn(AllFixtures()), FixtureName);
// Without fixtures the parameter list is empty, and this keeps gtest from reporting the
// uninstantiated suite as an error.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(EveryFixtureMessages);

namespace {

// Holds the opened mailbox and its folder contents together behind one pointer; members are
// destroyed in reverse order, so the contents go before the mailbox.
struct Reading {
  std::unique_ptr<OpenedMailbox> mailbox;
  FolderContents contents;
};

std::unique_ptr<Reading> ReadFolder(const char* fixture, const std::string& folder, const QString& engine = {}) {
  auto reading = std::make_unique<Reading>();
  reading->mailbox = OpenAndExpand(testpaths::fixture(fixture), engine);
  auto it = reading->mailbox->folders.find(folder);
  // A missing folder records a non-fatal failure and returns empty contents, so the caller's size
  // ASSERT then stops the test.
  if (it == reading->mailbox->folders.end()) {
    ADD_FAILURE() << "no folder " << folder << " in " << fixture;
    return reading;
  }
  // The result is ignored here; callers check the record counts instead.
  reading->mailbox->engine->ReadFolderMessages(&reading->contents, it->second->node->folder);
  return reading;
}

}  // namespace

TEST(MessageExtraction, RichMessageWithElevenAttachmentsAndNoInternetHeaders) {
  REQUIRE_FIXTURES();
  auto r = ReadFolder("pst/libyal-outlook.pst", "Top of Personal Folders/Inbox");
  ASSERT_EQ(r->contents.records.size(), 1);
  const ST_OST_FILE& m = *r->contents.records[0];
  EXPECT_EQ(m.subject, QStringLiteral("Welcome to Microsoft Office Outlook 2003"));
  EXPECT_EQ(m.from, QStringLiteral("Outlook 2003 Team"));  // no header block: the name alone
  EXPECT_EQ(m.senderAddress, QStringLiteral("olteam@microsoft.com"));
  EXPECT_EQ(m.to, QStringLiteral("New Outlook User"));     // no address with "@": the display To
  // 22:27 is shown with " PM" by the same rule ExpectedDateText follows.
  EXPECT_EQ(m.dateText, QStringLiteral("Sun 04/29/2007 22:27 PM"));
  EXPECT_EQ(m.messageClass, QStringLiteral("IPM.Note"));
  EXPECT_EQ(m.attachmentCount, QStringLiteral("11"));
  EXPECT_EQ(m.bodyIsHtml, 0);
  EXPECT_TRUE(m.body.contains(QString::fromUtf8("Microsoft® Office Outlook® 2003")));
  for (const QString& p : m.attachmentPaths) {
    // Each attachment file lies in the folder named after the first record's number, "1".
    EXPECT_TRUE(p.startsWith(r->contents.tempFolder + "1/")) << U8(p);
  }
}

TEST(MessageExtraction, InlineImageKeepsItsContentIdAndMimeType) {
  REQUIRE_FIXTURES();
  auto r = ReadFolder("pst/rubymsg-attach-and-inline.pst", U8(QString::fromUtf8("Outlook データ ファイルのトップ")));
  ASSERT_EQ(r->contents.records.size(), 1);
  const ST_OST_FILE& m = *r->contents.records[0];
  // Paths follow attachment order: the plain attachment first, then the inline image.
  ASSERT_EQ(m.attachmentPaths.size(), 2);
  EXPECT_EQ(QFileInfo(m.attachmentPaths[0]).fileName(), QStringLiteral("attach.png"));
  EXPECT_EQ(QFileInfo(m.attachmentPaths[1]).fileName(), QStringLiteral("image001.png"));
  EXPECT_TRUE(m.attachmentContentIds[0].isEmpty());
  // The inline image's content id begins with its file name and '@'; the plain attachment has
  // none.
  EXPECT_TRUE(m.attachmentContentIds[1].startsWith(QStringLiteral("image001.png@")));
  EXPECT_EQ(m.attachmentMimeTypes[1], QStringLiteral("image/png"));
  EXPECT_EQ(m.to, QStringLiteral("xmailuser@xmailserver.test <xmailuser@xmailserver.test>"));
  ASSERT_EQ(m.recipients.size(), 1);
  // Type 1 is the To kind, as the listed To text shows.
  EXPECT_EQ(m.recipients[0].type, 1);
  EXPECT_EQ(m.recipients[0].addressType, QStringLiteral("SMTP"));
}

TEST(MessageExtraction, EmbeddedMessagesAreKeptAsRecordsWithTheirOwnAttachments) {
  REQUIRE_FIXTURES();
  auto r = ReadFolder("pst/pstx-alpha-beta-gamma-delta.pst", U8(QString::fromUtf8("Outlook データ ファイルのトップ")));
  ASSERT_EQ(r->contents.records.size(), 1);
  // Walks the chain of messages each embedded as the second attachment of the one before.
  const ST_OST_FILE* m = r->contents.records[0].get();
  QStringList chain;
  QString folder = r->contents.tempFolder + "1";
  while (m) {
    chain << m->subject;
    ASSERT_GE(m->attachmentPaths.size(), 1);
    // the file attachment sits in this message's folder, the embedded one has no file
    EXPECT_TRUE(m->attachmentPaths[0].startsWith(folder + "/")) << U8(m->attachmentPaths[0]);
    EXPECT_TRUE(QFileInfo::exists(m->attachmentPaths[0]));
    // A message with only its file attachment ends the chain.
    if (m->attachmentPaths.size() < 2) break;
    EXPECT_TRUE(m->attachmentPaths[1].isEmpty());
    ASSERT_NE(m->attachmentEmbedded[1], nullptr);
    // The nested message's folder is taken from its first attachment's path and must lie under the
    // top record's folder "1/".
    folder = QFileInfo(m->attachmentEmbedded[1]->attachmentPaths.value(0)).path();
    EXPECT_TRUE(folder.startsWith(r->contents.tempFolder + "1/"));
    m = m->attachmentEmbedded[1].get();
  }
  // Four subjects mean three levels of embedding were followed.
  EXPECT_EQ(chain, (QStringList{"Alpha", "Beta", "Gamma", "Delta"}));
}

TEST(MessageExtraction, TwoHundredRecipientsAreListedInOrder) {
  REQUIRE_FIXTURES();
  auto r = ReadFolder("pst/rubymsg-200-recipients.pst", U8(QString::fromUtf8("Outlook データ ファイルのトップ")));
  ASSERT_EQ(r->contents.records.size(), 1);
  const ST_OST_FILE& m = *r->contents.records[0];
  EXPECT_EQ(m.recipients.size(), 200);
  const QStringList to = m.to.split(',');
  // Empty parts are dropped so an empty Cc or Bcc counts as zero entries.
  const QStringList cc = m.cc.split(',', Qt::SkipEmptyParts);
  const QStringList bcc = m.bcc.split(',', Qt::SkipEmptyParts);
  int listed = 0;
  for (const RecipientEntry& e : m.recipients)
    if (!e.displayName.isEmpty() && e.emailAddress.contains('@') && e.type >= 1 && e.type <= 3) ++listed;
  EXPECT_EQ(to.size() + cc.size() + bcc.size(), listed);
  for (const QString& entry : to) {
    // Each To entry must have the "Name <address>" form.
    EXPECT_TRUE(entry.contains(" <") && entry.endsWith('>')) << U8(entry);
  }
}

// Recipients without a recipient display name (0x5FF6) are not listed: the texts fall back to the
// display To and Cc properties, while the structured rows keep every recipient.
TEST(MessageExtraction, RecipientsWithoutDisplayNameFallBackToTheDisplayProperties) {
  REQUIRE_FIXTURES();
  auto r = ReadFolder("pst/procpst-multiple-to-cc.pst", "Top of Outlook data file/Inbox");
  ASSERT_EQ(r->contents.records.size(), 1);
  const ST_OST_FILE& m = *r->contents.records[0];
  // The display property joins names with "; ", not the ',' used for built lists.
  EXPECT_EQ(m.to, QStringLiteral("John Doe; Jane Doe"));
  EXPECT_EQ(m.cc, QStringLiteral("pst-test-3@aranetic.com; pst-test-4@aranetic.com"));
  EXPECT_TRUE(m.bcc.isEmpty());
  EXPECT_EQ(m.from, QStringLiteral("John Doe <pst-test-1@aranetic.com>"));
  EXPECT_EQ(m.subject, QStringLiteral("Multiple recipients"));
  // Code page 20127 is US-ASCII.
  EXPECT_EQ(m.internetCodePage, 20127);
  EXPECT_EQ(m.messageId, QStringLiteral("<000001cb1620$6ddb3c40$4991b4c0$@aranetic.com>"));
  EXPECT_TRUE(m.transportHeaders.startsWith(QStringLiteral("Return-Path:")));
  ASSERT_EQ(m.recipients.size(), 4);
  // The first two rows are To recipients, the last two Cc, matching the texts above.
  const int types[] = {1, 1, 2, 2};
  const char* addresses[] = {"pst-test-1@aranetic.com", "pst-test-2@aranetic.com", "pst-test-3@aranetic.com",
                             "pst-test-4@aranetic.com"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(m.recipients[i].type, types[i]);
    EXPECT_EQ(m.recipients[i].emailAddress, QLatin1String(addresses[i]));
    EXPECT_EQ(m.recipients[i].addressType, QStringLiteral("SMTP"));
  }
  EXPECT_EQ(m.recipients[0].displayName, QStringLiteral("John Doe"));
}

// An appointment, a contact or a distribution list takes no number in the list's reading: e-mails
// are numbered 1, 2, ... A save's reading (ItemKinds::Every) takes every item, numbered in order.
TEST(MessageExtraction, OtherItemKindsAreSkippedWithoutGapsInTheNumbering) {
  REQUIRE_FIXTURES();
  int foldersWithOtherItems = 0;
  for (const fs::path& file : AllFixtures()) {
    auto opened = OpenAndExpand(file);
    for (const auto& [path, item] : opened->folders) {
      // Listing takes every item while the default count takes only e-mails; folders where the two
      // agree hold no other items and are skipped.
      const int listed = static_cast<int>(opened->engine->ListFolderMessages(item->node->folder).size());
      const int emails = opened->engine->countFolderMessages(item->node->folder);
      if (listed == emails) continue;
      ++foldersWithOtherItems;
      FolderContents contents;
      opened->engine->ReadFolderMessages(&contents, item->node->folder);
      ASSERT_EQ(contents.records.size(), emails);
      // E-mails are numbered from 1 without gaps, although other items sit between them.
      for (int i = 0; i < emails; ++i) {
        EXPECT_EQ(contents.records[i]->number, QString::number(i + 1));
      }
      FolderContents every;
      // With ItemKinds::Every the count and the reading must both match the full listing.
      opened->engine->ReadFolderMessages(&every, item->node->folder, ReadScope::List, ItemKinds::Every);
      EXPECT_EQ(opened->engine->countFolderMessages(item->node->folder, ItemKinds::Every), listed);
      ASSERT_EQ(every.records.size(), listed) << path;
      for (int i = 0; i < listed; ++i) EXPECT_EQ(every.records[i]->number, QString::number(i + 1));
    }
  }
  // At least one fixture folder must hold other items, else the test would prove nothing.
  EXPECT_GT(foldersWithOtherItems, 0);
}

// Each reading writes into a folder of its own, so readings never overwrite each other's files and
// releasing one leaves the others' files alone.
TEST(MessageExtraction, EachReadingHasItsOwnFolder) {
  REQUIRE_FIXTURES();
  auto opened = OpenAndExpand(testpaths::fixture("pst/libyal-outlook.pst"));
  const auto* inbox = opened->folders.at("Top of Personal Folders/Inbox");
  auto first = std::make_unique<FolderContents>();
  FolderContents second;
  ASSERT_TRUE(opened->engine->ReadFolderMessages(first.get(), inbox->node->folder));
  ASSERT_TRUE(opened->engine->ReadFolderMessages(&second, inbox->node->folder));
  EXPECT_NE(first->tempFolder, second.tempFolder);
  // Each reading's folder lies under the engine's work folder.
  EXPECT_TRUE(first->tempFolder.startsWith(opened->engine->workFolder()));
  const QString firstFolder = first->tempFolder;
  first.reset();  // released: its own folder goes, the other reading's files stay
  EXPECT_FALSE(QFileInfo::exists(firstFolder));
  for (const QString& p : second.records[0]->attachmentPaths) {
    EXPECT_TRUE(QFileInfo::exists(p)) << U8(p);
  }
  EXPECT_TRUE(QFileInfo::exists(opened->engine->workFolder()));
}

TEST(MessageExtraction, ReadingRecreatesAWorkFolderThatWasDeleted) {
  REQUIRE_FIXTURES();
  auto opened = OpenAndExpand(testpaths::fixture("pst/libyal-outlook.pst"));
  const QString before = opened->engine->workFolder();
  // The engine's work folder is removed from disk behind the engine's back.
  fs::remove_all(P(before));
  FolderContents contents;
  ASSERT_TRUE(opened->engine->ReadFolderMessages(&contents, opened->folders.at("Top of Personal Folders/Inbox")->node->folder));
  // The reading must choose a new work folder and write attachments into it.
  EXPECT_NE(opened->engine->workFolder(), before);
  EXPECT_TRUE(QFileInfo::exists(contents.records[0]->attachmentPaths[0]));
}

// A damaged file that still opens: every e-mail that can be found is read, attachments whose
// data lie beyond the end are marked incomplete, nothing crashes.
TEST(MessageExtraction, TruncatedMailboxReadsWhatIsThere) {
  REQUIRE_FIXTURES();
  const fs::path dir = testpaths::makeTempDir("mailbox-truncated");
  const std::string bytes = ReadBytes(testpaths::fixture("pst/libyal-outlook.pst"));
  const fs::path file = dir / "truncated.pst";
  { std::ofstream(file, std::ios::binary) << bytes.substr(0, 200000); }
  // Collects any prompt shown while it lives; none may appear for this damaged file.
  RecordedPrompts prompts;
  auto opened = OpenAndExpand(file);
  ASSERT_EQ(opened->result, OpenResult::Opened);
  int records = 0;
  for (const auto& [path, item] : opened->folders) {
    FolderContents contents;
    opened->engine->ReadFolderMessages(&contents, item->node->folder);
    for (const auto& r : contents.records) {
      ++records;
      for (qsizetype i = 0; i < r->attachmentPaths.size(); ++i) {
        // Only incomplete attachments with a written file are checked.
        if (r->attachmentComplete[i] || r->attachmentPaths[i].isEmpty()) continue;
        // An incomplete file cannot be larger than the truncated mailbox it came from.
        EXPECT_LE(QFileInfo(r->attachmentPaths[i]).size(), 200000);
      }
    }
  }
  EXPECT_GT(records, 0);
  EXPECT_TRUE(prompts.texts.isEmpty());
  // The mailbox is closed before its directory is removed.
  opened.reset();
  fs::remove_all(dir);
}

// The HTML body of a message whose HTML declares no charset: decoded by the message's code page,
// as Python decodes pffexport's raw copy of it.
TEST(MessageExtraction, HtmlBodyWithoutDeclarationDecodesByTheCodePage) {
  REQUIRE_FIXTURES();
  const fs::path file = testpaths::fixture(kLibyalFixture);
  const fs::path work = testpaths::makeTempDir("mailbox-html");
  const auto exported = PffExport(file, work);
  const fs::path html = exported.at("Top of Personal Folders/Inbox").messages.at(0) / "Message.html";
  ASSERT_TRUE(fs::exists(html));
  std::string python;
  // Python decodes pffexport's raw HTML as cp1252 and writes UTF-8; a non-zero exit fails the
  // test.
  ASSERT_EQ(testpaths::runCommand("/usr/bin/python3 -c \"import sys; sys.stdout.buffer.write(open(sys.argv[1], 'rb')"
                                  ".read().decode('cp1252').encode('utf-8'))\" '" + html.string() + "'",
                                  &python),
            0);
  auto opened = OpenAndExpand(file);
  const auto messages = opened->engine->ListFolderMessages(opened->folders.at("Top of Personal Folders/Inbox")->node->folder);
  ASSERT_EQ(messages.size(), 1);
  // The body is read straight from the listed message, without a folder reading.
  const QString body = opened->engine->ReadBody(messages[0], BodyKind::Html);
  EXPECT_EQ(body, TrimWhiteSpace(QString::fromStdString(python)));
  // The curly apostrophe appears only if the code-page decoding was applied.
  EXPECT_TRUE(body.contains(QString::fromUtf8("people\u2019s shared")));
  fs::remove_all(work);
}
