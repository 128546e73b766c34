/*
 * Turns RTF into UTF-8 text, or into the HTML it encapsulates. A Tokenizer splits the input into
 * braces, control words, symbols, \'hh bytes, runs of text and \bin payloads. classify reads the
 * header tokens to pick a kind. Converter then walks the tokens with a stack of Group states,
 * copying the top one on each '{', and decides per token whether it is shown. Shown bytes gather
 * in pending_ until the code page changes or fixed text or a Unicode character arrives, and flush
 * then decodes them. Code page tables are cached for the whole process behind a mutex.
 */
#include "mapistore/rtf/rtf_text.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "mapistore/mime/charset.h"
#include "mapistore/mime/gmime_util.h"

namespace mapistore::rtf {

namespace {

// ---- code pages ----

// `bytes` of Windows code page `codePage` as UTF-8. Unknown code pages are read as windows-1252, and
// bytes that are not valid in the code page keep their windows-1252 meaning.
std::string decodeCodePage(std::string_view bytes, int codePage) {
  mime::ensureGMime();
  // The known iconv name of the code page is tried first, then the generic name, e.g. 1250 gives
  // "CP1250", then windows-1252; if even that fails the result is empty.
  if (const auto* cp = findCodePage(codePage))
    if (auto text = mime::decodeToUtf8(bytes, cp->iconv)) return *text;
  if (auto text = mime::decodeToUtf8(bytes, "CP" + std::to_string(codePage))) return *text;
  return mime::decodeToUtf8(bytes, "CP1252").value_or(std::string());
}

// False for the listed code pages and for 50220 through 50229. Every other number, unknown ones
// included, counts as one byte per character, so highHalf serves it.
bool isSingleByte(int codePage) {
  static const int kMultiByte[] = {932, 936, 949, 950, 1200, 1201, 1361, 20932, 51932, 51936, 51949, 52936, 54936, 65000, 65001};
  return !(codePage >= 50220 && codePage <= 50229) && std::find(std::begin(kMultiByte), std::end(kMultiByte), codePage) == std::end(kMultiByte);
}

// The UTF-8 of each byte 0x80..0xFF of a single-byte code page, worked out once per code page.
const std::array<std::string, 128>& highHalf(int codePage) {
  // The lock covers both the lookup and the first fill, so no thread sees a half-filled table.
  // Returned references stay valid because std::map never moves its nodes.
  static std::mutex mutex;
  static std::map<int, std::array<std::string, 128>> tables;
  std::lock_guard lock(mutex);
  auto [it, inserted] = tables.try_emplace(codePage);
  if (inserted)
    for (int b = 0; b < 128; ++b) it->second[b] = decodeCodePage(std::string(1, char(0x80 + b)), codePage);
  return it->second;
}

// The code page of a font's \fcharset; 0 where the document's code page applies.
int codePageOfCharset(int charset) {
  static const std::map<int, int> kCharsets = {
      {77, 10000}, {78, 10001}, {79, 10003}, {80, 10008}, {81, 10002}, {83, 10005}, {84, 10004},
      {85, 10006}, {87, 10021}, {88, 10029}, {89, 10007}, {128, 932},  {129, 949},  {130, 1361},
      {134, 936},  {136, 950},  {161, 1253}, {162, 1254}, {163, 1258}, {177, 1255}, {178, 1256},
      {179, 1256}, {180, 1256}, {181, 1255}, {186, 1257}, {204, 1251}, {222, 874},  {238, 1250},
      {254, 437},  {255, 850}};
  // Unlisted charsets, 0 and 1 among them, give 0, so the document's code page applies.
  auto it = kCharsets.find(charset);
  return it == kCharsets.end() ? 0 : it->second;
}

void appendUtf8(std::string& out, uint32_t u) {
  // This keeps the output valid UTF-8; e.g. U+2019 becomes 0xE2 0x80 0x99.
  if (u > 0x10FFFF || (u >= 0xD800 && u < 0xE000)) u = 0xFFFD;
  if (u < 0x80) {
    out.push_back(char(u));
  } else if (u < 0x800) {
    out.push_back(char(0xC0 | (u >> 6)));
    out.push_back(char(0x80 | (u & 0x3F)));
  } else if (u < 0x10000) {
    out.push_back(char(0xE0 | (u >> 12)));
    out.push_back(char(0x80 | ((u >> 6) & 0x3F)));
    out.push_back(char(0x80 | (u & 0x3F)));
  } else {
    out.push_back(char(0xF0 | (u >> 18)));
    out.push_back(char(0x80 | ((u >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((u >> 6) & 0x3F)));
    out.push_back(char(0x80 | (u & 0x3F)));
  }
}

// ---- tokens ----

struct Token {
  // End is what next() returns once the input is used up. word views the input, so the input must
  // outlive every token.
  enum Kind { End, Open, Close, Word, Symbol, Hex, Text, Binary } kind = End;
  std::string_view word;  // Word: the name; Text and Binary: the bytes
  // 0 when the word has no parameter; hasParam tells that apart from an explicit 0.
  int32_t param = 0;
  bool hasParam = false;
  char symbol = 0;   // Symbol
  uint8_t byte = 0;  // Hex
};

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // -1 marks a character that is not a hex digit; callers stop there.
  return -1;
}

// Holds only a view of the RTF and a read position. Each next() call consumes one token.
class Tokenizer {
 public:
  explicit Tokenizer(std::string_view rtf) : s_(rtf) {}

  Token next() {
    Token t;
    while (pos_ < s_.size()) {
      const char c = s_[pos_];
      // Bare line breaks carry no meaning in RTF and are dropped.
      if (c == '\r' || c == '\n') {
        ++pos_;
        continue;
      }
      if (c == '{' || c == '}') {
        ++pos_;
        t.kind = c == '{' ? Token::Open : Token::Close;
        return t;
      }
      // A text run goes up to the next backslash, brace or line break, spaces included.
      if (c != '\\') {
        const size_t start = pos_;
        while (pos_ < s_.size() && s_[pos_] != '\\' && s_[pos_] != '{' && s_[pos_] != '}' && s_[pos_] != '\r' &&
               s_[pos_] != '\n')
          ++pos_;
        t.kind = Token::Text;
        t.word = s_.substr(start, pos_ - start);
        return t;
      }
      // A lone backslash at the very end is consumed, and End is returned.
      if (pos_ + 1 >= s_.size()) {
        ++pos_;
        break;
      }
      const char d = s_[pos_ + 1];
      if (isLetter(d)) return controlWord();
      if (d == '\'') {
        pos_ += 2;
        int value = 0;
        // Up to two hex digits are read. Fewer still give a Hex token, e.g. \'4z gives byte 0x04
        // and leaves 'z' as text.
        for (int i = 0; i < 2 && pos_ < s_.size() && hexValue(s_[pos_]) >= 0; ++i) value = value * 16 + hexValue(s_[pos_++]);
        t.kind = Token::Hex;
        t.byte = uint8_t(value);
        return t;
      }
      pos_ += 2;
      // A backslash before a line break counts as \par.
      if (d == '\r' || d == '\n') {
        t.kind = Token::Word;
        t.word = "par";
        return t;
      }
      // Any other character after a backslash is a Symbol, e.g. '*', '~', '\\' or '{'.
      t.kind = Token::Symbol;
      t.symbol = d;
      return t;
    }
    return t;
  }

 private:
  Token controlWord() {
    Token t;
    t.kind = Token::Word;
    const size_t start = ++pos_;
    while (pos_ < s_.size() && isLetter(s_[pos_])) ++pos_;
    t.word = s_.substr(start, pos_ - start);
    // '-' counts only when a digit follows it; otherwise it stays for the next token as text.
    const bool negative = pos_ + 1 < s_.size() && s_[pos_] == '-' && isDigit(s_[pos_ + 1]);
    if (negative) ++pos_;
    if (pos_ < s_.size() && isDigit(s_[pos_])) {
      int64_t value = 0;
      while (pos_ < s_.size() && isDigit(s_[pos_])) {
        value = std::min<int64_t>(value * 10 + (s_[pos_] - '0'), INT32_MAX);
        ++pos_;
      }
      t.hasParam = true;
      t.param = int32_t(negative ? -value : value);
    }
    // One space is the word's delimiter and belongs to it; any other character starts the next
    // token.
    if (pos_ < s_.size() && s_[pos_] == ' ') ++pos_;
    if (t.word == "bin" && t.hasParam) {
      // Raw bytes follow; they may contain braces and backslashes.
      const size_t length = std::min<size_t>(size_t(std::max<int32_t>(t.param, 0)), s_.size() - pos_);
      t.kind = Token::Binary;
      t.word = s_.substr(pos_, length);
      pos_ += length;
    }
    return t;
  }

  std::string_view s_;
  size_t pos_ = 0;
};

// ---- classification ----

RtfBodyKind classify(std::string_view rtf) {
  // Only input that starts with "{\rtf" is read further.
  if (rtf.substr(0, 5) != "{\\rtf") return RtfBodyKind::Native;
  Tokenizer tokens(rtf);
  int depth = 0;
  // At most 2000 tokens are read; a longer header counts as Native.
  for (int seen = 0; seen < 2000; ++seen) {
    const Token t = tokens.next();
    switch (t.kind) {
      case Token::End:
        return RtfBodyKind::Native;
      case Token::Open:
        ++depth;
        break;
      case Token::Close:
        // The document's group closed before any marker was found.
        if (--depth <= 0) return RtfBodyKind::Native;
        break;
      case Token::Word:
        // Depth 1 is the document's own group, so markers inside nested groups such as the font
        // table do not count.
        if (depth == 1 && t.word == "fromhtml") return RtfBodyKind::Html;
        if (depth == 1 && t.word == "fromtext") return RtfBodyKind::Text;
        break;
      case Token::Text:
        // Text with anything other than spaces and tabs is the first body text, and the header
        // ends there.
        if (depth == 1 && t.word.find_first_not_of(" \t") != std::string_view::npos) return RtfBodyKind::Native;
        break;
      default:
        // Symbols, hex bytes and binary data at the top level also end the header.
        if (depth == 1) return RtfBodyKind::Native;
        break;
    }
  }
  return RtfBodyKind::Native;
}

// ---- conversion ----

// Destinations whose text is never shown.
bool isHiddenDestination(std::string_view word) {
  static const char* const kWords[] = {
      "aftncn", "aftnsep", "aftnsepc", "annotation", "atnauthor", "atnid", "author", "bkmkend", "bkmkstart",
      "blipuid", "buptim", "category", "colorschememapping", "colortbl", "comment", "company", "creatim",
      "datastore", "docvar", "doccomm", "fchars", "fldinst", "filetbl", "fontemb", "fontfile", "footer",
      "footerf", "footerl", "footerr", "footnote", "ftncn", "ftnsep", "ftnsepc", "generator", "header",
      "headerf", "headerl", "headerr", "info", "keywords", "latentstyles", "lchars", "listoverridetable",
      "listtable", "manager", "mmathPr", "nonshppict", "objclass", "objdata", "objname", "operator", "pgdsctbl",
      "pict", "pntxta", "pntxtb", "printim", "private", "revtbl", "revtim", "rsidtbl", "sn", "sp", "stylesheet",
      "subject", "sv", "tc", "template", "themedata", "title", "txe", "userprops", "xe", "xmlnstbl"};
  // Exact, case-sensitive match against each name.
  return std::any_of(std::begin(kWords), std::end(kWords), [&](const char* w) { return word == w; });
}

enum class Mode { Native, Html, Text };

struct Font {
  // -1 when no \fcharset was given; codePage 0 when no \cpg was given.
  int charset = -1;
  int codePage = 0;
};

// A copy is pushed on each '{' and popped on '}', so settings made inside a group are undone when
// it ends.
struct Group {
  bool skip = false;       // a destination whose text is not shown
  bool fontTable = false;  // inside the font table
  bool htmlTag = false;    // inside encapsulated HTML markup
  bool htmlRtf = false;    // the RTF-only part of encapsulated content
  bool hidden = false;     // hidden text
  int uc = 1;              // bytes that stand in for each \u character
  int font = -1;
};

class Converter {
 public:
  // The first entry stands outside the document; the '{' of "{\rtf" pushes the document's group on
  // top of it.
  Converter(std::string_view rtf, Mode mode) : tokens_(rtf), mode_(mode) { groups_.emplace_back(); }

  std::string run() {
    for (Token t = tokens_.next(); t.kind != Token::End; t = tokens_.next()) {
      if (t.kind == Token::Open || t.kind == Token::Close) {
        skipCount_ = 0;
        if (t.kind == Token::Open) {
          open();
        } else if (!close()) {
          break;
        }
        continue;
      }
      const bool first = groupStart_;
      const bool starred = starred_;
      groupStart_ = false;
      starred_ = false;
      // groupStart_ holds only for the first token after '{'. A \* there keeps it set, so the
      // control word that follows is still taken as the destination, flagged as starred.
      if (t.kind == Token::Symbol && t.symbol == '*' && first) {
        groupStart_ = true;
        starred_ = true;
        continue;
      }
      // Text comes before the skip check, because text() drops only as many bytes of the run as
      // are still owed.
      if (t.kind == Token::Text) {
        text(t.word);
        continue;
      }
      if (skipCount_ > 0) {
        --skipCount_;
        continue;
      }
      switch (t.kind) {
        case Token::Word:
          // A group's first word may mark the group as a destination, and it is then still handled
          // as an ordinary word.
          if (first) destination(t.word, starred);
          word(t);
          break;
        case Token::Symbol:
          symbol(t.symbol);
          break;
        case Token::Hex:
          if (shown()) putByte(t.byte);
          break;
        default:
          break;
      }
    }
    // A high surrogate left at the end becomes U+FFFD, and the last pending bytes are decoded.
    dropSurrogate();
    flush();
    return std::move(out_);
  }

 private:
  Group& top() { return groups_.back(); }

  void open() {
    // Hostile nesting is not followed past a depth no real document reaches.
    if (groups_.size() >= kMaxDepth) {
      // Braces past the limit are only counted, and their content keeps the state of the deepest
      // stored group.
      ++extraDepth_;
    } else {
      groups_.push_back(groups_.back());
    }
    groupStart_ = true;
  }

  // False when the document's outermost group ends.
  bool close() {
    groupStart_ = false;
    if (extraDepth_ > 0) {
      --extraDepth_;
      return true;
    }
    // Only the outside entry and the document's group are left, so this '}' ends the document and
    // everything after it is ignored. A '}' before any '{' also stops the conversion.
    if (groups_.size() <= 2) return false;
    groups_.pop_back();
    return true;
  }

  bool shown() {
    const Group& g = top();
    if (g.skip) return false;
    // Native mode hides \v text. The encapsulated modes show hidden text but drop the \htmlrtf
    // parts, which exist only for RTF readers.
    if (mode_ == Mode::Native) return !g.hidden;
    return !g.htmlRtf;
  }

  void destination(std::string_view word, bool starred) {
    Group& g = top();
    // HTML markup is not skipped. Marking the group makes its escaped bytes decode by the
    // document's code page.
    if (word == "htmltag" && starred && mode_ == Mode::Html) {
      g.htmlTag = true;
    } else if (word == "fonttbl") {
      // Also marked as the font table, so its \f, \fcharset and \cpg fill fonts_.
      g.fontTable = true;
      g.skip = true;
    } else if (starred || isHiddenDestination(word) || (word == "pntext" && mode_ != Mode::Native)) {
      g.skip = true;
    }
  }

  void word(const Token& t) {
    Group& g = top();
    const std::string_view w = t.word;
    const int32_t p = t.param;
    // A word without a parameter, or with a non-zero one, switches on, e.g. \v on, \v0 off.
    const bool on = !t.hasParam || p != 0;
    // Document and character state.
    if (w == "f") {
      if (g.fontTable) {
        fontEntry_ = p;
        // Creates the entry with no charset, so a following \fcharset or \cpg applies to it.
        fonts_[p];
      } else {
        g.font = p;
      }
    } else if (w == "fcharset") {
      // A \fcharset before any \f in the table goes to entry 0.
      if (g.fontTable) fonts_[fontEntry_].charset = p;
    } else if (w == "cpg") {
      if (g.fontTable) fonts_[fontEntry_].codePage = p;
    } else if (w == "ansicpg") {
      if (p > 0) codePage_ = p;
    } else if (w == "ansi") {
      codePage_ = 1252;
    } else if (w == "mac") {
      codePage_ = 10000;
    } else if (w == "pc") {
      codePage_ = 437;
    } else if (w == "pca") {
      codePage_ = 850;
    } else if (w == "deff") {
      defaultFont_ = p;
    } else if (w == "uc") {
      // Clamped so the fallback count stays between 0 and 16.
      g.uc = std::clamp<int32_t>(p, 0, 16);
    } else if (w == "plain") {
      g.hidden = false;
      g.font = defaultFont_;
    } else if (w == "v") {
      g.hidden = on;
    } else if (w == "htmlrtf") {
      g.htmlRtf = on;
    } else if (w == "u") {
      if (shown()) putUnicode(p);
      // The fallback is skipped even when the character is not shown.
      skipCount_ = g.uc;
    } else if (shown()) {
      output(w);
    }
  }

  void output(std::string_view w) {
    static const std::pair<const char*, uint32_t> kCharacters[] = {
        {"lquote", 0x2018}, {"rquote", 0x2019},  {"ldblquote", 0x201C}, {"rdblquote", 0x201D},
        {"bullet", 0x2022}, {"endash", 0x2013},  {"emdash", 0x2014},    {"enspace", 0x2002},
        {"emspace", 0x2003}, {"qmspace", 0x2005}, {"zwj", 0x200D},       {"zwnj", 0x200C},
        {"ltrmark", 0x200E}, {"rtlmark", 0x200F}};
    // Paragraph, line, section, page and row ends all become CRLF.
    if (w == "par" || w == "line" || w == "sect" || w == "page" || w == "row" || w == "nestrow") {
      putText("\r\n");
    } else if (w == "tab" || w == "cell" || w == "nestcell") {
      putText("\t");
    } else {
      for (const auto& [name, code] : kCharacters)
        if (w == name) putCodePoint(code);
    }
  }

  void symbol(char c) {
    if (!shown()) return;
    switch (c) {
      case '\\':
      case '{':
      case '}':
        // Escaped braces and backslashes join the pending bytes like any literal byte.
        putByte(uint8_t(c));
        break;
      case '~':
        putCodePoint(0x00A0);
        break;
      case '_':
        putCodePoint(0x2011);
        break;
      // A '*' that does not open a group also lands here.
      default:  // optional hyphen, index and formula marks: nothing to show
        break;
    }
  }

  void text(std::string_view bytes) {
    size_t i = 0;
    if (skipCount_ > 0) {
      const size_t skipped = std::min<size_t>(size_t(skipCount_), bytes.size());
      skipCount_ -= int(skipped);
      i = skipped;
    }
    if (!shown()) return;
    for (; i < bytes.size(); ++i) {
      const uint8_t b = uint8_t(bytes[i]);
      // A tab is written straight out and ends the pending run. NUL bytes are dropped.
      if (b == '\t') {
        putText("\t");
      } else if (b != 0) {
        putByte(b);
      }
    }
  }

  // ---- output ----

  int currentCodePage() {
    const Group& g = top();
    // Markup inside \*\htmltag uses the document's code page. Otherwise the group's font, or else
    // the default font, decides: its \cpg wins over its \fcharset, e.g. \fcharset204 alone gives
    // 1251.
    if (mode_ == Mode::Html && g.htmlTag) return codePage_;
    const int font = g.font >= 0 ? g.font : defaultFont_;
    if (auto it = fonts_.find(font); it != fonts_.end()) {
      if (it->second.codePage > 0) return it->second.codePage;
      if (int cp = codePageOfCharset(it->second.charset)) return cp;
    }
    return codePage_;
  }

  // A high surrogate that no low surrogate followed stands for a character that cannot be shown.
  void dropSurrogate() {
    if (!highSurrogate_) return;
    flush();
    appendUtf8(out_, 0xFFFD);
    highSurrogate_ = 0;
  }

  void putByte(uint8_t b) {
    dropSurrogate();
    const int cp = currentCodePage();
    // Bytes in one code page gather, so a multibyte character sent as two \'hh escapes decodes as
    // one. A change of code page decodes what came before first.
    if (!pending_.empty() && cp != pendingCodePage_) flush();
    pendingCodePage_ = cp;
    pending_.push_back(char(b));
  }

  void flush() {
    if (pending_.empty()) return;
    // ASCII reads the same in every code page RTF names, except the 7-bit and 16-bit encodings.
    const bool ascii = std::all_of(pending_.begin(), pending_.end(), [](char c) { return uint8_t(c) < 0x80; });
    const int cp = pendingCodePage_;
    // The listed encodings give ASCII bytes other meanings, so those runs are decoded even when
    // they are all ASCII.
    if (ascii && cp != 1200 && cp != 1201 && cp != 65000 && !(cp >= 50220 && cp <= 50229)) {
      out_ += pending_;
    } else if (isSingleByte(cp)) {
      // Single-byte pages map each byte through the cached table.
      const auto& high = highHalf(cp);
      for (char c : pending_) {
        if (uint8_t(c) < 0x80) out_.push_back(c);
        else out_ += high[uint8_t(c) - 0x80];
      }
    } else {
      // Multibyte runs are decoded whole, so that their sequences stay together.
      out_ += decodeCodePage(pending_, cp);
    }
    pending_.clear();
  }

  void putText(std::string_view ascii) {
    dropSurrogate();
    flush();
    out_ += ascii;
  }

  void putUnicode(int32_t param) {
    const uint32_t u = uint32_t(param < 0 ? param + 65536 : param) & 0xFFFF;
    // A high surrogate waits for its partner. One that was already waiting becomes U+FFFD.
    if (u >= 0xD800 && u < 0xDC00) {
      dropSurrogate();
      flush();
      highSurrogate_ = u;
      return;
    }
    if (u >= 0xDC00 && u < 0xE000 && highSurrogate_) {
      // E.g. 0xD83D followed by 0xDE00 gives U+1F600. A low surrogate with no high one before it
      // reaches appendUtf8 and becomes U+FFFD.
      const uint32_t full = 0x10000 + ((highSurrogate_ - 0xD800) << 10) + (u - 0xDC00);
      highSurrogate_ = 0;
      flush();
      appendUtf8(out_, full);
      return;
    }
    putCodePoint(u);
  }

  void putCodePoint(uint32_t u) {
    dropSurrogate();
    flush();
    appendUtf8(out_, u);
  }

  static constexpr size_t kMaxDepth = 1024;

  Tokenizer tokens_;
  Mode mode_;
  std::vector<Group> groups_;  // [0] stands outside the document
  // Groups opened past kMaxDepth that are not yet closed.
  size_t extraDepth_ = 0;
  bool groupStart_ = false;
  bool starred_ = false;
  int skipCount_ = 0;  // bytes still to drop after a \u character
  std::map<int, Font> fonts_;
  // The font table entry that \fcharset and \cpg apply to.
  int fontEntry_ = 0;
  // -1 until \deff is seen.
  int defaultFont_ = -1;
  int codePage_ = 1252;
  std::string out_;
  std::string pending_;  // bytes of one code page not yet decoded
  int pendingCodePage_ = 0;
  // 0 when no high surrogate is waiting.
  uint32_t highSurrogate_ = 0;
};

}  // namespace

RtfBodyKind classifyRtf(std::string_view rtf) { return classify(rtf); }

std::optional<std::string> htmlFromRtf(std::string_view rtf) {
  if (classify(rtf) != RtfBodyKind::Html) return std::nullopt;
  return Converter(rtf, Mode::Html).run();
}

std::string textFromRtf(std::string_view rtf) {
  // RTF that encapsulates HTML is converted in Native mode, so its starred \htmltag markup is
  // skipped and only the text an RTF reader sees remains.
  return Converter(rtf, classify(rtf) == RtfBodyKind::Text ? Mode::Text : Mode::Native).run();
}

}  // namespace mapistore::rtf
