// The structures of the writer checked byte for byte against the examples that the published
// format description gives (header, BTree pages, data tree, SLBLOCK, heap, property context,
// table context) and against its CRC and permutation tables.
#include <gtest/gtest.h>

#include <sstream>

#include "mapistore/pst/bytes.h"
#include "mapistore/pst/crc.h"
#include "mapistore/pst/ltp/property_context.h"
#include "mapistore/pst/ltp/table_context.h"
#include "mapistore/pst/ndb/block_writer.h"
#include "mapistore/pst/ndb/btree.h"
#include "mapistore/pst/ndb/data_tree.h"
#include "mapistore/pst/ndb/header.h"
#include "mapistore/pst/ndb/subnode_tree.h"
#include "mapistore/pst/permute.h"

using namespace mapistore;
using namespace mapistore::pst;

namespace {

Bytes hex(const std::string& text) {
  Bytes out;
  std::istringstream in(text);
  std::string tok;
  while (in >> tok) out.push_back(uint8_t(std::stoul(tok, nullptr, 16)));
  return out;
}

Bytes repeat(uint8_t v, size_t n) { return Bytes(n, v); }

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The sample header: its first 0x210 bytes; the rest is zero.
Bytes sampleHeader() {
  Bytes h = concat({hex(R"(
21 42 44 4E 0E A9 9A 37 53 4D 17 00 13 00 01 01
5C 07 00 00 D0 7B 99 0B 04 00 00 00 01 00 00 00
54 02 00 00 00 00 00 00 45 00 00 00 00 04 00 00
00 04 00 00 04 04 00 00 00 40 00 00 02 00 01 00
04 04 00 00 00 04 00 00 00 04 00 00 00 80 00 00
00 04 00 00 00 04 00 00 00 04 00 00 00 04 00 00
04 04 00 00 04 04 00 00 04 04 00 00 00 04 00 00
00 04 00 00 00 04 00 00 00 04 00 00 00 04 00 00
00 04 00 00 00 04 00 00 00 04 00 00 00 04 00 00
00 04 00 00 00 04 00 00 00 04 00 00 00 04 00 00
00 04 00 00 00 04 00 00 0F 04 00 00 00 00 00 00
00 00 00 00 00 00 00 00 00 24 9F 00 00 00 00 00
00 44 9B 00 00 00 00 00 40 F2 12 00 00 00 00 00
00 00 00 00 00 00 00 00 4B 02 00 00 00 00 00 00
00 52 90 00 00 00 00 00 53 02 00 00 00 00 00 00
00 0A 90 00 00 00 00 00 02 00 00 00 00 00 00 00)"),
                    repeat(0xFF, 256), hex("80 01 00 00 34 14 00 00 00 00 00 00 D6 83 D2 1F")});
  h.resize(kHeaderSize, 0);
  return h;
}

}  // namespace

TEST(FormatExamples, HeaderCrcs) {
  Bytes h = sampleHeader();
  EXPECT_EQ(computeCrc(h.data() + 8, 471), get32(h.data() + 4));  // 0x379AA90E
  EXPECT_EQ(computeCrc(h.data() + 8, 516), get32(h.data() + 524));  // 0x1FD283D6
  // The same CRC fed in pieces.
  uint32_t crc = computeCrc(h.data() + 8, 13);
  EXPECT_EQ(computeCrc(h.data() + 21, 516 - 13, crc), 0x1FD283D6u);
}

TEST(FormatExamples, CrcTables) {
  const CrcTables& t = crcTables();
  // Entries of the eight tables listed with the CRC algorithm.
  EXPECT_EQ(t[0][1], 0x77073096u);
  EXPECT_EQ(t[0][128], 0xEDB88320u);
  EXPECT_EQ(t[1][1], 0x191B3141u);
  EXPECT_EQ(t[1][8], 0xC8D98A08u);
  EXPECT_EQ(t[2][1], 0x01C26A37u);
  EXPECT_EQ(t[3][1], 0xB8BC6765u);
  EXPECT_EQ(t[4][1], 0x3D6029B0u);
  EXPECT_EQ(t[1][255], 0x9324FD72u);
  EXPECT_EQ(t[2][255], 0xBE9834EDu);
  EXPECT_EQ(t[3][255], 0xDE0506F1u);
}

