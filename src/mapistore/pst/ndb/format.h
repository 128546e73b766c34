#pragma once
// Sizes, identifiers and small algorithms of the node database layer. The constants are those of
// the Unicode layout (512-byte pages); FileLayout holds the sizes that differ in the ANSI layout
// (32-bit block ids and offsets) and in the 4K layout of current offline stores (4096-byte pages,
// blocks of up to 64 KB that may be zlib-compressed).
#include <cstdint>

namespace mapistore::pst {

constexpr uint32_t kPageSize = 512;
constexpr uint32_t kPageDataSize = 496;  // bytes before the page trailer, covered by its CRC
constexpr uint32_t kBlockTrailerSize = 16;
constexpr uint32_t kMaxBlockSize = 8192;
constexpr uint32_t kMaxBlockData = kMaxBlockSize - kBlockTrailerSize;  // 8176
constexpr uint32_t kHeaderSize = 564;

constexpr uint64_t kDListOffset = 0x4200;
constexpr uint64_t kFirstAMapOffset = 0x4400;
constexpr uint64_t kAMapCoverage = 496ull * 8 * 64;     // 253,952 bytes per AMap
constexpr uint32_t kAMapsPerPMap = 8;                    // a PMap covers 2,031,616 bytes
constexpr uint32_t kAMapsInHeaderFMap = 128;             // the header's rgbFM covers the first 128 AMaps
constexpr uint32_t kAMapsPerFMap = 496;
constexpr uint32_t kPMapsInHeaderFPMap = 128 * 8;        // the header's rgbFP covers the first 1,024 PMaps
constexpr uint32_t kPMapsPerFPMap = 496 * 8;

// XBLOCK / XXBLOCK, SLBLOCK / SIBLOCK capacities.
constexpr uint32_t kBidsPerXBlock = (kMaxBlockData - 8) / 8;         // 1021
constexpr uint32_t kEntriesPerSLBlock = (kMaxBlockData - 8) / 24;    // 340
constexpr uint32_t kEntriesPerSIBlock = (kMaxBlockData - 8) / 16;    // 510

enum PageType : uint8_t {
  kPageBBT = 0x80,
  kPageNBT = 0x81,
  kPageFMap = 0x82,
  kPagePMap = 0x83,
  kPageAMap = 0x84,
  kPageFPMap = 0x85,
  kPageDList = 0x86,
};

enum NidType : uint8_t {
  kNidHid = 0x00,
  kNidInternal = 0x01,
  kNidNormalFolder = 0x02,
  kNidSearchFolder = 0x03,
  kNidNormalMessage = 0x04,
  kNidAttachment = 0x05,
  kNidSearchUpdateQueue = 0x06,
  kNidSearchCriteriaObject = 0x07,
  kNidAssocMessage = 0x08,
  kNidHierarchyTable = 0x0D,
  kNidContentsTable = 0x0E,
  kNidAssocContentsTable = 0x0F,
  kNidSearchContentsTable = 0x10,
  kNidAttachmentTable = 0x11,
  kNidRecipientTable = 0x12,
  kNidLtp = 0x1F,
};

constexpr uint32_t makeNid(NidType type, uint32_t index) { return (index << 5) | type; }
constexpr NidType nidType(uint32_t nid) { return NidType(nid & 0x1F); }
constexpr uint32_t nidIndex(uint32_t nid) { return nid >> 5; }
// The node of the same object with another type (a folder's tables share its index).
constexpr uint32_t withNidType(uint32_t nid, NidType type) { return (nid & ~0x1Fu) | type; }

// Fixed node ids.
constexpr uint32_t kNidMessageStore = 0x21;
constexpr uint32_t kNidNameToIdMap = 0x61;
constexpr uint32_t kNidRootFolder = 0x122;
constexpr uint32_t kNidSearchManagementQueue = 0x1E1;
constexpr uint32_t kNidSearchActivityList = 0x201;
constexpr uint32_t kNidHierarchyTableTemplate = 0x60D;
constexpr uint32_t kNidContentsTableTemplate = 0x60E;
constexpr uint32_t kNidAssocContentsTableTemplate = 0x60F;
constexpr uint32_t kNidSearchContentsTableTemplate = 0x610;
constexpr uint32_t kNidAttachmentTableTemplate = 0x671;  // also the attachment table of a message
constexpr uint32_t kNidRecipientTableTemplate = 0x692;   // also the recipient table of a message

// Block ids: the two low bits are flags; bit 1 marks an internal block (XBLOCK, SLBLOCK, ...).
constexpr uint64_t kBidInternal = 0x2;
constexpr bool isInternalBid(uint64_t bid) { return bid & kBidInternal; }

// Signature of a page or block from its file offset and id.
constexpr uint16_t computeSig(uint64_t ib, uint64_t bid) {
  uint64_t x = ib ^ bid;
  return uint16_t(uint16_t(x >> 16) ^ uint16_t(x));
}

constexpr uint64_t align64(uint64_t n) { return (n + 63) & ~uint64_t(63); }
// Bytes a block of `dataSize` bytes takes in the file (data, padding, trailer).
constexpr uint32_t blockFootprint(uint32_t dataSize) { return uint32_t(align64(dataSize + kBlockTrailerSize)); }

enum class FileFormat : uint8_t {
  Unicode,    // wVer 23: 512-byte pages, blocks of up to 8 KB
  Unicode4K,  // wVer 36: 4096-byte pages, 512-byte aligned blocks of up to 64 KB
  Ansi,       // wVer 14: 512-byte pages, blocks of up to 8 KB, 32-bit block ids and file offsets
};

struct FileLayout {
  FileFormat format;
  uint16_t version;           // wVer
  uint32_t pageSize;
  uint32_t pageDataSize;      // bytes before the page trailer, covered by its CRC
  uint32_t btreeEntryArea;    // entry bytes of a BTree page
  uint32_t blockAlign;
  uint32_t blockTrailerSize;
  uint32_t maxBlockData;      // data bytes of one block (inflated, for a compressed block)
  uint64_t dlistOffset;
  uint64_t firstAMapOffset;
  uint32_t amapUnit;          // bytes one AMap bit stands for
  bool deprecatedMaps;        // PMap, FMap and FPMap pages between the AMaps
  uint8_t hidBlockShift;      // a heap id's block index starts at this bit
  uint8_t idSize = 8;         // bytes of a block id or file offset in pages and blocks (4: ANSI)
  uint32_t mapBitsOffset = 0; // where the bits of an AMap (PMap, FMap) page start (4: ANSI)

