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

// Cuts `name` to at most kMaxNameBytes bytes of UTF-8, keeping a short extension.
QString CutToLength(const QString& name) {
  if (name.toUtf8().size() <= kMaxNameBytes) return name;
  QString extension;
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  if (dot > 0 && name.size() - dot <= 16) extension = name.mid(dot);
  QString stem = name.left(dot > 0 && !extension.isEmpty() ? dot : name.size());
  const int budget = kMaxNameBytes - static_cast<int>(extension.toUtf8().size());
  while (!stem.isEmpty() && stem.toUtf8().size() > budget) {
    stem.chop(1);
    if (!stem.isEmpty() && stem.back().isHighSurrogate()) stem.chop(1);  // never split a pair
  }
  return stem + extension;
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