TEST(FormatExamples, HeaderLayout) {
  Bytes sample = sampleHeader();
  HeaderFields f;
  f.cryptMethod = 1;
  f.nextPageBid = 0x254;
  f.unique = 0x45;
  f.lastNidIndex = {0x400, 0x400, 0x404, 0x4000, 0x10002, 0x404, 0x400, 0x400, 0x8000, 0x400, 0x400,
                    0x400, 0x400, 0x404, 0x404, 0x404, 0x400, 0x400, 0x400, 0x400, 0x400, 0x400,
                    0x400, 0x400, 0x400, 0x400, 0x400, 0x400, 0x400, 0x400, 0x400, 0x40F};
  f.fileEof = 0x9F2400;
  f.lastAMap = 0x9B4400;
  f.amapFree = 0x12F240;
  f.nbt = {0x24B, 0x905200};
  f.bbt = {0x253, 0x900A00};
  f.nextBlockBid = 0x1434;
  auto h = makeHeader(f);
  // The sample carries values in dwReserved1/2 and bidUnused, which a new file sets to zero;
  // everything after them must agree.
  EXPECT_EQ(Bytes(h.begin() + 32, h.begin() + 524), Bytes(sample.begin() + 32, sample.begin() + 524));
  EXPECT_EQ(Bytes(h.begin(), h.begin() + 4), hex("21 42 44 4E"));
  EXPECT_EQ(Bytes(h.begin() + 8, h.begin() + 16), Bytes(sample.begin() + 8, sample.begin() + 16));
  EXPECT_EQ(get32(h.data() + 4), computeCrc(h.data() + 8, 471));
  EXPECT_EQ(get32(h.data() + 524), computeCrc(h.data() + 8, 516));
  f.ost = true;
  auto o = makeHeader(f);
  EXPECT_EQ(o[8], 'S');
  EXPECT_EQ(o[9], 'O');
}

TEST(FormatExamples, PermutationTable) {
  const uint8_t* t = permuteTable();
  EXPECT_EQ(Bytes(t, t + 16), hex("41 36 13 62 A8 21 6E BB F4 16 CC 04 7F 64 E8 5D"));  // 65, 54, 19, 98, ...
  EXPECT_EQ(Bytes(t + 256, t + 264), hex("14 53 0F 56 B3 C8 7A 9C"));                  // 20, 83, 15, 86, ...
  EXPECT_EQ(Bytes(t + 512, t + 520), hex("47 F1 B4 E6 0B 6A 72 48"));                  // 71, 241, 180, 230, ...
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[size_t(i)] = uint8_t(i);
  Bytes enc = all;
  permuteEncode(enc.data(), enc.size());
  Bytes sorted = enc;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, all) << "the encoding table is a permutation";
  permuteDecode(enc.data(), enc.size());
  EXPECT_EQ(enc, all);
}

TEST(FormatExamples, IntermediateBTreePage) {
  Bytes entries = hex(R"(
21 00 00 00 00 00 00 00 05 02 00 00 00 00 00 00
00 7E 00 00 00 00 00 00 0F 06 00 00 00 00 00 00
41 01 00 00 00 00 00 00 00 70 00 00 00 00 00 00
22 80 00 00 00 00 00 00 FD 00 00 00 00 00 00 00
00 84 00 00 00 00 00 00)");
  Page page = makeBTreePage(kPageNBT, 1, 24, 3, entries, 0x8200, 0x206);
  EXPECT_EQ(Bytes(page.begin() + 0x1E0, page.end()),
            hex("00 00 00 00 00 00 00 00 03 14 18 01 00 00 00 00 "
                "81 81 06 80 64 B1 E8 02 06 02 00 00 00 00 00 00"));
  EXPECT_EQ(Bytes(page.begin(), page.begin() + 72), entries);
}

TEST(FormatExamples, LeafNodeBTreePage) {
  struct E {
    uint32_t nid, data, parent;
  };
  // Fourteen entries in use; the page still holds a fifteenth, stale one.
  const E e[15] = {{0x60F, 0x0C, 0},   {0x610, 0x10, 0},   {0x62B, 0x30, 0},   {0x64C, 0x1C, 0},
                   {0x671, 0x18, 0},   {0x692, 0x14, 0},   {0x6B6, 0x24, 0},   {0x6D7, 0x28, 0},
                   {0x6F8, 0x2C, 0},   {0xC01, 0x48, 0},   {0x8022, 0x54, 0x122}, {0x802D, 0x04, 0},
                   {0x802E, 0x08, 0},  {0x802F, 0x0C, 0},  {0x8042, 0x64, 0x122}};
  Bytes entries;
  ByteWriter w(entries);
  for (const E& x : e) w.u64(x.nid).u64(x.data).u64(0).u32(x.parent).u32(2);  // padding as found
  Page page = makeBTreePage(kPageNBT, 0, 32, 14, entries, 0x7000, 0x6B);
  EXPECT_EQ(Bytes(page.begin() + 0x1E0, page.end()),
            hex("00 00 00 00 00 00 00 00 0E 0F 20 00 00 00 00 00 "
                "81 81 6B 70 49 19 C2 39 6B 00 00 00 00 00 00 00"));
}

