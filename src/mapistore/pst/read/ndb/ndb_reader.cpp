/*
 * Reads the node database: the constructor parses the header by format version to fix the flavour,
 * id size, page size, tree roots and encoding method, and every later read depends on those
 * fields. readPage and readBlock fetch fixed-size B-tree pages and trailer-checked blocks with
 * pread, validate them, and keep them in LRU caches guarded by one mutex. search descends the node
 * or block B-tree by binary search to one leaf entry, while walk visits every leaf and rejects any
 * page reached twice. Blocks are inflated with zlib when their stored and inflated sizes differ,
 * then decoded, and the collect methods flatten XBLOCK/XXBLOCK and SLBLOCK/SIBLOCK trees into
 * lists.
 */
#include "mapistore/pst/read/ndb/ndb_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <unordered_set>

#include "mapistore/pst/crc.h"
#include "mapistore/pst/read/ndb/decode.h"

namespace mapistore::pst::read {

namespace {

// Both type bytes in a page trailer must carry one of these values: node B-tree or block B-tree.
constexpr uint8_t kPageBBT = 0x80;
constexpr uint8_t kPageNBT = 0x81;
// Bounds both the level a page may declare and the number of pages one search may read.
constexpr int kMaxTreeLevels = 8;         // far above any real B-tree or data tree
// The page cache holds at most 512 pages. The block cache holds at most 256 blocks and 4 MiB in
// total, and readBlock never caches a single block above a quarter of that (1 MiB).
constexpr size_t kPageCacheEntries = 512;
constexpr size_t kBlockCacheBytes = 4u << 20;
constexpr size_t kBlockCacheEntries = 256;

}  // namespace

// The page bytes, plus the entry count, entry size and level read from its trailer by readPage.
struct NdbReader::Page {
  Bytes bytes;
  uint32_t count = 0;     // cEnt
  uint32_t entrySize = 0; // cbEnt
  uint32_t level = 0;     // cLevel
};

// Any failure to open or read the file gives false rather than throwing.
bool NdbReader::hasSignature(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  uint8_t magic[4] = {};
  const bool ok = ::pread(fd, magic, 4, 0) == 4 && std::memcmp(magic, "!BDN", 4) == 0;
  ::close(fd);
  return ok;
}

// The destructor does not run when a constructor throws, so every throw after the open closes fd_
// itself.
NdbReader::NdbReader(const std::string& path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) throw ReadError("cannot open file: " + std::string(std::strerror(errno)));
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd_);
    throw ReadError("not a regular file");
  }
  fileSize_ = uint64_t(st.st_size);
  try {
    uint8_t header[564] = {};
    // 512 bytes are enough for an ANSI header; the Unicode flavours need all 564, which is checked
    // again below.
    if (fileSize_ < 512) throw ReadError("file too small for a header");
    readAt(0, header, fileSize_ >= sizeof header ? sizeof header : 512);
    if (std::memcmp(header, "!BDN", 4) != 0) throw ReadError("no mailbox signature");
    clientMagic_ = le16(header + 8);
    const uint16_t version = le16(header + 10);
    // Versions 14 to 22 are ANSI with 4-byte ids; pageSize_ keeps its default of 512, and the
    // Unicode branch keeps the default idSize_ of 8.
    if (version >= 14 && version < 23) {
      flavour_ = Flavour::Ansi;
      idSize_ = 4;
      nbtRoot_ = le32(header + 188);
      bbtRoot_ = le32(header + 196);
      cryptMethod_ = header[461];
    } else if (version == 23 || version == 36) {
      if (fileSize_ < sizeof header) throw ReadError("file too small for a header");
      flavour_ = version == 36 ? Flavour::Unicode4k : Flavour::Unicode;
      pageSize_ = version == 36 ? 4096 : 512;
      nbtRoot_ = le64(header + 224);
      bbtRoot_ = le64(header + 240);
      cryptMethod_ = header[513];
    } else {
      throw ReadError("unsupported format version " + std::to_string(version));
    }
    // readBlock treats method 1 as permute and method 2 as cyclic; 0 leaves data as stored.
    if (cryptMethod_ > 2) throw ReadError("unsupported encryption method " + std::to_string(cryptMethod_));
  } catch (...) {
    ::close(fd_);
    throw;
  }
}

NdbReader::~NdbReader() {
  if (fd_ >= 0) ::close(fd_);
}

