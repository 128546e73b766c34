#pragma once
// Header values written by hand where GMime's own formatting trips up readers: RFC 2047 encoded
// words that each hold whole characters and avoid base64 padding except in the last word (GMime
// 3.2.13 and other decoders that join adjacent words before decoding lose everything after a padded
// word), and RFC 2231 parameters split only between characters.
#include <string>
#include <string_view>
#include <vector>

namespace mapistore::mime {

struct Mailbox;

// Raw value (as GMime stores it: leading space, folded with "\n\t", ending in "\n") of an
// unstructured header such as Subject. Non-ASCII text becomes encoded words in `charset` when the
// text fits it, else UTF-8.
std::string formatUnstructured(std::string_view utf8, const std::string& charset);

// Raw value of an address header. Names that are not ASCII are encoded in UTF-8; a name without an
// address becomes an empty group ("Name: ;").
std::string formatAddressList(const std::vector<Mailbox>& mailboxes);

// A MIME parameter: attr="value" for a short ASCII value, else RFC 2231 UTF-8, in continuations when
// long.
std::string formatParameter(const char* attribute, const std::string& value);

// The encoded words for `utf8` in `charset` (which must hold every character).
std::vector<std::string> encodedWords(std::string_view utf8, const std::string& charset);

}  // namespace mapistore::mime
