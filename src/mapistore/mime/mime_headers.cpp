/*
 * Turns a message's properties into the envelope headers of a GMime message: author, sender and
 * recipient mailboxes, subject, date, message identifiers, threading fields and a few status
 * fields. Addresses come from recipient rows, display strings or a binary one-off list, and each
 * is cleaned into a mailbox that can be written in a header or else kept as a name only.
 * setEnvelopeHeaders is the entry point; for mail it first copies a stored transport header block
 * and then makes only the fields that block lacks. Fields whose written form matters are appended
 * through GMime and then given a raw value from header_encoding.h.
 */
#include "mapistore/mime/mime_headers.h"

#include <algorithm>
#include <cctype>

#include "mapistore/mime/charset.h"
#include "mapistore/mime/gmime_util.h"
#include "mapistore/mime/header_encoding.h"
#include "mapistore/tags.h"

namespace mapistore::mime {

namespace {

using namespace mapistore::tags;

// Header text on one line: control characters (line breaks included) become spaces, and text that is
// not UTF-8 is repaired first.
std::string headerText(const std::string& raw) {
  // Repair comes first so the byte loop works on valid UTF-8; it only touches bytes below 0x20 and
  // 0x7F, so multibyte sequences stay intact.
  std::string s = isValidUtf8(raw) ? raw : repairUtf8(raw);
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return trimmed(s);
}

// Byte-by-byte comparison with tolower on unsigned bytes, so only ASCII letters fold; different
// lengths are never equal.
bool equalsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// An address usable in a mail header: local@domain without spaces or structural characters.
// "SMTP:" prefixes and angle brackets around it are dropped. Empty when the text is none.
std::string cleanAddress(std::string text) {
  text = trimmed(text);
  // The length test keeps a bare "smtp:" as it is; it then fails the '@' test below anyway.
  if (text.size() > 5 && equalsNoCase(std::string_view(text).substr(0, 5), "smtp:")) text = trimmed(text.substr(5));
  if (text.size() >= 2 && text.front() == '<' && text.back() == '>') text = trimmed(text.substr(1, text.size() - 2));
  // The last '@' splits local part and domain, and both must be non-empty: "a@" and "@b" give an
  // empty result.
  size_t at = text.rfind('@');
  if (at == std::string::npos || at == 0 || at + 1 == text.size()) return {};
  for (unsigned char c : text)
    if (c <= 0x20 || c == 0x7F || c == '<' || c == '>' || c == '"' || c == ',' || c == ';' || c == '(' ||
        c == ')' || c == '\\' || c == '[' || c == ']' || c == ':')
      return {};
  // An internationalised domain is written in its ASCII (punycode) form.
  std::string domain = text.substr(at + 1);
  // A non-ASCII domain must be valid UTF-8 and accepted by g_hostname_to_ascii (NULL on failure);
  // otherwise the whole address is rejected. The local part is kept as it is.
  if (!isAscii(domain)) {
    if (!isValidUtf8(domain)) return {};
    gchar* ascii = g_hostname_to_ascii(domain.c_str());
    if (!ascii) return {};
    text = text.substr(0, at + 1) + ascii;
    g_free(ascii);
  }
  return text;
}

std::optional<Mailbox> mailboxFrom(const PropertyBag& p, PropTag nameTag, PropTag emailTag, PropTag smtpTag) {
  std::string name = headerText(p.getString(nameTag).value_or(""));
  std::string address = cleanAddress(p.getString(smtpTag).value_or(""));
  if (address.empty()) address = cleanAddress(p.getString(emailTag).value_or(""));
  if (address.empty()) address = cleanAddress(name);
  if (name.empty() && address.empty()) return std::nullopt;
  // A name that only repeats the address, or the address in angle brackets (name length is address
  // length plus two), is dropped so the header shows the bare address.
  if (equalsNoCase(name, address) || (name.size() == address.size() + 2 && name.front() == '<' &&
                                      equalsNoCase(std::string_view(name).substr(1, address.size()), address)))
    name.clear();
  return Mailbox{name, address};
}

// Strips nested matching quotes repeatedly: `'"Smith"'` becomes Smith. Mismatched ends are left
// alone.
std::string stripQuotes(std::string s) {
  s = trimmed(s);
  while (s.size() >= 2 && ((s.front() == '"' && s.back() == '"') || (s.front() == '\'' && s.back() == '\'')))
    s = trimmed(s.substr(1, s.size() - 2));
  return s;
}

// Splits at ';' outside quotes, angle brackets and comments.
std::vector<std::string> splitAtSemicolons(const std::string& text) {
  std::vector<std::string> pieces;
  std::string current;
  bool quoted = false;
  // Nesting depths; a ';' only splits when both are zero and not inside quotes. Closing characters
  // without an opener are treated as plain text.
  int angle = 0, comment = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quoted) {
      // An escaped character inside quotes is appended together with its backslash, so an escaped
      // quote does not end the quoted text.
      if (c == '\\' && i + 1 < text.size()) {
        current += c;
        c = text[++i];
      } else if (c == '"') {
        quoted = false;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == '<') {
      ++angle;
    } else if (c == '>' && angle > 0) {
      --angle;
    } else if (c == '(') {
      ++comment;
    } else if (c == ')' && comment > 0) {
      --comment;
    } else if (c == ';' && angle == 0 && comment == 0) {
      pieces.push_back(current);
      current.clear();
      continue;
    }
    current += c;
  }
  pieces.push_back(current);
  return pieces;
}

// Flattens a parsed GMime address list into mailboxes, recursing into groups.
void collect(InternetAddressList* list, std::vector<Mailbox>& out) {
  for (int i = 0; i < internet_address_list_length(list); ++i) {
    InternetAddress* ia = internet_address_list_get_address(list, i);
    std::string name = headerText(internet_address_get_name(ia) ? internet_address_get_name(ia) : "");
    if (INTERNET_ADDRESS_IS_GROUP(ia)) {
      InternetAddressList* members = internet_address_group_get_members(INTERNET_ADDRESS_GROUP(ia));
      size_t before = out.size();
      if (members) collect(members, out);
      // A group that contributes no members still leaves its name as a name-only entry.
      if (out.size() == before && !name.empty()) out.push_back({name, {}});
      continue;
    }
    const char* raw = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(ia));
    std::string address = cleanAddress(raw ? raw : "");
    if (address.empty()) {
      // Not an address after all: keep whatever text there was as a name.
      std::string text = name.empty() ? headerText(raw ? raw : "") : name;
      if (!text.empty()) out.push_back({text, {}});
      continue;
    }
    // Same rule as in mailboxFrom: a name identical to the address is not kept.
    if (equalsNoCase(name, address)) name.clear();
    out.push_back({name, address});
  }
}

