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
  std::string s = isValidUtf8(raw) ? raw : repairUtf8(raw);
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return trimmed(s);
}

bool equalsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// An address usable in a mail header: local@domain without spaces or structural characters.
// "SMTP:" prefixes and angle brackets around it are dropped. Empty when the text is none.
std::string cleanAddress(std::string text) {
  text = trimmed(text);
  if (text.size() > 5 && equalsNoCase(std::string_view(text).substr(0, 5), "smtp:")) text = trimmed(text.substr(5));
  if (text.size() >= 2 && text.front() == '<' && text.back() == '>') text = trimmed(text.substr(1, text.size() - 2));
  size_t at = text.rfind('@');
  if (at == std::string::npos || at == 0 || at + 1 == text.size()) return {};
  for (unsigned char c : text)
    if (c <= 0x20 || c == 0x7F || c == '<' || c == '>' || c == '"' || c == ',' || c == ';' || c == '(' ||
        c == ')' || c == '\\' || c == '[' || c == ']' || c == ':')
      return {};
  // An internationalised domain is written in its ASCII (punycode) form.
  std::string domain = text.substr(at + 1);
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
  if (equalsNoCase(name, address) || (name.size() == address.size() + 2 && name.front() == '<' &&
                                      equalsNoCase(std::string_view(name).substr(1, address.size()), address)))
    name.clear();
  return Mailbox{name, address};
}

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
  int angle = 0, comment = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quoted) {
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

void collect(InternetAddressList* list, std::vector<Mailbox>& out) {
  for (int i = 0; i < internet_address_list_length(list); ++i) {
    InternetAddress* ia = internet_address_list_get_address(list, i);
    std::string name = headerText(internet_address_get_name(ia) ? internet_address_get_name(ia) : "");
    if (INTERNET_ADDRESS_IS_GROUP(ia)) {
      InternetAddressList* members = internet_address_group_get_members(INTERNET_ADDRESS_GROUP(ia));
      size_t before = out.size();
      if (members) collect(members, out);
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
    if (equalsNoCase(name, address)) name.clear();
    out.push_back({name, address});
  }
}

InternetAddress* toInternetAddress(const Mailbox& m) {
  InternetAddress* ia = m.address.empty() ? internet_address_group_new(m.name.c_str())
                                          : internet_address_mailbox_new(m.name.empty() ? nullptr : m.name.c_str(),
                                                                         m.address.c_str());
  internet_address_set_charset(ia, "utf-8");
  return ia;
}

// The header's written form replaced by ours (see header_encoding.h); GMime keeps its parsed value.
void setRawHeader(GMimeObject* object, const char* name, const std::string& raw) {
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
  setRawHeader(GMIME_OBJECT(mime), header, formatAddressList(boxes));
}

// A message identifier as given, without its angle brackets; empty when it cannot be written as one.
std::string cleanMessageId(const std::string& raw) {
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
  if (out.empty()) {
    std::string single = cleanMessageId(raw);
    if (!single.empty() && single.find('@') != std::string::npos) out = '<' + single + '>';
  }
  return out;
}

GDateTime* toDateTime(FileTime t) {
  constexpr int64_t kTicksPerSecond = 10'000'000;
  constexpr int64_t kUnixEpochSeconds = 11'644'473'600;  // 1601-01-01 to 1970-01-01
  int64_t seconds = int64_t(t.ticks / kTicksPerSecond) - kUnixEpochSeconds;
  return g_date_time_new_from_unix_utc(seconds);
}

}  // namespace

std::optional<Mailbox> authorMailbox(const PropertyBag& props) {
  if (auto m = mailboxFrom(props, PR_SENT_REPRESENTING_NAME, PR_SENT_REPRESENTING_EMAIL_ADDRESS,
                           PR_SENT_REPRESENTING_SMTP_ADDRESS))
    return m;
  return mailboxFrom(props, PR_SENDER_NAME, PR_SENDER_EMAIL_ADDRESS, PR_SENDER_SMTP_ADDRESS);
}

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
      if (r.props.getInt(PR_RECIPIENT_TYPE).value_or(1) != type) continue;
      if (auto m = mailboxFrom(r.props, PR_DISPLAY_NAME, PR_EMAIL_ADDRESS, PR_SMTP_ADDRESS)) out.push_back(*m);
    }
    return out;
  }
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
    feed(std::to_string(a.isEmbeddedMessage() ? 0 : attachmentSize(a)));
  }
  std::string hex = g_checksum_get_string(sum);
  g_checksum_free(sum);
  return hex.substr(0, 32) + "@mailvert.invalid";
}

void setEnvelopeHeaders(GMimeMessage* mime, const Message& message, const std::string& charset, HeaderSet set) {
  const PropertyBag& p = message.props;
  GMimeObject* object = GMIME_OBJECT(mime);

  if (auto author = authorMailbox(p)) addMailboxes(mime, GMIME_ADDRESS_TYPE_FROM, "From", {*author});
  if (set == HeaderSet::Mail)
    if (auto sender = senderMailbox(p)) addMailboxes(mime, GMIME_ADDRESS_TYPE_SENDER, "Sender", {*sender});
  addMailboxes(mime, GMIME_ADDRESS_TYPE_TO, "To", recipientMailboxes(message, 1));
  addMailboxes(mime, GMIME_ADDRESS_TYPE_CC, "Cc", recipientMailboxes(message, 2));
  if (set == HeaderSet::Mail) addMailboxes(mime, GMIME_ADDRESS_TYPE_BCC, "Bcc", recipientMailboxes(message, 3));

  std::string subject = headerText(p.getString(PR_SUBJECT).value_or(
      p.getString(PR_SUBJECT_PREFIX).value_or("") + p.getString(PR_NORMALIZED_SUBJECT).value_or("")));
  if (subject.empty()) {
    g_mime_object_append_header(object, "Subject", "", nullptr);
  } else {
    std::string subjectCharset = fitsCharset(subject, charset) ? charset : "utf-8";
    g_mime_message_set_subject(mime, subject.c_str(), subjectCharset.c_str());
    setRawHeader(object, "Subject", formatUnstructured(subject, charset));
  }

  if (auto t = messageTime(p)) {
    GDateTime* dt = toDateTime(*t);
    g_mime_message_set_date(mime, dt);
    g_date_time_unref(dt);
  }
  if (set == HeaderSet::Archive) return;

  g_mime_message_set_message_id(mime, messageIdFor(message).c_str());
  std::string inReplyTo = cleanIdList(p.getString(PR_IN_REPLY_TO_ID).value_or(""));
  if (!inReplyTo.empty()) g_mime_object_append_header(object, "In-Reply-To", inReplyTo.c_str(), nullptr);
  std::string references = cleanIdList(p.getString(PR_INTERNET_REFERENCES).value_or(""));
  if (!references.empty()) g_mime_object_append_header(object, "References", references.c_str(), nullptr);

  if (auto importance = p.getInt(PR_IMPORTANCE)) {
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