  static const FileLayout& of(FileFormat format);
  bool is4K() const { return format == FileFormat::Unicode4K; }
  bool isAnsi() const { return format == FileFormat::Ansi; }
  uint32_t mapBytes() const { return pageDataSize - mapBitsOffset; }
  uint64_t amapCoverage() const { return uint64_t(mapBytes()) * 8 * amapUnit; }
  uint32_t blockFootprint(uint32_t dataSize) const {
    return (dataSize + blockTrailerSize + blockAlign - 1) / blockAlign * blockAlign;
  }
  // SLBLOCK / SIBLOCK header: btype, cLevel, cEnt, and 4 bytes of padding except in ANSI files.
  uint32_t subnodeHeaderSize() const { return isAnsi() ? 4 : 8; }
  uint32_t bidsPerXBlock() const { return (maxBlockData - 8) / idSize; }
  uint32_t entriesPerSLBlock() const { return (maxBlockData - subnodeHeaderSize()) / (3 * idSize); }
  uint32_t entriesPerSIBlock() const { return (maxBlockData - subnodeHeaderSize()) / (2 * idSize); }
  // The largest file the layout can address (ANSI: 2 GB, as Outlook's own limit).
  uint64_t maxFileSize() const { return isAnsi() ? 0x7FFFFFFFull : ~0ull; }
  // A heap id: allocation `index` (1-based) in heap block `block`.
  uint32_t makeHid(uint32_t block, uint32_t index) const { return (block << hidBlockShift) | (index << 5); }
  uint32_t hidBlock(uint32_t hid) const { return hid >> hidBlockShift; }
  uint32_t hidIndex(uint32_t hid) const { return (hid >> 5) & ((1u << (hidBlockShift - 5)) - 1); }
  uint32_t maxHeapBlocks() const { return (1u << (32 - hidBlockShift)) - 1; }
};

inline constexpr FileLayout kUnicodeLayout{FileFormat::Unicode, 23,      kPageSize,        kPageDataSize, 488,
                                           64,                   kBlockTrailerSize, kMaxBlockData, kDListOffset,
                                           kFirstAMapOffset,     64,      true,             16};
inline constexpr FileLayout k4KLayout{FileFormat::Unicode4K, 36, 4096, 4072, 4056, 512, 24, 65536 - 24,
                                      0x21000,                0x22000, 512, false, 19};
// ANSI: the page trailer is 12 bytes (its CRC covers 500 bytes), BTree entries fill 496 bytes,
// block trailers are 12 bytes; map pages begin with 4 bytes of padding.
inline constexpr FileLayout kAnsiLayout{FileFormat::Ansi, 14, kPageSize, 500, 496, 64, 12, 8192 - 12,
                                        kDListOffset, kFirstAMapOffset, 64, true, 16, 4, 4};

inline const FileLayout& FileLayout::of(FileFormat format) {
  return format == FileFormat::Unicode4K ? k4KLayout : format == FileFormat::Ansi ? kAnsiLayout : kUnicodeLayout;
}

}  // namespace mapistore::pst
