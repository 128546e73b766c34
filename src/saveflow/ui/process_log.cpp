#include "saveflow/ui/process_log.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

#include "saveflow/ui/save_ui_ids.h"

namespace mailvert {

CProcessLog::CProcessLog(QWidget* parent) : QPlainTextEdit(parent) {
  setObjectName(QStringLiteral("processLog"));
  setProperty("controlId", IDC_PROCESS_LOG);
  setReadOnly(true);
  setLineWrapMode(QPlainTextEdit::NoWrap);  // long lines scroll sideways
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setUndoRedoEnabled(false);
  setTextInteractionFlags(Qt::TextSelectableByMouse);  // no caret in a log
  QScrollBar* bar = verticalScrollBar();
  // The range grows after an append once the new lines are laid out, and changes when the log is
  // resized; the end stays in view until the user scrolls elsewhere.
  connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int maximum) {
    if (atEnd_) bar->setValue(maximum);
  });
  connect(bar, &QScrollBar::actionTriggered, this, [this] { atEnd_ = false; });
}

void CProcessLog::AppendLogLine(const QString& text) { AppendLogLines(QStringList{text}); }

void CProcessLog::AppendErrorLine(const QString& text) {
  QTextCharFormat red;
  red.setForeground(errorColor());
  appendPieces(QStringList{text}, red);
}

void CProcessLog::AppendLogLines(const QStringList& pieces) { appendPieces(pieces, QTextCharFormat()); }

void CProcessLog::appendPieces(const QStringList& pieces, const QTextCharFormat& format) {
  if (pieces.isEmpty()) return;
  // One text for the whole batch: a line break before every piece once the log holds text.
  QString batch;
  for (const QString& piece : pieces) {
    if (!empty_) batch += QLatin1Char('\n');
    QString p = piece;
    p.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    p.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    batch += p;
    if (!p.isEmpty()) empty_ = false;
  }
  pieces_ += pieces.size();
  if (batch.isEmpty()) return;

  QTextCursor cursor(document());
  cursor.movePosition(QTextCursor::End);
  // The format is given every time: text typed at the end would take the last piece's colour.
  cursor.insertText(batch, format);
  // Every append brings the end into view.
  atEnd_ = true;
  verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void CProcessLog::Clear() {
  clear();
  empty_ = true;
  atEnd_ = true;
  pieces_ = 0;
}

QString CProcessLog::logText() const {
  QString text = document()->toPlainText();
  text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
  return text;
}

}  // namespace mailvert