TEST(FormatExamples, BlockBTreePage) {
  struct E {
    uint64_t key, bid, ib;
  };
  const E e[8] = {{0x1168, 0x20B, 0x7C2800}, {0x11B0, 0x20C, 0x800800}, {0x11F8, 0x20D, 0x800A00},
                  {0x1240, 0x20F, 0x83E600}, {0x1288, 0x210, 0x87C600}, {0x12D0, 0x211, 0x87C800},
                  {0x1318, 0x212, 0x8BA600}, {0x1386, 0x244, 0x8FFC00}};
  Bytes entries;
  ByteWriter w(entries);
  for (const E& x : e) w.u64(x.key).u64(x.bid).u64(x.ib);
  Page page = makeBTreePage(kPageBBT, 1, 24, 8, entries, 0x900200, 0x246);
  EXPECT_EQ(Bytes(page.begin() + 0x1E0, page.end()),
            hex("00 00 00 00 00 00 00 00 08 14 18 01 00 00 00 00 "
                "80 80 D6 00 2F A0 F6 A1 46 02 00 00 00 00 00 00"));
}

TEST(FormatExamples, DataTreeXBlock) {
  std::vector<uint64_t> bids = {0x15C};
  for (uint64_t b = 0x164; b <= 0x230; b += 4) bids.push_back(b);
  ASSERT_EQ(bids.size(), 0x35u);
  Bytes x = makeXBlock(1, bids, 0x69C49);
  EXPECT_EQ(Bytes(x.begin(), x.begin() + 16), hex("01 01 35 00 49 9C 06 00 5C 01 00 00 00 00 00 00"));
  Bytes block = sealBlock(x.data(), uint32_t(x.size()), 0x5A6600, 0x162, BlockEncoding::Permute);
  ASSERT_EQ(block.size(), 0x1C0u);
  EXPECT_EQ(Bytes(block.end() - 16, block.end()), hex("B0 01 38 67 51 CD EE 3F 62 01 00 00 00 00 00 00"));
  EXPECT_EQ(Bytes(block.begin(), block.begin() + 8), hex("01 01 35 00 49 9C 06 00")) << "internal blocks are never encoded";
}

TEST(FormatExamples, SubnodeLeafBlock) {
  Bytes sl = makeSubnodeLeaf({{0x817F, 0x1380, 0}});
  EXPECT_EQ(sl, hex("02 00 01 00 00 00 00 00 7F 81 00 00 00 00 00 00 80 13 00 00 00 00 00 00 "
                    "00 00 00 00 00 00 00 00"));
  Bytes block = sealBlock(sl.data(), uint32_t(sl.size()), 0x594D80, 0x1386, BlockEncoding::None);
  ASSERT_EQ(block.size(), 64u);
  EXPECT_EQ(Bytes(block.end() - 16, block.end()), hex("20 00 5F 5E 50 5E D4 D9 86 13 00 00 00 00 00 00"));
}

TEST(FormatExamples, MessageStorePropertyContext) {
  const Bytes uid = hex("22 9D B5 0A DC D9 94 43 85 DE 90 AE B0 7D 12 70");
  auto entryId = [&](uint32_t nid) {
    Bytes e(4, 0);
    e.insert(e.end(), uid.begin(), uid.end());
    Bytes n(4);
    put32(n.data(), nid);
    e.insert(e.end(), n.begin(), n.end());
    return e;
  };
  auto i32 = [](uint32_t v) {
    Bytes b(4);
    put32(b.data(), v);
    return b;
  };
  PropertyContextBuilder pc;
  // Added in the order the sample's heap holds them.
  pc.add(0x0FF90102, uid);
  pc.add(0x3001001F, utf16le("UNICODE1"));
  pc.add(0x0E340102, hex("01 00 00 00 F5 5E F6 66 95 69 CC 4C 83 D1 D8 73 98 99 02 85 01 00 00 00"));
  pc.add(0x35E00102, entryId(0x8022));
  pc.add(0x35E70102, entryId(0x8042));
  pc.add(0x35E30102, entryId(0x8062));
  pc.add(0x0E380003, i32(0));
  pc.add(0x35DF0003, i32(0x89));
  pc.add(0x6633000B, {1});
  pc.add(0x66FA0003, i32(0x000E000D));
  pc.add(0x67FF0003, i32(0));
  HeapBuilder heap = pc.build([](const Bytes&) -> uint32_t { throw std::logic_error("no subnodes expected"); });
  auto blocks = heap.build();
  ASSERT_EQ(blocks.size(), 1u);
  Bytes expected = hex(R"(
EC 00 EC BC 20 00 00 00 00 00 00 00 B5 02 06 00
40 00 00 00 34 0E 02 01 A0 00 00 00 38 0E 03 00
00 00 00 00 F9 0F 02 01 60 00 00 00 01 30 1F 00
80 00 00 00 DF 35 03 00 89 00 00 00 E0 35 02 01
C0 00 00 00 E3 35 02 01 00 01 00 00 E7 35 02 01
E0 00 00 00 33 66 0B 00 01 00 00 00 FA 66 03 00
0D 00 0E 00 FF 67 03 00 00 00 00 00 22 9D B5 0A
DC D9 94 43 85 DE 90 AE B0 7D 12 70 55 00 4E 00
49 00 43 00 4F 00 44 00 45 00 31 00 01 00 00 00
F5 5E F6 66 95 69 CC 4C 83 D1 D8 73 98 99 02 85
01 00 00 00 00 00 00 00 22 9D B5 0A DC D9 94 43
85 DE 90 AE B0 7D 12 70 22 80 00 00 00 00 00 00
22 9D B5 0A DC D9 94 43 85 DE 90 AE B0 7D 12 70
42 80 00 00 00 00 00 00 22 9D B5 0A DC D9 94 43
85 DE 90 AE B0 7D 12 70 62 80 00 00 08 00 00 00
0C 00 14 00 6C 00 7C 00 8C 00 A4 00 BC 00 D4 00
EC 00)");
  EXPECT_EQ(blocks[0], expected);
  EXPECT_EQ(heap.byteSize(), expected.size());
}

