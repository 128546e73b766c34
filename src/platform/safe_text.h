#pragma once
// Text from a mailbox shown on a terminal or in the log: control characters are shown escaped, so
// that a subject or a folder name cannot move the cursor, repaint the screen, ring the bell or
// turn the direction of the text around.
#include <QString>

namespace mailvert {

// True for the characters EscapeControls escapes: C0 controls, DEL, C1 controls and the bidi
// embeddings, overrides and isolates (U+202A..U+202E, U+2066..U+2069).
bool IsEscapedControl(char32_t c);
// `text` with every such character written as "\xHH" (C0, DEL) or "\uHHHH" (C1, bidi).
QString EscapeControls(const QString& text);
// A log line: the line breaks that end it are kept, controls within it escaped.
QString EscapeLogLine(const QString& line);

}  // namespace mailvert
