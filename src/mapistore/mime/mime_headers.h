#pragma once
// The envelope of a message as Internet mail headers: addresses, date, identifiers and importance.
#include <gmime/gmime.h>

#include <optional>
#include <string>
#include <vector>

#include "mapistore/message.h"

namespace mapistore::mime {

// One address of a header. An empty `address` means only a name is known (an Exchange-internal
// sender or a display list without addresses); it is written as an empty group so the name stays.
struct Mailbox {
  std::string name;
  std::string address;
  bool operator==(const Mailbox&) const = default;
};

// The author: the represented sender when there is one, else the sender.
std::optional<Mailbox> authorMailbox(const PropertyBag& props);
// The sender when it differs from the author (mail sent on behalf of someone).
std::optional<Mailbox> senderMailbox(const PropertyBag& props);
// Recipients of one type (1 To, 2 Cc, 3 Bcc): the recipient rows, or when the message has none, the
// display text PR_DISPLAY_TO / _CC / _BCC.
std::vector<Mailbox> recipientMailboxes(const Message& message, int type);
// A display text such as "Name <a@b.example>, Other <c@d.example>" or "Name One; Name Two".
std::vector<Mailbox> parseDisplayList(const std::string& text);

// Submit time, else delivery time, else creation time; nullopt when none is set.
std::optional<FileTime> messageTime(const PropertyBag& props);
// PR_INTERNET_MESSAGE_ID without angle brackets, or an identifier derived from the message's content
// (the same message always gets the same one).
std::string messageIdFor(const Message& message);

enum class HeaderSet {
  Mail,     // everything a stored mail carries
  Archive,  // what a web archive shows: addresses, subject and date
};

// Writes the envelope headers onto `message`. Names and subject are written as encoded words when they
// are not ASCII: the subject in `charset` when it fits, else UTF-8; address names in UTF-8.
void setEnvelopeHeaders(GMimeMessage* mime, const Message& message, const std::string& charset, HeaderSet set);

}  // namespace mapistore::mime
