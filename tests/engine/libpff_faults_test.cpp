// Where libpff 20180714 is wrong and our engine right, shown on files made for it: the expected
// bytes are known from the description the file was written from.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "engine_support.h"
#include "mapistore/pst/crc.h"
#include "mapistore/pst/read/messaging/store_reader.h"
#include "support/test_paths.h"

using namespace enginetest;
using namespace mapistore::pst::read;

namespace {

// The attachment line of engine_dump for the first attachment of the first message.
std::string AttachmentLine(const std::vector<std::string>& dump) {
  for (const std::string& line : dump)
    if (line.find("/m0/a0 attachment type") != std::string::npos) return line;
  return "(no attachment line)";
}

}  // namespace

// An attachment table with a column of value type 0x2102 (multi-valued binary with the instance
// flag): libpff refuses the whole table as "unsupported value type" and the attachment comes out
// without its bytes; our engine reads the column like any variable-size value and the attachment
// whole.
TEST(LibpffFaults, AttachmentTableWithValueType2102) {
  const fs::path dir = testpaths::makeTempDir("engine-2102");
  const std::string text = "Quarterly figures, first draft. " + std::string(300, 'x');
  const fs::path file = Generate(dir, "t2102.pst",
                                 R"({"store": {"name": "Store"}, "folders": [{"name": "Inbox", "messages": [)"
                                 R"({"subject": "Figures", "body": "See attached.", "attachments": [)"
                                 R"({"name": "figures.txt", "mime": "text/plain", "text": ")" + text + R"("}]}]}]})");
  if (file.empty()) GTEST_SKIP() << "mailvert-fixture not built";
  const std::vector<std::string> before = Dump(OurEngine().string(), file);

  // Find the message's attachment table and turn the value type of one variable-size column into 0x2102.
  uint64_t ib = 0, cb = 0;
  {
    StoreReader store(file.string());
    std::optional<NodeEntry> message;
    store.ndb().forEachNode([&](const NodeEntry& e) {
      if ((e.nid & 0x1F) == 0x04 && !message) message = e;
    });
    ASSERT_TRUE(message);
    const auto subnodes = store.ndb().subnodes(message->bidSub);
    const uint64_t tableData = StoreReader::subnodeData(subnodes, kNidAttachmentTable);
    ASSERT_NE(tableData, 0u);
    ASSERT_EQ(tableData & 2, 0u) << "table heap in one block";
    auto block = store.ndb().findBlock(tableData);
    ASSERT_TRUE(block);
    ib = block->ib, cb = block->cbStored;
  }
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  std::vector<uint8_t> heap(cb);
  f.seekg(std::streamoff(ib));
  f.read(reinterpret_cast<char*>(heap.data()), std::streamsize(cb));
  const uint32_t root = le32(&heap[4]);
  const uint32_t map = le16(&heap[0]);
  const uint32_t index = (root >> 5) & 0x7FF;
  const uint32_t info = le16(&heap[map + 4 + 2 * (index - 1)]);
  ASSERT_EQ(heap[info], 0x7C);
  const uint32_t columns = heap[info + 1];
  bool changed = false;
  for (uint32_t c = 0; c < columns && !changed; ++c) {
    uint8_t* tag = &heap[info + 22 + 8 * c];
    const uint16_t type = le16(tag);
    if (type == 0x001F || type == 0x0102) {
      tag[0] = 0x02, tag[1] = 0x21;
      changed = true;
    }
  }
  ASSERT_TRUE(changed);
  const uint32_t crc = mapistore::pst::computeCrc(heap.data(), heap.size());
  const uint64_t trailer = ib + ((cb + 16 + 63) / 64 * 64) - 16;
  uint8_t crcBytes[4] = {uint8_t(crc), uint8_t(crc >> 8), uint8_t(crc >> 16), uint8_t(crc >> 24)};
  f.seekp(std::streamoff(ib));
  f.write(reinterpret_cast<const char*>(heap.data()), std::streamsize(cb));
  f.seekp(std::streamoff(trailer + 4));
  f.write(reinterpret_cast<const char*>(crcBytes), 4);
  f.close();

  // engine_dump prints long data as a checksum: the same checksum of the text's bytes.
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
  char sum[24];
  std::snprintf(sum, sizeof sum, "#%016llx", static_cast<unsigned long long>(h));
  const std::string expected = "read " + std::to_string(text.size()) + " " + sum;
  const std::string ours = AttachmentLine(Dump(OurEngine().string(), file));
  const std::string libpff = AttachmentLine(Dump(kLibpff, file));
  EXPECT_NE(ours.find(expected), std::string::npos) << ours;
  EXPECT_EQ(ours, AttachmentLine(before));
  EXPECT_EQ(libpff.find(expected), std::string::npos) << "libpff read the attachment: " << libpff;
  // The attachments item still lists the column, with its new type.
  bool listed = false;
  for (const std::string& line : Dump(OurEngine().string(), file))
    if (line.find("/m0/t set 0 entry") != std::string::npos && line.find(" 0x2102 ") != std::string::npos) listed = true;
  EXPECT_TRUE(listed);
  fs::remove_all(dir);
}

