// Stand-in for the EML/MHTML writer while it is not in this tree.
#include <fstream>

#include "mapistore/mime/mime_writer.h"
#include "mapistore/store_error.h"
#include "mapistore/tags.h"

namespace mapistore {
static void write(const Message& m, const std::string& path, const MimeOptions& o) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw StoreError(Status::NoAccess, "cannot create " + path);
  out << "Subject: " << m.props.getString(tags::PR_SUBJECT).value_or("") << "\ncharset: " << o.charset << "\n";
  for (const auto& a : m.attachments) attachmentBytes(a);
  if (!out.flush()) throw StoreError(Status::DiskError, "cannot write " + path);
}
void writeEmlFile(const Message& m, const std::string& path, const MimeOptions& o) { write(m, path, o); }
void writeMhtmlFile(const Message& m, const std::string& path, const MimeOptions& o) { write(m, path, o); }
}  // namespace mapistore
