/*
 * Decodes a calendar item's recurrence blob into a RecurrencePattern and maps that pattern onto
 * RRULE parts. A small little-endian Reader walks the blob with bounds checks, each read failing
 * rather than running past the end. ParseRecurrencePattern reads the fixed fields, the part its
 * pattern type adds, the end and date lists, then the optional appointment tail. RuleOf converts
 * the decoded day bits and minute dates to Qt's numbering and QDate.
 */
#include "export/recurrence.h"

namespace mailvert {

namespace {

class Reader {
 public:
  explicit Reader(const QByteArray& b) : b_(b) {}
  bool u16(std::uint16_t& v) {
    if (at_ + 2 > b_.size()) return false;
    // Little-endian: the bytes 0x34 then 0x12 give 0x1234.
    v = std::uint16_t(byte(0) | (byte(1) << 8));
    at_ += 2;
    return true;
  }
  bool u32(std::uint32_t& v) {
    if (at_ + 4 > b_.size()) return false;
    v = byte(0) | (byte(1) << 8) | (byte(2) << 16) | (std::uint32_t(byte(3)) << 24);
    at_ += 4;
    return true;
  }
  bool bytes(qsizetype n, QByteArray& out) {
    if (n < 0 || at_ + n > b_.size()) return false;
    out = b_.mid(at_, n);
    at_ += n;
    return true;
  }
  bool dates(QList<std::uint32_t>& out) {
    std::uint32_t n = 0;
    // The count is checked against the bytes left before any read, so a damaged count fails here
    // instead of growing the list; each read in the loop then has its four bytes.
    if (!u32(n) || n > std::uint32_t((b_.size() - at_) / 4)) return false;
    for (std::uint32_t i = 0; i < n; ++i) {
      std::uint32_t d = 0;
      u32(d);
      out.append(d);
    }
    return true;
  }

