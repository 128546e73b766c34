/*
 * Converts message times between FILETIME ticks (100 ns since 1601), OLE dates (days since
 * 1899-12-30 plus a fraction of a day), calendar fields and QDateTime, all in local time. Calendar
 * work rests on a days-from-civil and civil-from-days pair, offset by the OLE epoch's day number,
 * and it is limited to years 100..9999. LocalDateTimeFromFileTime converts through localtime_r,
 * then calendar fields, then an OLE date, and keeps the result only if it maps back to the same
 * fields. FormatMessageTime prints such a value. FileTimeFromOleDate and OleDateFromFileTime
 * convert through QDateTime instead.
 */
#include "mailbox/message_time.h"

#include <QDate>
#include <QTime>
#include <cmath>
#include <ctime>

namespace mailvert {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int64_t kFileTimeTicksPerSecond = 10000000;
constexpr std::int64_t kFileTimeToUnixSeconds = 11644473600LL;  // 1601-01-01 .. 1970-01-01

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day at a year's end; January and February
  // belong to the year before.
  y -= m <= 2;
  // Subtracting 399 first makes the division round down for negative years.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of a March-based year: March 1 gives 0 and January 1 gives (153*10+2)/5 = 306.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // Example: 1970-01-01 gives era 4, doe 135080 and 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, int* year, int* month, int* day) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Removes the leap days within the era so that dividing by 365 yields the year of the era.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *year = static_cast<int>(y + (*month <= 2));
}

int DaysInMonth(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian rule: February 1900 has 28 days and February 2000 has 29.
  if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) return 29;
  return days[month - 1];
}

// Day number of the OLE epoch relative to 1970-01-01, i.e. -25569.
const std::int64_t kOleEpochDays = DaysFromCivil(1899, 12, 30);

}  // namespace

std::optional<double> OleDateFromCalendar(const CalendarTime& c) {
  // Rejects impossible fields such as February 30, so every accepted date maps back to itself.
  if (c.year < 100 || c.year > 9999 || c.month < 1 || c.month > 12 || c.day < 1 ||
      c.day > DaysInMonth(c.year, c.month) || c.hour < 0 || c.hour > 23 || c.minute < 0 ||
      c.minute > 59 || c.second < 0 || c.second > 59)
    return std::nullopt;
  // Example: 1970-01-01 12:00:00 gives 25569 + 0.5 = 25569.5.
  const double days = static_cast<double>(DaysFromCivil(c.year, c.month, c.day) - kOleEpochDays);
  const double fraction = (c.hour * 3600 + c.minute * 60 + c.second) / static_cast<double>(kSecondsPerDay);
  // Before the epoch the whole part counts days back and the fraction still counts forward.
  return days >= 0 ? days + fraction : days - fraction;
}

std::optional<CalendarTime> CalendarFromOleDate(double oleDate) {
  if (!std::isfinite(oleDate)) return std::nullopt;
  // 0100-01-01 .. 9999-12-31 23:59:59
  if (oleDate < -657434.0 || oleDate >= 2958466.0) return std::nullopt;
  double whole = std::trunc(oleDate);
  // The fraction is taken as positive because it counts forward in time even for negative dates.
  double fraction = std::fabs(oleDate - whole);
  std::int64_t days = static_cast<std::int64_t>(whole);
  std::int64_t seconds = std::llround(fraction * kSecondsPerDay);
  if (seconds >= kSecondsPerDay) {  // rounding reached the next day
    seconds -= kSecondsPerDay;
    days += oleDate >= 0 ? 1 : -1;
  }
  CalendarTime c;
  const std::int64_t unixDays = days + kOleEpochDays;
  CivilFromDays(unixDays, &c.year, &c.month, &c.day);
  // Checked again because rounding into the next day can move the year.
  if (c.year < 100 || c.year > 9999) return std::nullopt;
  c.hour = static_cast<int>(seconds / 3600);
  c.minute = static_cast<int>(seconds / 60 % 60);
  c.second = static_cast<int>(seconds % 60);
  // 0 is Sunday, matching kWeekdays. Adding 7 keeps a negative remainder in range, and unixDays 0
  // gives 4.
  c.weekday = static_cast<int>(((unixDays % 7) + 7 + 4) % 7);  // 1970-01-01 was a Thursday
  return c;
}

