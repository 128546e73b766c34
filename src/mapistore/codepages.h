#pragma once
// Windows code pages and the charsets they stand for: the one table every part of the program
// (the MIME writers, the item filling, the mailbox reader) takes its charset names from.
#include <cstddef>
#include <cstdint>
#include <string>

namespace mapistore {

struct CodePage {
  int32_t id;
  const char* label;  // the name written into MIME headers and HTML declarations
  const char* iconv;  // the name iconv knows (Windows variants where they differ)
};

// The code page's entry, or nullptr when it is not one we know.
const CodePage* findCodePage(int32_t id);
// Every code page we know. `count` receives the number of entries.
const CodePage* codePages(size_t* count);

// The MIME label of a code page ("utf-8" for 65001); empty when unknown.
std::string charsetForCodePage(int codePage);
// The code page of a MIME label or one of its common aliases, without regard to case; 0 when unknown.
int codePageForCharset(const std::string& charset);
// The iconv name of any code page: the table's, else "ISO-8859-n" for 28591..28606, else "CP<n>";
// empty for 0 or a negative value.
std::string iconvCharsetForCodePage(int codePage);

}  // namespace mapistore