TEST(FormatExamples, HierarchyTableContext) {
  TableContextBuilder tc({0x3001001F, 0x36020003, 0x36030003, 0x360A000B, 0x0E300102, 0x0E330014, 0x0E340102,
                          0x0E380003, 0x3613001F, 0x66350003, 0x66360003});
  auto i32 = [](uint32_t v) {
    Bytes b(4);
    put32(b.data(), v);
    return std::optional<Bytes>(b);
  };
  auto row = [&](const char* name, bool subfolders) {
    std::vector<std::optional<Bytes>> cells(11);
    cells[0] = utf16le(name);
    cells[1] = i32(0);
    cells[2] = i32(0);
    cells[3] = Bytes{uint8_t(subfolders)};
    return cells;
  };
  tc.addRow(0x8022, row("Top of Personal Folders", true), 0x0E);
  tc.addRow(0x8042, row("Search Root", false), 0x06);
  tc.addRow(0x2223, row("SPAM Search Folder 2", false), 0x0B);
  HeapBuilder heap = tc.build([](const Bytes&) -> uint32_t { throw std::logic_error("no subnodes expected"); });
  auto blocks = heap.build();
  ASSERT_EQ(blocks.size(), 1u);
  Bytes expected = hex(R"(
BC 01 EC 7C 40 00 00 00 00 00 00 00 B5 04 04 00
60 00 00 00 7C 0D 34 00 34 00 35 00 37 00 20 00
00 00 80 00 00 00 00 00 00 00 02 01 30 0E 14 00
04 06 14 00 33 0E 18 00 08 07 02 01 34 0E 20 00
04 08 03 00 38 0E 24 00 04 09 1F 00 01 30 08 00
04 02 03 00 02 36 0C 00 04 03 03 00 03 36 10 00
04 04 0B 00 0A 36 34 00 01 05 1F 00 13 36 28 00
04 0A 03 00 35 66 2C 00 04 0B 03 00 36 66 30 00
04 0C 03 00 F2 67 00 00 04 00 03 00 F3 67 04 00
04 01 23 22 00 00 02 00 00 00 22 80 00 00 00 00
00 00 42 80 00 00 01 00 00 00 22 80 00 00 0E 00
00 00 A0 00 00 00 00 00 00 00 00 00 00 00 00 00
00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00
00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 FC
00 42 80 00 00 06 00 00 00 C0 00 00 00 00 00 00
00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00
00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00
00 00 00 00 00 00 FC 00 23 22 00 00 0B 00 00 00
E0 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00
00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00
00 00 00 00 00 00 00 00 00 00 00 00 00 FC 00 54
00 6F 00 70 00 20 00 6F 00 66 00 20 00 50 00 65
00 72 00 73 00 6F 00 6E 00 61 00 6C 00 20 00 46
00 6F 00 6C 00 64 00 65 00 72 00 73 00 53 00 65
00 61 00 72 00 63 00 68 00 20 00 52 00 6F 00 6F
00 74 00 53 00 50 00 41 00 4D 00 20 00 53 00 65
00 61 00 72 00 63 00 68 00 20 00 46 00 6F 00 6C
00 64 00 65 00 72 00 20 00 32 00 00 07 00 00 00
0C 00 14 00 92 00 AA 00 4F 01 7D 01 93 01 BB 01)");
  EXPECT_EQ(blocks[0], expected);
}
