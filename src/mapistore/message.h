#pragma once
// One message as every writer of the store component takes it: its properties, recipient rows and
// attachments (by value from a file or from bytes, or an embedded message).
#include <memory>
#include <string>
#include <vector>

#include "mapistore/property.h"

namespace mapistore {

struct Message;

struct Recipient {
  PropertyBag props;  // PR_RECIPIENT_TYPE, PR_DISPLAY_NAME, PR_EMAIL_ADDRESS, PR_ADDRTYPE, ...
};

struct Attachment {
  PropertyBag props;     // PR_ATTACH_METHOD, file names, MIME tag, content id, ...
  std::string dataFile;  // when set, the attachment's bytes are streamed from this file
  Binary data;           // otherwise the bytes held here (ignored for embedded messages)
  std::shared_ptr<Message> embedded;  // set for PR_ATTACH_METHOD 5 (embedded message)

  bool isEmbeddedMessage() const { return embedded != nullptr; }
};

struct Message {
  PropertyBag props;  // PR_MESSAGE_CLASS, PR_SUBJECT, bodies, times, sender, ...
  std::vector<Recipient> recipients;
  std::vector<Attachment> attachments;
};

// Reads the whole data of an attachment (its file or its bytes). Throws StoreError on an I/O failure.
Binary attachmentBytes(const Attachment& attachment);
// Size of the attachment's data in bytes, without reading it.
uint64_t attachmentSize(const Attachment& attachment);

}  // namespace mapistore
