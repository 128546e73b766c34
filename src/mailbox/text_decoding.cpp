// GMime (glib) comes before any Qt header: Qt's keyword macros clash with glib's names.
#include <gmime/gmime.h>
#include <iconv.h>

#include "mailbox/text_decoding.h"

#include <cerrno>
#include <mutex>
#include <string_view>

#include "mapistore/codepages.h"
#include "mapistore/html_text.h"

namespace mailvert {
namespace {

bool IsTrimmedSpace(QChar c) {
  switch (c.unicode()) {
    case 0x00A0:  // no-break spaces are not white space to the C library
    case 0x2007:
    case 0x202F:
      return false;
    default:
      return c.isSpace();
  }
}

// iconv from `charset` to UTF-8. With `lenient`, a byte that does not decode becomes U+FFFD and
// the conversion goes on; otherwise it fails.
bool Iconv(const QByteArray& bytes, const char* charset, bool lenient, QString* out) {
  iconv_t cd = iconv_open("UTF-8", charset);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  QByteArray result;
  result.reserve(bytes.size() + bytes.size() / 2 + 16);
  char buffer[16384];
  char* in = const_cast<char*>(bytes.constData());
  size_t inLeft = static_cast<size_t>(bytes.size());
  bool ok = true;
  while (true) {
    char* outPtr = buffer;
    size_t outLeft = sizeof buffer;
    size_t r = inLeft > 0 ? iconv(cd, &in, &inLeft, &outPtr, &outLeft)
                          : iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
    result.append(buffer, static_cast<int>(outPtr - buffer));
    if (r != static_cast<size_t>(-1)) {
      if (inLeft == 0) {
        // flush any shift state (ISO-2022-JP and friends) once the input is done
        char* flushPtr = buffer;
        size_t flushLeft = sizeof buffer;
        iconv(cd, nullptr, nullptr, &flushPtr, &flushLeft);
        result.append(buffer, static_cast<int>(flushPtr - buffer));
        break;
      }
      continue;
    }
    if (errno == E2BIG) continue;
    if (!lenient) {
      ok = false;
      break;
    }
    // EILSEQ or EINVAL (a sequence cut at the end): replace one byte and go on
    result.append("\xEF\xBF\xBD");
    ++in;
    --inLeft;
    if (inLeft == 0) break;
  }
  iconv_close(cd);
  if (!ok) return false;
  *out = QString::fromUtf8(result);
  return true;
}

// Names that iconv does not know itself go through GMime's table of charset aliases
// ("ks_c_5601-1987", "windows-1252"...).
QByteArray IconvName(const QByteArray& charset) {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
  const char* name = g_mime_charset_iconv_name(charset.constData());
  return name ? QByteArray(name) : charset;
}

bool DecodeWith(const QByteArray& bytes, const QByteArray& charset, bool lenient, QString* out) {
  if (charset.isEmpty()) return false;
  if (Iconv(bytes, charset.constData(), lenient, out)) return true;
  QByteArray alias = IconvName(charset);
  if (alias != charset && Iconv(bytes, alias.constData(), lenient, out)) return true;
  return false;
}

}  // namespace

QString TrimWhiteSpace(const QString& text) {
  qsizetype end = text.size();
  while (end > 0 && IsTrimmedSpace(text.at(end - 1))) --end;
  qsizetype start = 0;
  while (start < end && IsTrimmedSpace(text.at(start))) ++start;
  if (start == 0 && end == text.size()) return text;
  return text.mid(start, end - start);
}

QString StripSubjectPrefix(const QString& subject) {
  if (subject.isEmpty() || subject.at(0).unicode() != 0x0001) return subject;
  return TrimWhiteSpace(subject.mid(qMin<qsizetype>(2, subject.size())));
}

QByteArray CharsetForCodePage(int codePage) {
  return QByteArray::fromStdString(mapistore::iconvCharsetForCodePage(codePage));
}

bool DecodeCharset(const QByteArray& bytes, const QByteArray& charset, QString* out) {
  return DecodeWith(bytes, charset, false, out);
}

namespace {

// An HTML body stored as a Unicode string property comes as UTF-16LE bytes without a byte order
// mark: mostly ASCII markup, so nearly every odd byte is zero and the even ones are not.
bool LooksLikeUtf16Le(const QByteArray& bytes) {
  const qsizetype n = qMin<qsizetype>(bytes.size(), 512) & ~qsizetype(1);
  if (n < 2) return false;
  qsizetype oddZeros = 0;
  qsizetype evenZeros = 0;
  for (qsizetype i = 0; i < n; i += 2) {
    if (bytes.at(i) == 0) ++evenZeros;
    if (bytes.at(i + 1) == 0) ++oddZeros;
  }
  const qsizetype pairs = n / 2;
  return oddZeros * 2 >= pairs && evenZeros * 8 < pairs;
}

}  // namespace

QString DecodeHtmlBody(const QByteArray& raw, int internetCodePage) {
  QString text;
  auto done = [&text]() {
    if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);  // a byte order mark is no text
    return text;
  };
  const bool utf16 = raw.startsWith("\xFF\xFE") || raw.startsWith("\xFE\xFF") || LooksLikeUtf16Le(raw);
  QByteArray bytes = raw;
  if (utf16) {
    // up to the first zero code unit
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2) {
      if (bytes.at(i) == 0 && bytes.at(i + 1) == 0) {
        bytes.truncate(i);
        break;
      }
    }
    if (bytes.size() % 2) bytes.chop(1);
    if (bytes.startsWith("\xFE\xFF")) {
      DecodeWith(bytes, "UTF-16BE", true, &text);
    } else {
      text = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2);
    }
    return done();
  }
  const qsizetype zero = bytes.indexOf('\0');
  if (zero >= 0) bytes.truncate(zero);
  // The bytes are not UTF-16 here, so a declaration or code page saying so ("unicode" means
  // UTF-16 in HTML) is not believed.
  auto wide = [](const QByteArray& charset) {
    const QByteArray upper = charset.toUpper();
    return upper.startsWith("UTF-16") || upper.startsWith("UTF-32") || upper.startsWith("UCS-") ||
           upper == "UNICODE";
  };
  // The declaration sits in the head: its first 64 KiB are enough.
  const QByteArray declared = QByteArray::fromStdString(
      mapistore::htmlDeclaredCharset(std::string_view(bytes.constData(), size_t(qMin<qsizetype>(bytes.size(), 65536))))
          .value_or(std::string()));
  if (!wide(declared) && DecodeWith(bytes, declared, false, &text)) return done();
  const QByteArray fromCodePage = CharsetForCodePage(internetCodePage);
  if (!wide(fromCodePage) && DecodeWith(bytes, fromCodePage, false, &text)) return done();
  if (Iconv(bytes, "UTF-8", false, &text)) return done();
  Iconv(bytes, "CP1252", true, &text);
  return done();
}

}  // namespace mailvert
