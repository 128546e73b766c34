// The pieces of message extraction that need no mailbox: header parsing, times, names, charsets.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <cstdlib>
#include <ctime>

#include "mailbox/engine_api.h"
#include "mailbox/message_time.h"
#include "mailbox/safe_names.h"
#include "mailbox/text_decoding.h"
#include "mailbox_test_support.h"

using namespace mailvert;

namespace {

// FILETIME of a UTC calendar time.
std::uint64_t FileTimeOf(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  const std::int64_t unix = timegm(&tm);
  return static_cast<std::uint64_t>(unix + 11644473600LL) * 10000000ULL;
}

class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) : env_(std::make_unique<mbtest::ScopedEnv>("TZ", zone)) { tzset(); }
  ~ScopedTimeZone() {
    env_.reset();
    tzset();
  }

 private:
  std::unique_ptr<mbtest::ScopedEnv> env_;
};

}  // namespace

TEST(TransportHeaders, FoldedFieldsKeepTheirLineFeedAndFoldingWhiteSpace) {
  const QString block = QStringLiteral(
      "Received: from a\r\n\tby b\r\nSubject: first\r\n\tsecond part\r\nTo: Ann <ann@x.test>,\r\n Bob "
      "<bob@x.test>\r\nX-Rcpt-To: hidden@x.test");
  const QMap<QString, QString> fields = EngineApi::ParseHeaderBlock(block);
  EXPECT_EQ(fields.value("Subject"), QStringLiteral("first\n\tsecond part"));
  EXPECT_EQ(fields.value("To"), QStringLiteral("Ann <ann@x.test>,\n Bob <bob@x.test>"));
  EXPECT_EQ(fields.value("Received"), QStringLiteral("from a\n\tby b"));
  EXPECT_EQ(fields.value("X-Rcpt-To"), QStringLiteral("hidden@x.test"));
  EXPECT_EQ(fields.size(), 4);
}

TEST(TransportHeaders, LaterFieldOfTheSameNameWinsLetterCaseKeepsThemApartAndLinesWithoutColonAreDropped) {
  const QMap<QString, QString> fields = EngineApi::ParseHeaderBlock(
      QStringLiteral("Subject: one\r\nno colon here\r\nSubject:  two  \r\nSUBJECT: three"));
  EXPECT_EQ(fields.value("Subject"), QStringLiteral("two"));
  EXPECT_EQ(fields.value("SUBJECT"), QStringLiteral("three"));
  EXPECT_FALSE(fields.contains("no colon here"));
  EXPECT_TRUE(EngineApi::ParseHeaderBlock(QString()).isEmpty());
  EXPECT_TRUE(EngineApi::ParseHeaderBlock(QStringLiteral("just text")).isEmpty());
}

TEST(MessageTime, FormatsInEnglishWithThe24HourClockAndAMarker) {
  struct Case {
    int h, mi;
    const char* text;
  } cases[] = {{14, 5, "Mon 03/14/2016 14:05 PM"}, {9, 30, "Mon 03/14/2016 09:30 AM"},
               {0, 0, "Mon 03/14/2016 00:00 AM"}, {12, 0, "Mon 03/14/2016 12:00 PM"}};
  for (const Case& c : cases) {
    const DateTimeValue v = LocalDateTimeFromFileTime(FileTimeOf(2016, 3, 14, c.h, c.mi, 59));
    ASSERT_TRUE(v.valid);
    EXPECT_EQ(FormatMessageTime(v), QString::fromLatin1(c.text));
  }
  DateTimeValue invalid;
  invalid.valid = false;
  EXPECT_EQ(FormatMessageTime(invalid), QStringLiteral("Invalid DateTime"));
}

TEST(MessageTime, MissingOrOutOfRangeTimesAreInvalid) {
  EXPECT_FALSE(LocalDateTimeFromFileTime(std::nullopt).valid);
  EXPECT_EQ(FormatMessageTime(LocalDateTimeFromFileTime(std::nullopt)), QStringLiteral("Invalid DateTime"));
  EXPECT_FALSE(LocalDateTimeFromFileTime(0x8000000000000000ULL).valid);
  EXPECT_FALSE(LocalDateTimeFromFileTime(FileTimeOf(10000, 1, 1, 0, 0, 0)).valid);  // beyond year 9999
  const DateTimeValue first = LocalDateTimeFromFileTime(0);  // 1601-01-01 00:00 UTC
  ASSERT_TRUE(first.valid);
  EXPECT_EQ(FormatMessageTime(first), QStringLiteral("Mon 01/01/1601 00:00 AM"));
}

