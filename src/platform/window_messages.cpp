/*
 * Reserves the custom message numbers with Qt's event registry and delivers each one as a plain
 * QEvent, queued or immediate.
 */
#include "platform/window_messages.h"

#include <QCoreApplication>

namespace mailvert {

void registerWindowMessages() {
  // The static initializer runs once, even on concurrent first calls, so the registration happens
  // only once.
  static const bool registered = [] {
    for (int message : {UWM_FOLDER_LOADED, UWM_MESSAGE_SELECTED, UWM_OST_ADDED, UWM_START_CONVERSION,
                        UWM_COLLECT_DONE})
      QEvent::registerEventType(message);
    return true;
  }();
  (void)registered;
}

void postWindowMessage(QObject* target, int message) {
  // postEvent takes over the heap-allocated event; sendWindowMessage can use a stack event because
  // delivery ends before it returns.
  if (target) QCoreApplication::postEvent(target, new QEvent(windowMessageType(message)));
}

bool sendWindowMessage(QObject* target, int message) {
  if (!target) return false;
  QEvent event(windowMessageType(message));
  return QCoreApplication::sendEvent(target, &event);
}

}  // namespace mailvert