// A 4K store whose XBLOCKs are compressed (current Outlook's offline stores): libpff checks an
// XBLOCK's entry count against its compressed size and reads such data as empty, so bodies and
// attachments larger than one block come out empty or short. Our engine reads the same bytes as
// from the Unicode PST written from the same description, which libpff reads correctly.
TEST(LibpffFaults, CompressedXBlocks) {
  const fs::path dir = testpaths::makeTempDir("engine-xblocks");
  std::string body, attachment;
  for (int i = 0; body.size() < 150000; ++i) body += "Line " + std::to_string(i) + " of the quarterly report.\\r\\n";
  for (int i = 0; attachment.size() < 300000; ++i) attachment += std::to_string(i * 7919) + ";";
  const std::string json = R"({"store": {"name": "Store"}, "folders": [{"name": "Inbox", "messages": [)"
                           R"({"subject": "Report", "body": ")" + body + R"(", "attachments": [)"
                           R"({"name": "numbers.csv", "mime": "text/csv", "text": ")" + attachment + R"("}]}]}]})";
  const fs::path unicode = Generate(dir, "report.pst", json);
  if (unicode.empty()) GTEST_SKIP() << "mailvert-fixture not built";
  const fs::path compressed = Generate(dir, "report.ost", json, "--format 4k --compression data+xblocks");
  ASSERT_FALSE(compressed.empty()) << "mailvert-fixture cannot write 4K stores";
  {
    NdbReader ndb(compressed.string());
    ASSERT_EQ(ndb.flavour(), Flavour::Unicode4k);
    size_t compressedXBlocks = 0;
    ndb.forEachNode([&](const NodeEntry& e) {
      if ((e.bidData & 2) == 0) return;
      auto block = ndb.findBlock(e.bidData);
      if (block && block->cbStored != block->cbInflated) ++compressedXBlocks;
    });
    // subnode data trees are not in the node B-tree: count those of the message too
    ndb.forEachNode([&](const NodeEntry& e) {
      if (e.bidSub == 0) return;
      for (const SubnodeEntry& s : ndb.subnodes(e.bidSub)) {
        if ((s.bidData & 2) == 0) continue;
        auto block = ndb.findBlock(s.bidData);
        if (block && block->cbStored != block->cbInflated) ++compressedXBlocks;
      }
    });
    ASSERT_GT(compressedXBlocks, 0u) << "the file has no compressed XBLOCK";
  }
  auto withoutFileType = [](std::vector<std::string> lines) {
    for (std::string& line : lines)
      if (line.rfind("file type", 0) == 0) line = "file type";
    return lines;
  };
  const auto reference = withoutFileType(Dump(kLibpff, unicode));
  ASSERT_EQ(withoutFileType(Dump(OurEngine().string(), unicode)), reference);
  const auto ours = withoutFileType(Dump(OurEngine().string(), compressed));
  const auto differences = Differences(reference, ours);
  std::string text;
  for (const auto& d : differences) text += d + "\n";
  EXPECT_TRUE(differences.empty()) << text;
  // libpff loses the body and the attachment's bytes.
  const auto libpff = withoutFileType(Dump(kLibpff, compressed));
  auto line = [](const std::vector<std::string>& lines, const std::string& key) {
    for (const std::string& l : lines)
      if (l.find(key) != std::string::npos) return l;
    return std::string("(none)");
  };
  EXPECT_NE(line(libpff, "/m0 plain "), line(reference, "/m0 plain "));
  EXPECT_NE(line(libpff, "/m0/a0 attachment type"), line(reference, "/m0/a0 attachment type"));
  fs::remove_all(dir);
}
