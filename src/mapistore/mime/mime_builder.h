#pragma once
// Builds the GMime tree of a message: the mail (.eml) and the web archive (.mht) forms.
#include "mapistore/message.h"
#include "mapistore/mime/gmime_util.h"
#include "mapistore/mime/mime_writer.h"

namespace mapistore::mime {

// The message as Internet mail: envelope headers, bodies in multipart/alternative, inline images in
// multipart/related, attachments and embedded messages in multipart/mixed.
// Throws StoreError when an attachment's data cannot be read.
GPtr<GMimeMessage> buildMail(const Message& message, const MimeOptions& options);

// The message as an RFC 2557 web archive: multipart/related with the HTML (or the plain text shown as
// HTML) first and the inline resources it refers to after it.
GPtr<GMimeMessage> buildWebArchive(const Message& message, const MimeOptions& options);

// Body texts as UTF-8. `html` is decoded from PR_HTML by PR_INTERNET_CPID (else by a byte order mark,
// the document's own meta charset, or UTF-8/windows-1252 by content). Without PR_HTML, the HTML an
// RTF body (PR_RTF_COMPRESSED) encapsulates is the HTML; RTF written as RTF is kept in `rtf`, and its
// text is the plain body when PR_BODY is absent. Empty optional when absent.
struct BodyTexts {
  std::optional<std::string> plain;
  std::optional<std::string> html;
  std::optional<std::string> rtf;
};
BodyTexts bodyTexts(const PropertyBag& props);

// The file name an attachment is shown with: a single path component without control characters;
// empty when it has none.
std::string attachmentFileName(const Attachment& attachment);
// The attachment's MIME type: PR_ATTACH_MIME_TAG when it is a well-formed type, else by the file
// name's extension, else application/octet-stream.
std::string attachmentMimeType(const Attachment& attachment);

}  // namespace mapistore::mime