// A mailbox without an address is written as an empty group named by it, which is how name-only
// entries reach the header.
InternetAddress* toInternetAddress(const Mailbox& m) {
  InternetAddress* ia = m.address.empty() ? internet_address_group_new(m.name.c_str())
                                          : internet_address_mailbox_new(m.name.empty() ? nullptr : m.name.c_str(),
                                                                         m.address.c_str());
  internet_address_set_charset(ia, "utf-8");
  return ia;
}

// The header's written form replaced by ours (see header_encoding.h); GMime keeps its parsed value.
void setRawHeader(GMimeObject* object, const char* name, const std::string& raw) {
  // Does nothing when the header is not present, so it must be called after the header was set.
  GMimeHeader* header = g_mime_header_list_get_header(g_mime_object_get_header_list(object), name);
  if (header) g_mime_header_set_raw_value(header, raw.c_str());
}

void addMailboxes(GMimeMessage* mime, GMimeAddressType type, const char* header, const std::vector<Mailbox>& boxes) {
  if (boxes.empty()) return;
  // Built apart and handed over in one batch: every change to the message's own list makes GMime
  // encode the whole header again.
  InternetAddressList* batch = internet_address_list_new();
  for (const Mailbox& m : boxes) {
    InternetAddress* ia = toInternetAddress(m);
    internet_address_list_add(batch, ia);
    g_object_unref(ia);
  }
  internet_address_list_append(g_mime_message_get_addresses(mime, type), batch);
  g_object_unref(batch);
  // The raw form comes from formatAddressList over the same boxes, so the written text and GMime's
  // parsed list stay in step.
  setRawHeader(GMIME_OBJECT(mime), header, formatAddressList(boxes));
}

