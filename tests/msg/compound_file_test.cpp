// Compound files of every shape the MSG writer makes, written by CompoundFile and read back by
// olefile (through cfb_check.py), which also checks each storage's tree of children: the bytes of
// every stream around the mini-stream cutoff and the sector size, streams written in odd pieces,
// storages with one to thousands of children, a file large enough for a DIFAT chain, class ids.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <functional>
#include <map>

#include "mapistore/msg/compound_file.h"
#include "mapistore/store_error.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;
using mapistore::Guid;
using mapistore::StoreError;
using mapistore::msg::CfbStorage;
using mapistore::msg::CompoundFile;

namespace {

std::string Bytes(size_t size, uint32_t seed) {
  std::string s(size, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (char& c : s) {
    x = x * 1664525u + 1013904223u;
    c = char(x >> 24);
  }
  return s;
}

// What a case writes: stream path -> bytes, storage paths, class ids by path ("" for the root).
struct Layout {
  std::map<std::string, std::string> streams;
  std::vector<std::string> storages;
  std::map<std::string, std::string> clsids;
};

struct CfbCase {
  const char* name;
  std::function<void(CompoundFile&, Layout&)> write;
};

void PrintTo(const CfbCase& c, std::ostream* os) { *os << c.name; }

// Writes `bytes` as stream `name` of `storage` in pieces of `piece` bytes (0: in one piece).
void PutStream(CfbStorage& storage, const std::string& path, const std::string& name, const std::string& bytes,
               Layout& layout, size_t piece = 0) {
  auto s = storage.createStream(name);
  if (piece == 0) piece = bytes.size() + 1;
  for (size_t at = 0; at < bytes.size(); at += piece) s.write(bytes.data() + at, std::min(piece, bytes.size() - at));
  s.close();
  layout.streams[path.empty() ? name : path + "/" + name] = bytes;
}

Guid GuidOf(uint8_t first) {
  Guid g;
  for (size_t i = 0; i < g.bytes.size(); ++i) g.bytes[i] = uint8_t(first + i);
  return g;
}

// olefile's text form of a class id.
std::string ClsidText(const Guid& g) {
  const auto& b = g.bytes;
  char out[40];
  std::snprintf(out, sizeof out, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[3], b[2],
                b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return out;
}

const CfbCase kCases[] = {
    {"Empty", [](CompoundFile&, Layout&) {}},
    {"SizesAroundTheCutoffs",
     [](CompoundFile& f, Layout& l) {
       int n = 0;
       for (size_t size : {0, 1, 63, 64, 65, 511, 512, 513, 4095, 4096, 4097, 100000})
         PutStream(f.root(), "", "s" + std::to_string(n++), Bytes(size, uint32_t(size)), l);
     }},
    {"StreamsWrittenInOddPieces",
     [](CompoundFile& f, Layout& l) {
       int n = 0;
       for (size_t piece : {1, 7, 511, 513, 4095, 4097})
         for (size_t size : {4095, 4096, 9000, 70001})
{
           ++n;
           PutStream(f.root(), "", "p" + std::to_string(n), Bytes(size, uint32_t(n)), l, piece);
         }
     }},
    {"SiblingCounts",
     [](CompoundFile& f, Layout& l) {
       for (int count : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 100, 3000}) {
         const std::string name = "n" + std::to_string(count);
         CfbStorage s = f.root().createStorage(name);
         l.storages.push_back(name);
         for (int i = 0; i < count; ++i) PutStream(s, name, "c" + std::to_string(i * 7919 % count), "x", l);
       }
     }},
    {"NamesInTheFormatsOrder",
     [](CompoundFile& f, Layout& l) {
       // Length before letters, letters without case: a "b" and "B" would be one name.
       for (const char* name : {"b", "A", "aa", "Z", "__substg1.0_0037001F", "__nameid_version1.0", "zz", "aB", "Ab_"})
         PutStream(f.root(), "", name, name, l);
     }},
    {"NestedStoragesWithClassIds",
     [](CompoundFile& f, Layout& l) {
       f.root().setClassId(GuidOf(1));
       l.clsids[""] = ClsidText(GuidOf(1));
       CfbStorage a = f.root().createStorage("a");
       CfbStorage b = a.createStorage("b");
       b.setClassId(GuidOf(100));
       CfbStorage c = b.createStorage("c");
       l.storages.insert(l.storages.end(), {"a", "a/b", "a/b/c"});
       l.clsids["a/b"] = ClsidText(GuidOf(100));
       PutStream(c, "a/b/c", "deep", Bytes(5000, 3), l);
       PutStream(a, "a", "small", "tiny", l);
       CfbStorage empty = c.createStorage("empty");
       l.storages.push_back("a/b/c/empty");
     }},
    {"LargeEnoughForADifatChain",
     [](CompoundFile& f, Layout& l) {
       // More than 109 FAT sectors (109 * 128 sectors of 512 bytes is about 7 MB).
       PutStream(f.root(), "", "big", Bytes(9 * 1024 * 1024, 9), l, 256 * 1024);
       PutStream(f.root(), "", "after", Bytes(100, 10), l);
     }},
};

class CompoundFiles : public ::testing::TestWithParam<CfbCase> {};

TEST_P(CompoundFiles, OlefileReadsBackWhatWasWritten) {
  const fs::path dir = testpaths::makeTempDir("cfb");
  const fs::path file = dir / "out.cfb";
  Layout expected;
  {
    CompoundFile cfb(file.string());
    GetParam().write(cfb, expected);
    cfb.commit();
  }
  std::string out;
  const std::string command = "/usr/bin/python3 " +
                              testpaths::shellQuote((testpaths::sourceDir() / "tests/msg/cfb_check.py").string()) +
                              " " + testpaths::shellQuote(file.string()) + " 2>&1";
  ASSERT_EQ(testpaths::runCommand(command, &out), 0) << out.substr(0, 3000);
  const QJsonObject read = QJsonDocument::fromJson(QByteArray::fromStdString(out)).object();
  EXPECT_TRUE(read.value("problems").toArray().isEmpty()) << out.substr(0, 3000);

  const QJsonObject streams = read.value("streams").toObject();
  EXPECT_EQ(streams.size(), qsizetype(expected.streams.size()));
  for (const auto& [path, bytes] : expected.streams) {
    const QJsonArray got = streams.value(QString::fromStdString(path)).toArray();
    const QByteArray sha = QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256).toHex();
    EXPECT_EQ(got.at(0).toInteger(), qint64(bytes.size())) << path;
    EXPECT_EQ(got.at(1).toString().toStdString(), sha.toStdString()) << path;
  }
  QStringList storages;
  for (const auto& s : read.value("storages").toArray()) storages << s.toString();
  storages.sort();
  QStringList wanted;
  for (const auto& s : expected.storages) wanted << QString::fromStdString(s);
  wanted.sort();
  EXPECT_EQ(storages, wanted);
  const QJsonObject clsids = read.value("clsid").toObject();
  EXPECT_EQ(clsids.size(), qsizetype(expected.clsids.size()));
  for (const auto& [path, text] : expected.clsids)
    EXPECT_EQ(clsids.value(QString::fromStdString(path)).toString().toStdString(), text) << path;
  if (!HasFailure()) fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Shapes, CompoundFiles, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Names the format cannot hold are refused when they are made, two equal names of one storage
// when the file is finished; either way nothing is left in the directory.
TEST(CompoundFileNames, RefusedNamesLeaveNothing) {
  const fs::path dir = testpaths::makeTempDir("cfb-names");
  for (const std::string& name : {std::string(32, 'a'), std::string("a/b"), std::string("a!"), std::string(),
                                 std::string("\xff\xfe")}) {
    CompoundFile cfb((dir / "out.cfb").string());
    EXPECT_THROW(cfb.root().createStorage(name), StoreError) << name;
  }
  {
    CompoundFile cfb((dir / "out.cfb").string());
    cfb.root().writeStream("Same", {});
    cfb.root().writeStream("sAME", {});
    EXPECT_THROW(cfb.commit(), StoreError);
  }
  {
    // 31 UTF-16 units are the most a name holds.
    CompoundFile cfb((dir / "out.cfb").string());
    cfb.root().writeStream(std::string(31, 'a'), {});
    EXPECT_NO_THROW(cfb.commit());
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  fs::remove_all(dir);
}

}  // namespace
