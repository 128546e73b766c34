#include "app/looks.h"

#include <QApplication>
#include <QPalette>
#include <QSettings>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

namespace mailvert {

const QList<ApplicationLook>& applicationLooks() {
  // command, menu text, style, window, base, alternate rows, text, window text, highlight,
  // bar gradient top and bottom, bar text, border
  static const QList<ApplicationLook> looks = {
      {210, QStringLiteral("Windows &2000"), QStringLiteral("Windows"), QColor("#D4D0C8"), QColor("#FFFFFF"),
       QColor("#F4F3EE"), QColor("#000000"), QColor("#000000"), QColor("#0A246A"), QColor("#D4D0C8"),
       QColor("#D4D0C8"), QColor("#000000"), QColor("#808080")},
      {211, QStringLiteral("Office &XP"), QStringLiteral("Fusion"), QColor("#EEEDE8"), QColor("#FFFFFF"),
       QColor("#F7F6F3"), QColor("#1A1A1A"), QColor("#1A1A1A"), QColor("#B6BDD2"), QColor("#F9F8F7"),
       QColor("#DBD8D1"), QColor("#1A1A1A"), QColor("#A7A6AA")},
      {212, QStringLiteral("&Windows XP"), QStringLiteral("Fusion"), QColor("#ECE9D8"), QColor("#FFFFFF"),
       QColor("#F6F5EE"), QColor("#000000"), QColor("#000000"), QColor("#316AC5"), QColor("#FBFAF6"),
       QColor("#E3DFCB"), QColor("#000000"), QColor("#ACA899")},
      {213, QStringLiteral("Office 200&3"), QStringLiteral("Fusion"), QColor("#E3EFFF"), QColor("#FFFFFF"),
       QColor("#F2F7FE"), QColor("#0B1F3A"), QColor("#0B1F3A"), QColor("#316AC5"), QColor("#DDECFE"),
       QColor("#81A9E2"), QColor("#0B1F3A"), QColor("#6591CD")},
      {214, QStringLiteral("Visual Studio.NET 200&5"), QStringLiteral("Fusion"), QColor("#F0EFEA"),
       QColor("#FFFFFF"), QColor("#F7F7F4"), QColor("#1A1A1A"), QColor("#1A1A1A"), QColor("#3D6FB3"),
       QColor("#FAFAFD"), QColor("#D8D7E1"), QColor("#1A1A1A"), QColor("#9D9DA1")},
      {215, QStringLiteral("&Blue Style"), QStringLiteral("Fusion"), QColor("#DCE7F5"), QColor("#FFFFFF"),
       QColor("#F1F6FC"), QColor("#15283E"), QColor("#15283E"), QColor("#3B7DD8"), QColor("#E4EFFD"),
       QColor("#BCD4F2"), QColor("#15406E"), QColor("#8DB2E3")},
      // Black: dark frame, bars and buttons around light views.
      {216, QStringLiteral("B&lack Style"), QStringLiteral("Fusion"), QColor("#3B3E43"), QColor("#FFFFFF"),
       QColor("#F1F2F4"), QColor("#1A1A1A"), QColor("#EDEDED"), QColor("#E8A33C"), QColor("#5A5E66"),
       QColor("#2C2E33"), QColor("#F2F2F2"), QColor("#1E1F22")},
      {217, QStringLiteral("&Silver Style"), QStringLiteral("Fusion"), QColor("#E5E8EE"), QColor("#FFFFFF"),
       QColor("#F3F4F7"), QColor("#1E2430"), QColor("#1E2430"), QColor("#5B7BA6"), QColor("#F6F7F9"),
       QColor("#CDD3DD"), QColor("#27303D"), QColor("#A5ADBA")},
      {218, QStringLiteral("&Aqua Style"), QStringLiteral("Fusion"), QColor("#E4EEF3"), QColor("#FFFFFF"),
       QColor("#F1F7FA"), QColor("#12303F"), QColor("#12303F"), QColor("#2A8BC4"), QColor("#EEF6FA"),
       QColor("#C3DEEA"), QColor("#123A4E"), QColor("#94C0D3")},
  };
  return looks;
}

const ApplicationLook& lookFor(int command) {
  for (const ApplicationLook& look : applicationLooks())
    if (look.command == command) return look;
  return applicationLooks().last();
}

namespace {

QPalette paletteFor(const ApplicationLook& look) {
  QPalette p;
  const bool dark = look.window.lightness() < 128;
  p.setColor(QPalette::Window, look.window);
  p.setColor(QPalette::WindowText, look.windowText);
  p.setColor(QPalette::Base, look.base);
  p.setColor(QPalette::AlternateBase, look.alternate);
  p.setColor(QPalette::Text, look.text);
  p.setColor(QPalette::Button, look.window);
  p.setColor(QPalette::ButtonText, look.windowText);
  p.setColor(QPalette::ToolTipBase, QColor("#FFFFE1"));
  p.setColor(QPalette::ToolTipText, QColor("#000000"));
  p.setColor(QPalette::Highlight, look.highlight);
  p.setColor(QPalette::HighlightedText, look.highlight.lightness() > 150 ? QColor("#000000") : QColor("#FFFFFF"));
  p.setColor(QPalette::Link, QColor("#1F62AD"));
  p.setColor(QPalette::PlaceholderText, QColor("#7A8794"));
  p.setColor(QPalette::Light, look.window.lighter(150));
  p.setColor(QPalette::Midlight, look.window.lighter(115));
  p.setColor(QPalette::Mid, look.window.darker(130));
  p.setColor(QPalette::Dark, look.window.darker(160));
  p.setColor(QPalette::Shadow, dark ? QColor("#000000") : look.window.darker(250));
  const QColor disabled = dark ? QColor("#8E9199") : QColor("#8C9198");
  for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::ButtonText})
    p.setColor(QPalette::Disabled, role, disabled);
  p.setColor(QPalette::Disabled, QPalette::Text, QColor("#8C9198"));
  return p;
}