// A message identifier as given, without its angle brackets; empty when it cannot be written as one.
std::string cleanMessageId(const std::string& raw) {
  // Any space, control or non-ASCII byte, or a bracket left inside, rejects the identifier; no
  // other syntax is checked.
  std::string id = trimmed(raw);
  if (id.size() >= 2 && id.front() == '<' && id.back() == '>') id = trimmed(id.substr(1, id.size() - 2));
  if (id.empty()) return {};
  for (unsigned char c : id)
    if (c <= 0x20 || c >= 0x7F || c == '<' || c == '>') return {};
  return id;
}

// A list of message identifiers ("<a@b> <c@d>") as a header value, or empty when it holds none.
std::string cleanIdList(const std::string& raw) {
  std::string out;
  size_t pos = 0;
  // Each bracketed id is cleaned on its own and bad ones are dropped: "<a@b> x <c d>" gives
  // "<a@b>".
  while ((pos = raw.find('<', pos)) != std::string::npos) {
    size_t end = raw.find('>', pos);
    if (end == std::string::npos) break;
    std::string id = cleanMessageId(raw.substr(pos, end - pos + 1));
    if (!id.empty()) {
      if (!out.empty()) out += ' ';
      out += '<' + id + '>';
    }
    pos = end + 1;
  }
  // With no usable bracketed id, a single bare id is accepted only if it contains '@': "a@b"
  // becomes "<a@b>".
  if (out.empty()) {
    std::string single = cleanMessageId(raw);
    if (!single.empty() && single.find('@') != std::string::npos) out = '<' + single + '>';
  }
  return out;
}

// One field of a stored header block: its name and its value as written (folded lines joined by LF,
// the blank after the colon kept).
struct RawField {
  std::string name;
  std::string value;
};

// The fields of an Internet header block, up to its first empty line. Lines that are neither a field
// nor the continuation of one (a banner some stores put first) are left out; control characters
// other than tabs become spaces.
std::vector<RawField> headerFields(const std::string& block) {
  std::vector<RawField> fields;
  std::string text = isValidUtf8(block) ? block : repairUtf8(block);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    for (char& c : line)
      if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F) c = ' ';
    // Blank lines before the first field are skipped; the first blank line after a field ends the
    // header block.
    if (trimmed(line).empty()) {
      if (!fields.empty()) break;
      continue;
    }
    // A continuation line keeps its leading whitespace and is joined with LF, keeping the folding;
    // one before any field has nothing to join and is dropped.
    if (line[0] == ' ' || line[0] == '\t') {
      if (!fields.empty()) fields.back().value += "\n" + line;
      continue;
    }
    const size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) continue;
    const std::string name = line.substr(0, colon);
    // A name with spaces or non-ASCII bytes before the colon marks a non-field line and it is
    // skipped.
    if (!std::all_of(name.begin(), name.end(), [](char c) { return c > 0x20 && c < 0x7F; })) continue;
    fields.push_back({name, line.substr(colon + 1)});
  }
  return fields;
}

