#pragma once
// Appointments, meeting requests and tasks as iCalendar (RFC 5545) text, made with libical: a
// VEVENT or VTODO with the item's times, place, text, people, reminder and recurrence, read from
// its stored properties (PSETID_Appointment, PSETID_Task, PSETID_Common named properties).
#include <QByteArray>
#include <QStringList>

#include "mailbox/records.h"

namespace mailvert {

// Whether an item of this class is written as an iCalendar event (appointments and the meeting
// messages: requests, cancellations, responses).
bool IsEventClass(const QString& messageClass);
// Whether it is written as an iCalendar to-do (IPM.Task and its kinds).
bool IsTaskClass(const QString& messageClass);

struct CalendarText {
  QByteArray text;    // the VCALENDAR, UTF-8 with CRLF line ends
  QStringList notes;  // what could not be carried over (an unreadable recurrence, ...)
};

// The iCalendar text of `record` (read whole: its property set), an event or a to-do by its class;
// empty for an event that has no start time (no calendar reads an event without one).
CalendarText ItemCalendar(const ST_OST_FILE& record);

}  // namespace mailvert