QString barStyleSheet(const ApplicationLook& look) {
  const QString gradient = QStringLiteral("qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 %1, stop:1 %2)")
                               .arg(look.barTop.name(), look.barBottom.name());
  const QString hover = look.highlight.name();
  return QStringLiteral(
             "QMenuBar#menuBar { background: %1; color: %2; border-bottom: 1px solid %3; }"
             "QMenuBar#menuBar::item { background: transparent; padding: 4px 10px; }"
             "QMenuBar#menuBar::item:selected { background: rgba(255,255,255,90); border-radius: 3px; }"
             "QToolBar#toolBar { background: %1; border: none; border-bottom: 1px solid %3; spacing: 4px; padding: 3px; }"
             "QToolBar#toolBar QToolButton { color: %2; padding: 3px 8px; border-radius: 4px; }"
             "QToolBar#toolBar QToolButton:hover { background: rgba(255,255,255,110); border: 1px solid %4; }"
             "QStatusBar#statusBar { background: %1; color: %2; border-top: 1px solid %3; }"
             "QStatusBar#statusBar QLabel { color: %2; padding: 0 6px; }")
      .arg(gradient, look.barText.name(), look.border.name(), hover);
}

}  // namespace

void applyApplicationLook(int command, QWidget* frame) {
  const ApplicationLook& look = lookFor(command);
  if (QStyle* style = QStyleFactory::create(look.style)) QApplication::setStyle(style);
  QApplication::setPalette(paletteFor(look));
  if (frame) {
    // Only the bars carry a style sheet: on the frame it would cut the views off the palette.
    const QString sheet = barStyleSheet(look);
    for (const char* name : {"menuBar", "toolBar", "statusBar"})
      if (QWidget* bar = frame->findChild<QWidget*>(QString::fromLatin1(name))) bar->setStyleSheet(sheet);
    frame->update();
  }
}

int storedApplicationLook() {
  QSettings s(QStringLiteral("Mailvert"), QStringLiteral("Mailvert"));
  bool ok = false;
  const int value = s.value(QStringLiteral("ApplicationLook"), kDefaultLook).toInt(&ok);
  return ok ? value : kDefaultLook;
}

void storeApplicationLook(int command) {
  QSettings s(QStringLiteral("Mailvert"), QStringLiteral("Mailvert"));
  s.setValue(QStringLiteral("ApplicationLook"), command);
}

}  // namespace mailvert
