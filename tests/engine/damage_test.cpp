// Damaged mailboxes: truncated files, zeroed pages, flipped bytes, loops in B-trees, subnode and
// data trees, sizes and counts out of range. Our engine must report an error for the file or the
// item and go on; it must never crash, hang or read outside the file. Each case damages a copy
// of a real file (an ANSI and a Unicode one) and reads it whole with engine_dump.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "engine_support.h"
#include "mapistore/pst/read/messaging/store_reader.h"
#include "support/test_paths.h"

using namespace enginetest;
using namespace mapistore::pst::read;

namespace {

using Bytes = std::vector<uint8_t>;

struct Layout {
  bool ansi = false;
  uint64_t nbtRoot = 0, bbtRoot = 0;
  uint32_t idSize = 8;
  uint32_t countAt = 488;   // cEnt in a B-tree page
  uint32_t levelAt = 491;   // cLevel
  uint32_t entrySizeAt = 490;
};

uint64_t Get(const Bytes& b, size_t at, uint32_t size) {
  uint64_t v = 0;
  for (uint32_t i = 0; i < size; ++i) v |= uint64_t(b.at(at + i)) << (8 * i);
  return v;
}

void Put(Bytes& b, size_t at, uint64_t v, uint32_t size) {
  for (uint32_t i = 0; i < size; ++i) b.at(at + i) = uint8_t(v >> (8 * i));
}

Layout LayoutOf(const Bytes& b) {
  Layout l;
  l.ansi = Get(b, 10, 2) < 23;
  if (l.ansi) {
    l.nbtRoot = Get(b, 188, 4), l.bbtRoot = Get(b, 196, 4), l.idSize = 4;
    l.countAt = 496, l.entrySizeAt = 498, l.levelAt = 499;
  } else {
    l.nbtRoot = Get(b, 224, 8), l.bbtRoot = Get(b, 240, 8);
  }
  return l;
}

// A branch page's first child points back at the page itself; false when the root is a leaf.
bool LoopRoot(Bytes& b, uint64_t root, const Layout& l) {
  if (b.at(root + l.levelAt) == 0) return false;
  Put(b, root + 2 * l.idSize, root, l.idSize);
  return true;
}

// The first node with a subnode tree, or one with a data tree (internal data block id).
std::optional<NodeEntry> FindNode(const fs::path& file, const std::function<bool(const NodeEntry&)>& wanted) {
  NdbReader ndb(file.string());
  std::optional<NodeEntry> found;
  ndb.forEachNode([&](const NodeEntry& e) {
    if (!found && wanted(e)) found = e;
  });
  return found;
}

std::optional<BlockEntry> FindBlock(const fs::path& file, uint64_t bid) { return NdbReader(file.string()).findBlock(bid); }

struct Case {
  const char* name;
  // Damages the bytes; false when this file has no such structure.
  std::function<bool(Bytes&, const fs::path& original)> damage;
};

std::vector<Case> Cases() {
  return {
      {"truncated after the header", [](Bytes& b, const fs::path&) { b.resize(600); return true; }},
      {"truncated to half", [](Bytes& b, const fs::path&) { b.resize(b.size() / 2); return true; }},
      {"last 8 KiB missing", [](Bytes& b, const fs::path&) { b.resize(b.size() - 8192); return true; }},
      {"node B-tree root page zeroed",
       [](Bytes& b, const fs::path&) { std::fill_n(b.begin() + long(LayoutOf(b).nbtRoot), 512, 0); return true; }},
      {"block B-tree root page zeroed",
       [](Bytes& b, const fs::path&) { std::fill_n(b.begin() + long(LayoutOf(b).bbtRoot), 512, 0); return true; }},
      {"every 997th byte flipped",
       [](Bytes& b, const fs::path&) {
         for (size_t i = 0x4600; i < b.size(); i += 997) b[i] ^= 0x5A;
         return true;
       }},
      {"every 4099th byte flipped",
       [](Bytes& b, const fs::path&) {
         for (size_t i = 0x4600; i < b.size(); i += 4099) b[i] = uint8_t(~b[i]);
         return true;
       }},
      {"node B-tree loops on its root",
       [](Bytes& b, const fs::path&) { const Layout l = LayoutOf(b); return LoopRoot(b, l.nbtRoot, l); }},
      {"block B-tree loops on its root",
       [](Bytes& b, const fs::path&) { const Layout l = LayoutOf(b); return LoopRoot(b, l.bbtRoot, l); }},
      {"node B-tree root entry count out of range",
       [](Bytes& b, const fs::path&) {
         const Layout l = LayoutOf(b);
         b.at(l.nbtRoot + l.countAt) = 0xFF;
         return true;
       }},
      {"block B-tree root entry size out of range",
       [](Bytes& b, const fs::path&) {
         const Layout l = LayoutOf(b);
         b.at(l.bbtRoot + l.entrySizeAt) = 0xF0;
         return true;
       }},
      {"subnode tree points at itself",
       [](Bytes& b, const fs::path& file) {
         auto node = FindNode(file, [](const NodeEntry& e) { return e.bidSub != 0; });
         if (!node) return false;
         auto block = FindBlock(file, node->bidSub);
         if (!block) return false;
         const Layout l = LayoutOf(b);
         // An SIBLOCK whose one entry names this very block.
         b.at(block->ib) = 0x02, b.at(block->ib + 1) = 1;
         Put(b, block->ib + 2, 1, 2);
         const size_t first = block->ib + (l.ansi ? 4 : 8);
         Put(b, first, 0x21, l.idSize);
         Put(b, first + l.idSize, node->bidSub, l.idSize);
         return true;
       }},
      {"data tree points at itself",
       [](Bytes& b, const fs::path& file) {
         auto node = FindNode(file, [](const NodeEntry& e) { return (e.bidData & 2) != 0; });
         if (!node) return false;
         auto block = FindBlock(file, node->bidData);
         if (!block) return false;
         const Layout l = LayoutOf(b);
         b.at(block->ib + 1) = 2;  // an XXBLOCK whose entries name this very block
         Put(b, block->ib + 8, node->bidData, l.idSize);
         return true;
       }},
      {"heap allocation count out of range",
       [](Bytes& b, const fs::path& file) {
         auto node = FindNode(file, [](const NodeEntry& e) { return (e.nid & 0x1F) == 0x04 && (e.bidData & 2) == 0; });
         if (!node) return false;
         auto block = FindBlock(file, node->bidData);
         if (!block || block->cbStored < 16) return false;
         const uint64_t map = block->ib + Get(b, block->ib, 2);
         if (map + 2 > block->ib + block->cbStored) return false;
         Put(b, map, 0xFFFF, 2);
         return true;
       }},
      {"block sizes beyond the end of the file",
       [](Bytes& b, const fs::path& file) {
         NdbReader ndb(file.string());
         const Layout l = LayoutOf(b);
         // every block entry of the first leaf page under the block B-tree root
         uint64_t page = l.bbtRoot;
         while (b.at(page + l.levelAt) != 0) page = Get(b, page + 2 * l.idSize, l.idSize);
         const uint32_t count = b.at(page + l.countAt);
         const uint32_t size = b.at(page + l.entrySizeAt);
         for (uint32_t i = 0; i < count; ++i) {
           Put(b, page + i * size + l.idSize, b.size() - 100, l.idSize);
           Put(b, page + i * size + 2 * l.idSize, 0xFFFF, 2);
         }
         return count > 0;
       }},
  };
}

Bytes ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(DamagedFiles, EveryDamageGivesAnErrorAndNothingCrashesOrHangs) {
  REQUIRE_FIXTURES();
  const fs::path dir = testpaths::makeTempDir("engine-damage");
  for (const char* base : {"pst/p2j-2003-noenc-quickquick.pst", "pst/pstsdk-test-ansi.pst", "pst/libyal-outlook.pst"}) {
    const fs::path original = testpaths::fixture(base);
    ASSERT_FALSE(original.empty()) << base;
    std::string intact;
    testpaths::runCommand("'" + DumpTool().string() + "' '" + OurEngine().string() + "' '" + original.string() + "' --hash",
                          &intact);
    for (const Case& c : Cases()) {
      SCOPED_TRACE(std::string(base) + ": " + c.name);
      Bytes bytes = ReadAll(original);
      if (!c.damage(bytes, original)) continue;
      const fs::path damaged = dir / "damaged.pst";
      std::ofstream(damaged, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(bytes.data()),
                                                                      std::streamsize(bytes.size()));
      std::string out;
      const int status = testpaths::runCommand("timeout 120 '" + DumpTool().string() + "' '" + OurEngine().string() +
                                                   "' '" + damaged.string() + "' --hash --errors",
                                               &out);
      EXPECT_EQ(status, 0) << "crash or hang (exit status " << status << ")";
      ASSERT_NE(out.find("signature"), std::string::npos);
      // Either the damage lies where nothing reads it, or an error names what failed.
      std::string plain = out;
      const bool reported = out.find("error: ") != std::string::npos;
      EXPECT_TRUE(reported || out == intact) << out.substr(0, 2000);
    }
  }
  fs::remove_all(dir);
}
