/*
 * Builds the caption-and-text rows the preview shows for tasks, appointments and contacts.
 * ItemSummary picks one of three builders by message class. Each builder reads values through
 * ItemFields, falling back from one stored property to another and then to the record's own
 * fields. Every text passes through add, which drops blank fields and collapses white space.
 */
#include "export/item_summary.h"

#include <QLocale>
#include <QTimeZone>

#include "export/calendar_item.h"
#include "export/contact_card.h"
#include "export/item_fields.h"

namespace mailvert {
namespace {

// PSETID_Appointment numbers.
enum : std::uint32_t {
  kLocation = 0x8208,
  kStartWhole = 0x820D,
  kEndWhole = 0x820E,
  kAllDay = 0x8215,
  kRecurring = 0x8223,
  kRecurrenceDescription = 0x8232,
  kToAttendees = 0x823B,
  kCcAttendees = 0x823C,
};
// PSETID_Common numbers.
enum : std::uint32_t { kCommonStart = 0x8516, kCommonEnd = 0x8517 };
// PSETID_Task numbers.
enum : std::uint32_t {
  kTaskStatus = 0x8101,
  kPercentComplete = 0x8102,
  kTaskStart = 0x8104,
  kTaskDue = 0x8105,
  kTaskCompleted = 0x810F,
  kTaskOwner = 0x811F,
};
// PSETID_Address numbers: the three e-mail slots, each 0x10 apart.
enum : std::uint32_t { kEmail1DisplayName = 0x8080, kEmail1Address = 0x8083, kEmail1OriginalDisplayName = 0x8084 };
enum : std::uint16_t {
  kSentRepresentingName = 0x0042,
  kSenderName = 0x0C1A,
  kDisplayName = 0x3001,
  kBusinessPhone = 0x3A08,
  kHomePhone = 0x3A09,
  kCompany = 0x3A16,
  kTitle = 0x3A17,
  kDepartment = 0x3A18,
  kMobilePhone = 0x3A1C,
  kOtherPhone = 0x3A1F,
  kBusinessFax = 0x3A24,
};

// Converts to the system time zone before formatting, so the shown date can differ from the UTC
// date near midnight.
QString localText(const QDateTime& utc, bool withTime) {
  const QDateTime local = utc.toTimeZone(QTimeZone::systemTimeZone());
  const QLocale locale;
  return withTime ? locale.toString(local, QStringLiteral("ddd d MMM yyyy HH:mm"))
                  : locale.toString(local.date(), QStringLiteral("ddd d MMM yyyy"));
}

// "Mon 3 Mar 2025 10:00 - 11:30", the end's date left out when it is the start's.
QString span(const std::optional<QDateTime>& start, const std::optional<QDateTime>& end, bool allDay) {
  if (!start) return {};
  if (allDay) {
    // An all-day item ends at the midnight after its last day.
    const QDate first = start->toTimeZone(QTimeZone::systemTimeZone()).date();
    // Going one second back from the end gives the last day. In an English locale, a start of 3
    // Mar 00:00 and an end of 5 Mar 00:00 give "Mon 3 Mar 2025 - Tue 4 Mar 2025 (all day)"; an end
    // of 4 Mar 00:00 shows only the first day.
    const QDate last = end ? end->toTimeZone(QTimeZone::systemTimeZone()).addSecs(-1).date() : first;
    const QString text = localText(*start, false);
    return last > first ? text + QStringLiteral(" - ") + localText(end->addSecs(-1), false) + QStringLiteral(" (all day)")
                        : text + QStringLiteral(" (all day)");
  }
  QString text = localText(*start, true);
  // A missing end, or one not after the start, shows the start alone. When the end falls on the
  // same local day, only its time is added, as in "10:00 - 11:30".
  if (end && *end > *start) {
    const QDateTime a = start->toTimeZone(QTimeZone::systemTimeZone());
    const QDateTime b = end->toTimeZone(QTimeZone::systemTimeZone());
    text += QStringLiteral(" - ") + (a.date() == b.date() ? QLocale().toString(b.time(), QStringLiteral("HH:mm")) : localText(*end, true));
  }
  return text;
}

QString address(const ItemFields& f, int slot) {
  // Slot 0 reads 0x8083, 0x8080 and 0x8084; slot 1 adds 0x10 to each (0x8093, ...), and slot 2
  // adds 0x20.
  const std::uint32_t base = std::uint32_t(slot) * 0x10;
  QString value = f.text(propsets::Address(), kEmail1Address + base);
  // An address without '@' is replaced by the original display name when that name holds '@'.
  if (!value.contains(QLatin1Char('@'))) {
    const QString original = f.text(propsets::Address(), kEmail1OriginalDisplayName + base);
    if (original.contains(QLatin1Char('@'))) value = original;
  }
  if (value.isEmpty()) return {};
  const QString shown = f.text(propsets::Address(), kEmail1DisplayName + base);
  return shown.isEmpty() || shown == value || shown.contains(value) ? value : shown + QStringLiteral(" <") + value + QLatin1Char('>');
}

void add(QList<ItemField>& fields, const char* caption, const QString& text) {
  if (!text.trimmed().isEmpty()) fields.append({QString::fromLatin1(caption), text.simplified()});
}

QList<ItemField> eventFields(const ST_OST_FILE& record, const ItemFields& f) {
  QList<ItemField> fields;
  // The whole start and end come from the appointment set, else from the common start and end;
  // all-day counts as false when it is not stored.
  std::optional<QDateTime> start = f.time(propsets::Appointment(), kStartWhole);
  if (!start) start = f.time(propsets::Common(), kCommonStart);
  std::optional<QDateTime> end = f.time(propsets::Appointment(), kEndWhole);
  if (!end) end = f.time(propsets::Common(), kCommonEnd);
  add(fields, "When", span(start, end, f.boolean(propsets::Appointment(), kAllDay).value_or(false)));
  add(fields, "Where", f.text(propsets::Appointment(), kLocation));
  QString organizer = f.text(kSentRepresentingName);
  if (organizer.isEmpty()) organizer = f.text(kSenderName);
  if (organizer.isEmpty()) organizer = record.senderName;
  add(fields, "Organizer", organizer);
  QStringList attendees;
  for (const RecipientEntry& r : record.recipients) {
    QString who = r.displayName;
    // Only an SMTP address, or an e-mail address holding '@', goes beside the name, and it is not
    // repeated when the name already contains it.
    const QString mail = !r.smtpAddress.isEmpty() ? r.smtpAddress : r.emailAddress.contains(QLatin1Char('@')) ? r.emailAddress : QString();
    if (who.isEmpty()) who = mail;
    else if (!mail.isEmpty() && !who.contains(mail)) who += QStringLiteral(" <") + mail + QLatin1Char('>');
    // An entry equal to the organizer text, ignoring case, is not listed as an attendee.
    if (!who.isEmpty() && who.compare(organizer, Qt::CaseInsensitive) != 0) attendees << who;
  }
  // The stored ';'-separated attendee texts are used only when no recipient row gave an entry.
  if (attendees.isEmpty()) {
    for (const QString& list : {f.text(propsets::Appointment(), kToAttendees), f.text(propsets::Appointment(), kCcAttendees)})
      for (const QString& who : list.split(QLatin1Char(';'), Qt::SkipEmptyParts)) attendees << who.trimmed();
  }
  add(fields, "Attendees", attendees.join(QStringLiteral("; ")));
  QString recurrence = f.text(propsets::Appointment(), kRecurrenceDescription);
  // Without a stored description, a set recurring flag still shows "Recurring".
  if (recurrence.isEmpty() && f.boolean(propsets::Appointment(), kRecurring).value_or(false))
    recurrence = QStringLiteral("Recurring");
  add(fields, "Recurrence", recurrence);
  return fields;
}

QList<ItemField> contactFields(const ST_OST_FILE& record, const ItemFields& f) {
  QList<ItemField> fields;
  QString name = f.text(kDisplayName);
  if (name.isEmpty()) name = record.subject;
  add(fields, "Name", name);
  QStringList mails;
  for (int slot = 0; slot < 3; ++slot)
    if (const QString a = address(f, slot); !a.isEmpty()) mails << a;
  add(fields, "E-mail", mails.join(QStringLiteral("; ")));
  struct Phone {
    std::uint16_t id;
    const char* kind;
  };
  static const Phone phones[] = {{kBusinessPhone, "business"}, {kMobilePhone, "mobile"}, {kHomePhone, "home"},
                                 {kBusinessFax, "fax"},        {kOtherPhone, "other"}};
  QStringList numbers;
  for (const Phone& p : phones)
    if (const QString n = f.text(p.id); !n.isEmpty()) numbers << n + QStringLiteral(" (") + QLatin1String(p.kind) + QLatin1Char(')');
  add(fields, "Phone", numbers.join(QStringLiteral("; ")));
  QStringList company{f.text(kCompany), f.text(kDepartment), f.text(kTitle)};
  // Drops the empty parts, so company "Acme", no department and title "CEO" give "Acme, CEO".
  company.removeAll(QString());
  add(fields, "Company", company.join(QStringLiteral(", ")));
  return fields;
}

QList<ItemField> taskFields(const ItemFields& f) {
  QList<ItemField> fields;
  if (auto due = f.time(propsets::Task(), kTaskDue)) add(fields, "Due", localText(*due, false));
  if (auto start = f.time(propsets::Task(), kTaskStart)) add(fields, "Start", localText(*start, false));
  static const char* const states[] = {"Not started", "In progress", "Completed", "Waiting on someone else", "Deferred"};
  QStringList status;
  // Status numbers 0 to 4 index states; any other value adds no status text.
  if (auto s = f.integer(propsets::Task(), kTaskStatus); s && *s >= 0 && *s < 5) status << QLatin1String(states[*s]);
  // Percent is stored as a fraction: 0.25 shows "25% complete", while 0, 1 and values outside that
  // range are not shown.
  if (auto percent = f.number(propsets::Task(), kPercentComplete); percent && *percent > 0 && *percent < 1)
    status << QStringLiteral("%1% complete").arg(qRound(*percent * 100));
  if (auto done = f.time(propsets::Task(), kTaskCompleted)) status << QStringLiteral("completed ") + localText(*done, false);
  add(fields, "Status", status.join(QStringLiteral(", ")));
  add(fields, "Owner", f.text(propsets::Task(), kTaskOwner));
  return fields;
}

}  // namespace

// Classes are tested task first, then event, then contact, and the first test that holds picks the
// builder. A record read without property sets, or of any other class, gives no fields.
QList<ItemField> ItemSummary(const ST_OST_FILE& record) {
  if (!record.hasPropertySets) return {};
  const ItemFields f(record.properties);
  if (IsTaskClass(record.messageClass)) return taskFields(f);
  if (IsEventClass(record.messageClass)) return eventFields(record, f);
  if (IsContactClass(record.messageClass)) return contactFields(record, f);
  return {};
}

}  // namespace mailvert