TEST(MessageTime, OleDatesCountDaysFrom1899WithTheFractionForwardBeforeIt) {
  const auto epoch = OleDateFromCalendar({1899, 12, 30, 0, 0, 0, 0});
  ASSERT_TRUE(epoch);
  EXPECT_DOUBLE_EQ(*epoch, 0.0);
  EXPECT_DOUBLE_EQ(*OleDateFromCalendar({1899, 12, 29, 6, 0, 0, 0}), -1.25);
  EXPECT_DOUBLE_EQ(*OleDateFromCalendar({1900, 1, 1, 18, 0, 0, 0}), 2.75);
  for (double d : {-1.25, 2.75, 42443.586805555555, -500000.5}) {
    auto c = CalendarFromOleDate(d);
    ASSERT_TRUE(c);
    EXPECT_NEAR(*OleDateFromCalendar(*c), d, 1e-6);
  }
  EXPECT_FALSE(OleDateFromCalendar({2023, 2, 29, 0, 0, 0, 0}));
  EXPECT_FALSE(CalendarFromOleDate(1e9));
}

TEST(MessageTime, LocalTimeFollowsTheSystemZoneAtThatDate) {
  if (!QFile::exists("/usr/share/zoneinfo/Europe/Berlin")) GTEST_SKIP() << "no time zone data";
  ScopedTimeZone zone("Europe/Berlin");
  // winter: UTC+1, summer: UTC+2
  EXPECT_EQ(FormatMessageTime(LocalDateTimeFromFileTime(FileTimeOf(2016, 1, 14, 13, 5, 0))),
            QStringLiteral("Thu 01/14/2016 14:05 PM"));
  EXPECT_EQ(FormatMessageTime(LocalDateTimeFromFileTime(FileTimeOf(2016, 7, 14, 13, 5, 0))),
            QStringLiteral("Thu 07/14/2016 15:05 PM"));
  const DateTimeValue v = LocalDateTimeFromFileTime(FileTimeOf(2016, 7, 14, 13, 5, 0));
  EXPECT_EQ(ToLocalDateTime(v).toUTC().time().hour(), 13);
}

TEST(SafeNames, MailboxNamesNeverLeaveTheirFolder) {
  struct Case {
    QString in;
    QString out;
  } cases[] = {
      {QStringLiteral("report.pdf"), QStringLiteral("report.pdf")},
      {QStringLiteral("../../etc/passwd"), QStringLiteral(".._.._etc_passwd")},
      {QStringLiteral("..\\..\\boot.ini"), QStringLiteral(".._.._boot.ini")},
      {QStringLiteral(".."), QStringLiteral("attachment")},
      {QStringLiteral("."), QStringLiteral("attachment")},
      {QString(), QStringLiteral("attachment")},
      {QStringLiteral("   "), QStringLiteral("attachment")},
      {QStringLiteral("a\x01" "b\tc\nd"), QStringLiteral("a_b_c_d")},
      {QStringLiteral("C:inv?ice*<1>|\"x\""), QStringLiteral("C_inv_ice__1___x_")},
      {QStringLiteral("name. . "), QStringLiteral("name")},
      {QString::fromUtf8("\u202Egnp.exe"), QStringLiteral("_gnp.exe")},
      {QString::fromUtf8("Отчёт 報告.docx"), QString::fromUtf8("Отчёт 報告.docx")},
  };
  for (const Case& c : cases) {
    const QString out = SanitizeFileName(c.in);
    EXPECT_EQ(out, c.out) << c.in.toStdString();
    EXPECT_FALSE(out.contains('/'));
    EXPECT_NE(out, QStringLiteral("."));
    EXPECT_NE(out, QStringLiteral(".."));
  }
  const QString longName = QString(300, QChar(0x00E9)) + QStringLiteral(".pdf");
  const QString cut = SanitizeFileName(longName);
  EXPECT_LE(cut.toUtf8().size(), 200);
  EXPECT_TRUE(cut.endsWith(".pdf"));
}

TEST(SafeNames, CollidingNamesGetDistinctFiles) {
  UniqueNames names;
  EXPECT_EQ(names.claim("a.txt"), QStringLiteral("a.txt"));
  EXPECT_EQ(names.claim("A.TXT"), QStringLiteral("A (2).TXT"));
  EXPECT_EQ(names.claim("a.txt"), QStringLiteral("a (3).txt"));
  EXPECT_EQ(names.claim("noext"), QStringLiteral("noext"));
  EXPECT_EQ(names.claim("noext"), QStringLiteral("noext (2)"));
}

