// Stand-in for the MSG writer while it is not in this tree.
#include <fstream>

#include "mapistore/msg/msg_writer.h"
#include "mapistore/store_error.h"
#include "mapistore/tags.h"

namespace mapistore {
void writeMsgFile(const Message& m, const std::string& path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw StoreError(Status::NoAccess, "cannot create " + path);
  out << "MSG " << m.props.getString(tags::PR_SUBJECT).value_or("") << "\n";
  for (const auto& a : m.attachments) attachmentBytes(a);
  if (!out.flush()) throw StoreError(Status::DiskError, "cannot write " + path);
}
}  // namespace mapistore