 private:
  std::uint32_t byte(int i) const { return static_cast<std::uint8_t>(b_.at(at_ + i)); }
  const QByteArray& b_;
  qsizetype at_ = 0;
};

QList<int> daysOf(std::uint32_t mask) {
  // Bit 0 Sunday .. bit 6 Saturday, as Qt's 1 Monday .. 7 Sunday.
  QList<int> days;
  // A mask with bits 1 to 5 set gives 1..5, the weekdays; bits 6 and 0 give 6 and 7, the weekend.
  for (int bit = 1; bit <= 6; ++bit)
    if (mask & (1u << bit)) days.append(bit);
  if (mask & 1u) days.append(7);
  return days;
}

}  // namespace

std::optional<RecurrencePattern> ParseRecurrencePattern(const QByteArray& blob) {
  Reader r(blob);
  RecurrencePattern p;
  std::uint16_t readerVersion = 0, writerVersion = 0;
  std::uint32_t sliding = 0;
  if (!r.u16(readerVersion) || !r.u16(writerVersion) || readerVersion != 0x3004 || writerVersion != 0x3004)
    return std::nullopt;
  if (!r.u16(p.frequency) || !r.u16(p.patternType) || !r.u16(p.calendarType) || !r.u32(p.firstDateTime) ||
      !r.u32(p.period) || !r.u32(sliding))
    return std::nullopt;
  if (p.frequency < 0x200A || p.frequency > 0x200D) return std::nullopt;
  switch (p.patternType) {
    case 0x0: break;
    case 0x1:
      if (!r.u32(p.dayMask)) return std::nullopt;
      break;
    case 0x2: case 0x4: case 0xA: case 0xC:
      if (!r.u32(p.dayOfMonth)) return std::nullopt;
      break;
    case 0x3: case 0xB:
      if (!r.u32(p.dayMask) || !r.u32(p.nth)) return std::nullopt;
      break;
    default: return std::nullopt;
  }
  if (!r.u32(p.endType) || !r.u32(p.occurrenceCount) || !r.u32(p.firstDayOfWeek) || !r.dates(p.deletedDates) ||
      !r.dates(p.modifiedDates) || !r.u32(p.startDate) || !r.u32(p.endDate))
    return std::nullopt;
  // An appointment's pattern goes on with its own versions and the occurrences' times of day.
  std::uint32_t readerVersion2 = 0, writerVersion2 = 0;
  // When any of the four tail reads fails, or the version or start offset does not fit, hasTimes
  // stays false and offsets that were partly read are reset to 0 below. A start offset must lie
  // within one day, below 1440 minutes.
  if (r.u32(readerVersion2) && r.u32(writerVersion2) && r.u32(p.startTimeOffset) && r.u32(p.endTimeOffset))
    p.hasTimes = readerVersion2 == 0x3006 && p.startTimeOffset < 24 * 60;
  if (!p.hasTimes) {
    p.startTimeOffset = p.endTimeOffset = 0;
    return p;
  }
  // The changed occurrences: times, then the fields their flags say they override.
  std::uint16_t count = 0;
  if (!r.u16(count)) return p;
  QList<RecurrenceException> exceptions;
  for (std::uint16_t i = 0; i < count; ++i) {
    RecurrenceException e;
    if (!r.u32(e.start) || !r.u32(e.end) || !r.u32(e.originalStart) || !r.u16(e.overrides)) return p;
    auto text = [&r](QByteArray& out) {
      std::uint16_t length = 0, length2 = 0;
      // Of the two lengths only the second is used as the byte count of the text.
      return r.u16(length) && r.u16(length2) && r.bytes(length2, out);
    };
    std::uint32_t ignored = 0;
    // Overrides other than subject and location are four-byte values, read only to step past them.
    if ((e.overrides & 0x0001) && !text(e.subject)) return p;
    for (std::uint16_t flag : {0x0002, 0x0004, 0x0008})
      if ((e.overrides & flag) && !r.u32(ignored)) return p;
    if ((e.overrides & 0x0010) && !text(e.location)) return p;
    for (std::uint16_t flag : {0x0020, 0x0040, 0x0080, 0x0100})
      if ((e.overrides & flag) && !r.u32(ignored)) return p;
    exceptions.append(e);
  }
  // Exceptions reach p only after the whole list was read, so a blob cut short inside the list
  // returns the pattern with none.
  p.exceptions = exceptions;
  return p;
}

// Whole days only: 1440 minutes give 1601-01-02, and any remaining minutes are dropped.
QDate RecurrenceDate(std::uint32_t minutes) { return QDate(1601, 1, 1).addDays(minutes / (24 * 60)); }

std::optional<RecurrenceRule> RuleOf(const RecurrencePattern& p) {
  RecurrenceRule rule;
  const QDate first = RecurrenceDate(p.startDate);
  switch (p.patternType) {
    case 0x0:  // every n days
      rule.frequency = RecurrenceRule::Daily;
      // The period is in minutes here: 2880 gives an interval of 2; under 1440 gives 0, raised to
      // 1 below.
      rule.interval = int(p.period / (24 * 60));
      break;
    case 0x1:  // every n weeks on the given days (also "every weekday")
      rule.frequency = RecurrenceRule::Weekly;
      rule.interval = int(p.period);
      rule.byDay = daysOf(p.dayMask);
      if (rule.byDay.isEmpty()) return std::nullopt;
      break;
    case 0x2:    // the n-th day of the month
    case 0x4: {  // the last day of the month
      rule.frequency = p.frequency == 0x200D ? RecurrenceRule::Yearly : RecurrenceRule::Monthly;
      rule.interval = int(p.period);
      const int day = p.patternType == 0x4 ? 31 : int(p.dayOfMonth);
      if (day < 1 || day > 31) return std::nullopt;
      // Day 31 gives 28, 29, 30, 31 with the last of them chosen, so April takes the 30th and
      // February its 28th or 29th.
      if (day >= 29) {
        // A month without that day has its occurrence on its last day.
        for (int d = 28; d <= day; ++d) rule.byMonthDay.append(d);
        rule.bySetPosition = -1;
      } else {
        rule.byMonthDay = {day};
      }
      break;
    }
    case 0x3:  // the n-th (or last) of the given days in the month
      rule.frequency = p.frequency == 0x200D ? RecurrenceRule::Yearly : RecurrenceRule::Monthly;
      rule.interval = int(p.period);
      rule.byDay = daysOf(p.dayMask);
      if (rule.byDay.isEmpty() || p.nth < 1 || p.nth > 5) return std::nullopt;
      rule.byDayPosition = p.nth == 5 ? -1 : int(p.nth);
      break;
    default:  // Hijri calendar: no Gregorian rule says it
      return std::nullopt;
  }
  if (p.calendarType != 0 && p.calendarType != 1) return std::nullopt;  // 0 default, 1 Gregorian
  if (rule.frequency == RecurrenceRule::Yearly) {
    // Month kinds keep the period in months, so a yearly rule divides by 12: 24 gives every 2
    // years, and anything under 24 gives 1.
    rule.interval = std::max(1, rule.interval / 12);
    rule.byMonth = first.month();
  }
  if (rule.interval < 1) rule.interval = 1;
  // Any other end type, or a count of 0, leaves both count and until unset, a rule without an end.
  if (p.endType == 0x2022 && p.occurrenceCount > 0) rule.count = int(p.occurrenceCount);
  else if (p.endType == 0x2021) rule.until = RecurrenceDate(p.endDate);
  // Only Sunday moves: 0 becomes Qt's 7 and 1..6 stay; larger values leave weekStart at 0.
  if (p.firstDayOfWeek <= 6) rule.weekStart = p.firstDayOfWeek == 0 ? 7 : int(p.firstDayOfWeek);
  return rule;
}

}  // namespace mailvert
