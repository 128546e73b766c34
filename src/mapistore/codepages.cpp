/*
 * Maps Windows code page numbers to two charset names, the label written into MIME headers and
 * HTML and the name handed to iconv, and maps labels back to code pages. Every lookup walks the
 * one constant table in order, so where several entries share an id or a label, the first one
 * listed wins. Labels that are absent from the table are tried against a short alias list. Code
 * pages with no entry still get an iconv name built from their number.
 */
#include "mapistore/codepages.h"

#include <algorithm>
#include <cctype>
#include <iterator>

namespace mapistore {

namespace {

// Windows code pages that mail comes in. Decoding uses the Windows flavour of a charset where it is
// a superset of the registered one (CP932 for Shift_JIS, CP949 for ks_c_5601-1987, ...). Where
// several code pages share a label, the first one listed is the one the label stands for.
constexpr CodePage kCodePages[] = {
    {437, "ibm437", "IBM437"},
    {850, "ibm850", "IBM850"},
    {852, "ibm852", "IBM852"},
    {855, "ibm855", "IBM855"},
    {857, "ibm857", "IBM857"},
    {860, "ibm860", "IBM860"},
    {861, "ibm861", "IBM861"},
    {862, "ibm862", "IBM862"},
    {863, "ibm863", "IBM863"},
    {864, "ibm864", "IBM864"},
    {865, "ibm865", "IBM865"},
    {866, "ibm866", "IBM866"},
    {869, "ibm869", "IBM869"},
    {874, "windows-874", "CP874"},
    {932, "shift_jis", "CP932"},
    {936, "gb2312", "CP936"},
    {949, "ks_c_5601-1987", "CP949"},
    {950, "big5", "CP950"},
    {1200, "utf-16le", "UTF-16LE"},
    {1201, "utf-16be", "UTF-16BE"},
    {1250, "windows-1250", "CP1250"},
    {1251, "windows-1251", "CP1251"},
    {1252, "windows-1252", "CP1252"},
    {1253, "windows-1253", "CP1253"},
    {1254, "windows-1254", "CP1254"},
    {1255, "windows-1255", "CP1255"},
    {1256, "windows-1256", "CP1256"},
    {1257, "windows-1257", "CP1257"},
    {1258, "windows-1258", "CP1258"},
    {10000, "macintosh", "MACINTOSH"},
    {10007, "x-mac-cyrillic", "MAC-CYRILLIC"},
    {20127, "us-ascii", "US-ASCII"},
    {20866, "koi8-r", "KOI8-R"},
    {21866, "koi8-u", "KOI8-U"},
    {28591, "iso-8859-1", "ISO-8859-1"},
    {28592, "iso-8859-2", "ISO-8859-2"},
    {28593, "iso-8859-3", "ISO-8859-3"},
    {28594, "iso-8859-4", "ISO-8859-4"},
    {28595, "iso-8859-5", "ISO-8859-5"},
    {28596, "iso-8859-6", "ISO-8859-6"},
    {28597, "iso-8859-7", "ISO-8859-7"},
    {28598, "iso-8859-8", "ISO-8859-8"},
    {28599, "iso-8859-9", "ISO-8859-9"},
    {28603, "iso-8859-13", "ISO-8859-13"},
    {28605, "iso-8859-15", "ISO-8859-15"},
    {38598, "iso-8859-8-i", "ISO-8859-8"},
    {50220, "iso-2022-jp", "ISO-2022-JP"},
    {50221, "iso-2022-jp", "ISO-2022-JP"},
    {50222, "iso-2022-jp", "ISO-2022-JP"},
    {50225, "iso-2022-kr", "ISO-2022-KR"},
    {51932, "euc-jp", "EUC-JP"},
    {51936, "gb2312", "GBK"},
    {51949, "euc-kr", "CP949"},
    {54936, "gb18030", "GB18030"},
    {65000, "utf-7", "UTF-7"},
    {65001, "utf-8", "UTF-8"},
    {12000, "utf-32le", "UTF-32LE"},
    {12001, "utf-32be", "UTF-32BE"},
    {20932, "euc-jp", "EUC-JP"},
};

// One extra spelling of a label and the code page it resolves to. It is used only when the
// lowercased label matches no table entry.
struct Alias {
  const char* label;
  int32_t codePage;
};

// Other spellings of the labels above that mail and HTML use.
constexpr Alias kAliases[] = {
    {"utf8", 65001},       {"utf-16", 1200}, {"latin1", 28591}, {"iso_8859-1", 28591}, {"ascii", 20127},
    {"gbk", 936},          {"sjis", 932},    {"shift-jis", 932},
};

// Lowercases the string byte by byte. The cast to unsigned char keeps bytes above 0x7F out of
// std::tolower's undefined range. Such bytes come back unchanged in the default C locale.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

}  // namespace

// Linear search in table order, so the first entry with the id wins. Ids that are zero, negative
// or absent give nullptr.
const CodePage* findCodePage(int32_t id) {
  for (const auto& cp : kCodePages)
    if (cp.id == id) return &cp;
  return nullptr;
}

// `count` must point to writable storage, because it is written before anything is returned. The
// returned array is static and lives for the whole program.
const CodePage* codePages(size_t* count) {
  *count = std::size(kCodePages);
  return kCodePages;
}

// Only table entries have a label, so a code page that iconvCharsetForCodePage can still name,
// such as 28604, gives an empty string here.
std::string charsetForCodePage(int codePage) {
  const CodePage* cp = findCodePage(codePage);
  return cp ? cp->label : std::string();
}

// The table is checked before the aliases, and an id shared by several entries resolves to the
// first. For example, "ISO-2022-JP" gives 50220 and "EUC-JP" gives 51932. "SJIS" finds no label,
// then matches the alias and gives 932.
int codePageForCharset(const std::string& charset) {
  const std::string wanted = lower(charset);
  for (const auto& cp : kCodePages)
    if (wanted == cp.label) return cp.id;
  for (const auto& a : kAliases)
    if (wanted == a.label) return a.codePage;
  return 0;
}

// Non-positive values are rejected before the table is searched. A table entry always wins, so
// 28603 gives "ISO-8859-13" from the table. 28604 is not listed and gives "ISO-8859-14" (28604 -
// 28590). 1361 gives "CP1361".
std::string iconvCharsetForCodePage(int codePage) {
  if (codePage <= 0) return {};
  if (const CodePage* cp = findCodePage(codePage)) return cp->iconv;
  if (codePage >= 28591 && codePage <= 28606) return "ISO-8859-" + std::to_string(codePage - 28590);
  return "CP" + std::to_string(codePage);
}

}  // namespace mapistore
