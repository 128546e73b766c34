// Contents tables written while their folders fill: thousands of rows (a heap of hundreds of
// blocks with bitmap headers, a row matrix in a subnode, a row index of several levels), cells
// of nearly the largest heap allocation, messages added to folders in turn, in every file format. Each table is
// read back row by row with our reader, checked by pstcheck and read through libpff.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "mapistore/pst/pst_writer.h"
#include "mapistore/pst/read/ltp/ltp_reader.h"
#include "mapistore/pst/read/ndb/ndb_reader.h"
#include "pst_check.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;
using namespace mapistore;
using namespace psttest;
namespace rd = mapistore::pst::read;

namespace {

struct TableCase {
  const char* name;
  PstFormat format;
  PstCompression compression;
  PstEncryption encryption;
  bool interleaved;  // messages go to the folders in turn instead of folder after folder
};

const TableCase kCases[] = {
    {"UnicodeFolderAfterFolder", PstFormat::Unicode, PstCompression::None, PstEncryption::None, false},
    {"UnicodeInTurn", PstFormat::Unicode, PstCompression::None, PstEncryption::Permute, true},
    {"AnsiInTurn", PstFormat::Ansi, PstCompression::None, PstEncryption::None, true},
    {"Unicode4KCompressedInTurn", PstFormat::Unicode4K, PstCompression::DataAndXBlocks, PstEncryption::None, true},
};

// Subjects of varied length (up to ~600 characters); every 500th nearly fills a heap allocation.
std::string subjectFor(const std::string& folder, int i) {
  std::string s = folder + " " + std::to_string(i) + " ";
  size_t length = i % 500 == 7 ? 1780 : 40 + size_t(i * 37 % 560);
  while (s.size() < length) s += char('a' + (s.size() * 7 + size_t(i)) % 26);
  return s;
}

std::string cellText(const rd::HeapNode& heap, const rd::ValueRef& v, uint16_t type, const rd::NdbReader& ndb,
                     const std::vector<rd::SubnodeEntry>& subnodes) {
  rd::Bytes bytes;
  if (v.kind == rd::ValueRef::Heap) {
    bytes.assign(v.heapData, v.heapData + v.heapSize);
  } else if (v.kind == rd::ValueRef::Subnode) {
    for (const auto& s : subnodes)
      if (s.nid == v.nid) bytes = ndb.readNodeData(s.bidData);
  } else if (v.kind != rd::ValueRef::Empty) {
    ADD_FAILURE() << "subject cell of kind " << int(v.kind);
  }
  (void)heap;
  std::string text;
  if (type == 0x001F) {
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) text += char(bytes[i]);  // ASCII subjects
  } else {
    text.assign(bytes.begin(), bytes.end());
    while (!text.empty() && text.back() == '\0') text.pop_back();
  }
  return text;
}

class ContentsTableTest : public ::testing::TestWithParam<TableCase> {
 protected:
  void SetUp() override { dir_ = testpaths::makeTempDir("contents-table"); }
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(dir_);
  }
  fs::path dir_;
};

TEST_P(ContentsTableTest, EveryRowReadsBack) {
  const TableCase& c = GetParam();
  const fs::path pst = dir_ / "table.pst";
  // Rows per folder: thousands (many heap blocks, a row matrix subnode of several blocks), a few
  // (the matrix in the heap), just past one heap allocation of rows (a matrix subnode of one block).
  const std::vector<std::pair<std::string, int>> plan = {{"Big", 3000}, {"Few", 3}, {"Forty", 40}, {"Empty", 0}};
  std::map<std::string, FolderId> ids;
  std::map<std::string, std::vector<std::string>> expected;
  {
    PstOptions o;
    o.format = c.format;
    o.compression = c.compression;
    o.encryption = c.encryption;
    PstWriter w(pst.string(), o);
    for (const auto& [name, count] : plan) ids[name] = w.addFolder(w.topFolder(), name);
    auto add = [&](const std::string& name, int i) {
      std::string subject = subjectFor(name, i);
      w.addMessage(ids[name], mail(subject, "body " + std::to_string(i)));
      expected[name].push_back(subject);
    };
    if (c.interleaved) {
      for (int i = 0; i < 3000; ++i)
        for (const auto& [name, count] : plan)
          if (i < count) add(name, i);
    } else {
      for (const auto& [name, count] : plan)
        for (int i = 0; i < count; ++i) add(name, i);
    }
    for (const auto& [name, count] : plan) EXPECT_EQ(w.messageCount(ids[name]), size_t(count));
    w.finish();
  }

  // Our reader: each folder's contents table, row by row, in the order the messages came.
  rd::NdbReader ndb(pst.string());
  for (const auto& [name, count] : plan) {
    SCOPED_TRACE(name);
    auto node = ndb.findNode((ids[name] & ~0x1Fu) | 0x0E);
    ASSERT_TRUE(node.has_value());
    auto subnodes = node->bidSub ? ndb.subnodes(node->bidSub) : std::vector<rd::SubnodeEntry>{};
    auto heap = std::make_shared<rd::HeapNode>(ndb, node->bidData);
    rd::TableContext table(ndb, heap, [&](uint32_t nid) -> uint64_t {
      for (const auto& s : subnodes)
        if (s.nid == nid) return s.bidData;
      return 0;
    });
    ASSERT_EQ(table.rowCount(), uint32_t(count));
    const rd::TableColumn* subject = nullptr;
    for (const auto& col : table.columns())
      if ((col.tag >> 16) == 0x0037) subject = &col;
    ASSERT_NE(subject, nullptr);
    uint32_t previous = 0;
    for (uint32_t r = 0; r < table.rowCount(); ++r) {
      uint32_t id = table.rowId(r);
      EXPECT_GT(id, previous);
      previous = id;
      auto message = ndb.findNode(id);
      ASSERT_TRUE(message.has_value()) << "row " << r;
      EXPECT_EQ(message->nidParent, ids[name]) << "row " << r;
      ASSERT_EQ(cellText(*heap, table.cell(r, *subject), uint16_t(subject->tag & 0xFFFF), ndb, subnodes),
                expected[name][r])
          << "row " << r;
    }
  }

  if (c.format == PstFormat::Unicode4K) return;  // pstcheck and libpff do not read the 4K layout

  // libpff: every message of every folder.
  const QJsonObject root = readback("pypff", pst).object();
  for (const auto& [name, count] : plan) {
    const QJsonArray messages = findFolder(root, QString::fromStdString("/Top of Personal Folders/" + name))["messages"].toArray();
    ASSERT_EQ(messages.size(), count) << name;
    if (count) {
      EXPECT_EQ(messages[count - 1].toObject()["subject"].toString().toStdString(), expected[name].back());
    }
  }

  if (pstcheckScript().empty()) GTEST_SKIP() << "pstcheck not found beside the project";
  CheckResult check = runPstcheck(pst);
  EXPECT_EQ(check.errors, 0) << check.findings;
  // The writer keeps strings in Unicode in ANSI files too, which pstcheck notes for each one.
  std::istringstream findings(check.findings);
  int otherWarnings = 0;
  for (std::string line; std::getline(findings, line);)
    if (line.rfind("warning", 0) == 0 && line.find("is PtypString in a ANSI file") == std::string::npos) ++otherWarnings;
  EXPECT_EQ(c.format == PstFormat::Ansi ? otherWarnings : check.warnings, 0) << check.findings;
}

INSTANTIATE_TEST_SUITE_P(Formats, ContentsTableTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