// Addresses of a one-off entry identifier list (PR_REPLY_RECIPIENT_ENTRIES): each entry names its
// display name, address type and address, in UTF-16 or in 8-bit text.
std::vector<Mailbox> oneOffMailboxes(const Binary& list) {
  static const uint8_t kOneOffProvider[16] = {0x81, 0x2B, 0x1F, 0xA4, 0xBE, 0xA3, 0x10, 0x19,
                                              0x9D, 0x6E, 0x00, 0xDD, 0x01, 0x0F, 0x54, 0x02};
  std::vector<Mailbox> out;
  auto le32 = [&](size_t at) {
    return uint32_t(list[at]) | uint32_t(list[at + 1]) << 8 | uint32_t(list[at + 2]) << 16 | uint32_t(list[at + 3]) << 24;
  };
  // The entry count is the little-endian word at offset 0; entries begin at offset 8.
  if (list.size() < 8) return out;
  const uint32_t count = le32(0);
  size_t at = 8;
  // The loop stops at the stated count or when fewer than four bytes remain for a size word.
  for (uint32_t i = 0; i < count && at + 4 <= list.size(); ++i) {
    const size_t size = le32(at);
    const size_t start = at + 4;
    // An entry claiming more bytes than remain ends parsing; the comparison is written as a
    // subtraction so it cannot overflow.
    if (size > list.size() - start) break;
    // Entries are padded to four bytes: a size of 30 moves the cursor to start + 4 + 32. It
    // advances before the checks below, so a skipped entry does not stop the walk.
    at = start + ((size + 3) & ~size_t{3});
    if (size < 24 || !std::equal(kOneOffProvider, kOneOffProvider + 16, list.begin() + long(start) + 4)) continue;
    // Bit 0x8000 of the little-endian 16-bit word at entry offset 22 selects UTF-16 strings; the
    // strings start at offset 24.
    const bool unicode = (list[start + 22] | list[start + 23] << 8) & 0x8000;
    std::vector<std::string> strings;
    size_t p = start + 24;
    const size_t stop = start + size;
    // The three null-terminated strings are read in order: display name, address type, address.
    while (strings.size() < 3 && p < stop) {
      std::string s;
      if (unicode) {
        std::u16string w;
        while (p + 1 < stop && (list[p] | list[p + 1])) {
          w.push_back(char16_t(list[p] | list[p + 1] << 8));
          p += 2;
        }
        // Skips the two-byte terminator; the collected units are passed to decodeToUtf8 as
        // UTF-16LE bytes.
        p += 2;
        std::string bytes(reinterpret_cast<const char*>(w.data()), w.size() * 2);
        s = decodeToUtf8(bytes, "UTF-16LE").value_or("");
      } else {
        while (p < stop && list[p]) s.push_back(char(list[p++]));
        ++p;
        s = isValidUtf8(s) ? s : repairUtf8(s);
      }
      strings.push_back(s);
    }
    // Only entries with all three strings and a usable address make a mailbox.
    if (strings.size() < 3) continue;
    std::string address = cleanAddress(strings[2]);
    if (address.empty()) continue;
    std::string name = headerText(strings[0]);
    if (equalsNoCase(name, address)) name.clear();
    out.push_back({name, address});
  }
  return out;
}

GDateTime* toDateTime(FileTime t) {
  constexpr int64_t kTicksPerSecond = 10'000'000;
  constexpr int64_t kUnixEpochSeconds = 11'644'473'600;  // 1601-01-01 to 1970-01-01
  // FILETIME counts 100 ns ticks since 1601; for example 116444736000000000 ticks give 0 seconds,
  // the Unix epoch.
  int64_t seconds = int64_t(t.ticks / kTicksPerSecond) - kUnixEpochSeconds;
  return g_date_time_new_from_unix_utc(seconds);
}

}  // namespace

// The represented sender (on whose behalf) is the author when usable; the actual sender is the
// fallback.
std::optional<Mailbox> authorMailbox(const PropertyBag& props) {
  if (auto m = mailboxFrom(props, PR_SENT_REPRESENTING_NAME, PR_SENT_REPRESENTING_EMAIL_ADDRESS,
                           PR_SENT_REPRESENTING_SMTP_ADDRESS))
    return m;
  return mailboxFrom(props, PR_SENDER_NAME, PR_SENDER_EMAIL_ADDRESS, PR_SENDER_SMTP_ADDRESS);
}

// A Sender mailbox exists only when both mailboxes exist, the sender has an address, and its
// address differs from the author's ignoring ASCII case.
std::optional<Mailbox> senderMailbox(const PropertyBag& props) {
  auto author = mailboxFrom(props, PR_SENT_REPRESENTING_NAME, PR_SENT_REPRESENTING_EMAIL_ADDRESS,
                            PR_SENT_REPRESENTING_SMTP_ADDRESS);
  auto sender = mailboxFrom(props, PR_SENDER_NAME, PR_SENDER_EMAIL_ADDRESS, PR_SENDER_SMTP_ADDRESS);
  if (!author || !sender || sender->address.empty()) return std::nullopt;
  if (equalsNoCase(author->address, sender->address)) return std::nullopt;
  return sender;
}

std::vector<Mailbox> recipientMailboxes(const Message& message, int type) {
  std::vector<Mailbox> out;
  if (!message.recipients.empty()) {
    for (const Recipient& r : message.recipients) {
      // A row with no recipient type counts as type 1; types 1, 2 and 3 are To, Cc and Bcc, as the
      // display tags below map them.
      if (r.props.getInt(PR_RECIPIENT_TYPE).value_or(1) != type) continue;
      if (auto m = mailboxFrom(r.props, PR_DISPLAY_NAME, PR_EMAIL_ADDRESS, PR_SMTP_ADDRESS)) out.push_back(*m);
    }
    return out;
  }
  // The display strings are used only when the message has no recipient rows at all.
  PropTag tag = type == 1 ? PR_DISPLAY_TO : type == 2 ? PR_DISPLAY_CC : PR_DISPLAY_BCC;
  return parseDisplayList(message.props.getString(tag).value_or(""));
}

