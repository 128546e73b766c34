#pragma once
// The node database of a PST or OST file, read side: the header of every flavour (ANSI, Unicode,
// 4K pages), the node and block B-trees, data blocks (inflated and decoded), XBLOCK/XXBLOCK data
// trees and SLBLOCK/SIBLOCK subnode trees.
//
// Reads are bounded: pages and blocks are read with pread when needed and kept in small caches.
// Every offset, size and count is checked before use; damage throws ReadError for the item being
// read. B-tree and subnode-tree walks stop at a depth limit, so a loop cannot hang them. All
// methods are safe to call from several threads at once.
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace mapistore::pst::read {

struct ReadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

enum class Flavour { Ansi, Unicode, Unicode4k };

using Bytes = std::vector<uint8_t>;
using BlockData = std::shared_ptr<const Bytes>;

struct NodeEntry {
  uint32_t nid = 0;
  uint64_t bidData = 0;
  uint64_t bidSub = 0;
  uint32_t nidParent = 0;
};

struct BlockEntry {
  uint64_t bid = 0;
  uint64_t ib = 0;
  uint32_t cbStored = 0;
  uint32_t cbInflated = 0;
};

// A node of a subnode tree (SLENTRY).
struct SubnodeEntry {
  uint32_t nid = 0;
  uint64_t bidData = 0;
  uint64_t bidSub = 0;
};

// Little-endian readers over a checked range.
inline uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
inline uint64_t le64(const uint8_t* p) { return uint64_t(le32(p)) | uint64_t(le32(p + 4)) << 32; }

class NdbReader {
 public:
  // Opens the file and reads its header. Throws ReadError when it is not a mailbox of a known kind.
  explicit NdbReader(const std::string& path);
  ~NdbReader();
  NdbReader(const NdbReader&) = delete;
  NdbReader& operator=(const NdbReader&) = delete;

  // True when the first bytes carry the "!BDN" signature.
  static bool hasSignature(const std::string& path);

  Flavour flavour() const { return flavour_; }
  bool unicode() const { return flavour_ != Flavour::Ansi; }
  uint8_t cryptMethod() const { return cryptMethod_; }
  uint16_t clientMagic() const { return clientMagic_; }  // "SM" PST, "SO" OST, "AB" PAB
  uint64_t fileSize() const { return fileSize_; }

  // One node of the node B-tree; nullopt when absent.
  std::optional<NodeEntry> findNode(uint32_t nid) const;
  // One entry of the block B-tree; nullopt when absent.
  std::optional<BlockEntry> findBlock(uint64_t bid) const;
  // Every node of the node B-tree in key order.
  void forEachNode(const std::function<void(const NodeEntry&)>& visit) const;

  // The bytes of one block: inflated when compressed, decoded (permute/cyclic) when it is a data
  // block of an encoded file. Internal blocks (XBLOCK, SLBLOCK...) are never encoded.
  BlockData readBlock(uint64_t bid) const;
  // The data blocks of a node in order: the block itself, or the leaves of its XBLOCK/XXBLOCK tree.
  std::vector<uint64_t> dataBlocks(uint64_t bid) const;
  // The whole data of a node (all data blocks joined), at most `limit` bytes.
  Bytes readNodeData(uint64_t bid, uint64_t limit = kMaxValueBytes) const;
  // The largest value read into memory whole (attachment bytes are read in pieces instead).
  static constexpr uint64_t kMaxValueBytes = uint64_t(256) << 20;
  // The size of a data block's contents after inflation (from the block B-tree).
  uint32_t blockSize(uint64_t bid) const;
  // The entries of a subnode tree (SLBLOCK, or SIBLOCK over SLBLOCKs); empty for bid 0.
  std::vector<SubnodeEntry> subnodes(uint64_t bidSub) const;

  // Largest data bytes in one block of this flavour.
  uint32_t maxBlockData() const;

 private:
  struct Page;
  using PagePtr = std::shared_ptr<const Page>;
  PagePtr readPage(uint64_t ib, uint8_t expectedType) const;
  void readAt(uint64_t offset, uint8_t* buffer, size_t size) const;
  template <typename Leaf>
  bool search(uint64_t rootIb, uint8_t type, uint64_t key, Leaf leaf) const;
  void walk(uint64_t ib, uint8_t type, int level, std::unordered_set<uint64_t>& seen,
            const std::function<void(const uint8_t*)>& leaf) const;
  void collectDataBlocks(uint64_t bid, int depth, std::vector<uint64_t>& out) const;
  void collectSubnodes(uint64_t bid, int depth, std::vector<SubnodeEntry>& out) const;

  int fd_ = -1;
  uint64_t fileSize_ = 0;
  Flavour flavour_ = Flavour::Unicode;
  uint8_t cryptMethod_ = 0;
  uint16_t clientMagic_ = 0;
  uint64_t nbtRoot_ = 0;
  uint64_t bbtRoot_ = 0;
  // sizes of the flavour
  uint32_t pageSize_ = 512;
  uint32_t idSize_ = 8;  // bytes of a bid / ib / nid in entries

  // Small caches: pages by offset, decoded blocks by id (least recently used dropped first).
  mutable std::mutex cacheMutex_;
  mutable std::list<uint64_t> pageOrder_;
  mutable std::unordered_map<uint64_t, std::pair<PagePtr, std::list<uint64_t>::iterator>> pages_;
  mutable std::list<uint64_t> blockOrder_;
  mutable std::unordered_map<uint64_t, std::pair<BlockData, std::list<uint64_t>::iterator>> blocks_;
  mutable size_t blockBytes_ = 0;
};

}  // namespace mapistore::pst::read