DateTimeValue LocalDateTimeFromFileTime(std::optional<std::uint64_t> fileTime) {
  DateTimeValue invalid;
  invalid.value = 0.0;
  invalid.valid = false;
  // Values with the top bit set would be negative as signed 64-bit ticks, so they are refused.
  if (!fileTime || *fileTime >= 0x8000000000000000ULL) return invalid;
  const std::int64_t unixSeconds =
      static_cast<std::int64_t>(*fileTime / kFileTimeTicksPerSecond) - kFileTimeToUnixSeconds;
  const std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm local{};
  // Converts to the local time zone; a failed conversion yields the invalid value.
  if (localtime_r(&t, &local) == nullptr) return invalid;
  CalendarTime c;
  c.year = local.tm_year + 1900;
  c.month = local.tm_mon + 1;
  c.day = local.tm_mday;
  c.hour = local.tm_hour;
  c.minute = local.tm_min;
  c.second = local.tm_sec;
  if (c.year < 1601) return invalid;
  std::optional<double> ole = OleDateFromCalendar(c);
  if (!ole) return invalid;
  // The round trip guarantees that the stored double reproduces these fields to the second.
  std::optional<CalendarTime> back = CalendarFromOleDate(*ole);
  if (!back || back->year != c.year || back->month != c.month || back->day != c.day ||
      back->hour != c.hour || back->minute != c.minute || back->second != c.second)
    return invalid;
  DateTimeValue value;
  value.value = *ole;
  value.valid = true;
  return value;
}

QString FormatMessageTime(const DateTimeValue& value) {
  static const char* const kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  if (!value.valid) return QStringLiteral("Invalid DateTime");
  std::optional<CalendarTime> c = CalendarFromOleDate(value.value);
  if (!c) return QStringLiteral("Invalid DateTime");
  // Example: "Mon 03/04/2024 09:30 AM"; the suffix only tells before noon from after.
  return QStringLiteral("%1 %2/%3/%4 %5:%6 %7")
      .arg(QLatin1String(kWeekdays[c->weekday]))
      .arg(c->month, 2, 10, QLatin1Char('0'))
      .arg(c->day, 2, 10, QLatin1Char('0'))
      .arg(c->year, 4, 10, QLatin1Char('0'))
      .arg(c->hour, 2, 10, QLatin1Char('0'))
      .arg(c->minute, 2, 10, QLatin1Char('0'))
      .arg(QLatin1String(c->hour < 12 ? "AM" : "PM"));
}

namespace {
constexpr qint64 kFileTimeToUnixMs = kFileTimeToUnixSeconds * 1000;
const QDate kOleEpoch(1899, 12, 30);
}  // namespace

std::optional<mapistore::FileTime> FileTimeFromOleDate(const DateTimeValue& v) {
  // Accepts only 1.0 (1899-12-31) up to 2958465 (9999-12-31), so the epoch day and negative dates
  // are refused.
  if (!v.valid || !std::isfinite(v.value) || v.value < 1.0 || v.value > 2958465.0) return std::nullopt;
  double days = std::floor(v.value);
  qint64 ms = std::llround((v.value - days) * 86400000.0);
  // Rounding to milliseconds can reach a full day; that day is carried into the date.
  if (ms >= 86400000) {
    days += 1;
    ms -= 86400000;
  }
  QDateTime local(kOleEpoch.addDays(qint64(days)), QTime::fromMSecsSinceStartOfDay(int(ms)), Qt::LocalTime);
  if (!local.isValid()) return std::nullopt;
  qint64 utcMs = local.toMSecsSinceEpoch();
  // Example: local time equal to 1970-01-01 00:00 UTC gives utcMs 0 and 116444736000000000 ticks.
  return mapistore::FileTime{uint64_t(utcMs + kFileTimeToUnixMs) * 10000ULL};
}

DateTimeValue OleDateFromFileTime(mapistore::FileTime t) {
  DateTimeValue out;
  qint64 ms = qint64(t.ticks / 10000ULL) - kFileTimeToUnixMs;
  QDateTime local = QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime);
  if (!local.isValid()) {
    out.valid = false;
    return out;
  }
  double days = double(kOleEpoch.daysTo(local.date()));
  // The fraction of the day is added to the day count whatever the sign of that count.
  out.value = days + double(local.time().msecsSinceStartOfDay()) / 86400000.0;
  return out;
}

QDateTime ToLocalDateTime(const DateTimeValue& value) {
  if (!value.valid) return {};
  std::optional<CalendarTime> c = CalendarFromOleDate(value.value);
  if (!c) return {};
  // Goes through calendar fields, so any part of a second is lost.
  return QDateTime(QDate(c->year, c->month, c->day), QTime(c->hour, c->minute, c->second), Qt::LocalTime);
}

}  // namespace mailvert
