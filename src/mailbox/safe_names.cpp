#include "mailbox/safe_names.h"

#include "mailbox/text_decoding.h"

namespace mailvert {
namespace {

constexpr int kMaxNameBytes = 200;  // room for " (n)" within the usual 255-byte limit

bool IsUnsafe(QChar c) {
  const char16_t u = c.unicode();
  if (u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0)) return true;  // control characters
  switch (u) {
    case '/': case '\\': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
      return true;
    default:
      break;
  }
  // other format/control code points (bidi overrides, line and paragraph separators...)
  const QChar::Category cat = c.category();
  return cat == QChar::Other_Control || cat == QChar::Separator_Line ||
         cat == QChar::Separator_Paragraph || (cat == QChar::Other_Format && u != 0x200D);
}

// The bytes `c` (a UTF-16 code unit; a surrogate pair counts 2 + 2) takes in UTF-8.
int Utf8Bytes(char16_t c) {
  if (c < 0x80) return 1;
  if (c < 0x800) return 2;
  if (c >= 0xD800 && c <= 0xDFFF) return 2;  // half of a 4-byte sequence
  return 3;
}

qsizetype Utf8Size(QStringView text) {
  qsizetype bytes = 0;
  for (QChar c : text) bytes += Utf8Bytes(c.unicode());
  return bytes;
}

// Cuts `name` to at most kMaxNameBytes bytes of UTF-8, keeping a short extension. One pass: the
// longest head that fits, backed off so that a surrogate pair is never split.
QString CutToLength(const QString& name) {
  if (Utf8Size(name) <= kMaxNameBytes) return name;
  QString extension;
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  if (dot > 0 && name.size() - dot <= 16) extension = name.mid(dot);
  const QStringView stem = QStringView(name).left(dot > 0 && !extension.isEmpty() ? dot : name.size());
  const qsizetype budget = kMaxNameBytes - Utf8Size(extension);
  qsizetype used = 0;
  qsizetype end = 0;
  while (end < stem.size() && used + Utf8Bytes(stem[end].unicode()) <= budget) used += Utf8Bytes(stem[end++].unicode());
  if (end > 0 && stem[end - 1].isHighSurrogate()) --end;  // never split a pair
  return stem.left(end).toString() + extension;
}

}  // namespace

QString SanitizeFileName(const QString& name, const QString& fallback) {
  QString out;
  out.reserve(name.size());
  for (qsizetype i = 0; i < name.size(); ++i) {
    const QChar c = name.at(i);
    if (c.isHighSurrogate() && i + 1 < name.size() && name.at(i + 1).isLowSurrogate()) {
      out.append(c).append(name.at(i + 1));
      ++i;
    } else if (c.isSurrogate() || IsUnsafe(c)) {
      out.append(QLatin1Char('_'));
    } else {
      out.append(c);
    }
  }
  out = TrimWhiteSpace(out);
  while (out.endsWith(QLatin1Char('.')) || out.endsWith(QLatin1Char(' '))) out.chop(1);
  out = CutToLength(out);
  if (out.isEmpty() || out == QLatin1String(".") || out == QLatin1String("..")) {
    return fallback.isEmpty() ? QStringLiteral("attachment") : SanitizeFileName(fallback, QStringLiteral("attachment"));
  }
  return out;
}

QString SafeDirectoryName(const QString& folderName) {
  static const QString kUntitled = QStringLiteral("Untitled");
  QString out = SanitizeFileName(folderName, kUntitled);
  static const QStringList devices = {"CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4",
                                      "COM5", "COM6", "COM7", "COM8", "COM9", "LPT1", "LPT2", "LPT3",
                                      "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};
  if (devices.contains(out.section(QLatin1Char('.'), 0, 0), Qt::CaseInsensitive))
    out = SanitizeFileName(QLatin1Char('_') + out, kUntitled);
  return out;
}

QString UniqueNames::claim(const QString& name) {
  QString candidate = name;
  if (taken_.contains(candidate.toCaseFolded())) {
    const qsizetype dot = where_ == Number::AtEnd ? -1 : name.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    for (int n = 2;; ++n) {
      candidate = QStringLiteral("%1 (%2)%3").arg(stem).arg(n).arg(extension);
      if (!taken_.contains(candidate.toCaseFolded())) break;
    }
  }
  taken_.insert(candidate.toCaseFolded());
  return candidate;
}

void UniqueNames::reserve(const QString& name) { taken_.insert(name.toCaseFolded()); }

}  // namespace mailvert
