#pragma once
// The nine application looks, each a Qt style with a palette and a few colours for the frame's
// bars. The choice is stored under "ApplicationLook" (default: Aqua).
#include <QColor>
#include <QList>
#include <QString>

class QWidget;

namespace mailvert {

struct ApplicationLook {
  int command;        // 210..218
  QString menuText;   // "Windows &2000" ...
  QString style;      // Qt style name
  QColor window;      // window and button background
  QColor base;        // views
  QColor alternate;   // alternate rows
  QColor text;        // text in views
  QColor windowText;  // text on windows and buttons
  QColor highlight;
  QColor barTop;      // menu bar, toolbar and status bar gradient
  QColor barBottom;
  QColor barText;
  QColor border;
};

const QList<ApplicationLook>& applicationLooks();
const ApplicationLook& lookFor(int command);  // an unknown number gives the default look
inline constexpr int kDefaultLook = 218;

// Installs the look on the application and styles the frame's bars. `frame` may be null.
void applyApplicationLook(int command, QWidget* frame);

// The stored look (default 218) and storing one.
int storedApplicationLook();
void storeApplicationLook(int command);

}  // namespace mailvert
