#pragma once
// The window messages the views and the main frame exchange. Each one is a QEvent whose type is
// the message number; "posting" queues the event, "sending" delivers it before returning.
#include <QEvent>

class QObject;

namespace mailvert {

inline constexpr int UWM_FOLDER_LOADED = 32868;     // a folder load has filled CurrentContents
inline constexpr int UWM_MESSAGE_SELECTED = 32869;  // the chosen row of the message list changed
inline constexpr int UWM_OST_ADDED = 32870;         // the add dialog stored a new mailbox path
inline constexpr int UWM_START_CONVERSION = 32871;  // the save command starts the conversion
inline constexpr int UWM_COLLECT_DONE = 32873;      // the collection pass of a save has ended

inline constexpr int IDT_CONVERSION_WATCH = 1009;       // main frame: polls the busy flag
inline constexpr int IDT_CONVERSION_WATCH_PERIOD = 500;  // ms
inline constexpr int IDT_WAIT_CLOSE = 1;                 // Loading dialog: closes it after the event
inline constexpr int IDT_WAIT_CLOSE_PERIOD = 500;        // ms

inline QEvent::Type windowMessageType(int message) { return static_cast<QEvent::Type>(message); }
inline bool isWindowMessage(const QEvent* event, int message) {
  return event->type() == windowMessageType(message);
}

// Reserves the message numbers with Qt's event type registry; called once at start-up.
void registerWindowMessages();
// Queues `message` for `target` (safe from any thread). Does nothing when target is null.
void postWindowMessage(QObject* target, int message);
// Delivers `message` to `target` now, on the calling (GUI) thread. Returns whether it was handled.
bool sendWindowMessage(QObject* target, int message);

}  // namespace mailvert
