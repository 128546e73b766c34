#pragma once
// The recurrence of a calendar item or task as the mailbox stores it (the recurrence pattern blob of
// the appointment's or task's named property), decoded, and turned into the parts of an iCalendar
// RRULE. Dates in the blob are local wall-clock dates, in minutes since 1601-01-01.
#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QList>
#include <cstdint>
#include <optional>

namespace mailvert {

// One changed occurrence of an appointment series, as its recurrence blob keeps it: local times in
// minutes since 1601-01-01, and what the change overrides (a subject and a place in the store's
// 8-bit code page).
struct RecurrenceException {
  std::uint32_t start = 0, end = 0, originalStart = 0;
  std::uint16_t overrides = 0;  // 0x0001 subject, 0x0010 location, ...
  QByteArray subject, location;
};

struct RecurrencePattern {
  std::uint16_t frequency = 0;    // 0x200A daily, 0x200B weekly, 0x200C monthly, 0x200D yearly
  std::uint16_t patternType = 0;  // 0 day, 1 week, 2 month, 3 month-nth, 4 month-end, 0xA..0xC Hijri
  std::uint16_t calendarType = 0;
  std::uint32_t firstDateTime = 0;
  std::uint32_t period = 0;       // minutes (day), weeks (week), months (month kinds)
  std::uint32_t dayMask = 0;      // week, month-nth: bit 0 Sunday .. bit 6 Saturday
  std::uint32_t dayOfMonth = 0;   // month, month-end
  std::uint32_t nth = 0;          // month-nth: 1..4, 5 the last
  std::uint32_t endType = 0;      // 0x2021 by date, 0x2022 after a count, 0x2023 (or ~0) never
  std::uint32_t occurrenceCount = 0;
  std::uint32_t firstDayOfWeek = 0;  // 0 Sunday .. 6 Saturday
  QList<std::uint32_t> deletedDates;   // original dates of deleted and changed occurrences
  QList<std::uint32_t> modifiedDates;  // dates of changed occurrences
  std::uint32_t startDate = 0, endDate = 0;
  // Appointments only (the blob goes on after the pattern): the occurrences' local start and end,
  // minutes after the midnight of their day.
  bool hasTimes = false;
  std::uint32_t startTimeOffset = 0, endTimeOffset = 0;
  // Appointments: the changed occurrences (empty when the blob does not hold them whole).
  QList<RecurrenceException> exceptions;
};

// Decodes a recurrence blob; nullopt when it is cut short or its versions or kinds are not known.
std::optional<RecurrencePattern> ParseRecurrencePattern(const QByteArray& blob);

// A date (minutes since 1601-01-01, local) as a calendar date.
QDate RecurrenceDate(std::uint32_t minutes);

// The rule of an RRULE, in calendar terms. Days of the week 1 Monday .. 7 Sunday (Qt's numbering).
struct RecurrenceRule {
  enum Frequency { Daily, Weekly, Monthly, Yearly } frequency = Daily;
  int interval = 1;
  QList<int> byDay;        // days of the week
  int byDayPosition = 0;   // with byDay: the n-th (1..4) or the last (-1) of them in the month
  QList<int> byMonthDay;   // days of the month; -1 the last
  int bySetPosition = 0;   // with byMonthDay of several days: which one (-1 the last)
  int byMonth = 0;         // 1..12 for yearly rules
  int count = 0;           // 0 when not ended by a count
  std::optional<QDate> until;  // the local date of the last occurrence when ended by a date
  int weekStart = 0;       // 1..7, 0 when not given
};

// The rule of `pattern`, nullopt for what iCalendar cannot express (Hijri calendars).
std::optional<RecurrenceRule> RuleOf(const RecurrencePattern& pattern);

}  // namespace mailvert
