/*
 * Implements the Prompts calls with Qt message boxes and the desktop URL opener. Every call goes
 * through onGuiThread, so a worker thread waits until the GUI thread has shown the box and handed
 * back its answer. parentWidget picks the box's parent only at that moment, on the GUI thread.
 */
#include "app/qt_prompts.h"

#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QThread>

#include "saveflow/ui/processing_dlg.h"

namespace mailvert {
namespace {

// Runs f directly when there is no application or the caller is already on its thread, where a
// blocking queued call would deadlock. Otherwise the caller blocks until the GUI thread has run f,
// so f may capture the caller's locals by reference. The result type must be default-constructible
// and not void.
template <typename F>
auto onGuiThread(F&& f) -> decltype(f()) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || QThread::currentThread() == app->thread()) return f();
  decltype(f()) result{};
  QMetaObject::invokeMethod(app, [&] { result = f(); }, Qt::BlockingQueuedConnection);
  return result;
}

}  // namespace

QWidget* QtPrompts::parentWidget() const {
  QWidget* modal = QApplication::activeModalWidget();
  // The Loading dialog closes by itself, and would take a box it owned along: its owner holds it.
  while (qobject_cast<CProcessingDlg*>(modal)) modal = modal->parentWidget();
  return modal ? modal : owner_.data();
}

void QtPrompts::inform(const QString& text) {
  onGuiThread([&] {
    QMessageBox box(QMessageBox::Information, QStringLiteral("Mailvert"), text, QMessageBox::Ok,
                    parentWidget());
    box.exec();
    // This value only gives onGuiThread a non-void result to hold.
    return true;
  });
}

void QtPrompts::informWithCause(const QString& text, const QString& cause) {
  onGuiThread([&] {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Mailvert"), text, QMessageBox::Ok, parentWidget());
    box.setTextFormat(Qt::PlainText);
    box.setInformativeText(cause);
    box.exec();
    return true;
  });
}

bool QtPrompts::openUrl(const QUrl& url) {
  return onGuiThread([&] { return QDesktopServices::openUrl(url); });
}

bool QtPrompts::askYesNo(const QString& text) {
  return onGuiThread([&] {
    QMessageBox box(QMessageBox::Question, QStringLiteral("Mailvert"), text,
                    QMessageBox::Yes | QMessageBox::No, parentWidget());
    return box.exec() == QMessageBox::Yes;
  });
}

}  // namespace mailvert
