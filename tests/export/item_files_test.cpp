// Contacts, appointments and tasks in an EML tree: vCard text (escaping, folding, UTF-8), the
// contact's picture, the recurrence blob reader on cut-short input, and end to end a generated mailbox with every kind of
// recurrence beside every fixture mailbox, converted by mailvert-cli --all-items and read back by
// vobject, with readpst -e beside it (item_files.py).
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <filesystem>
#include <fstream>

#include "export/contact_card.h"
#include "export/recurrence.h"
#include "export/vcard.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;
using namespace mailvert;

namespace {

// Turns the path into one shell-quoted word, because every external command here is built as a
// single string.
std::string quote(const fs::path& p) { return testpaths::shellQuote(p.string()); }

// Undoes the folding of a content line and its escapes, as a reader does.
QString Unfold(const QByteArray& text) {
  // Only joins folded lines, by removing each CRLF followed by a space. Backslash escapes stay,
  // which is why the cases compare against the escaped form.
  QByteArray joined = text;
  joined.replace("\r\n ", "");
  return QString::fromUtf8(joined);
}

// Each case goes through the whole card: the card's frame, the length and UTF-8 check of every
// physical line, then the unfolded NOTE line. The 40 copies of U+00E4 take two octets each, so the
// 75-octet limit falls between multi-byte characters. The CJK run and U+1F600 (four octets) test
// the same thing at other widths. A fold that cut inside a character would fail the round-trip
// check below.
TEST(VCardText, EveryValueIsEscapedFoldedAtSeventyFiveOctetsAndReadsBackWhole) {
  const QString longText = QString(40, QChar(0x00E4)) + QStringLiteral(" 日本語のテキスト ") + QString(30, QLatin1Char('x')) +
                           QStringLiteral("\U0001F600 end");
  struct Case {
    QString value;
    QString escaped;  // the value as the content line holds it
  } const cases[] = {
      {QStringLiteral("plain"), QStringLiteral("plain")},
      {QStringLiteral("Druck, GmbH; Berlin"), QStringLiteral("Druck\\, GmbH\\; Berlin")},
      {QStringLiteral("back\\slash"), QStringLiteral("back\\\\slash")},
      {QStringLiteral("two\r\nlines\nthree"), QStringLiteral("two\\nlines\\nthree")},
      {QStringLiteral("bell\x07 gone"), QStringLiteral("bell gone")},
      {longText, longText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.toStdString());
    VCard card;
    card.addText("NOTE", c.value);
    const QByteArray text = card.text();
    EXPECT_TRUE(text.startsWith("BEGIN:VCARD\r\nVERSION:4.0\r\n"));
    EXPECT_TRUE(text.endsWith("END:VCARD\r\n"));
    // Every physical line is at most 75 octets and valid UTF-8 on its own (no character split).
    for (const QByteArray& line : text.split('\n')) {
      // Splitting on LF leaves the CR on each line. It is dropped so the 75-octet limit counts
      // content only.
      const QByteArray bare = line.endsWith('\r') ? line.chopped(1) : line;
      EXPECT_LE(bare.size(), 75) << bare.toStdString();
      // A split multi-byte sequence decodes to a replacement character, so re-encoding would not
      // give back the same bytes.
      EXPECT_EQ(QString::fromUtf8(bare).toUtf8(), bare) << "a character is split";
    }
    EXPECT_TRUE(Unfold(text).contains(QStringLiteral("\r\nNOTE:") + c.escaped + QStringLiteral("\r\n")));
  }
  // Structured values keep their separators; empty ones are left out; FN is always there.
  VCard card;
  // The expected text shows how empty values are handled. FN stays as "FN:" even when empty. N
  // keeps its empty trailing components as ";;;". The all-empty ADR is dropped entirely. The empty
  // CATEGORIES entry is left out while "A,B" gets its comma escaped.
  card.addRequiredText("FN", QString());
  card.addStructured("N", {QStringLiteral("O'Brien, Jr."), QStringLiteral("Zoë"), QString(), QString(), QString()});
  card.addStructured("ADR", {QString(), QString(), QString()});
  card.addList("CATEGORIES", {QStringLiteral("A,B"), QString(), QStringLiteral("C")});
  EXPECT_EQ(card.text(), QByteArray("BEGIN:VCARD\r\nVERSION:4.0\r\nFN:\r\nN:O'Brien\\, Jr.;Zoë;;;\r\n"
                                    "CATEGORIES:A\\,B,C\r\nEND:VCARD\r\n"));
}

TEST(ContactCard, ThePictureAttachmentBecomesADataUri) {
  const fs::path dir = testpaths::makeTempDir("contact-photo");
  const QByteArray png = QByteArray::fromHex("89504e470d0a1a0a0000000d49484452");
  std::ofstream(dir / "photo", std::ios::binary).write(png.constData(), png.size());
  std::ofstream(dir / "other", std::ios::binary) << "not a picture";
  ST_OST_FILE record;
  record.messageClass = QStringLiteral("IPM.Contact");
  record.subject = QStringLiteral("Pia Bild");
  // Each attachment carries a one-byte flag property, set to 1 only for the picture. The plain
  // file is added first, so the card must pick the flagged attachment rather than the first one.
  auto attachment = [&](const char* file, const char* name, bool photo) {
    AttachmentEntry a;
    a.path = QString::fromStdString((dir / file).string());
    a.name = QString::fromLatin1(name);
    PropertyEntry flag;
    flag.id = 0x7FFF;
    flag.type = 0x000B;
    flag.value = QByteArray(1, photo ? 1 : 0);
    a.properties.set(flag);
    record.addAttachment(a);
  };
  attachment("other", "notes.txt", false);
  attachment("photo", "ContactPicture.png", true);
  // The result is unfolded because the base64 data URI is far longer than one 75-octet line.
  const QString card = Unfold(ContactVCard(record));
  EXPECT_TRUE(card.contains(QStringLiteral("\r\nFN:Pia Bild\r\n"))) << card.toStdString();
  EXPECT_TRUE(card.contains(QStringLiteral("\r\nPHOTO:data:image/png;base64,") + QString::fromLatin1(png.toBase64()) +
                            QStringLiteral("\r\n")))
      << card.toStdString();
  fs::remove_all(dir);
}

// A recurrence blob: the pattern, and for appointments the times of day after it.
struct Blob {
  // The fields are written in the order Encode lays them out; `specific` holds the pattern's extra
  // 32-bit words, if any.
  std::uint16_t frequency, type;
  std::uint32_t period;
  QList<std::uint32_t> specific;
  std::uint32_t endType, count;
  QDate first, last;
  // A negative startMinute makes Encode stop after the pattern, giving a blob without the times
  // section.
  int startMinute = -1, endMinute = -1;  // appointments: local times of day
  QList<QDate> deleted = {};
  struct Change {
    QDateTime original, start, end;  // local wall-clock times
    QByteArray subject;               // overridden subject (8-bit), or empty
  };
  QList<Change> changes = {};  // changed occurrences (their original dates belong in `deleted`)
};

// Writes the low n bytes of v, least significant first: Le(0x3004, 2) gives the bytes 0x04, 0x30.
QByteArray Le(std::uint64_t v, int n) {
  QByteArray b;
  for (int i = 0; i < n; ++i) b.append(char((v >> (8 * i)) & 0xFF));
  return b;
}

// Minutes from 1601-01-01 to the start of the day, e.g. QDate(1601, 1, 2) gives 1440.
std::uint32_t Minutes(const QDate& d) { return std::uint32_t(QDate(1601, 1, 1).daysTo(d) * 24 * 60); }

// Builds a blob field by field, so tests can make blobs for any pattern and cut them at any byte.
// The fixed header takes 22 bytes: two version words, frequency, type, a zero word, then a zero,
// period and zero as 32-bit values. The specific words, end type, count and the week-start word
// follow.
QByteArray Encode(const Blob& b) {
  QByteArray out = Le(0x3004, 2) + Le(0x3004, 2) + Le(b.frequency, 2) + Le(b.type, 2) + Le(0, 2) + Le(0, 4) +
                   Le(b.period, 4) + Le(0, 4);
  for (std::uint32_t s : b.specific) out += Le(s, 4);
  out += Le(b.endType, 4) + Le(b.count, 4) + Le(0, 4);  // first day of the week: Sunday
  out += Le(b.deleted.size(), 4);
  for (const QDate& d : b.deleted) out += Le(Minutes(d), 4);
  out += Le(b.changes.size(), 4);
  // This list holds the day each changed occurrence now falls on. The original days go in
  // `deleted`.
  for (const auto& c : b.changes) out += Le(Minutes(c.start.date()), 4);
  // An invalid last date writes a fixed constant in place of a day.
  out += Le(Minutes(b.first), 4) + Le(b.last.isValid() ? Minutes(b.last) : 0x5AE980DF, 4);
  if (b.startMinute < 0) return out;
  // The times section is two fixed 32-bit words, the start and end minutes, then a 16-bit count of
  // changes.
  out += Le(0x3006, 4) + Le(0x3009, 4) + Le(b.startMinute, 4) + Le(b.endMinute, 4) + Le(b.changes.size(), 2);
  // A local wall-clock time as minutes since 1601. For example, 2025-04-24 14:00 is
  // Minutes(2025-04-24) + 840.
  auto at = [](const QDateTime& t) { return Minutes(t.date()) + std::uint32_t(t.time().msecsSinceStartOfDay() / 60000); };
  for (const auto& c : b.changes) {
    // Each change writes new start, new end and original time, then a 16-bit flag that is 1 only
    // when it carries its own subject.
    out += Le(at(c.start), 4) + Le(at(c.end), 4) + Le(at(c.original), 4) + Le(c.subject.isEmpty() ? 0 : 1, 2);
    // The subject is written as length + 1, then length, then the 8-bit bytes. "Berlin team,
    // moved" writes 19, 18 and its 18 bytes.
    if (!c.subject.isEmpty()) out += Le(c.subject.size() + 1, 2) + Le(c.subject.size(), 2) + c.subject;
  }
  // The blob ends with two 32-bit zero words after the changes.
  return out + Le(0, 4) + Le(0, 4);
}

TEST(RecurrenceBlob, CutShortOrOfUnknownVersionIsRefused) {
  // This uses one specific word, no deleted or changed dates, and times 540 to 570 (09:00 to
  // 09:30). The blob comes to 80 bytes: 38 bytes of pattern up to the deleted count, then two
  // counts and two dates up to byte 54, 16 bytes of times up to byte 70, and 10 bytes after them.
  const QByteArray whole = Encode({0x200B, 1, 1, {0x04}, 0x2022, 5, QDate(2025, 3, 4), QDate(), 540, 570});
  const auto pattern = ParseRecurrencePattern(whole);
  ASSERT_TRUE(pattern);
  EXPECT_TRUE(pattern->hasTimes);
  EXPECT_EQ(pattern->startTimeOffset, 540u);
  // Every blob cut before the end of the times is refused or read without them; none is read past
  // its end. (The exception count and the reserved fields follow the times.)
  const qsizetype timesEnd = whole.size() - 10;
  for (qsizetype n = 0; n < whole.size(); ++n) {
    const auto cut = ParseRecurrencePattern(whole.left(n));
    if (cut) {
      EXPECT_EQ(cut->hasTimes, n >= timesEnd) << n;
    }
  }
  QByteArray other = whole;
  // The low byte of the first version word was 0x04, so the blob now starts with 0x3005.
  other[0] = 0x05;
  EXPECT_FALSE(ParseRecurrencePattern(other));
  // A deleted-dates count far beyond the blob is refused, not read.
  QByteArray huge = whole;
  // With one specific word, the deleted-dates count sits at offset 38: 22 header bytes, 4
  // specific, and 12 for end type, count and week start.
  huge.replace(38, 4, Le(0x7FFFFFFF, 4));
  EXPECT_FALSE(ParseRecurrencePattern(huge));
}

// Builds one named-property entry in the fixture tool's JSON description: property set, id, value
// type and value.
QJsonObject Named(const char* set, int id, const char* type, const QJsonValue& value) {
  return {{"set", set}, {"id", id}, {"type", type}, {"value", value}};
}

// Europe/Berlin as an appointment keeps its zone: bias -60, standard bias 0, daylight bias -60,
// standard time from the last Sunday of October 03:00, daylight time from the last Sunday of March 02:00.
QByteArray BerlinZone() {
  // Builds a 16-byte system time of eight 16-bit fields with only month, week and hour set.
  auto systemTime = [](int month, int week, int hour) {
    return Le(0, 2) + Le(month, 2) + Le(0, 2) + Le(week, 2) + Le(hour, 2) + Le(0, 2) + Le(0, 2) + Le(0, 2);
  };
  return Le(std::uint32_t(-60), 4) + Le(0, 4) + Le(std::uint32_t(-60), 4) + Le(0, 2) + systemTime(10, 5, 3) + Le(0, 2) +
         systemTime(3, 5, 2);
}

TEST(ItemFiles, EveryFixtureBesideReadpstWithEveryKindOfRecurrence) {
  const fs::path tool = testpaths::binaryDir() / "tools" / "mailvert-fixture";
  const fs::path cli = testpaths::binaryDir() / "src" / "cli" / "mailvert-cli";
  const fs::path script = testpaths::sourceDir() / "tests" / "export" / "item_files.py";
  // The test is skipped rather than failed when the fixture generator was not built.
  if (!fs::exists(tool)) GTEST_SKIP() << "mailvert-fixture not built";
  const fs::path dir = testpaths::makeTempDir("item-files");

  // The recurring appointments: summary, start and end (UTC), the blob, the zone, the RRULE.
  struct Series {
    const char* summary;
    const char* start;
    const char* end;
    Blob blob;
    bool berlin;
    bool allDay;
    const char* rrule;
  } const series[] = {
      {"Every other day", "2025-03-03T09:00:00Z", "2025-03-03T09:15:00Z",
       {0x200A, 0, 2 * 1440, {}, 0x2022, 10, QDate(2025, 3, 3), QDate(), 540, 555}, false, false,
       "FREQ=DAILY;INTERVAL=2;COUNT=10"},
      {"Every weekday", "2025-03-03T07:30:00Z", "2025-03-03T08:00:00Z",
       {0x200A, 1, 1, {0x3E}, 0x2023, 0, QDate(2025, 3, 3), QDate(), 450, 480}, false, false,
       "FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR"},
      {"Berlin team, over the change to summer time", "2025-03-24T08:00:00Z", "2025-03-24T09:00:00Z",
       {0x200B, 1, 1, {0x2A}, 0x2021, 0, QDate(2025, 3, 24), QDate(2025, 5, 30), 540, 600,
        {QDate(2025, 4, 21), QDate(2025, 4, 23)},
        {{QDateTime(QDate(2025, 4, 23), QTime(9, 0)), QDateTime(QDate(2025, 4, 24), QTime(14, 0)),
          QDateTime(QDate(2025, 4, 24), QTime(15, 0)), "Berlin team, moved"}}},
       true, false, "FREQ=WEEKLY;UNTIL=20250530T080000Z;BYDAY=MO,WE,FR"},
      {"Board meeting", "2025-03-11T14:00:00Z", "2025-03-11T16:00:00Z",
       {0x200C, 3, 1, {0x04, 2}, 0x2023, 0, QDate(2025, 3, 11), QDate(), 840, 960}, false, false,
       "FREQ=MONTHLY;BYDAY=2TU"},
      {"Last Friday, every third month", "2025-03-28T12:00:00Z", "2025-03-28T13:00:00Z",
       {0x200C, 3, 3, {0x20, 5}, 0x2022, 4, QDate(2025, 3, 28), QDate(), 720, 780}, false, false,
       "FREQ=MONTHLY;INTERVAL=3;BYDAY=-1FR;COUNT=4"},
      {"Month end report", "2025-01-31T16:00:00Z", "2025-01-31T17:00:00Z",
       {0x200C, 2, 1, {31}, 0x2023, 0, QDate(2025, 1, 31), QDate(), 960, 1020}, false, false,
       "FREQ=MONTHLY;BYMONTHDAY=28,29,30,31;BYSETPOS=-1"},
      {"Anniversary", "2025-02-14T00:00:00Z", "2025-02-15T00:00:00Z",
       {0x200D, 2, 12, {14}, 0x2023, 0, QDate(2025, 2, 14), QDate(), 0, 1440}, false, true,
       "FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=14"},
  };
  QJsonArray calendar;
  for (const auto& s : series) {
    // Every recurring appointment gets the encoded blob plus two more named properties; only the
    // Berlin one also gets the zone.
    QJsonArray named = {Named("PSETID_Appointment", 0x8216, "binary", QString::fromLatin1(Encode(s.blob).toBase64())),
                        Named("PSETID_Appointment", 0x8223, "bool", true),
                        Named("PSETID_Appointment", 0x8232, "string", "recurring")};
    if (s.berlin)
      named.append(Named("PSETID_Appointment", 0x8233, "binary", QString::fromLatin1(BerlinZone().toBase64())));
    calendar.append(QJsonObject{{"class", "IPM.Appointment"},
                                {"subject", s.summary},
                                {"appointment", QJsonObject{{"start", s.start}, {"end", s.end}, {"all_day", s.allDay}}},
                                {"named", named}});
  }
  // A single appointment whose subject and location contain ';' and ',' exercises the escaping in
  // the calendar output.
  calendar.append(QJsonObject{
      {"class", "IPM.Appointment"},
      {"subject", "Druckabnahme; Halle B, Tor 3"},
      {"appointment", QJsonObject{{"start", "2025-03-20T09:00:00Z"}, {"end", "2025-03-20T10:30:00Z"},
                                  {"location", "Halle B, Tor 3 – Süd"}}}});
  // The contact mixes ';' and ',' in its names and company. Its job title is 50 two-octet
  // characters plus CJK, so it must fold.
  const QJsonArray contacts = {
      QJsonObject{{"class", "IPM.Contact"},
                  {"contact", QJsonObject{{"given_name", "Zoë"},
                                          {"surname", "O'Brien, Jr."},
                                          {"company", "Druck; Satz, Bild"},
                                          {"job_title", QString(50, QChar(0x00E9)) + "日本語"},
                                          {"email", "zoe@example.com"},
                                          {"business_phone", "+49 30 1234-0"},
                                          {"mobile_phone", "+49 170 5555"},
                                          {"file_as", "O'Brien, Zoë"}}}},
  };
  const QJsonArray tasks = {QJsonObject{
      {"class", "IPM.Task"},
      {"subject", "Send the proofs"},
      {"named", QJsonArray{Named("PSETID_Task", 0x8104, "time", "2025-03-30T00:00:00Z"),
                           Named("PSETID_Task", 0x8105, "time", "2025-04-02T00:00:00Z")}}}};
  // A mail with categories: its EML carries them as Keywords.
  const QJsonArray inbox = {QJsonObject{
      {"subject", "Proofs"},
      {"body", "See the proofs."},
      {"named", QJsonArray{QJsonObject{{"set", "PS_PUBLIC_STRINGS"},
                                       {"name", "Keywords"},
                                       {"type", "mv_string"},
                                       {"value", QJsonArray{"Print", "Großkunde"}}}}}}};
  const QJsonObject description{
      {"folders", QJsonArray{QJsonObject{{"name", "Inbox"}, {"messages", inbox}},
                             QJsonObject{{"name", "Calendar"}, {"class", "IPF.Appointment"}, {"messages", calendar}},
                             QJsonObject{{"name", "Contacts"}, {"class", "IPF.Contact"}, {"messages", contacts}},
                             QJsonObject{{"name", "Tasks"}, {"class", "IPF.Task"}, {"messages", tasks}}}}};
  // The fixture tool reads this description and writes the PST file given as its second argument.
  std::ofstream(dir / "items.json") << QJsonDocument(description).toJson().toStdString();
  const fs::path generated = dir / "items.pst";
  ASSERT_EQ(testpaths::runCommand(quote(tool) + " " + quote(dir / "items.json") + " " + quote(generated) + " >/dev/null"), 0);

  // The script gets the converter path, a work directory, one --rrule summary=rule expectation per
  // series, and then every mailbox to convert. The generated mailbox is always first.
  std::string command = "/usr/bin/python3 " + quote(script) + " --check --peer --cli " + quote(cli) + " --work " +
                        quote(dir / "work");
  for (const auto& s : series) command += " --rrule " + testpaths::shellQuote(std::string(s.summary) + "=" + s.rrule);
  command += " " + quote(generated);
  const fs::path sample = testpaths::sourceDir() / "samples" / "sample.ost";
  // The sample mailbox is added only if it is present in the source tree; every PST fixture is
  // added in any case.
  if (fs::exists(sample)) command += " " + quote(sample);
  for (const auto& p : testpaths::fixtureFiles("pst", ".pst")) command += " " + quote(p);
  std::string output;
  const int rc = testpaths::runCommand(command + " 2>&1", &output);
  EXPECT_EQ(rc, 0) << output;
  // The script's report is printed so it shows in the test log even when the test passes.
  std::printf("%s", output.c_str());

  const fs::path mail = dir / "work" / "items-0" / "mailvert" / "Mailvert" / "Inbox" / "1.eml";
  std::string keywords;
  // The default email policy decodes the header, so the non-ASCII keyword compares as text. The
  // return code is not checked; a failure shows up as a mismatch below.
  testpaths::runCommand("/usr/bin/python3 -c 'import email, email.policy, sys; "
                        "print(email.message_from_binary_file(open(sys.argv[1], \"rb\"), policy=email.policy.default)"
                        "[\"Keywords\"])' " + quote(mail),
                        &keywords);
  EXPECT_EQ(keywords, "Print, Großkunde\n");

  // The Berlin series: one deleted occurrence, one moved to the next day at 14:00 under a subject of
  // its own (times in UTC: summer time from 30 March).
  const fs::path berlin = dir / "work" / "items-0" / "mailvert" / "Mailvert" / "Calendar" / "3.ics";
  std::string events;
  // For each VEVENT the script prints summary, RECURRENCE-ID (or "-"), DTSTART and all EXDATEs,
  // each converted to UTC.
  testpaths::runCommand(
      "/usr/bin/python3 -c 'import sys, vobject, datetime; u = datetime.timezone.utc\n"
      "for e in vobject.readOne(open(sys.argv[1]).read()).vevent_list:\n"
      "  r = e.contents.get(\"recurrence-id\")\n"
      "  x = [d.astimezone(u).isoformat() for p in e.contents.get(\"exdate\", []) for d in p.value]\n"
      "  print(e.summary.value, r[0].value.astimezone(u).isoformat() if r else \"-\", "
      "e.dtstart.value.astimezone(u).isoformat(), \" \".join(x))' " + quote(berlin),
      &events);
  // The 09:00 Berlin start is 08:00Z in March but 07:00Z after 30 March. That gives the EXDATE
  // 2025-04-21T07:00Z and the RECURRENCE-ID 2025-04-23T07:00Z. The moved 14:00 local time on the
  // 24th becomes 12:00Z. The override has no EXDATE, so its line ends in the join's empty string
  // after a space.
  EXPECT_EQ(events,
            "Berlin team, over the change to summer time - 2025-03-24T08:00:00+00:00 2025-04-21T07:00:00+00:00\n"
            "Berlin team, moved 2025-04-23T07:00:00+00:00 2025-04-24T12:00:00+00:00 \n");
  // The work tree is kept after a failure so the converted files can be inspected.
  if (!HasFailure()) fs::remove_all(dir);
}

}  // namespace
