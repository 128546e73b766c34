// Stand-in for the PST writer while it is not in this tree: every PST run fails as it would
// without the writer (the store cannot be created), so PST checks fail loudly rather than pass.
#include "mapistore/pst/pst_writer.h"
#include "mapistore/store_error.h"

namespace mapistore {
class PstWriter::Impl {};
PstWriter::PstWriter(const std::string& path, const PstOptions&) {
  throw StoreError(Status::NotSupported, "the PST writer is not part of this build: " + path);
}
PstWriter::~PstWriter() = default;
FolderId PstWriter::topFolder() const { return 0; }
FolderId PstWriter::rootFolder() const { return 0; }
FolderId PstWriter::deletedItemsFolder() const { return 0; }
FolderId PstWriter::addFolder(FolderId, const std::string&, const std::string&) { return 0; }
void PstWriter::addMessage(FolderId, const Message&) {}
void PstWriter::finish() {}
bool PstWriter::finished() const { return false; }
}  // namespace mapistore
