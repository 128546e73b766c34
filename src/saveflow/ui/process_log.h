#pragma once
// The process log of the progress view: a read-only text of what a conversion did. Text arrives in
// pieces; every piece after the first starts on a new line, and a piece may hold line breaks of its
// own (the writers' lines end with one, which leaves an empty line before the next piece).
//
// Appending costs the same for the last line of a long run as for the first: pieces are inserted at
// the end of the document, never by rebuilding the whole text.
#include <QColor>
#include <QPlainTextEdit>
#include <QStringList>
#include <QTextCharFormat>

namespace mailvert {

class CProcessLog : public QPlainTextEdit {
  Q_OBJECT
 public:
  explicit CProcessLog(QWidget* parent = nullptr);

  // Appends one piece (see above) and scrolls so that the end of the log is in view.
  void AppendLogLine(const QString& text);
  // Appends several pieces at once, in order, as that many AppendLogLine calls would.
  void AppendLogLines(const QStringList& pieces);
  // Appends one piece that reports a failure: drawn in red.
  void AppendErrorLine(const QString& text);
  static QColor errorColor() { return QColor(0xC0, 0x10, 0x10); }
  // Empties the log.
  void Clear();

  // The whole log with CR LF line breaks, as the pieces were given.
  QString logText() const;
  // Number of pieces appended since the last Clear.
  qint64 pieceCount() const { return pieces_; }

 private:
  void appendPieces(const QStringList& pieces, const QTextCharFormat& format);
  bool empty_ = true;   // nothing but empty pieces since the last Clear
  bool atEnd_ = true;   // keep the end in view, also when the range changes later (layout, resize)
  qint64 pieces_ = 0;
};

}  // namespace mailvert