// The block size less its trailer, whose length per flavour (12, 16, 24) matches readBlock. For
// ANSI: 8192 - 12 = 8180. The final return is reached only for a value outside the enum.
uint32_t NdbReader::maxBlockData() const {
  switch (flavour_) {
    case Flavour::Ansi: return 8192 - 12;
    case Flavour::Unicode: return 8192 - 16;
    case Flavour::Unicode4k: return 65536 - 24;
  }
  return 8176;
}

void NdbReader::readAt(uint64_t offset, uint8_t* buffer, size_t size) const {
  // Written as size > fileSize_ - offset so that offset + size cannot overflow.
  if (offset > fileSize_ || size > fileSize_ - offset) throw ReadError("read beyond the end of the file");
  size_t done = 0;
  while (done < size) {
    // pread may return fewer bytes than asked, so the loop resumes at the gap; EINTR retries, and
    // 0 (end of file) or an error throws.
    const ssize_t n = ::pread(fd_, buffer + done, size - done, off_t(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw ReadError("file read failed");
    done += size_t(n);
  }
}

// The lock is dropped while the page is read, so two threads may load the same page; only the
// first insertion is kept.
NdbReader::PagePtr NdbReader::readPage(uint64_t ib, uint8_t expectedType) const {
  {
    std::lock_guard lock(cacheMutex_);
    auto it = pages_.find(ib);
    if (it != pages_.end()) {
      pageOrder_.splice(pageOrder_.begin(), pageOrder_, it->second.second);
      return it->second.first;
    }
  }
  auto page = std::make_shared<Page>();
  page->bytes.resize(pageSize_);
  readAt(ib, page->bytes.data(), pageSize_);
  const uint8_t* p = page->bytes.data();
  uint32_t entriesArea = 0;
  uint32_t trailer = 0;
  switch (flavour_) {
    case Flavour::Ansi:
      // ANSI pages keep entries in the first 496 bytes, with count, entry size and level at 496,
      // 498 and 499, and the type byte twice at 500.
      entriesArea = 496, trailer = 500;
      page->count = p[496], page->entrySize = p[498], page->level = p[499];
      break;
    case Flavour::Unicode:
      entriesArea = 488, trailer = 496;
      page->count = p[488], page->entrySize = p[490], page->level = p[491];
      break;
    case Flavour::Unicode4k:
      entriesArea = 4056, trailer = 4072;
      // Only 4K pages hold a 16-bit entry count.
      page->count = le16(p + 4056), page->entrySize = p[4060], page->level = p[4061];
      break;
  }
  if (p[trailer] != expectedType || p[trailer + 1] != expectedType) throw ReadError("B-tree page of the wrong type");
  if (page->level > kMaxTreeLevels) throw ReadError("B-tree page level out of range");
  // Branch entries hold key, bid and ib: 12 bytes in ANSI, 24 in Unicode. Leaf entries are larger
  // for the node tree (16/32) than the block tree (12/24). For example, a Unicode branch page fits
  // at most 488 / 24 = 20 entries.
  uint32_t minimum = 3 * idSize_;  // branch entry: key, bid, ib
  if (page->level == 0) minimum = expectedType == kPageNBT ? (idSize_ == 4 ? 16 : 32) : (idSize_ == 4 ? 12 : 24);
  if (page->entrySize < minimum || uint64_t(page->count) * page->entrySize > entriesArea)
    throw ReadError("B-tree page entry size or count out of range");
  // Only pages that passed every check reach the cache.
  std::lock_guard lock(cacheMutex_);
  if (pages_.size() >= kPageCacheEntries) {
    pages_.erase(pageOrder_.back());
    pageOrder_.pop_back();
  }
  if (pages_.find(ib) == pages_.end()) {
    pageOrder_.push_front(ib);
    pages_.emplace(ib, std::make_pair(page, pageOrder_.begin()));
  }
  return page;
}

// Finds the last entry whose key is at most `key`, e.g. keys 10, 20, 30 searching 25: lo=0, hi=3,
// mid=1 gives lo=1, mid=2 gives hi=2, so entry 20. A branch descends into that entry's child,
// which must sit exactly one level lower; a leaf must match exactly and is handed to `leaf`.
template <typename Leaf>
bool NdbReader::search(uint64_t rootIb, uint8_t type, uint64_t key, Leaf leaf) const {
  uint64_t ib = rootIb;
  int expectedLevel = -1;
  for (int step = 0; step <= kMaxTreeLevels; ++step) {
    PagePtr page = readPage(ib, type);
    if (expectedLevel >= 0 && int(page->level) != expectedLevel) throw ReadError("B-tree levels do not descend");
    const uint8_t* e = page->bytes.data();
    auto keyAt = [&](uint32_t i) {
      const uint8_t* q = e + size_t(i) * page->entrySize;
      uint64_t k = idSize_ == 4 ? le32(q) : le64(q);
      // Node-tree leaf keys hold a 32-bit nid, even where the key field is 8 bytes.
      if (type == kPageNBT && page->level == 0) k &= 0xFFFFFFFFu;
      // The low bit of a block id is not part of its key; findBlock clears it in the searched key
      // too.
      if (type == kPageBBT) k &= ~uint64_t(1);
      return k;
    };
    if (page->count == 0) return false;
    // The last entry whose key is not above the one looked for.
    uint32_t lo = 0, hi = page->count;
    while (hi - lo > 1) {
      const uint32_t mid = (lo + hi) / 2;
      if (keyAt(mid) <= key) lo = mid; else hi = mid;
    }
    if (page->level == 0) {
      if (keyAt(lo) != key) return false;
      leaf(e + size_t(lo) * page->entrySize);
      return true;
    }
    // The first key already lies above the one sought, so no child can hold it.
    if (keyAt(lo) > key) return false;
    const uint8_t* q = e + size_t(lo) * page->entrySize;
    // The child's page offset follows the key and bid: at 8 in ANSI, 16 in Unicode.
    ib = idSize_ == 4 ? le32(q + 8) : le64(q + 16);
    expectedLevel = int(page->level) - 1;
  }
  throw ReadError("B-tree too deep");
}

std::optional<NodeEntry> NdbReader::findNode(uint32_t nid) const {
  NodeEntry entry;
  const bool found = search(nbtRoot_, kPageNBT, nid, [&](const uint8_t* q) {
    entry.nid = le32(q);
    if (idSize_ == 4) {
      entry.bidData = le32(q + 4), entry.bidSub = le32(q + 8), entry.nidParent = le32(q + 12);
    } else {
      entry.bidData = le64(q + 8), entry.bidSub = le64(q + 16), entry.nidParent = le32(q + 24);
    }
  });
  if (!found) return std::nullopt;
  return entry;
}

std::optional<BlockEntry> NdbReader::findBlock(uint64_t bid) const {
  BlockEntry entry;
  const bool found = search(bbtRoot_, kPageBBT, bid & ~uint64_t(1), [&](const uint8_t* q) {
    if (idSize_ == 4) {
      // ANSI block entries carry one 16-bit size, so stored and inflated sizes are equal; only 4K
      // entries hold a separate inflated size.
      entry.bid = le32(q), entry.ib = le32(q + 4), entry.cbStored = entry.cbInflated = le16(q + 8);
    } else {
      entry.bid = le64(q), entry.ib = le64(q + 8), entry.cbStored = le16(q + 16);
      entry.cbInflated = flavour_ == Flavour::Unicode4k ? le16(q + 18) : entry.cbStored;
    }
  });
  if (!found) return std::nullopt;
  return entry;
}

// A level of -1 leaves the root's level unchecked; every child must then be one below its parent.
void NdbReader::walk(uint64_t ib, uint8_t type, int level, std::unordered_set<uint64_t>& seen,
                     const std::function<void(const uint8_t*)>& leaf) const {
  // A page reached twice (a loop, or two branches sharing a child) is damage.
  if (!seen.insert(ib).second) throw ReadError("B-tree page referenced twice");
  PagePtr page = readPage(ib, type);
  if (level >= 0 && int(page->level) != level) throw ReadError("B-tree levels do not descend");
  for (uint32_t i = 0; i < page->count; ++i) {
    const uint8_t* q = page->bytes.data() + size_t(i) * page->entrySize;
    if (page->level == 0)
      leaf(q);
    else
      walk(idSize_ == 4 ? le32(q + 8) : le64(q + 16), type, int(page->level) - 1, seen, leaf);
  }
}

void NdbReader::forEachNode(const std::function<void(const NodeEntry&)>& visit) const {
  std::unordered_set<uint64_t> seen;
  walk(nbtRoot_, kPageNBT, -1, seen, [&](const uint8_t* q) {
    NodeEntry entry;
    entry.nid = le32(q);
    if (idSize_ == 4) {
      entry.bidData = le32(q + 4), entry.bidSub = le32(q + 8), entry.nidParent = le32(q + 12);
    } else {
      entry.bidData = le64(q + 8), entry.bidSub = le64(q + 16), entry.nidParent = le32(q + 24);
    }
    visit(entry);
  });
}

// Answers from the block B-tree alone, without reading the block.
uint32_t NdbReader::blockSize(uint64_t bid) const {
  auto entry = findBlock(bid);
  if (!entry) throw ReadError("block not found");
  return entry->cbInflated;
}

BlockData NdbReader::readBlock(uint64_t bid) const {
  bid &= ~uint64_t(1);
  {
    std::lock_guard lock(cacheMutex_);
    auto it = blocks_.find(bid);
    if (it != blocks_.end()) {
      blockOrder_.splice(blockOrder_.begin(), blockOrder_, it->second.second);
      return it->second.first;
    }
  }
  auto entry = findBlock(bid);
  if (!entry) throw ReadError("block not found");
  // A stored size of zero is accepted only for an empty block.
  if (entry->cbStored == 0 && entry->cbInflated != 0) throw ReadError("block size out of range");
  // The block with its trailer: the stored size, signature, checksum over the stored bytes, id.
  const uint32_t trailerSize = flavour_ == Flavour::Ansi ? 12 : flavour_ == Flavour::Unicode ? 16 : 24;
  const uint32_t alignment = flavour_ == Flavour::Unicode4k ? 512 : 64;
  // The block and its trailer are rounded up to the alignment; e.g. Unicode with 100 stored bytes:
  // 100 + 16 = 116, rounded to 128, with the trailer in the last 16 bytes.
  const uint64_t footprint = (uint64_t(entry->cbStored) + trailerSize + alignment - 1) / alignment * alignment;
  auto data = std::make_shared<Bytes>(footprint);
  readAt(entry->ib, data->data(), footprint);
  const uint8_t* trailer = data->data() + footprint - trailerSize;
  // ANSI trailers hold the bid at 4 and the checksum at 8; the other flavours hold the checksum at
  // 4 and an 8-byte bid at 8.
  const uint32_t storedCrc = flavour_ == Flavour::Ansi ? le32(trailer + 8) : le32(trailer + 4);
  const uint64_t trailerBid = flavour_ == Flavour::Ansi ? le32(trailer + 4) : le64(trailer + 8);
  if (le16(trailer) != entry->cbStored || (trailerBid & ~uint64_t(1)) != bid)
    throw ReadError("block trailer does not match its index entry");
  // A stored checksum of zero skips the check.
  if (storedCrc != 0 && computeCrc(data->data(), entry->cbStored) != storedCrc) throw ReadError("block checksum mismatch");
  data->resize(entry->cbStored);
  // Sizes that differ mark zlib-compressed contents, which must inflate to exactly cbInflated
  // bytes.
  if (entry->cbInflated != entry->cbStored) {
    auto inflated = std::make_shared<Bytes>(entry->cbInflated);
    uLongf size = entry->cbInflated;
    if (::uncompress(inflated->data(), &size, data->data(), entry->cbStored) != Z_OK || size != entry->cbInflated)
      throw ReadError("compressed block does not inflate to its size");
    data = std::move(inflated);
  }
  // Bit value 2 of a block id marks internal blocks, which are never decoded. The cyclic key is
  // the low 32 bits of the id with its low bit cleared.
  const bool internal = (bid & 2) != 0;
  if (!internal && cryptMethod_ == 1) decodePermute(data->data(), data->size());
  if (!internal && cryptMethod_ == 2) decodeCyclic(data->data(), data->size(), uint32_t(bid));
  BlockData result = data;
  std::lock_guard lock(cacheMutex_);
  if (result->size() <= kBlockCacheBytes / 4 && blocks_.find(bid) == blocks_.end()) {
    // The oldest blocks are dropped until both the count and the byte limits hold for the new
    // block.
    while (!blockOrder_.empty() && (blocks_.size() >= kBlockCacheEntries || blockBytes_ + result->size() > kBlockCacheBytes)) {
      auto last = blocks_.find(blockOrder_.back());
      blockBytes_ -= last->second.first->size();
      blocks_.erase(last);
      blockOrder_.pop_back();
    }
    blockOrder_.push_front(bid);
    blocks_.emplace(bid, std::make_pair(result, blockOrder_.begin()));
    blockBytes_ += result->size();
  }
  return result;
}

void NdbReader::collectDataBlocks(uint64_t bid, int level, std::vector<uint64_t>& out) const {
  // A bid without the internal bit is itself a data block; below the root only an XBLOCK may take
  // this path.
  if ((bid & 2) == 0) {
    if (level > 0) throw ReadError("data tree entry is not an XBLOCK");
    out.push_back(bid);
    return;
  }
  BlockData block = readBlock(bid);
  const Bytes& b = *block;
  // The XBLOCK header is 8 bytes: type 0x01, level, 16-bit count, then the ids. Level 2 lists
  // level-1 XBLOCKs, which list data blocks, so the recursion is at most two deep.
  if (b.size() < 8 || b[0] != 0x01) throw ReadError("XBLOCK signature missing");
  const int blockLevel = b[1];
  if (blockLevel < 1 || blockLevel > 2 || (level >= 0 && blockLevel != level)) throw ReadError("XBLOCK level out of range");
  const uint32_t count = le16(b.data() + 2);
  if (8 + uint64_t(count) * idSize_ > b.size()) throw ReadError("XBLOCK entry count out of range");
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* q = b.data() + 8 + size_t(i) * idSize_;
    const uint64_t child = idSize_ == 4 ? le32(q) : le64(q);
    if (blockLevel == 2) {
      if ((child & 2) == 0) throw ReadError("XXBLOCK entry is not an XBLOCK");
      collectDataBlocks(child, 1, out);
    } else {
      if ((child & 2) != 0) throw ReadError("XBLOCK entry is not a data block");
      out.push_back(child);
    }
  }
}

std::vector<uint64_t> NdbReader::dataBlocks(uint64_t bid) const {
  std::vector<uint64_t> out;
  if (bid == 0) return out;
  collectDataBlocks(bid, -1, out);
  return out;
}

Bytes NdbReader::readNodeData(uint64_t bid, uint64_t limit) const {
  Bytes data;
  for (uint64_t block : dataBlocks(bid)) {
    BlockData piece = readBlock(block);
    // Checked before appending, so at most `limit` bytes are ever held.
    if (data.size() + piece->size() > limit) throw ReadError("node data too large");
    data.insert(data.end(), piece->begin(), piece->end());
  }
  return data;
}

// Level-0 SLBLOCK entries hold nid, data bid and subnode bid (three ids); level-1 SIBLOCK entries
// hold a key and an SLBLOCK bid, so only the second id is used. The header is 4 bytes in ANSI, 8
// otherwise.
void NdbReader::collectSubnodes(uint64_t bid, int level, std::vector<SubnodeEntry>& out) const {
  if ((bid & 2) == 0) throw ReadError("subnode tree block is not internal");
  BlockData block = readBlock(bid);
  const Bytes& b = *block;
  const uint32_t head = idSize_ == 4 ? 4 : 8;
  if (b.size() < head || b[0] != 0x02) throw ReadError("subnode block signature missing");
  const int blockLevel = b[1];
  if (blockLevel > 1 || (level >= 0 && blockLevel != level)) throw ReadError("subnode block level out of range");
  const uint32_t count = le16(b.data() + 2);
  const uint32_t entrySize = (blockLevel == 0 ? 3 : 2) * idSize_;
  if (head + uint64_t(count) * entrySize > b.size()) throw ReadError("subnode block entry count out of range");
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* q = b.data() + head + size_t(i) * entrySize;
    auto id = [&](int k) { return idSize_ == 4 ? uint64_t(le32(q + 4 * k)) : le64(q + 8 * k); };
    if (blockLevel == 0) {
      out.push_back(SubnodeEntry{uint32_t(id(0)), id(1), id(2)});
    } else {
      collectSubnodes(id(1), 0, out);
    }
  }
}

std::vector<SubnodeEntry> NdbReader::subnodes(uint64_t bidSub) const {
  std::vector<SubnodeEntry> out;
  if (bidSub == 0) return out;
  collectSubnodes(bidSub, -1, out);
  return out;
}

}  // namespace mapistore::pst::read
