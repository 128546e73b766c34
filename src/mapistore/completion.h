#pragma once
// What readers expect of a message and its recipients and a caller may leave out, derived from what
// is there. Every writer that stores MAPI properties (PST and MSG) completes its objects here, so
// both carry the same values. Only properties whose id the object does not carry yet are added: a
// value the caller set always wins.
#include <cstdint>
#include <string>
#include <vector>

#include "mapistore/message.h"

namespace mapistore {

// The message's own properties: the To/Cc/Bcc display lists from the recipients, the subject prefix,
// normalized subject and conversation topic from the subject, the sender and the represented
// sender from each other (with "SMTP" as the address type of an address without one).
void completeMessage(PropertyBag& props, const std::vector<Recipient>& recipients);

// One recipient row (`index` is its row id): row id, recipient type (To), display name (else the
// address), address (else the SMTP address) and address type (SMTP), and for an address its
// one-off entry id and search key, and its SMTP address when it is one; object type and display
// type of a mail user.
void completeRecipient(PropertyBag& props, uint32_t index);

// The name a recipient is shown by: its display name, else its address, else its SMTP address.
std::string recipientName(const PropertyBag& recipient);

// "Name One; Name Two": the display list of the recipients of one type (MAPI_TO, MAPI_CC, MAPI_BCC).
std::string displayList(const std::vector<Recipient>& recipients, int32_t type);

// Splits "RE: text" into the prefix "RE: " and "text": a prefix is one to three letters followed
// by a colon and a blank. No prefix: "" and the subject.
std::pair<std::string, std::string> splitSubject(const std::string& subject);

// The one-off entry id of an address (Unicode, no rich information).
Binary oneOffEntryId(const std::string& name, const std::string& addrType, const std::string& address);
// The search key of an address: "TYPE:ADDRESS" in upper case with a terminating zero.
Binary addressSearchKey(const std::string& addrType, const std::string& address);

}  // namespace mapistore