std::vector<Mailbox> parseDisplayList(const std::string& text) {
  ensureGMime();
  std::vector<Mailbox> out;
  const std::string clean = isValidUtf8(text) ? text : repairUtf8(text);
  for (const std::string& rawPiece : splitAtSemicolons(clean)) {
    std::string piece = headerText(rawPiece);
    if (piece.empty()) continue;
    // A piece without '@' is not given to the GMime parser, so "Smith, John" is not split at its
    // comma.
    if (piece.find('@') == std::string::npos) {
      // Names only ("Smith, John"): one entry, its commas are part of the name.
      std::string name = stripQuotes(piece);
      if (!name.empty()) out.push_back({name, {}});
      continue;
    }
    InternetAddressList* list = internet_address_list_parse(nullptr, piece.c_str());
    if (list && internet_address_list_length(list) > 0) {
      collect(list, out);
    } else {
      std::string address = cleanAddress(piece);
      out.push_back(address.empty() ? Mailbox{stripQuotes(piece), {}} : Mailbox{{}, address});
    }
    if (list) g_object_unref(list);
  }
  return out;
}

std::optional<FileTime> messageTime(const PropertyBag& props) {
  // First usable time wins. A zero time, or one GLib cannot represent
  // (g_date_time_new_from_unix_utc returns NULL), falls through to the next tag.
  for (PropTag tag : {PR_CLIENT_SUBMIT_TIME, PR_MESSAGE_DELIVERY_TIME, PR_CREATION_TIME}) {
    auto t = props.getTime(tag);
    if (t && t->ticks != 0) {
      GDateTime* dt = toDateTime(*t);
      if (dt) {
        g_date_time_unref(dt);
        return t;
      }
    }
  }
  return std::nullopt;
}

std::string messageIdFor(const Message& message) {
  std::string given = cleanMessageId(message.props.getString(PR_INTERNET_MESSAGE_ID).value_or(""));
  if (!given.empty()) return given;

  // No identifier stored (drafts, items never sent through the Internet): derive one from what makes
  // the message itself, so exporting the same mailbox twice gives the same identifiers.
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
  // Each value is preceded by its length, so "ab"+"c" and "a"+"bc" feed different bytes.
  auto feed = [&](std::string_view s) {
    uint64_t n = s.size();
    g_checksum_update(sum, reinterpret_cast<const guchar*>(&n), sizeof n);
    g_checksum_update(sum, reinterpret_cast<const guchar*>(s.data()), gssize(s.size()));
  };
  if (const Binary* key = message.props.getBinary(PR_SEARCH_KEY))
    feed(std::string_view(reinterpret_cast<const char*>(key->data()), key->size()));
  feed(message.props.getString(PR_SUBJECT).value_or(""));
  if (auto author = authorMailbox(message.props)) feed(author->name + '\n' + author->address);
  if (auto t = messageTime(message.props)) feed(std::to_string(t->ticks));
  for (int type = 1; type <= 3; ++type)
    for (const Mailbox& m : recipientMailboxes(message, type)) feed(m.name + '\n' + m.address);
  feed(message.props.getString(PR_BODY).value_or(""));
  if (const Binary* html = message.props.getBinary(PR_HTML))
    feed(std::string_view(reinterpret_cast<const char*>(html->data()), html->size()));
  for (const Attachment& a : message.attachments) {
    feed(a.props.getString(PR_ATTACH_LONG_FILENAME).value_or(a.props.getString(PR_DISPLAY_NAME).value_or("")));
    // Embedded messages contribute a size of 0 instead of an attachment size.
    feed(std::to_string(a.isEmbeddedMessage() ? 0 : attachmentSize(a)));
  }
  std::string hex = g_checksum_get_string(sum);
  g_checksum_free(sum);
  // The first 32 hex digits of the SHA-256, so 128 bits, form the local part.
  return hex.substr(0, 32) + "@mailvert.invalid";
}

