/*
 * Fills in derived MAPI properties of a message and its recipients, such as display lists, subject
 * parts, sender mirrors, entry ids and search keys. Each addition goes through `fill`, which only
 * sets a property when no property with the same id exists yet. As a result, a caller's value is
 * never replaced and running the completion twice adds nothing. Presence is always judged by
 * property id alone, ignoring the property type, so a value of another type under the same id
 * still counts as present. The helpers build the binary values and split the subject.
 */
#include "mapistore/completion.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string_view>
#include <tuple>

#include "mapistore/msg/msg_encoding.h"
#include "mapistore/tags.h"

namespace mapistore {

namespace t = tags;

namespace {

// The provider of one-off entry identifiers.
constexpr uint8_t kOneOffProvider[16] = {0x81, 0x2B, 0x1F, 0xA4, 0xBE, 0xA3, 0x10, 0x19,
                                         0x9D, 0x6E, 0x00, 0xDD, 0x01, 0x0F, 0x54, 0x02};
// Written as the second 16-bit word after the version in every one-off entry id built here.
constexpr uint16_t MAPI_ONE_OFF_UNICODE_NO_RICH_INFO = 0x8001;

// Only 'a' to 'z' change. The bytes of UTF-8 multibyte characters pass through untouched.
std::string upperAscii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

// Number of code points in a UTF-8 text.
size_t codePoints(std::string_view s) {
  // Counts the bytes that are not UTF-8 continuation bytes (those of the form 10xxxxxx). For
  // example, "Aé" is three bytes but counts as two.
  return size_t(std::count_if(s.begin(), s.end(), [](char c) { return (uint8_t(c) & 0xC0) != 0x80; }));
}

// Matches on the id half of the tag, so a string property stored with either string type, or any
// other type, counts as present.
bool hasId(const PropertyBag& bag, PropTag tag) {
  const uint16_t id = propId(tag);
  return std::any_of(bag.properties().begin(), bag.properties().end(),
                     [id](const Property& p) { return propId(p.tag) == id; });
}

// Returns the first property in bag order whose id matches, or nullptr when there is none.
const PropValue* byId(const PropertyBag& bag, PropTag tag) {
  const uint16_t id = propId(tag);
  for (const Property& p : bag.properties())
    if (propId(p.tag) == id) return &p.value;
  return nullptr;
}

// A property with the id but a non-string value gives nullopt, just like a missing one.
std::optional<std::string> textOf(const PropertyBag& bag, PropTag tag) {
  if (const PropValue* v = byId(bag, tag))
    if (auto* s = std::get_if<std::string>(v)) return *s;
  return std::nullopt;
}

// Never overwrites. The value is dropped when any property with the same id exists, even one of a
// different type.
void fill(PropertyBag& bag, PropTag tag, PropValue value) {
  if (!hasId(bag, tag)) bag.set(tag, std::move(value));
}

// Appends the UTF-16LE encoding of `text`, followed by two zero bytes as the terminating code
// unit.
void appendUtf16z(Binary& out, const std::string& text) {
  msg::Bytes u = msg::utf16le(text);
  out.insert(out.end(), u.begin(), u.end());
  out.push_back(0);
  out.push_back(0);
}

// Keeps only the low four bits, so bits above them do not stop a match. For example, 0x12 becomes
// 2. A recipient without the property counts as MAPI_TO.
int32_t recipientType(const PropertyBag& r) {
  auto type = r.getInt(t::PR_RECIPIENT_TYPE);
  return type ? (*type & 0x0F) : t::MAPI_TO;
}

}  // namespace

// An empty display name or email address is passed over. The SMTP address, however, is returned
// even when it is empty.
std::string recipientName(const PropertyBag& r) {
  if (auto s = r.getString(t::PR_DISPLAY_NAME); s && !s->empty()) return *s;
  if (auto s = r.getString(t::PR_EMAIL_ADDRESS); s && !s->empty()) return *s;
  if (auto s = r.getString(t::PR_SMTP_ADDRESS)) return *s;
  return {};
}

// Keeps the order of `recipients`. A recipient with no name still adds its "; " separator, so the
// list can hold an empty entry.
std::string displayList(const std::vector<Recipient>& recipients, int32_t type) {
  std::string out;
  for (const Recipient& r : recipients) {
    if (recipientType(r.props) != type) continue;
    if (!out.empty()) out += "; ";
    out += recipientName(r.props);
  }
  return out;
}

// For example, "RE: hi" has its colon at 2, and the head "RE" is two letters, so the result is
// {"RE: ", "hi"}. "Antw: x" has four code points and gets no prefix. Neither does "Re2: x",
// because '2' is ASCII but not a letter. Non-ASCII bytes are accepted as letters.
std::pair<std::string, std::string> splitSubject(const std::string& subject) {
  size_t colon = subject.find(": ");
  if (colon == std::string::npos || colon == 0) return {"", subject};
  std::string_view head(subject.data(), colon);
  if (codePoints(head) > 3) return {"", subject};
  for (char c : head) {
    auto u = uint8_t(c);
    if (u < 0x80 && !((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z'))) return {"", subject};
  }
  // The prefix keeps the colon and the blank, which is why the split is at colon + 2.
  return {subject.substr(0, colon + 2), subject.substr(colon + 2)};
}

// Layout: a zero 32-bit flags word, the 16-byte provider id, a zero 16-bit version, the 16-bit
// flag word, then name, address type and address, each in zero-terminated UTF-16LE.
Binary oneOffEntryId(const std::string& name, const std::string& addrType, const std::string& address) {
  Binary id;
  msg::putU32(id, 0);  // flags
  id.insert(id.end(), std::begin(kOneOffProvider), std::end(kOneOffProvider));
  msg::putU16(id, 0);  // version
  msg::putU16(id, MAPI_ONE_OFF_UNICODE_NO_RICH_INFO);
  appendUtf16z(id, name);
  appendUtf16z(id, addrType);
  appendUtf16z(id, address);
  return id;
}

Binary addressSearchKey(const std::string& addrType, const std::string& address) {
  std::string key = upperAscii(addrType + ":" + address);
  Binary out(key.begin(), key.end());
  out.push_back(0);
  return out;
}

// The display lists are filled even when they come out empty, so a message without Cc recipients
// still gets an empty PR_DISPLAY_CC.
void completeMessage(PropertyBag& p, const std::vector<Recipient>& recipients) {
  fill(p, t::PR_DISPLAY_TO, displayList(recipients, t::MAPI_TO));
  fill(p, t::PR_DISPLAY_CC, displayList(recipients, t::MAPI_CC));
  fill(p, t::PR_DISPLAY_BCC, displayList(recipients, t::MAPI_BCC));

  // Runs only when the subject is held as a string. The prefix, normalized subject and topic are
  // then filled, and the prefix is filled even when it is "".
  if (auto subject = textOf(p, t::PR_SUBJECT)) {
    std::string prefix, normalized;
    if (auto given = textOf(p, t::PR_SUBJECT_PREFIX)) {
      prefix = *given;
      // A given prefix that does not begin the subject leaves the whole subject as the normalized
      // subject.
      normalized = subject->starts_with(prefix) ? subject->substr(prefix.size()) : *subject;
    } else {
      std::tie(prefix, normalized) = splitSubject(*subject);
    }
    fill(p, t::PR_SUBJECT_PREFIX, prefix);
    fill(p, t::PR_NORMALIZED_SUBJECT, normalized);
    fill(p, t::PR_CONVERSATION_TOPIC, normalized);
  }

  // Readers take the sender from either the sender or the represented sender: give both.
  const std::pair<PropTag, PropTag> senderPairs[] = {
      {t::PR_SENDER_NAME, t::PR_SENT_REPRESENTING_NAME},
      {t::PR_SENDER_EMAIL_ADDRESS, t::PR_SENT_REPRESENTING_EMAIL_ADDRESS},
      {t::PR_SENDER_ADDRTYPE, t::PR_SENT_REPRESENTING_ADDRTYPE},
      {t::PR_SENDER_SMTP_ADDRESS, t::PR_SENT_REPRESENTING_SMTP_ADDRESS},
      {t::PR_SENDER_ENTRYID, t::PR_SENT_REPRESENTING_ENTRYID},
      {t::PR_SENDER_SEARCH_KEY, t::PR_SENT_REPRESENTING_SEARCH_KEY},
  };
  // For each pair, the first property in bag order carrying either id is copied under the other id
  // when that one is missing. When both are present, nothing changes.
  for (auto [sender, represented] : senderPairs) {
    const Property* from = nullptr;
    for (const Property& q : p.properties())
      if (propId(q.tag) == propId(sender) || propId(q.tag) == propId(represented)) {
        from = &q;
        break;
      }
    if (!from) continue;
    // Chooses the missing half from the half that was found. The lookups compare ids only, so the
    // copy is made under the tag of the missing half, with the source's value.
    const PropTag other = propId(from->tag) == propId(sender) ? represented : sender;
    if (!hasId(p, other)) {
      PropValue value = from->value;  // copied: set() may move the bag's storage
      p.set(other, std::move(value));
    }
  }
  // Runs after the copy loop, so an email address copied from the represented sender also gets
  // "SMTP" here. An address type copied in the loop takes precedence because of `fill`.
  if (hasId(p, t::PR_SENDER_EMAIL_ADDRESS)) fill(p, t::PR_SENDER_ADDRTYPE, std::string("SMTP"));
  if (hasId(p, t::PR_SENT_REPRESENTING_EMAIL_ADDRESS)) fill(p, t::PR_SENT_REPRESENTING_ADDRTYPE, std::string("SMTP"));
}

// The row id is `index`, and the recipient type defaults to MAPI_TO. A caller's values for either
// are kept.
void completeRecipient(PropertyBag& p, uint32_t index) {
  fill(p, t::PR_ROWID, int32_t(index));
  fill(p, t::PR_RECIPIENT_TYPE, t::MAPI_TO);
  // The SMTP address is used only when PR_EMAIL_ADDRESS is missing, empty or not a string.
  std::string address = textOf(p, t::PR_EMAIL_ADDRESS).value_or("");
  if (address.empty()) address = textOf(p, t::PR_SMTP_ADDRESS).value_or("");
  const std::string addrType = textOf(p, t::PR_ADDRTYPE).value_or("SMTP");
  // Computed before PR_DISPLAY_NAME is filled, so a recipient without a name gets its address as
  // display name. The same name goes into the entry id.
  const std::string name = recipientName(p);
  fill(p, t::PR_DISPLAY_NAME, name);
  // A recipient with no address at all gets no entry id, search key, address or address type.
  if (!address.empty()) {
    fill(p, t::PR_EMAIL_ADDRESS, address);
    fill(p, t::PR_ADDRTYPE, addrType);
    // The comparison is ASCII case-insensitive, so "smtp" also gets an SMTP address.
    if (upperAscii(addrType) == "SMTP") fill(p, t::PR_SMTP_ADDRESS, address);
    fill(p, t::PR_ENTRYID, oneOffEntryId(name, addrType, address));
    fill(p, t::PR_SEARCH_KEY, addressSearchKey(addrType, address));
  }
  fill(p, t::PR_OBJECT_TYPE, t::MAPI_MAILUSER);
  fill(p, t::PR_DISPLAY_TYPE, t::DT_MAILUSER);
}

}  // namespace mapistore
