#pragma once
// The node database of one file being written: blocks go to disk as they come; the entries of the
// Node and Block BTrees are kept (the older ones in scratch files beside the output) and written
// as pages by finish(), followed by the allocation maps, the density list and the header.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mapistore/pst/ndb/block_writer.h"
#include "mapistore/pst/ndb/btree.h"
#include "mapistore/pst/ndb/file_sink.h"
#include "mapistore/pst/ndb/space_allocator.h"

namespace mapistore::pst {

class NdbWriter {
 public:
  NdbWriter(const std::string& path, BlockEncoding encoding, bool ost, FileFormat format = FileFormat::Unicode,
            BlockCompression compression = BlockCompression::None);

  BlockWriter& blocks() { return *blocks_; }
  FileSink& sink() { return *sink_; }

  // Registers a node of the Node BTree; its data and subnode blocks get one reference each.
  void addNode(uint32_t nid, uint64_t bidData, uint64_t bidSub, uint32_t parent);
  // A new NID of `type` from the header's counter (the counter keeps the highest index in use).
  uint32_t newNid(NidType type);
  // Records a NID chosen by the caller so the counter stays above it.
  void useNid(uint32_t nid);
  // The counters themselves, for subnode NIDs made elsewhere.
  std::array<uint32_t, 32>& nidCounters() { return lastNid_; }

  // Everything written after a checkpoint can be dropped again (blocks and nodes); the space it
  // took is given back when it lies in the interval still open.
  struct Checkpoint {
    size_t blocks = 0;
    size_t nodes = 0;
    size_t otherNodes = 0;
    uint32_t lastNid = 0;
    SpaceAllocator::Mark space;
  };
  Checkpoint checkpoint() const;
  void rollback(const Checkpoint& c);

  struct Result {
    uint64_t fileSize = 0;
    size_t nodes = 0;
    size_t blocks = 0;
  };
  // Writes the BTrees, maps and header and flushes the file (it keeps its current name).
  Result finish();

 private:
  void writeDensityList(const std::vector<uint16_t>& freeSlots, uint64_t bid);

  bool ost_;
  BlockEncoding encoding_;
  const FileLayout& layout_;
  std::unique_ptr<FileSink> sink_;
  std::unique_ptr<SpaceAllocator> space_;
  std::unique_ptr<BlockWriter> blocks_;
  // Nodes in ascending NID order as they come (messages), and the others (folders, tables: few).
  SpilledRecords<NbtEntry> nodes_;
  uint32_t lastOrderedNid_ = 0;
  std::vector<NbtEntry> otherNodes_;
  std::array<uint32_t, 32> lastNid_{};
  PageIdCounter pageIds_;
};

}  // namespace mapistore::pst