void setEnvelopeHeaders(GMimeMessage* mime, const Message& message, const std::string& charset, HeaderSet set) {
  const PropertyBag& p = message.props;
  GMimeObject* object = GMIME_OBJECT(mime);

  // A mail that came over the Internet keeps the headers it arrived with (trace fields, signatures,
  // list fields, ...). Only the fields that describe the MIME structure are ours, as that is what is
  // written here; fields the block lacks are made from the properties.
  std::vector<RawField> original;
  // The stored block is only trusted when it has a From, Received or Message-ID field; otherwise
  // every field is made from properties.
  if (set == HeaderSet::Mail) {
    original = headerFields(p.getString(PR_TRANSPORT_MESSAGE_HEADERS).value_or(""));
    const bool mailHeaders = std::any_of(original.begin(), original.end(), [](const RawField& f) {
      return equalsNoCase(f.name, "From") || equalsNoCase(f.name, "Received") || equalsNoCase(f.name, "Message-ID");
    });
    if (!mailHeaders) original.clear();
  }
  GMimeHeaderList* headerList = g_mime_object_get_header_list(object);
  for (const RawField& f : original) {
    // MIME-Version and Content-* fields are left out because the builder writes the structure
    // itself.
    if (equalsNoCase(f.name, "MIME-Version") || asciiLower(f.name).rfind("content-", 0) == 0) continue;
    std::string unfolded;
    for (char c : f.value)
      if (c != '\n') unfolded.push_back(c);
    // GMime gets the value with LFs removed, so its parsed value is on one line; the folded text
    // is restored as the raw value right after.
    g_mime_object_append_header(object, f.name.c_str(), trimmed(unfolded).c_str(), nullptr);
    // The appended header is the last one in the list, which is how the new field is found again.
    GMimeHeader* header = g_mime_header_list_get_header_at(headerList, g_mime_header_list_get_count(headerList) - 1);
    std::string raw = f.value;
    // The raw value must start with the blank after the colon and end with a newline; one is added
    // when the stored value lacks it.
    if (raw.empty() || (raw[0] != ' ' && raw[0] != '\t')) raw.insert(0, " ");
    if (header) g_mime_header_set_raw_value(header, (raw + "\n").c_str());
  }
  auto absent = [&original](const char* name) {
    return std::none_of(original.begin(), original.end(), [name](const RawField& f) { return equalsNoCase(f.name, name); });
  };

  if (absent("From"))
    if (auto author = authorMailbox(p)) addMailboxes(mime, GMIME_ADDRESS_TYPE_FROM, "From", {*author});
  // No Sender is made when the stored block supplied a From, so it cannot contradict the copied
  // author.
  if (set == HeaderSet::Mail && absent("From") && absent("Sender"))
    if (auto sender = senderMailbox(p)) addMailboxes(mime, GMIME_ADDRESS_TYPE_SENDER, "Sender", {*sender});
  if (absent("To")) addMailboxes(mime, GMIME_ADDRESS_TYPE_TO, "To", recipientMailboxes(message, 1));
  if (absent("Cc")) addMailboxes(mime, GMIME_ADDRESS_TYPE_CC, "Cc", recipientMailboxes(message, 2));
  if (set == HeaderSet::Mail && absent("Bcc"))
    addMailboxes(mime, GMIME_ADDRESS_TYPE_BCC, "Bcc", recipientMailboxes(message, 3));
  if (set == HeaderSet::Mail && absent("Reply-To")) {
    std::vector<Mailbox> replyTo;
    // Reply-To prefers the binary entry list; the display names serve only when it yields nothing,
    // and only their entries with an address are used.
    if (const Binary* entries = p.getBinary(PR_REPLY_RECIPIENT_ENTRIES)) replyTo = oneOffMailboxes(*entries);
    if (replyTo.empty())
      for (const Mailbox& m : parseDisplayList(p.getString(PR_REPLY_RECIPIENT_NAMES).value_or("")))
        if (!m.address.empty()) replyTo.push_back(m);
    addMailboxes(mime, GMIME_ADDRESS_TYPE_REPLY_TO, "Reply-To", replyTo);
  }

  // PR_SUBJECT wins; without it the prefix and normalized subject are joined.
  std::string subject = headerText(p.getString(PR_SUBJECT).value_or(
      p.getString(PR_SUBJECT_PREFIX).value_or("") + p.getString(PR_NORMALIZED_SUBJECT).value_or("")));
  // A Subject from the stored block is kept untouched.
  if (!absent("Subject")) {
  } else if (subject.empty()) {
    // An empty subject still gets an empty Subject header.
    g_mime_object_append_header(object, "Subject", "", nullptr);
  } else {
    // The message charset is used only when the whole subject fits it; otherwise UTF-8.
    std::string subjectCharset = fitsCharset(subject, charset) ? charset : "utf-8";
    g_mime_message_set_subject(mime, subject.c_str(), subjectCharset.c_str());
    setRawHeader(object, "Subject", formatUnstructured(subject, charset));
  }

  if (auto t = absent("Date") ? messageTime(p) : std::nullopt) {
    GDateTime* dt = toDateTime(*t);
    g_mime_message_set_date(mime, dt);
    g_date_time_unref(dt);
  }
  // The web archive form stops here: no identifiers, threading or status fields.
  if (set == HeaderSet::Archive) return;

  if (absent("Message-ID")) g_mime_message_set_message_id(mime, messageIdFor(message).c_str());
  std::string inReplyTo = absent("In-Reply-To") ? cleanIdList(p.getString(PR_IN_REPLY_TO_ID).value_or("")) : "";
  if (!inReplyTo.empty()) g_mime_object_append_header(object, "In-Reply-To", inReplyTo.c_str(), nullptr);
  std::string references = absent("References") ? cleanIdList(p.getString(PR_INTERNET_REFERENCES).value_or("")) : "";
  if (!references.empty()) g_mime_object_append_header(object, "References", references.c_str(), nullptr);

  if (auto sensitivity = p.getInt(PR_SENSITIVITY); sensitivity && absent("Sensitivity")) {
    // Index 0 is never read; only values 1 to 3 pass the check below.
    const char* names[] = {nullptr, "Personal", "Private", "Company-Confidential"};
    if (*sensitivity >= 1 && *sensitivity <= 3)
      g_mime_object_append_header(object, "Sensitivity", names[*sensitivity], nullptr);
  }
  // Read state as mbox readers and Thunderbird keep it.
  if (auto flags = p.getInt(PR_MESSAGE_FLAGS); flags && (*flags & 0x1) && absent("Status")) {
    g_mime_object_append_header(object, "Status", "RO", nullptr);
    if (absent("X-Mozilla-Status")) g_mime_object_append_header(object, "X-Mozilla-Status", "0001", nullptr);
  }
  // The categories, as the named property "Keywords" of the public strings holds them.
  if (absent("Keywords")) {
    std::string keywords;
    for (const NamedPropertyValue& named : p.namedProperties()) {
      // Matched by both property set and name; only a string-list value is read, other value types
      // are ignored.
      if (!(named.key.propertySet == psets::PS_PUBLIC_STRINGS) || named.key.name != "Keywords") continue;
      if (const auto* list = std::get_if<std::vector<std::string>>(&named.value)) {
        for (const std::string& k : *list) {
          const std::string word = headerText(k);
          if (word.empty()) continue;
          if (!keywords.empty()) keywords += ", ";
          keywords += word;
        }
      }
    }
    if (!keywords.empty()) {
      g_mime_object_append_header(object, "Keywords", keywords.c_str(), nullptr);
      setRawHeader(object, "Keywords", formatUnstructured(keywords, charset));
    }
  }
  // Only a flag status of 2 writes the header.
  if (auto flag = p.getInt(PR_FLAG_STATUS); flag && *flag == 2 && absent("X-Message-Flag"))
    g_mime_object_append_header(object, "X-Message-Flag", "Follow up", nullptr);

  // Importance is written only when the block has neither field; importance 1 or any value other
  // than 0 and 2 writes nothing.
  if (auto importance = absent("Importance") && absent("X-Priority") ? p.getInt(PR_IMPORTANCE) : std::nullopt) {
    if (*importance == 0) {
      g_mime_object_append_header(object, "Importance", "low", nullptr);
      g_mime_object_append_header(object, "X-Priority", "5 (Lowest)", nullptr);
    } else if (*importance == 2) {
      g_mime_object_append_header(object, "Importance", "high", nullptr);
      g_mime_object_append_header(object, "X-Priority", "1 (Highest)", nullptr);
    }
  }
}

}  // namespace mapistore::mime
