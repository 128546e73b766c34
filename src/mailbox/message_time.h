#pragma once
// Times of a message: FILETIME (100 ns ticks since 1601-01-01 UTC) from the mailbox, turned into a
// local OLE automation date (DateTimeValue) and shown as text.
#include <QDateTime>
#include <QString>
#include <cstdint>
#include <optional>

#include "mailbox/records.h"
#include "mapistore/property.h"

namespace mailvert {

// Calendar fields of a local date-time, whole seconds.
struct CalendarTime {
  int year = 0;
  int month = 0;   // 1..12
  int day = 0;     // 1..31
  int hour = 0;    // 0..23
  int minute = 0;
  int second = 0;
  int weekday = 0;  // 0 Sunday .. 6 Saturday
};

// Converts a FILETIME (UTC) into the local time of the system zone (the rules in force at that
// date) as an OLE automation date. A missing FILETIME, one outside the years 1601..9999 or one
// that does not convert back to the same calendar fields gives an invalid value.
DateTimeValue LocalDateTimeFromFileTime(std::optional<std::uint64_t> fileTime);

// OLE automation date <-> calendar fields. Years 100..9999 only; false/nullopt outside.
std::optional<CalendarTime> CalendarFromOleDate(double oleDate);
std::optional<double> OleDateFromCalendar(const CalendarTime& fields);

// "Invalid DateTime" for an invalid value, otherwise "%a %m/%d/%Y %H:%M %p" in English whatever
// the locale: 14 March 2016 at 14:05 gives "Mon 03/14/2016 14:05 PM" (the hour stays on the
// 24-hour clock; AM before noon, PM from noon).
QString FormatMessageTime(const DateTimeValue& value);

// An OLE automation date in local time (as the mailbox reader gives it) as a FILETIME in UTC;
// nothing for an invalid value or one that is no real date (before 1900).
std::optional<mapistore::FileTime> FileTimeFromOleDate(const DateTimeValue& value);
// The reverse: a FILETIME (UTC) as an OLE automation date in local time.
DateTimeValue OleDateFromFileTime(mapistore::FileTime time);

// The value as a local QDateTime (seconds precision); an invalid QDateTime for an invalid value.
QDateTime ToLocalDateTime(const DateTimeValue& value);

}  // namespace mailvert
