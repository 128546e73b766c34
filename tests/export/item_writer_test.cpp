/*
 * These tests check how mail records are turned into message items and how the item store refuses
 * operations. The date tests convert OLE dates in the machine's local zone to FILETIME ticks and
 * back, so a global environment pins Europe/Berlin before any test runs. Most tests build a record
 * with exporttest::mail, change a few fields, and pass it to FillItem with an item from one shared
 * session. They then read back properties, recipient rows and attachments, plus the problems
 * FillItem reports. FixHtmlCharset and the HTML body tests check that the declared charset, the
 * code page and the encoded bytes agree under each CharsetMode.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QStringDecoder>
#include <QTimeZone>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "export/item_writer.h"
#include "export/recorders.h"
#include "mailbox/message_time.h"
#include "mapistore/html_text.h"
#include "mapistore/session/session.h"
#include "mapistore/tags.h"
#include "support/test_paths.h"

using namespace mailvert;
using namespace mapistore::tags;
namespace fs = std::filesystem;
using mapistore::FileTime;

namespace {

// The conversions work in the machine's zone; tests pin one that has summer time.
struct BerlinTime : ::testing::Environment {
  // tzset makes the C library re-read TZ, so later local-time conversions use Berlin's rules,
  // including its summer time.
  void SetUp() override {
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
  }
};
// Registering at static initialisation puts the zone in place before the first test. Google Test
// takes ownership of the environment.
const auto* const berlin = ::testing::AddGlobalTestEnvironment(new BerlinTime);

// FILETIME counts 100 ns ticks since 1601. Adding 11644473600000 ms moves the Unix epoch back to
// 1601, and multiplying by 10000 turns milliseconds into ticks.
FileTime utc(int y, int mo, int d, int h, int mi) {
  qint64 ms = QDateTime(QDate(y, mo, d), QTime(h, mi), QTimeZone::utc()).toMSecsSinceEpoch();
  return FileTime{uint64_t(ms + 11644473600000LL) * 10000ULL};
}

// An OLE date is days since 1899-12-30 plus the fraction of a day; 12:00 adds 0.5.
double ole(int y, int mo, int d, int h, int mi) {
  return double(QDate(1899, 12, 30).daysTo(QDate(y, mo, d))) + (h * 60 + mi) / 1440.0;
}

std::shared_ptr<mapistore::facade::Item> newItem() {
  // One session is created on first use and shared by every item the tests make.
  static auto session = mapistore::facade::Session::create();
  return session->CreateMsgFileItem("unused.msg", "IPM.NOTE", 1);
}

// "<absent>" stands for a missing property, so an expectation can tell an absent property from an
// empty string.
std::string str(const mapistore::PropertyBag& bag, mapistore::PropTag tag) { return bag.getString(tag).value_or("<absent>"); }

QByteArray html(const mapistore::PropertyBag& bag) {
  const auto* b = bag.getBinary(PR_HTML);
  return b ? QByteArray(reinterpret_cast<const char*>(b->data()), qsizetype(b->size())) : QByteArray("<absent>");
}

TEST(OleDates, ConvertLocalTimeToUtcAndBack) {
  struct Case {
    const char* name;
    double value;
    FileTime expected;
  };
  // Berlin is UTC+1 in March and UTC+2 in July. Midnight on 1965-01-02 becomes 23:00 on the
  // previous day, which tests dates before 1970.
  const Case cases[] = {
      {"winter (UTC+1)", ole(2021, 3, 15, 12, 0), utc(2021, 3, 15, 11, 0)},
      {"summer (UTC+2)", ole(2021, 7, 1, 12, 30), utc(2021, 7, 1, 10, 30)},
      {"before 1970", ole(1965, 1, 2, 0, 0), utc(1965, 1, 1, 23, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto ft = FileTimeFromOleDate({c.value, true});
    ASSERT_TRUE(ft.has_value());
    EXPECT_EQ(ft->ticks, c.expected.ticks);
    auto back = OleDateFromFileTime(*ft);
    EXPECT_TRUE(back.valid);
    // A tolerance of 1e-8 days is under a millisecond.
    EXPECT_NEAR(back.value, c.value, 1e-8);
  }
}

TEST(OleDates, NoMadeUpDates) {
  EXPECT_FALSE(FileTimeFromOleDate({ole(2021, 3, 15, 12, 0), false}).has_value()) << "invalid status";
  // The exact value 0.0 is refused even with a valid status, as are fractions of day zero and
  // negative dates.
  EXPECT_FALSE(FileTimeFromOleDate({0.0, true}).has_value()) << "1899-12-30";
  EXPECT_FALSE(FileTimeFromOleDate({0.5, true}).has_value());
  EXPECT_FALSE(FileTimeFromOleDate({-3.0, true}).has_value());
  EXPECT_FALSE(FileTimeFromOleDate({std::nan(""), true}).has_value());
}

// Each time only from the record's own: a draft without a submit time gets none, a message
// without a delivery time gets none. Creation and modification take the delivery time, else the
// submit time.
TEST(FillItem, DatesLeaveOutWhatIsNotKnown) {
  struct Case {
    const char* name;
    DateTimeValue delivery, submit;
    std::optional<FileTime> delivered, created, sent;
  };
  // Delivery at 12:00 and submit at 09:00 local give 11:00Z and 08:00Z.
  const DateTimeValue d{ole(2021, 3, 15, 12, 0), true}, s{ole(2021, 3, 15, 9, 0), true};
  // `zero` is flagged valid but holds 0.0, which the previous test shows is refused. So "neither"
  // also covers a valid-looking zero.
  const DateTimeValue bad{0.0, false}, zero{0.0, true};
  const Case cases[] = {
      {"both", d, s, utc(2021, 3, 15, 11, 0), utc(2021, 3, 15, 11, 0), utc(2021, 3, 15, 8, 0)},
      {"delivery invalid", bad, s, std::nullopt, utc(2021, 3, 15, 8, 0), utc(2021, 3, 15, 8, 0)},
      {"submit invalid", d, bad, utc(2021, 3, 15, 11, 0), utc(2021, 3, 15, 11, 0), std::nullopt},
      {"neither", bad, zero, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = exporttest::mail("dates");
    r->deliveryTime = c.delivery;
    r->submitTime = c.submit;
    auto item = newItem();
    FillItem(*item, *r, CharsetMode::Utf8);
    const auto& p = item->message().props;
    auto ticks = [](std::optional<FileTime> t) { return t ? std::optional<uint64_t>(t->ticks) : std::nullopt; };
    EXPECT_EQ(ticks(p.getTime(PR_MESSAGE_DELIVERY_TIME)), ticks(c.delivered));
    EXPECT_EQ(ticks(p.getTime(PR_CREATION_TIME)), ticks(c.created));
    // Modification time is expected to match creation time in every case.
    EXPECT_EQ(ticks(p.getTime(PR_LAST_MODIFICATION_TIME)), ticks(c.created));
    EXPECT_EQ(ticks(p.getTime(PR_CLIENT_SUBMIT_TIME)), ticks(c.sent));
  }
}

TEST(FillItem, WritesSenderRecipientsAndEnvelope) {
  auto r = exporttest::mail("Quarterly report");
  r->cc = "Carl <carl@example.com>";
  r->bcc = "Dora <dora@example.com>";
  r->recipients = {{1, "Bob Jones", "bob@example.com", "SMTP", ""},
                   {1, "Eve, the second", "eve@example.com", "SMTP", ""},
                   {2, "Carl", "carl@example.com", "SMTP", ""},
                   {3, "Dora", "dora@example.com", "", ""}};
  r->messageId = "<abc@example.com>";
  r->importance = 2;
  auto item = newItem();
  FillItem(*item, *r, CharsetMode::Utf8);
  const auto& m = item->message();
  EXPECT_EQ(str(m.props, PR_SUBJECT), "Quarterly report");
  EXPECT_EQ(str(m.props, PR_MESSAGE_CLASS), "IPM.Note");
  for (auto tag : {PR_SENDER_NAME, PR_SENT_REPRESENTING_NAME}) EXPECT_EQ(str(m.props, tag), "Ann Smith");
  for (auto tag : {PR_SENDER_EMAIL_ADDRESS, PR_SENT_REPRESENTING_EMAIL_ADDRESS, PR_SENDER_SMTP_ADDRESS})
    EXPECT_EQ(str(m.props, tag), "ann@example.com");
  EXPECT_EQ(str(m.props, PR_SENDER_ADDRTYPE), "SMTP");
  // The display lines follow the record's address texts, not the rows. CC and BCC equal the
  // strings set above, and the To line does not list the second To row.
  EXPECT_EQ(str(m.props, PR_DISPLAY_TO), "Bob Jones <bob@example.com>");
  EXPECT_EQ(str(m.props, PR_DISPLAY_CC), "Carl <carl@example.com>");
  EXPECT_EQ(str(m.props, PR_DISPLAY_BCC), "Dora <dora@example.com>");
  EXPECT_EQ(str(m.props, PR_INTERNET_MESSAGE_ID), "<abc@example.com>");
  EXPECT_EQ(m.props.getInt(PR_IMPORTANCE), 2);
  ASSERT_EQ(m.recipients.size(), 4u);
  const int types[] = {1, 1, 2, 3};
  const char* names[] = {"Bob Jones", "Eve, the second", "Carl", "Dora"};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(m.recipients[i].props.getInt(PR_RECIPIENT_TYPE), types[i]);
    EXPECT_EQ(str(m.recipients[i].props, PR_DISPLAY_NAME), names[i]);
    EXPECT_EQ(str(m.recipients[i].props, PR_ADDRTYPE), "SMTP");
  }
  // Dora's row had no address type, yet it is written as SMTP with its address.
  EXPECT_EQ(str(m.recipients[3].props, PR_EMAIL_ADDRESS), "dora@example.com");
}

TEST(FillItem, ExchangeAddressesKeepTheirInternetAddressBeside) {
  struct Case {
    const char* name;
    QString smtpField, fromText;
    std::string smtp;
  };
  const Case cases[] = {
      {"SMTP address read from the mailbox", "ann.smtp@example.com", "Ann Smith", "ann.smtp@example.com"},
      {"else the one the sender text shows", "", "Ann Smith <ann@example.com>", "ann@example.com"},
      {"else none", "", "Ann Smith", "<absent>"},
  };
  // Whatever the case, the sender's EX address and type are kept, and the SMTP address is only
  // added beside them.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = exporttest::mail("x");
    r->senderAddress = "/O=EXAMPLE/OU=FIRST/CN=RECIPIENTS/CN=ANN";
    r->senderAddressType = "EX";
    r->senderSmtpAddress = c.smtpField;
    r->from = c.fromText;
    r->recipients = {{1, "Bob", "/O=EXAMPLE/CN=BOB", "EX", "bob@example.com"}, {2, "Carl", "", "", "carl@example.com"}};
    auto item = newItem();
    FillItem(*item, *r, CharsetMode::Utf8);
    const auto& p = item->message().props;
    EXPECT_EQ(str(p, PR_SENDER_EMAIL_ADDRESS), "/O=EXAMPLE/OU=FIRST/CN=RECIPIENTS/CN=ANN");
    EXPECT_EQ(str(p, PR_SENDER_ADDRTYPE), "EX");
    EXPECT_EQ(str(p, PR_SENDER_SMTP_ADDRESS), c.smtp);
    EXPECT_EQ(str(p, PR_SENT_REPRESENTING_SMTP_ADDRESS), c.smtp);
    const auto& rows = item->message().recipients;
    ASSERT_EQ(rows.size(), 2u);
    // An EX recipient keeps its type, and its internet address goes to PR_SMTP_ADDRESS. A row with
    // only an SMTP address becomes an SMTP row with that address as its email address.
    EXPECT_EQ(str(rows[0].props, PR_ADDRTYPE), "EX");
    EXPECT_EQ(str(rows[0].props, PR_SMTP_ADDRESS), "bob@example.com");
    EXPECT_EQ(str(rows[1].props, PR_ADDRTYPE), "SMTP");
    EXPECT_EQ(str(rows[1].props, PR_EMAIL_ADDRESS), "carl@example.com");
  }
}

TEST(FillItem, EmbeddedMessagesAreWrittenAsMessages) {
  auto inner = exporttest::mail("inner");
  inner->bodyIsHtml = 1;
  inner->body = "<html><head><meta content=\"text/html; charset=windows-1252\"></head><body>caf\u00e9</body></html>";
  auto deepest = exporttest::mail("deepest");
  // The inner record sets only paths, names and embedded messages, not MIME types or content ids.
  // No problem is reported, so those lists may be shorter.
  inner->attachmentPaths = {""};
  inner->attachmentNames = {""};
  inner->attachmentEmbedded = {deepest};
  auto outer = exporttest::mail("outer");
  outer->attachmentPaths = {""};
  outer->attachmentNames = {"Forwarded.msg"};
  outer->attachmentMimeTypes = {""};
  outer->attachmentContentIds = {""};
  outer->attachmentEmbedded = {inner};
  const QString innerBody = inner->body;
  auto item = newItem();
  FillNotes notes = FillItem(*item, *outer, CharsetMode::Utf8);
  EXPECT_TRUE(notes.problems.isEmpty());
  ASSERT_EQ(item->message().attachments.size(), 1u);
  const auto& a = item->message().attachments[0];
  // Attach method 5 is what embedded messages get here, as against file attachments.
  EXPECT_EQ(a.props.getInt(PR_ATTACH_METHOD), 5);
  EXPECT_EQ(str(a.props, PR_DISPLAY_NAME), "Forwarded.msg");
  ASSERT_TRUE(a.embedded);
  EXPECT_EQ(str(a.embedded->props, PR_SUBJECT), "inner");
  // The inner body declares windows-1252, yet under Utf8 mode the embedded message gets code page
  // 65001, like a top-level message.
  EXPECT_EQ(a.embedded->props.getInt(PR_INTERNET_CPID), 65001);
  EXPECT_EQ(str(a.embedded->props, PR_SENDER_NAME), "Ann Smith");
  ASSERT_EQ(a.embedded->recipients.size(), 1u);
  ASSERT_EQ(a.embedded->attachments.size(), 1u);
  ASSERT_TRUE(a.embedded->attachments[0].embedded);
  EXPECT_EQ(str(a.embedded->attachments[0].embedded->props, PR_SUBJECT), "deepest");
  // The deepest attachment has an empty name, so its display name comes from the embedded
  // message's subject.
  EXPECT_EQ(str(a.embedded->attachments[0].props, PR_DISPLAY_NAME), "deepest");
  // Relabelling the charset must work on a copy; the inner record's body is compared with the text
  // saved before FillItem.
  EXPECT_EQ(inner->body, innerBody) << "the reading's record is left as read";
}

TEST(FillItem, RecipientRowsFromTheTextsWhenTheRecordHasNone) {
  auto r = exporttest::mail("x");
  r->recipients.clear();
  r->to = "Doe, John <john@example.com>,Bob <bob@example.com>";
  r->cc = "carl@example.com";  // no brackets: a display text only, no row
  auto item = newItem();
  FillItem(*item, *r, CharsetMode::Utf8);
  const auto& rows = item->message().recipients;
  ASSERT_EQ(rows.size(), 2u);
  // The comma inside "Doe, John" does not split the To text, because the name stays bound to its
  // bracketed address.
  EXPECT_EQ(str(rows[0].props, PR_DISPLAY_NAME), "Doe, John");
  EXPECT_EQ(str(rows[0].props, PR_EMAIL_ADDRESS), "john@example.com");
  EXPECT_EQ(str(rows[1].props, PR_DISPLAY_NAME), "Bob");
}

TEST(FixHtmlCharset, RelabelsAsTheModeAsks) {
  const QString page = "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\"></head>"
                       "<body>Sent as windows-1252 text</body></html>";
  const QString runOn = "<html><head><meta content=\"text/html; charset=windows-1252\"><title>T</title>"
                        "<meta name=\"x\" content=\"y\"></head><body>b</body></html>";
  struct Case {
    const char* name;
    CharsetMode mode;
    QString in, out;
  };
  QString latin = page;
  latin.replace("windows-1252", "iso-8859-1");
  QString utf = page;
  utf.replace("windows-1252", "utf-8");
  // Latin1 mode replaces every windows-1252 in the page, including the body text. Pages with no
  // quote before </head> or no charset declaration come back unchanged, as does an empty string.
  const Case cases[] = {
      {"latin1 everywhere, visible text too", CharsetMode::Latin1, page, latin},
      {"utf8", CharsetMode::Utf8, page, utf},
      {"none keeps it", CharsetMode::None, page, page},
      {"declared value runs over later elements", CharsetMode::Utf8, runOn,
       "<html><head><meta content=\"text/html; charset=utf-8\"></head><body>b</body></html>"},
      {"no quote before </head>", CharsetMode::Utf8, "<head><meta charset=windows-1252></head>x",
       "<head><meta charset=windows-1252></head>x"},
      {"no charset", CharsetMode::Utf8, "<head><title a=\"b\"></head>", "<head><title a=\"b\"></head>"},
      {"empty", CharsetMode::Latin1, "", ""},
  };
  for (const auto& c : cases) {
    QString body = c.in;
    FixHtmlCharset(c.mode, body);
    EXPECT_EQ(body, c.out) << c.name;
  }
}

TEST(FillItem, HtmlBodyBytesAgreeWithTheirLabelAndCodePage) {
  const QString outlookHead =
      "<html><head><meta http-equiv=Content-Type content=\"text/html; charset=windows-1252\">\r\n"
      "<style>p {}</style>\r\n</head><body>";
  const QString tailEnd = "\"></head><body>";
  struct Case {
    const char* name;
    CharsetMode mode;
    QString body;
    int codePage;
    const char* charset;  // what the bytes are and what the body declares
  };
  const QString simple = "<html><head><meta content=\"text/html; charset=windows-1252" + tailEnd;
  // Each case ties a mode and body text to the code page and charset that must result. Text the
  // declared charset cannot hold switches the whole body to UTF-8. Latin1 mode gives 28591 for
  // text that fits, and Utf8 mode always gives 65001.
  const Case cases[] = {
      {"PST keeps windows-1252", CharsetMode::None, simple + QString::fromUtf8("caf\u00e9 \u20ac</body></html>"), 1252,
       "windows-1252"},
      {"PST: text beyond the declared charset goes UTF-8", CharsetMode::None,
       simple + QString::fromUtf8("\u4e2d\u6587</body></html>"), 65001, "utf-8"},
      {"EML Latin-1", CharsetMode::Latin1, simple + QString::fromUtf8("caf\u00e9</body></html>"), 28591, "iso-8859-1"},
      {"EML: Cyrillic goes UTF-8", CharsetMode::Latin1,
       simple + QString::fromUtf8("\u041f\u0440\u0438\u0432\u0435\u0442</body></html>"), 65001, "utf-8"},
      {"MSG UTF-8", CharsetMode::Utf8, simple + QString::fromUtf8("caf\u00e9</body></html>"), 65001, "utf-8"},
      {"MSG: Outlook's head (no quote before </head>) is relabelled too", CharsetMode::Utf8,
       outlookHead + QString::fromUtf8("caf\u00e9</body></html>"), 65001, "utf-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = exporttest::mail("html");
    r->body = c.body;
    r->bodyIsHtml = 1;
    auto item = newItem();
    FillItem(*item, *r, c.mode);
    const auto& p = item->message().props;
    EXPECT_EQ(p.getInt(PR_INTERNET_CPID), c.codePage);
    // 3 is the value written for an HTML body and 1 for a plain one, as the next test shows;
    // PR_BODY is then left unset.
    EXPECT_EQ(p.getInt(PR_NATIVE_BODY_INFO), 3);
    EXPECT_FALSE(p.has(PR_BODY));
    QByteArray bytes = html(p);
    // Decoding the stored bytes with the expected charset must raise no error. The charset the
    // decoded page declares, lower-cased, must equal it too.
    QStringDecoder dec(c.charset);
    QString decoded = dec(bytes);
    EXPECT_FALSE(dec.hasError());
    EXPECT_EQ(QString::fromStdString(mapistore::htmlDeclaredCharset(decoded.toStdString()).value_or("")).toLower(),
              QString(c.charset));
    // Everything from <body> on must come back unchanged, so only the head's label is rewritten.
    QString visible = c.body.mid(c.body.indexOf("<body>"));
    EXPECT_TRUE(decoded.contains(visible)) << decoded.toStdString();
  }
}

TEST(FillItem, EmptyHtmlBodyAndPlainBodies) {
  auto r = exporttest::mail("x");
  r->body.clear();
  r->bodyIsHtml = 1;
  auto item = newItem();
  FillItem(*item, *r, CharsetMode::Latin1);
  // An empty HTML body is still marked HTML and written as an empty PR_HTML value.
  EXPECT_EQ(item->message().props.getInt(PR_NATIVE_BODY_INFO), 3);
  EXPECT_EQ(html(item->message().props), QByteArray());

  auto plain = exporttest::mail("y");
  plain->body = QString::fromUtf8("Gr\u00fc\u00dfe \u2014 \u4e2d");
  auto item2 = newItem();
  FillItem(*item2, *plain, CharsetMode::Latin1);
  EXPECT_EQ(str(item2->message().props, PR_BODY), "Gr\u00fc\u00dfe \u2014 \u4e2d");
  // The em dash and the CJK character have no Latin-1 form, so Latin1 mode falls back to 65001 for
  // the whole message.
  EXPECT_EQ(item2->message().props.getInt(PR_INTERNET_CPID), 65001) << "does not fit Latin-1";
  EXPECT_EQ(item2->message().props.getInt(PR_NATIVE_BODY_INFO), 1);

  auto latin = exporttest::mail("z");
  auto item3 = newItem();
  FillItem(*item3, *latin, CharsetMode::Latin1);
  EXPECT_EQ(item3->message().props.getInt(PR_INTERNET_CPID), 28591);
}

TEST(FillItem, AttachmentsSkipMissingFilesAndSayWhich) {
  fs::path dir = testpaths::makeTempDir("fill");
  auto write = [&](const char* name, const char* data) {
    QFile f(QString::fromStdString((dir / name).string()));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
    return QString::fromStdString((dir / name).string());
  };
  auto r = exporttest::mail("att");
  r->bodyIsHtml = 1;
  r->body = "<html><body><img src=\"cid:img3@x\"></body></html>";
  // The second path is never written, so that file is missing. The third file is written but
  // marked incomplete below.
  r->attachmentPaths = {write("a.txt", "one"), QString::fromStdString((dir / "gone.bin").string()), write("c.png", "png")};
  r->attachmentNames = {QString::fromUtf8("r\u00e9sum\u00e9 1/2.txt"), "gone.bin", "c.png"};
  r->attachmentMimeTypes = {"text/plain", "application/octet-stream", "image/png"};
  r->attachmentContentIds = {"", "cid2", "img3@x"};
  r->attachmentComplete = {true, true, false};
  // No buffers are given, so the attachment bytes have to be read from the paths.
  r->attachmentBuffers = {nullptr, nullptr, nullptr};
  auto item = newItem();
  FillNotes notes = FillItem(*item, *r, CharsetMode::Utf8);
  const auto& atts = item->message().attachments;
  // The missing file is dropped, which moves the PNG to index 1; the incomplete PNG is still
  // attached.
  ASSERT_EQ(atts.size(), 2u);
  EXPECT_EQ(str(atts[0].props, PR_ATTACH_LONG_FILENAME), "r\u00e9sum\u00e9 1/2.txt");
  EXPECT_FALSE(atts[0].props.has(PR_ATTACH_CONTENT_ID));
  EXPECT_EQ(str(atts[0].props, PR_ATTACH_MIME_TAG), "text/plain");
  EXPECT_EQ(mapistore::attachmentBytes(atts[0]), mapistore::Binary({'o', 'n', 'e'}));
  EXPECT_EQ(str(atts[1].props, PR_ATTACH_CONTENT_ID), "img3@x");
  EXPECT_EQ(str(atts[1].props, PR_ATTACH_MIME_TAG), "image/png");
  // The PNG's content id is referenced by the body's cid: link, so it is hidden.
  EXPECT_EQ(atts[1].props.getBool(PR_ATTACHMENT_HIDDEN), true);
  EXPECT_EQ(item->message().props.getInt(PR_MESSAGE_FLAGS).value_or(0) & 0x10, 0x10);
  // Problems are reported in attachment order: the missing file first, then the incomplete one.
  ASSERT_EQ(notes.problems.size(), 2);
  EXPECT_TRUE(notes.problems[0].contains("gone.bin"));
  EXPECT_TRUE(notes.problems[1].contains("c.png") && notes.problems[1].contains("incomplete"));
  fs::remove_all(dir);
}

TEST(StoreFacade, RefusesWhatItCannotDo) {
  auto session = mapistore::facade::Session::create();
  fs::path dir = testpaths::makeTempDir("facade");
  std::string pst = (dir / "x.pst").string();
  // Runs f and returns the status of a thrown StoreError, or 0 when nothing is thrown.
  auto status = [](auto&& f) {
    try {
      f();
    } catch (const mapistore::StoreError& e) {
      return e.status();
    }
    return mapistore::Status(0);
  };
  using mapistore::Status;
  // Only the argument values the store supports are accepted. Other store types, a password,
  // another item file type and another save type are all refused as NotSupported.
  EXPECT_EQ(status([&] { session->OpenPstStore(pst, 1, "NewPST", "", 0); }), Status::NotSupported);
  EXPECT_EQ(status([&] { session->OpenPstStore(pst, 2, "NewPST", "secret", 0); }), Status::NotSupported);
  EXPECT_EQ(status([&] { session->CreateMsgFileItem(pst, "IPM.NOTE", 2); }), Status::NotSupported);
  auto item = session->CreateMsgFileItem((dir / "a.msg").string(), "IPM.NOTE", 1);
  EXPECT_EQ(status([&] { item->SaveItemToFile((dir / "a.xyz").string(), 7); }), Status::NotSupported);
  EXPECT_EQ(status([&] { item->GetAttachments()->AddAttachment((dir / "none").string(), 5, 1, ""); }),
            Status::NotFound);
  auto store = session->OpenPstStore(pst, 2, "NewPST", "", 0);
  auto top = store->GetTopFolder()->GetSubfolders();
  // A new store starts with one subfolder. Folder indexes start at 1, so both 0 and 2 are
  // NotFound.
  EXPECT_EQ(top->CountFolders(), 1);
  EXPECT_EQ(top->GetFolderAt(1)->GetFolderName(), "Deleted Items");
  EXPECT_EQ(status([&] { top->GetFolderAt(2); }), Status::NotFound);
  EXPECT_EQ(status([&] { top->GetFolderAt(0); }), Status::NotFound);
  auto inbox = top->AddFolder("Inbox");
  // AddFolder appends, so the new folder takes the next index.
  EXPECT_EQ(top->CountFolders(), 2);
  EXPECT_EQ(top->GetFolderAt(2)->GetFolderName(), "Inbox");
  // Finishing the session closes the store and leaves the file on disk. A folder obtained earlier
  // then refuses new items with NoAccess.
  session->FinishSession();
  EXPECT_TRUE(store->closed());
  EXPECT_TRUE(fs::exists(pst));
  EXPECT_EQ(status([&] { inbox->GetItemCollection()->AddItem("IPM.Note"); }), Status::NoAccess);
  fs::remove_all(dir);
}

}  // namespace
