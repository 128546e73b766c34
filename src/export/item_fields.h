#pragma once
// Reading the fields of an item other than e-mail (contact, appointment, task) from its stored
// property set: ordinary properties by id, named ones by property set and number or name. Strings
// come back as QString whatever their stored form (Unicode, or 8-bit in the item's code page).
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

#include "mailbox/property_set.h"

namespace mailvert {

namespace propsets {
const QByteArray& Address();      // {00062004-0000-0000-C000-000000000046} contacts
const QByteArray& Appointment();  // {00062002-0000-0000-C000-000000000046}
const QByteArray& Task();         // {00062003-0000-0000-C000-000000000046}
const QByteArray& Common();       // {00062008-0000-0000-C000-000000000046}
const QByteArray& PublicStrings();
const QByteArray& Meeting();      // {6ED8DA90-450B-101B-98DA-00AA003F1305}  // {00020329-0000-0000-C000-000000000046}
}  // namespace propsets

class ItemFields {
 public:
  explicit ItemFields(const PropertySet& set);

  QString text(std::uint16_t id) const;
  QString text(const QByteArray& set, std::uint32_t id) const;
  std::optional<std::int32_t> integer(std::uint16_t id) const;
  std::optional<std::int32_t> integer(const QByteArray& set, std::uint32_t id) const;
  std::optional<bool> boolean(const QByteArray& set, std::uint32_t id) const;
  std::optional<double> number(const QByteArray& set, std::uint32_t id) const;  // PT_DOUBLE
  // A time (PT_SYSTIME) in UTC; nullopt when absent, zero or beyond what a calendar can hold.
  std::optional<QDateTime> time(std::uint16_t id) const;
  std::optional<QDateTime> time(const QByteArray& set, std::uint32_t id) const;
  QByteArray binary(const QByteArray& set, std::uint32_t id) const;
  // The categories of the item (the multi-valued string "Keywords" of the public strings).
  QStringList categories() const;

 private:
  QString textOf(const PropertyEntry* e) const;
  const PropertySet& set_;
  int codePage_;
};

// A FILETIME (100 ns ticks since 1601-01-01 UTC) as a UTC date-time; nullopt for 0 and for the
// "none" values stores use (year 4501 and later).
std::optional<QDateTime> FileTimeToUtc(std::uint64_t ticks);

// The categories of a message: its stored "Keywords" (PS_PUBLIC_STRINGS), in stored order.
QStringList Categories(const PropertySet& set);

}  // namespace mailvert