TEST(TextDecoding, TrimmingAndTheSubjectMarker) {
  EXPECT_EQ(TrimWhiteSpace(QStringLiteral(" \t\r\n x y \v\f")), QStringLiteral("x y"));
  EXPECT_EQ(TrimWhiteSpace(QString::fromUtf8("\u3000wide\u2003")), QStringLiteral("wide"));
  EXPECT_EQ(TrimWhiteSpace(QString::fromUtf8("\u00A0kept\u00A0")), QString::fromUtf8("\u00A0kept\u00A0"));
  EXPECT_EQ(TrimWhiteSpace(QStringLiteral(" \r\n ")), QString());
  EXPECT_EQ(StripSubjectPrefix(QStringLiteral("\x01\x05RE: hello")), QStringLiteral("RE: hello"));
  EXPECT_EQ(StripSubjectPrefix(QStringLiteral("\x01\x01hello")), QStringLiteral("hello"));
  EXPECT_EQ(StripSubjectPrefix(QStringLiteral("\x01")), QString());
  EXPECT_EQ(StripSubjectPrefix(QStringLiteral("plain")), QStringLiteral("plain"));
}

TEST(TextDecoding, HtmlBodiesDecodeByDeclarationThenCodePageThenUtf8ThenWindows1252) {
  const QString cyrillic = QString::fromUtf8("Привет");
  struct Case {
    const char* what;
    QByteArray bytes;
    int codePage;
    QString expected;
  } cases[] = {
      {"meta charset beats the code page",
       QByteArray("<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1251\"></head>"
                  "<body>\xCF\xF0\xE8\xE2\xE5\xF2</body></html>"),
       1252,
       QStringLiteral("<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1251\">"
                      "</head><body>") + cyrillic + QStringLiteral("</body></html>")},
      {"html5 meta charset", QByteArray("<meta charset=\"koi8-r\"><p>\xF0\xD2\xC9\xD7\xC5\xD4"), 0,
       QStringLiteral("<meta charset=\"koi8-r\"><p>") + cyrillic},
      {"code page when nothing is declared", QByteArray("<p>caf\xE9</p>"), 1252, QString::fromUtf8("<p>café</p>")},
      {"ISO-2022-JP code page", QByteArray("<p>\x1B$B$3$s$K$A$O\x1B(B</p>"), 50220,
       QString::fromUtf8("<p>こんにちは</p>")},
      {"valid UTF-8 without declaration or code page", QByteArray("<p>caf\xC3\xA9</p>"), 0,
       QString::fromUtf8("<p>café</p>")},
      {"invalid UTF-8 falls to Windows-1252", QByteArray("<p>\x93quoted\x94 \x81</p>"), 0,
       QString::fromUtf8("<p>\u201Cquoted\u201D \uFFFD</p>")},
      {"a wrong code page is not believed when the bytes do not fit it", QByteArray("<p>caf\xC3\xA9</p>"), 20127,
       QString::fromUtf8("<p>café</p>")},
      {"alias known to GMime", QByteArray("<meta charset=ks_c_5601-1987><p>\xC7\xD1</p>"), 0,
       QString::fromUtf8("<meta charset=ks_c_5601-1987><p>한</p>")},
      {"UTF-16LE without byte order mark", QByteArray("<\0p\0>\0\xe9\0<\0/\0p\0>\0\0\0", 18), 0,
       QString::fromUtf8("<p>é</p>")},
      {"terminating zero and what follows it are not text", QByteArray("<p>x</p>\0garbage", 16), 0,
       QStringLiteral("<p>x</p>")},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeHtmlBody(c.bytes, c.codePage), c.expected) << c.what;
}

TEST(TextDecoding, CodePagesMapToCharsetsIconvKnows) {
  EXPECT_EQ(CharsetForCodePage(65001), QByteArray("UTF-8"));
  EXPECT_EQ(CharsetForCodePage(1252), QByteArray("CP1252"));
  EXPECT_EQ(CharsetForCodePage(28591), QByteArray("ISO-8859-1"));
  EXPECT_EQ(CharsetForCodePage(0), QByteArray());
  for (int cp : {1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258, 874, 932, 936, 949, 950, 20127, 20866, 28591,
                 28592, 28605, 50220, 51932, 51949, 54936, 65001, 10000}) {
    QString out;
    EXPECT_TRUE(DecodeCharset(QByteArray("abc"), CharsetForCodePage(cp), &out)) << cp;
    EXPECT_EQ(out, QStringLiteral("abc")) << cp;
  }
}
