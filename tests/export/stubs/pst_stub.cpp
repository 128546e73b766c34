// Stand-in for the PST writer while it is not in this tree: counts what it is given.
#include <cstdio>
#include <fstream>

#include "mapistore/pst/pst_writer.h"
#include "mapistore/store_error.h"

namespace mapistore {
class PstWriter::Impl {
 public:
  std::string path, temp;
  FolderId next = 0x8062;
  int messages = 0;
  bool finished = false;
  std::ofstream out;
};
PstWriter::PstWriter(const std::string& path, const PstOptions&) : impl_(std::make_unique<Impl>()) {
  impl_->path = path;
  impl_->temp = path + ".tmp";
  impl_->out.open(impl_->temp, std::ios::binary | std::ios::trunc);
  if (!impl_->out) throw StoreError(Status::NoAccess, "cannot create " + path);
}
PstWriter::~PstWriter() {
  if (!impl_->finished) std::remove(impl_->temp.c_str());
}
FolderId PstWriter::topFolder() const { return 0x8022; }
FolderId PstWriter::rootFolder() const { return 0x122; }
FolderId PstWriter::deletedItemsFolder() const { return 0x8042; }
FolderId PstWriter::addFolder(FolderId, const std::string& name, const std::string&) {
  impl_->out << "folder " << name << "\n";
  return impl_->next += 0x20;
}
void PstWriter::addMessage(FolderId folder, const Message&) {
  impl_->out << "message in " << folder << "\n";
  impl_->out.flush();
  if (!impl_->out) throw StoreError(Status::DiskFull, "write failed");
  ++impl_->messages;
}
void PstWriter::finish() {
  impl_->out.close();
  if (std::rename(impl_->temp.c_str(), impl_->path.c_str()) != 0) throw StoreError(Status::DiskError, "rename");
  impl_->finished = true;
}
bool PstWriter::finished() const { return impl_->finished; }
}  // namespace mapistore
