/*
 * Turns an appointment, meeting or task record into iCalendar text with libical. ItemCalendar
 * builds a VCALENDAR and hands the record's properties, read through ItemFields, to addTodo for
 * task classes or to addEvent otherwise. Both begin with addCommon and end with addAlarm. A
 * recurring event with stored times is written on wall-clock time in a VTIMEZONE built from the
 * stored zone or a derived fixed offset, with RRULE and EXDATEs from the parsed recurrence blob,
 * then one VEVENT per changed occurrence. An event with no start gives an empty result, and
 * unreadable recurrences are reported in the notes.
 */
#include "export/calendar_item.h"

#include <libical/ical.h>

#include <QCryptographicHash>
#include <QTimeZone>
#include <cstdlib>
#include <memory>
#include <variant>

#include "export/item_fields.h"
#include "export/property_copy.h"
#include "export/recurrence.h"

namespace mailvert {

namespace {

// PSETID_Appointment numbers.
enum : std::uint32_t {
  kBusyStatus = 0x8205,
  kLocation = 0x8208,
  kStartWhole = 0x820D,
  kEndWhole = 0x820E,
  kAllDay = 0x8215,
  kRecurrence = 0x8216,
  kStateFlags = 0x8217,
  kTimeZoneStruct = 0x8233,
  kTimeZoneDescription = 0x8234,
};
// PSETID_Common numbers.
enum : std::uint32_t { kReminderDelta = 0x8501, kReminderSet = 0x8503, kCommonStart = 0x8516, kCommonEnd = 0x8517 };
// PSETID_Task numbers.
enum : std::uint32_t {
  kTaskStatus = 0x8101,
  kPercentComplete = 0x8102,
  kTaskStart = 0x8104,
  kTaskDue = 0x8105,
  kTaskCompleted = 0x810F,
  kTaskRecurrence = 0x8116,
};
constexpr std::uint32_t kGlobalObjectId = 0x0003;  // PSETID_Meeting
enum : std::uint16_t {
  kSubject = 0x0037,
  kSensitivity = 0x0036,
  kImportance = 0x0017,
  kBody = 0x1000,
  kSearchKey = 0x300B,
  kCreationTime = 0x3007,
  kLastModificationTime = 0x3008,
  kStartDate = 0x0060,
  kEndDate = 0x0061,
};

// Lets a unique_ptr free the calendar tree on every exit from ItemCalendar, the early empty return
// included.
struct ComponentDeleter {
  void operator()(icalcomponent* c) const { icalcomponent_free(c); }
};
using Component = std::unique_ptr<icalcomponent, ComponentDeleter>;

icaltimetype utcTime(const QDateTime& t) {
  // The QDateTime is taken as an instant and written as a UTC value, which serialises with a Z
  // suffix.
  return icaltime_from_timet_with_zone(static_cast<time_t>(t.toSecsSinceEpoch()), 0, icaltimezone_get_utc_timezone());
}

// A wall-clock time with no zone of its own (floating; a TZID parameter may place it).
icaltimetype wallTime(const QDateTime& t) {
  // The fields are copied as t shows them, with no zone conversion. Callers pass QDateTimes built
  // in Qt::UTC that hold local wall-clock values.
  icaltimetype v = icaltime_null_time();
  v.year = t.date().year();
  v.month = t.date().month();
  v.day = t.date().day();
  v.hour = t.time().hour();
  v.minute = t.time().minute();
  v.second = t.time().second();
  return v;
}

icaltimetype dateValue(const QDate& d) {
  icaltimetype v = icaltime_null_date();
  v.year = d.year();
  v.month = d.month();
  v.day = d.day();
  return v;
}

// Local minutes since 1601 (the recurrence blob's dates) as a wall-clock time.
QDateTime wallClock(std::uint32_t dateMinutes, std::uint32_t timeOfDay) {
  // RecurrenceDate gives the day and timeOfDay adds minutes after midnight, so an offset of 540
  // gives 09:00 on that day. The Qt::UTC spec means addSecs never meets a daylight change.
  return QDateTime(RecurrenceDate(dateMinutes), QTime(0, 0), Qt::UTC).addSecs(qint64(timeOfDay) * 60);
}

// The date meant by a date stored as a local midnight in UTC: that of the nearest midnight.
QDate nearestDate(const QDateTime& t) { return t.addSecs(12 * 3600).date(); }

// Drops every character below U+0020 except newline and tab, carriage returns included, because
// iCalendar text values may not carry other control characters.
QString utf8Safe(const QString& s) {
  QString out;
  for (const QChar c : s)
    if (c.unicode() >= 0x20 || c == QLatin1Char('\n') || c == QLatin1Char('\t')) out += c;
  return out;
}

void addText(icalcomponent* c, icalproperty* (*make)(const char*), const QString& value) {
  const QString v = utf8Safe(value).trimmed();
  // An empty or whitespace-only value adds no property at all.
  if (!v.isEmpty()) icalcomponent_add_property(c, make(v.toUtf8().constData()));
}

void addTimeProperty(icalcomponent* c, icalproperty* p, const QString& tzid) {
  // With no TZID the value stays as built: floating for wall-clock times, UTC for utcTime values.
  if (!tzid.isEmpty()) icalproperty_add_parameter(p, icalparameter_new_tzid(tzid.toUtf8().constData()));
  icalcomponent_add_property(c, p);
}

// The zone of a recurring appointment: from its stored time zone (biases and the two change
// rules), else one fixed offset, that between its first occurrence's wall-clock and UTC start.
struct Zone {
  QString id;
  int standardOffset = 0;  // minutes east of UTC
  int daylightOffset = 0;
  bool hasDaylight = false;
  // Change rules in SYSTEMTIME form: month 1-12, weekday 0 (Sunday) to 6, week 1-5 where 5 means
  // the last, and the hour and minute of the change.
  int stdMonth = 0, stdWeekday = 0, stdWeek = 0, stdHour = 0, stdMinute = 0;
  int dstMonth = 0, dstWeekday = 0, dstWeek = 0, dstHour = 0, dstMinute = 0;
};

std::optional<Zone> storedZone(const ItemFields& f) {
  const QByteArray b = f.binary(propsets::Appointment(), kTimeZoneStruct);
  // 48 bytes hold the three biases, two 16-bit years and two 16-byte SYSTEMTIMEs. The daylight one
  // runs from 32 to 48, so every read below stays inside the array.
  if (b.size() < 48) return std::nullopt;
  auto i32 = [&](int at) {
    std::uint32_t v = 0;
    // Little-endian: the byte at at+3 is shifted in first, so it ends up most significant.
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(b.at(at + i));
    return static_cast<std::int32_t>(v);
  };
  auto u16 = [&](int at) { return int(static_cast<std::uint8_t>(b.at(at)) | (static_cast<std::uint8_t>(b.at(at + 1)) << 8)); };
  // lBias, lStandardBias, lDaylightBias, wStandardYear, stStandardDate (at 14), wDaylightYear,
  // stDaylightDate (at 32); a SYSTEMTIME is year, month, day of week, week of month, hour, minute,
  // second, milliseconds, 16 bits each.
  const int bias = i32(0), stdBias = i32(4), dstBias = i32(8);
  if (std::abs(bias) > 24 * 60 || std::abs(stdBias) > 24 * 60 || std::abs(dstBias) > 24 * 60) return std::nullopt;
  Zone z;
  // Biases are minutes west of UTC and add together, so each offset is their negated sum. For
  // example, bias -60, standard bias 0 and daylight bias -60 give standard +60 and daylight +120.
  z.standardOffset = -(bias + stdBias);
  z.daylightOffset = -(bias + dstBias);
  // Each SYSTEMTIME starts with its year, so the month of the standard date at 14 is read at 16,
  // and that of the daylight date at 32 is read at 34.
  z.stdMonth = u16(16), z.stdWeekday = u16(18), z.stdWeek = u16(20), z.stdHour = u16(22), z.stdMinute = u16(24);
  z.dstMonth = u16(34), z.dstWeekday = u16(36), z.dstWeek = u16(38), z.dstHour = u16(40), z.dstMinute = u16(42);
  // Daylight time counts only when both rules name a valid month, weekday and week and the two
  // offsets differ. Otherwise one offset stands for the whole year.
  z.hasDaylight = z.stdMonth >= 1 && z.stdMonth <= 12 && z.dstMonth >= 1 && z.dstMonth <= 12 && z.stdWeekday <= 6 &&
                  z.dstWeekday <= 6 && z.stdWeek >= 1 && z.stdWeek <= 5 && z.dstWeek >= 1 && z.dstWeek <= 5 &&
                  z.standardOffset != z.daylightOffset;
  if (!z.hasDaylight) z.daylightOffset = z.standardOffset;
  // The description may be empty; addEvent then names the zone by its offset.
  z.id = f.text(propsets::Appointment(), kTimeZoneDescription);
  return z;
}

// Formats minutes east of UTC. For example, -330 gives UTC-0530 and 60 gives UTC+0100.
QString offsetName(int minutes) {
  const QChar sign = minutes < 0 ? QLatin1Char('-') : QLatin1Char('+');
  const int m = std::abs(minutes);
  return QStringLiteral("UTC%1%2%3").arg(sign).arg(m / 60, 2, 10, QLatin1Char('0')).arg(m % 60, 2, 10, QLatin1Char('0'));
}

// libical packs a BYDAY entry as position*8 + weekday (1 = Sunday), negated when counting from the
// end. For example, week 2 and weekday 0 give 2*8+1 = 17 (second Sunday), and week 5 with weekday
// 6 gives -(8+7) = -15 (last Saturday).
icalproperty* yearlyRule(int month, int weekday, int week) {
  icalrecurrencetype r;
  icalrecurrencetype_clear(&r);
  r.freq = ICAL_YEARLY_RECURRENCE;
  r.by_month[0] = short(month);
  // ICAL_RECURRENCE_ARRAY_MAX ends each BY list; without it libical would read past the filled
  // entries.
  r.by_month[1] = ICAL_RECURRENCE_ARRAY_MAX;
  const int position = week == 5 ? -1 : week;
  const int day = weekday + 1;  // SYSTEMTIME 0 Sunday; libical 1 Sunday
  r.by_day[0] = short(position < 0 ? -(8 + day) : position * 8 + day);
  r.by_day[1] = ICAL_RECURRENCE_ARRAY_MAX;
  return icalproperty_new_rrule(r);
}

// The VTIMEZONE of `zone`: one STANDARD observance, and a DAYLIGHT one when the zone changes.
icalcomponent* zoneComponent(const Zone& z) {
  icalcomponent* tz = icalcomponent_new_vtimezone();
  icalcomponent_add_property(tz, icalproperty_new_tzid(z.id.toUtf8().constData()));
  auto observance = [&](icalcomponent* part, int from, int to, int month, int weekday, int week, int hour, int minute) {
    icaltimetype start = icaltime_null_time();
    // Each observance starts in 1601, at the hour and minute its rule changes the clock. The
    // yearly RRULE then repeats that change.
    start.year = 1601;
    start.month = 1;
    start.day = 1;
    start.hour = hour;
    start.minute = minute;
    icalcomponent_add_property(part, icalproperty_new_dtstart(start));
    // TZOFFSETFROM and TZOFFSETTO take seconds, while the zone keeps minutes.
    icalcomponent_add_property(part, icalproperty_new_tzoffsetfrom(from * 60));
    icalcomponent_add_property(part, icalproperty_new_tzoffsetto(to * 60));
    if (month > 0) icalcomponent_add_property(part, yearlyRule(month, weekday, week));
    icalcomponent_add_component(tz, part);
  };
  if (z.hasDaylight) {
    // The STANDARD observance is entered from the daylight offset and the DAYLIGHT one from the
    // standard offset, each at its own rule's moment.
    observance(icalcomponent_new_xstandard(), z.daylightOffset, z.standardOffset, z.stdMonth, z.stdWeekday, z.stdWeek,
               z.stdHour, z.stdMinute);
    observance(icalcomponent_new_xdaylight(), z.standardOffset, z.daylightOffset, z.dstMonth, z.dstWeekday, z.dstWeek,
               z.dstHour, z.dstMinute);
  } else {
    // Month 0 adds no RRULE: one fixed offset with no change.
    observance(icalcomponent_new_xstandard(), z.standardOffset, z.standardOffset, 0, 0, 0, 0, 0);
  }
  return tz;
}

// For example, Qt 7 (Sunday) gives 1 and Qt 1 (Monday) gives 2.
icalrecurrencetype_weekday weekdayOf(int qtDay) {
  // Qt 1 Monday .. 7 Sunday; libical 1 Sunday .. 7 Saturday.
  return static_cast<icalrecurrencetype_weekday>(qtDay == 7 ? 1 : qtDay + 1);
}

icalrecurrencetype recurrenceOf(const RecurrenceRule& rule) {
  icalrecurrencetype r;
  icalrecurrencetype_clear(&r);
  switch (rule.frequency) {
    case RecurrenceRule::Daily: r.freq = ICAL_DAILY_RECURRENCE; break;
    case RecurrenceRule::Weekly: r.freq = ICAL_WEEKLY_RECURRENCE; break;
    case RecurrenceRule::Monthly: r.freq = ICAL_MONTHLY_RECURRENCE; break;
    case RecurrenceRule::Yearly: r.freq = ICAL_YEARLY_RECURRENCE; break;
  }
  r.interval = short(rule.interval);
  int n = 0;
  // A single weekday with a position is packed into BYDAY itself; for example, the third Thursday
  // gives 3*8+5 = 29. With several weekdays the position goes to BYSETPOS instead, unless
  // bySetPosition is already set and wins.
  const bool onePositioned = rule.byDayPosition != 0 && rule.byDay.size() == 1;
  for (int day : rule.byDay) {
    const int d = weekdayOf(day);
    r.by_day[n++] = short(onePositioned ? (rule.byDayPosition < 0 ? -(8 + d) : rule.byDayPosition * 8 + d) : d);
  }
  r.by_day[n] = ICAL_RECURRENCE_ARRAY_MAX;
  n = 0;
  for (int day : rule.byMonthDay) r.by_month_day[n++] = short(day);
  r.by_month_day[n] = ICAL_RECURRENCE_ARRAY_MAX;
  const int setPosition = rule.bySetPosition != 0 ? rule.bySetPosition : onePositioned ? 0 : rule.byDayPosition;
  if (setPosition != 0) {
    r.by_set_pos[0] = short(setPosition);
    r.by_set_pos[1] = ICAL_RECURRENCE_ARRAY_MAX;
  }
  if (rule.byMonth != 0) {
    r.by_month[0] = short(rule.byMonth);
    r.by_month[1] = ICAL_RECURRENCE_ARRAY_MAX;
  }
  // A count of 0 writes no COUNT; the rule is then open or bounded by the UNTIL that addRecurrence
  // sets.
  if (rule.count > 0) r.count = rule.count;
  // WKST is written for weekly rules only.
  if (rule.weekStart != 0 && rule.frequency == RecurrenceRule::Weekly) r.week_start = weekdayOf(rule.weekStart);
  return r;
}

QString hex(const QByteArray& b) { return QString::fromLatin1(b.toHex().toUpper()); }

// The UID is chosen in order. First comes the meeting global object id in upper-case hex, then the
// search key looked up as a binary (0x0102) property. Last comes a SHA-1 of class, subject, folder
// and number cut to 32 hex digits, which is the same for the same record on every run.
QString uidOf(const ItemFields& f, const ST_OST_FILE& record) {
  const QByteArray global = f.binary(propsets::Meeting(), kGlobalObjectId);
  if (!global.isEmpty()) return hex(global);
  if (const PropertyEntry* key = record.properties.find(kSearchKey, 0x0102); key && !key->value.isEmpty())
    return hex(key->value) + QStringLiteral("@mailvert.invalid");
  QCryptographicHash h(QCryptographicHash::Sha1);
  h.addData(record.messageClass.toUtf8());
  h.addData(record.subject.toUtf8());
  h.addData(record.fileFolder.toUtf8());
  h.addData(record.number.toUtf8());
  return QString::fromLatin1(h.result().toHex().left(32)) + QStringLiteral("@mailvert.invalid");
}

// An SMTP address wins. A plain address is used only when it contains @ and its type is empty or
// SMTP; any other type gives an empty result.
QString address(const QString& smtp, const QString& type, const QString& plain) {
  if (!smtp.isEmpty()) return smtp;
  if (plain.contains(QLatin1Char('@')) && (type.isEmpty() || type.compare(QLatin1String("SMTP"), Qt::CaseInsensitive) == 0))
    return plain;
  return {};
}

icalproperty* person(icalproperty* (*make)(const char*), const QString& name, const QString& mail) {
  // A person with no usable address still gets a mailto value, since ORGANIZER and ATTENDEE need a
  // calendar address.
  const QString value = mail.isEmpty() ? QStringLiteral("mailto:invalid@mailvert.invalid") : QStringLiteral("mailto:") + mail;
  icalproperty* p = make(value.toUtf8().constData());
  const QString cn = utf8Safe(name).simplified();
  if (!cn.isEmpty()) icalproperty_add_parameter(p, icalparameter_new_cn(cn.toUtf8().constData()));
  return p;
}

// What every kind of item carries: identity, stamp, summary, text, categories, class, priority.
void addCommon(icalcomponent* c, const ItemFields& f, const ST_OST_FILE& record) {
  icalcomponent_add_property(c, icalproperty_new_uid(uidOf(f, record).toUtf8().constData()));
  // DTSTAMP falls back from last modification to creation time to the current time, so it is
  // written for every item.
  std::optional<QDateTime> stamp = f.time(kLastModificationTime);
  if (!stamp) stamp = f.time(kCreationTime);
  if (!stamp) stamp = QDateTime::currentDateTimeUtc();
  icalcomponent_add_property(c, icalproperty_new_dtstamp(utcTime(*stamp)));
  if (auto created = f.time(kCreationTime)) icalcomponent_add_property(c, icalproperty_new_created(utcTime(*created)));
  if (auto modified = f.time(kLastModificationTime))
    icalcomponent_add_property(c, icalproperty_new_lastmodified(utcTime(*modified)));
  QString summary = f.text(kSubject);
  if (summary.isEmpty()) summary = record.subject;
  addText(c, icalproperty_new_summary, summary);
  QString body = f.text(kBody);
  // An HTML body is never used as the description.
  if (body.isEmpty() && !record.bodyIsHtml) body = record.body;
  addText(c, icalproperty_new_description, body);
  for (const QString& category : f.categories()) addText(c, icalproperty_new_categories, category);
  // Sensitivity 2 and 3 become PRIVATE and CONFIDENTIAL; any other value writes no CLASS.
  switch (f.integer(kSensitivity).value_or(0)) {
    case 2: icalcomponent_add_property(c, icalproperty_new_class(ICAL_CLASS_PRIVATE)); break;
    case 3: icalcomponent_add_property(c, icalproperty_new_class(ICAL_CLASS_CONFIDENTIAL)); break;
    default: break;
  }
  // Importance 0 becomes PRIORITY 9 and importance 2 becomes PRIORITY 1. A missing value counts as
  // 1 and, like any other value, writes no PRIORITY.
  switch (f.integer(kImportance).value_or(1)) {
    case 0: icalcomponent_add_property(c, icalproperty_new_priority(9)); break;
    case 2: icalcomponent_add_property(c, icalproperty_new_priority(1)); break;
    default: break;
  }
}

void addAlarm(icalcomponent* c, const ItemFields& f, const QString& summary) {
  if (!f.boolean(propsets::Common(), kReminderSet).value_or(false)) return;
  // A missing delta means 15 minutes. A negative delta, or one over a year, writes no alarm.
  const int minutes = f.integer(propsets::Common(), kReminderDelta).value_or(15);
  if (minutes < 0 || minutes > 60 * 24 * 365) return;
  icalcomponent* alarm = icalcomponent_new_valarm();
  icalcomponent_add_property(alarm, icalproperty_new_action(ICAL_ACTION_DISPLAY));
  // The trigger is a negative duration before the start; for example, 15 minutes gives -900
  // seconds.
  struct icaltriggertype trigger = icaltriggertype_from_int(-minutes * 60);
  icalcomponent_add_property(alarm, icalproperty_new_trigger(trigger));
  const QString text = utf8Safe(summary).trimmed();
  icalcomponent_add_property(alarm, icalproperty_new_description(text.isEmpty() ? "Reminder" : text.toUtf8().constData()));
  icalcomponent_add_component(c, alarm);
}

void addRecurrence(icalcomponent* c, const RecurrenceRule& rule, const RecurrencePattern& pattern, const QString& tzid,
                   bool dates, int latestOffset) {
  icalrecurrencetype r = recurrenceOf(rule);
  if (rule.until) {
    if (dates) {
      r.until = dateValue(*rule.until);
    } else {
      // The last occurrence's local start; in UTC when the start has a zone, taken at the zone's
      // smallest offset so that no change of offset ever cuts it off.
      const QDateTime last = QDateTime(*rule.until, QTime(0, 0), Qt::UTC).addSecs(qint64(pattern.startTimeOffset) * 60);
      if (tzid.isEmpty()) {
        r.until = wallTime(last);
      } else {
        // Subtracting the smallest offset gives the latest UTC instant the local time can mean.
        // For example, 09:00 local with offsets +60 and +120 becomes 08:00Z, which still covers
        // the 07:00Z occurrence at +120.
        r.until = utcTime(last.addSecs(-qint64(latestOffset) * 60));
      }
    }
  }
  icalcomponent_add_property(c, icalproperty_new_rrule(r));
  // Occurrences deleted from the series. A changed one is not deleted: an event of its own
  // overrides it (when the blob lists the changes; else it stays as the series has it).
  for (std::uint32_t deleted : pattern.deletedDates) {
    // A deleted date that matches an exception's original start is left out of EXDATE. When the
    // blob lists no exceptions, a matching modified date counts the same way.
    bool changed = false;
    for (const RecurrenceException& e : pattern.exceptions)
      changed = changed || RecurrenceDate(e.originalStart) == RecurrenceDate(deleted);
    for (std::uint32_t modified : pattern.modifiedDates)
      changed = changed || (pattern.exceptions.isEmpty() && RecurrenceDate(modified) == RecurrenceDate(deleted));
    if (changed) continue;
    if (dates) {
      // All-day series take plain date EXDATEs. Timed series take the series start time on that
      // day, in the series zone.
      icalcomponent_add_property(c, icalproperty_new_exdate(dateValue(RecurrenceDate(deleted))));
    } else {
      addTimeProperty(c, icalproperty_new_exdate(wallTime(wallClock(deleted, pattern.startTimeOffset))), tzid);
    }
  }
}

// Local minutes since 1601 as a wall-clock time.
QDateTime localMinutes(std::uint32_t minutes) {
  // Unlike wallClock, the one value carries both date and time of day.
  return QDateTime(QDate(1601, 1, 1), QTime(0, 0), Qt::UTC).addSecs(qint64(minutes) * 60);
}

// Wraps the bytes as an 8-bit string property (0x001E) so that StoredValue decodes them in the
// given code page. Any result that is not a string gives an empty text.
QString eightBit(const QByteArray& bytes, int codePage) {
  PropertyEntry e;
  e.type = 0x001E;
  e.value = bytes;
  const auto v = StoredValue(e, codePage);
  return v && std::holds_alternative<std::string>(*v) ? QString::fromStdString(std::get<std::string>(*v)) : QString();
}

// The changed occurrences of a series as events of their own (same UID, RECURRENCE-ID the original
// start). Subject, place and text come from the occurrence's own message among the attachments
// when there is one, else from what the blob overrides, else from the series.
void addExceptions(icalcomponent* calendar, icalcomponent* master, const ItemFields& f, const ST_OST_FILE& record,
                   const RecurrencePattern& pattern, const QString& tzid, const Zone& zone, bool allDay) {
  // Subjects and locations overridden in the blob are 8-bit, and are read in the record's string
  // code page.
  const int codePage = StringCodePage(record.properties);
  for (const RecurrenceException& e : pattern.exceptions) {
    const QDateTime original = localMinutes(e.originalStart);
    const ST_OST_FILE* own = nullptr;
    for (const auto& embedded : record.attachmentEmbedded) {
      if (!embedded) continue;
      const auto replaced = ItemFields(embedded->properties).time(propsets::Appointment(), 0x8228);
      if (!replaced) continue;
      // An embedded message belongs to this exception when the exception's local original start
      // minus the message's stored time equals one of the zone offsets. For example, 10:00 local
      // against 09:00Z gives 60, matching a +60 zone. When several match, the last one wins.
      const qint64 offset = (original.toSecsSinceEpoch() - replaced->toSecsSinceEpoch()) / 60;
      if (offset == zone.standardOffset || offset == zone.daylightOffset) own = embedded.get();
    }
    icalcomponent* event = icalcomponent_new_vevent();
    // The override shares the master's UID and DTSTAMP, and its RECURRENCE-ID ties it to the
    // occurrence it replaces.
    icalcomponent_add_property(event, icalproperty_new_uid(icalcomponent_get_uid(master)));
    icalcomponent_add_property(event, icalproperty_new_dtstamp(icalcomponent_get_dtstamp(master)));
    if (allDay) {
      icalcomponent_add_property(event, icalproperty_new_recurrenceid(dateValue(original.date())));
      icalcomponent_add_property(event, icalproperty_new_dtstart(dateValue(localMinutes(e.start).date())));
      QDate last = localMinutes(e.end).date();
      // An all-day exception lasts at least one day: an end not after the start becomes start plus
      // one day.
      if (last <= localMinutes(e.start).date()) last = localMinutes(e.start).date().addDays(1);
      icalcomponent_add_property(event, icalproperty_new_dtend(dateValue(last)));
    } else {
      addTimeProperty(event, icalproperty_new_recurrenceid(wallTime(original)), tzid);
      addTimeProperty(event, icalproperty_new_dtstart(wallTime(localMinutes(e.start))), tzid);
      // std::max keeps DTEND from coming before DTSTART.
      addTimeProperty(event, icalproperty_new_dtend(wallTime(localMinutes(std::max(e.start, e.end)))), tzid);
    }
    static const PropertySet kNone;
    const ItemFields ownFields(own ? own->properties : kNone);
    QString summary = own ? ownFields.text(kSubject) : QString();
    // Override bit 0x0001 marks a subject in the blob, and bit 0x0010 marks a location. Each value
    // falls back further to the series' own.
    if (summary.isEmpty() && (e.overrides & 0x0001)) summary = eightBit(e.subject, codePage);
    if (summary.isEmpty()) summary = QString::fromUtf8(icalcomponent_get_summary(master) ? icalcomponent_get_summary(master) : "");
    addText(event, icalproperty_new_summary, summary);
    QString location = own ? ownFields.text(propsets::Appointment(), kLocation) : QString();
    if (location.isEmpty() && (e.overrides & 0x0010)) location = eightBit(e.location, codePage);
    if (location.isEmpty()) location = f.text(propsets::Appointment(), kLocation);
    addText(event, icalproperty_new_location, location);
    QString body = own ? ownFields.text(kBody) : QString();
    // The blob carries no body override, so the text falls back straight to the series.
    if (body.isEmpty()) body = f.text(kBody);
    addText(event, icalproperty_new_description, body);
    icalcomponent_add_component(calendar, event);
  }
}

// An appointment or meeting message as a VEVENT (and the VTIMEZONE its recurrence needs).
bool addEvent(icalcomponent* calendar, const ItemFields& f, const ST_OST_FILE& record, QStringList& notes) {
  icalcomponent* event = icalcomponent_new_vevent();
  addCommon(event, f, record);
  // Start and end are each tried in order: appointment whole times, common times, then the plain
  // start and end date tags.
  std::optional<QDateTime> start = f.time(propsets::Appointment(), kStartWhole);
  if (!start) start = f.time(propsets::Common(), kCommonStart);
  if (!start) start = f.time(kStartDate);
  std::optional<QDateTime> end = f.time(propsets::Appointment(), kEndWhole);
  if (!end) end = f.time(propsets::Common(), kCommonEnd);
  if (!end) end = f.time(kEndDate);
  // An end before the start is dropped rather than written.
  if (start && end && *end < *start) end.reset();
  const bool allDay = f.boolean(propsets::Appointment(), kAllDay).value_or(false);
  std::optional<Zone> zone = storedZone(f);

  std::optional<RecurrencePattern> pattern;
  std::optional<RecurrenceRule> rule;
  const QByteArray blob = f.binary(propsets::Appointment(), kRecurrence);
  if (!blob.isEmpty()) {
    pattern = ParseRecurrencePattern(blob);
    if (pattern) rule = RuleOf(*pattern);
    if (!rule) notes << QStringLiteral("its recurrence could not be read; only the first occurrence is written");
  }

  // A readable series with times can do without a stored start; any other event needs one.
  if (!(rule && pattern->hasTimes) && !start) {
    // An event without a start is no event a calendar reads.
    icalcomponent_free(event);
    return false;
  }
  struct Series {
    QString tzid;
    Zone zone;
  };
  std::optional<Series> series;
  if (rule && pattern->hasTimes) {
    // A series runs on wall-clock time: its start is local, in the zone the item keeps.
    const QDateTime localStart = wallClock(pattern->startDate, pattern->startTimeOffset);
    // The length comes from the stored start and end when both exist. Otherwise it comes from the
    // blob's end and start time offsets.
    const qint64 lengthMinutes = start && end ? start->secsTo(*end) / 60
                                              : qint64(pattern->endTimeOffset) - qint64(pattern->startTimeOffset);
    if (!zone) {
      Zone fixed;
      if (start) {
        // The offset is the local start minus the UTC start, rounded to the nearest quarter hour.
        // For example, 97 gives (97+7)/15*15 = 90 and -97 gives -90. Without a start it stays 0.
        const qint64 offset = (QDateTime(localStart.date(), localStart.time(), Qt::UTC).toSecsSinceEpoch() -
                               start->toSecsSinceEpoch()) / 60;
        fixed.standardOffset = fixed.daylightOffset = int((offset + (offset >= 0 ? 7 : -7)) / 15 * 15);
      }
      zone = fixed;
    }
    // An unnamed zone is named by its offset, such as UTC+0100, so that DTSTART's TZID and the
    // VTIMEZONE agree.
    if (zone->id.trimmed().isEmpty()) zone->id = offsetName(zone->standardOffset);
    if (allDay) {
      icalcomponent_add_property(event, icalproperty_new_dtstart(dateValue(localStart.date())));
      // The day count is rounded to the nearest whole day, with a minimum of one. For example,
      // 1440 minutes gives (1440+720)/1440 = 1 and 2900 gives 2.
      const qint64 days = std::max<qint64>(1, (lengthMinutes + 12 * 60) / (24 * 60));
      icalcomponent_add_property(event, icalproperty_new_dtend(dateValue(localStart.date().addDays(days))));
      // All-day series use floating dates, so no VTIMEZONE is added.
      addRecurrence(event, *rule, *pattern, QString(), true, 0);
    } else {
      icalcomponent_add_component(calendar, zoneComponent(*zone));
      addTimeProperty(event, icalproperty_new_dtstart(wallTime(localStart)), zone->id);
      addTimeProperty(event, icalproperty_new_dtend(wallTime(localStart.addSecs(std::max<qint64>(0, lengthMinutes) * 60))),
                      zone->id);
      // UNTIL is taken at the smaller of the two offsets; see addRecurrence.
      addRecurrence(event, *rule, *pattern, zone->id, false, std::min(zone->standardOffset, zone->daylightOffset));
    }
    // The tzid is kept empty for all-day series, whose exceptions are then written as dates.
    series = Series{allDay ? QString() : zone->id, *zone};
  } else if (start) {
    if (allDay) {
      // All-day items start and end at local midnights.
      const int offset = zone ? zone->standardOffset : 0;
      const QDate first = zone ? start->addSecs(qint64(offset) * 60).date() : nearestDate(*start);
      QDate last = end ? (zone ? end->addSecs(qint64(offset) * 60).date() : nearestDate(*end)) : first.addDays(1);
      if (last <= first) last = first.addDays(1);
      icalcomponent_add_property(event, icalproperty_new_dtstart(dateValue(first)));
      icalcomponent_add_property(event, icalproperty_new_dtend(dateValue(last)));
    } else {
      // A single timed event is written in UTC; only series use a zone.
      icalcomponent_add_property(event, icalproperty_new_dtstart(utcTime(*start)));
      if (end) icalcomponent_add_property(event, icalproperty_new_dtend(utcTime(*end)));
    }
  }

  addText(event, icalproperty_new_location, f.text(propsets::Appointment(), kLocation));
  // Busy status 0 makes the event transparent and 1 makes it tentative. A missing value counts as
  // 2, which adds nothing, as does any other value.
  switch (f.integer(propsets::Appointment(), kBusyStatus).value_or(2)) {
    case 0: icalcomponent_add_property(event, icalproperty_new_transp(ICAL_TRANSP_TRANSPARENT)); break;
    case 1: icalcomponent_add_property(event, icalproperty_new_status(ICAL_STATUS_TENTATIVE)); break;
    default: break;
  }
  // Either the cancelled meeting class or bit 0x4 of the state flags marks the event cancelled.
  const bool cancelled = record.messageClass.startsWith(QLatin1String("IPM.Schedule.Meeting.Canceled"), Qt::CaseInsensitive) ||
                         (f.integer(propsets::Appointment(), kStateFlags).value_or(0) & 0x4) != 0;
  if (cancelled) icalcomponent_add_property(event, icalproperty_new_status(ICAL_STATUS_CANCELLED));

  // People: the organizer and the attendees, for meetings (an appointment has no recipients).
  if (!record.recipients.isEmpty()) {
    const QString organizer = address(record.senderSmtpAddress, record.senderAddressType, record.senderAddress);
    // An organizer is written when there is a name or an address.
    if (!organizer.isEmpty() || !record.senderName.isEmpty())
      icalcomponent_add_property(event, person(icalproperty_new_organizer, record.senderName, organizer));
    for (const RecipientEntry& r : record.recipients) {
      const QString mail = address(r.smtpAddress, r.addressType, r.emailAddress);
      if (mail.isEmpty() && r.displayName.trimmed().isEmpty()) continue;
      icalproperty* p = person(icalproperty_new_attendee, r.displayName, mail);
      // Recipient type 2 becomes an optional participant and type 3 a non-participant; any other
      // type is a required participant.
      icalproperty_add_parameter(p, icalparameter_new_role(r.type == 2   ? ICAL_ROLE_OPTPARTICIPANT
                                                           : r.type == 3 ? ICAL_ROLE_NONPARTICIPANT
                                                                         : ICAL_ROLE_REQPARTICIPANT));
      icalcomponent_add_property(event, p);
    }
  }
  addAlarm(event, f, record.subject);
  icalcomponent_add_component(calendar, event);
  // The overrides go into the calendar after the master and copy its UID and DTSTAMP.
  if (series) addExceptions(calendar, event, f, record, *pattern, series->tzid, series->zone, allDay);
  return true;
}

// A task as a VTODO.
void addTodo(icalcomponent* calendar, const ItemFields& f, const ST_OST_FILE& record, QStringList& notes) {
  icalcomponent* todo = icalcomponent_new_vtodo();
  addCommon(todo, f, record);
  // Task dates are dates; they are stored as the midnight that begins them.
  const std::optional<QDateTime> start = f.time(propsets::Task(), kTaskStart);
  const std::optional<QDateTime> due = f.time(propsets::Task(), kTaskDue);
  // nearestDate turns the stored midnight into its date for any zone offset of up to 12 hours
  // either way.
  if (start) icalcomponent_add_property(todo, icalproperty_new_dtstart(dateValue(nearestDate(*start))));
  if (due) {
    QDate d = nearestDate(*due);
    // A due date earlier than the start date is moved up to the start date.
    if (start && d < nearestDate(*start)) d = nearestDate(*start);
    icalcomponent_add_property(todo, icalproperty_new_due(dateValue(d)));
  }
  if (auto done = f.time(propsets::Task(), kTaskCompleted)) icalcomponent_add_property(todo, icalproperty_new_completed(utcTime(*done)));
  // Percent complete is stored as a fraction from 0 to 1 and rounded; for example, 0.334 gives
  // int(33.4+0.5) = 33.
  if (auto percent = f.number(propsets::Task(), kPercentComplete); percent && *percent >= 0 && *percent <= 1)
    icalcomponent_add_property(todo, icalproperty_new_percentcomplete(int(*percent * 100 + 0.5)));
  // Status 1 maps to in-process and 2 to completed. Any other value, including a missing one, maps
  // to needs-action.
  switch (f.integer(propsets::Task(), kTaskStatus).value_or(0)) {
    case 1: icalcomponent_add_property(todo, icalproperty_new_status(ICAL_STATUS_INPROCESS)); break;
    case 2: icalcomponent_add_property(todo, icalproperty_new_status(ICAL_STATUS_COMPLETED)); break;
    default: icalcomponent_add_property(todo, icalproperty_new_status(ICAL_STATUS_NEEDSACTION)); break;
  }
  const QByteArray blob = f.binary(propsets::Task(), kTaskRecurrence);
  if (!blob.isEmpty()) {
    const std::optional<RecurrencePattern> pattern = ParseRecurrencePattern(blob);
    const std::optional<RecurrenceRule> rule = pattern ? RuleOf(*pattern) : std::nullopt;
    // A task series is written only when the task has a start, and always as dates. Otherwise the
    // note is added and the task stays single.
    if (rule && start) addRecurrence(todo, *rule, *pattern, QString(), true, 0);
    else notes << QStringLiteral("its recurrence could not be read; only the task itself is written");
  }
  addAlarm(todo, f, record.subject);
  icalcomponent_add_component(calendar, todo);
}

// Matches the class itself or a dotted subclass. For example, IPM.Task matches IPM.Task and
// IPM.Task.X but not IPM.TaskX.
bool startsWithClass(const QString& cls, const char* prefix) {
  const QLatin1String p(prefix);
  return cls.compare(p, Qt::CaseInsensitive) == 0 ||
         (cls.startsWith(p, Qt::CaseInsensitive) && cls.size() > p.size() && cls.at(p.size()) == QLatin1Char('.'));
}

}  // namespace

bool IsEventClass(const QString& messageClass) {
  return startsWithClass(messageClass, "IPM.Appointment") || startsWithClass(messageClass, "IPM.Schedule.Meeting");
}

bool IsTaskClass(const QString& messageClass) { return startsWithClass(messageClass, "IPM.Task"); }

CalendarText ItemCalendar(const ST_OST_FILE& record) {
  const ItemFields f(record.properties);
  CalendarText out;
  Component calendar(icalcomponent_new_vcalendar());
  icalcomponent_add_property(calendar.get(), icalproperty_new_version("2.0"));
  icalcomponent_add_property(calendar.get(), icalproperty_new_prodid("-//Mailvert//Mailvert//EN"));
  // Every class that is not a task is written as an event.
  if (IsTaskClass(record.messageClass)) addTodo(calendar.get(), f, record, out.notes);
  else if (!addEvent(calendar.get(), f, record, out.notes)) return {};
  // The returned buffer belongs to the caller and is released with icalmemory_free_buffer once
  // copied.
  char* text = icalcomponent_as_ical_string_r(calendar.get());
  if (text != nullptr) {
    out.text = QByteArray(text);
    icalmemory_free_buffer(text);
  }
  // libical ends its lines with a bare LF; iCalendar's are CRLF.
  out.text.replace("\r\n", "\n");
  out.text.replace("\n", "\r\n");
  return out;
}

}  // namespace mailvert
