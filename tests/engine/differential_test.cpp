// Our engine against libpff on real files: both libraries are loaded with dlopen and asked the
// same questions through libpff's C names (engine_dump); the folder tree, every record set and
// entry (types, sizes, bytes, named property), bodies, recipients, attachments and their bytes,
// and embedded messages must come out the same. Where libpff is wrong, a test below names the
// fault and shows the right answer.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "engine_support.h"
#include "mapistore/pst/read/messaging/store_reader.h"
#include "support/test_paths.h"

using namespace enginetest;

namespace {

const std::string kZeroGuid = "guid=00000000000000000000000000000000";
const std::string kPublicStringsGuid = "guid=2903020000000000c000000000000046";

// libpff 20180714 hands out an all-zero GUID for numeric named properties whose map entry refers to
// PS_PUBLIC_STRINGS by its fixed index 2; lines that differ only in that are counted apart.
size_t AcceptPublicStringsGuid(std::vector<std::string>& libpff, const std::vector<std::string>& ours) {
  size_t count = 0;
  for (size_t i = 0; i < libpff.size() && i < ours.size(); ++i) {
    if (libpff[i] == ours[i]) continue;
    std::string fixed = libpff[i];
    const size_t at = fixed.find(kZeroGuid);
    if (at == std::string::npos) continue;
    fixed.replace(at, kZeroGuid.size(), kPublicStringsGuid);
    if (fixed == ours[i]) {
      libpff[i] = fixed;
      ++count;
    }
  }
  return count;
}

void ExpectSameAsLibpff(const fs::path& file) {
  std::vector<std::string> libpff = Dump(kLibpff, file);
  const std::vector<std::string> ours = Dump(OurEngine().string(), file);
  ASSERT_GT(libpff.size(), 2u) << file;
  AcceptPublicStringsGuid(libpff, ours);
  const auto differences = Differences(libpff, ours);
  std::string text;
  for (const auto& d : differences) text += d + "\n";
  EXPECT_TRUE(differences.empty()) << file.filename() << " (" << libpff.size() << " lines):\n" << text;
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

TEST(Differential, EveryFixtureMailboxReadsAsLibpffReadsIt) {
  REQUIRE_FIXTURES();
  ASSERT_TRUE(fs::exists(OurEngine())) << OurEngine();
  const auto files = testpaths::fixtureFiles("pst", ".pst");
  ASSERT_FALSE(files.empty());
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.filename().string());
    ExpectSameAsLibpff(file);
  }
}

TEST(Differential, GeneratedFlavoursReadAsLibpffReadsThem) {
  if (!fs::exists(testpaths::binaryDir() / "tools" / "mailvert-fixture")) GTEST_SKIP() << "mailvert-fixture not built";
  const fs::path dir = testpaths::makeTempDir("engine-generated");
  const fs::path data = testpaths::sourceDir() / "tests" / "tools" / "data";
  const std::string features = ReadText(data / "features.json");
  ASSERT_FALSE(features.empty());
  fs::copy_file(data / "note.bin", dir / "note.bin");  // an attachment the description names
  struct Flavour {
    const char* name;
    const char* options;  // mailvert-fixture's flavour options
  } flavours[] = {
      {"unicode.pst", ""},
      {"unicode.ost", ""},
      {"permute.pst", "--encryption permute"},
      {"cyclic.pst", "--encryption cyclic"},
      {"4k.ost", "--format 4k --compression none"},
      {"4k-compressed.ost", "--format 4k --compression data"},
      {"4k-compressed-permute.ost", "--format 4k --compression data --encryption permute"},
      {"4k-compressed-cyclic.ost", "--format 4k --compression data --encryption cyclic"},
      {"ansi.pst", "--format ansi"},
      {"ansi-permute.pst", "--format ansi --encryption permute"},
      {"ansi-cyclic.ost", "--format ansi --encryption cyclic"},
  };
  for (const Flavour& f : flavours) {
    SCOPED_TRACE(f.name);
    const fs::path file = Generate(dir, f.name, features, f.options);
    ASSERT_FALSE(file.empty()) << "mailvert-fixture " << f.options << " failed";
    ExpectSameAsLibpff(file);
  }
  fs::remove_all(dir);
}

// libpff 20180714 gives numeric named properties filed under PS_PUBLIC_STRINGS (map index 2) an
// all-zero GUID. The map's entry holds index 2, which the format fixes to PS_PUBLIC_STRINGS; our
// engine hands out that GUID.
TEST(Differential, LibpffLosesThePublicStringsGuidOfNumericNames) {
  REQUIRE_FIXTURES();
  const fs::path file = testpaths::fixture("pst/tika-various-body-types.pst");
  ASSERT_FALSE(file.empty());
  const auto libpff = Dump(kLibpff, file);
  const auto ours = Dump(OurEngine().string(), file);
  const std::regex named(" named=n (guid=[0-9a-f]+) id=0x232a$");
  size_t seen = 0;
  for (size_t i = 0; i < libpff.size() && i < ours.size(); ++i) {
    std::smatch a, b;
    if (!std::regex_search(libpff[i], a, named) || !std::regex_search(ours[i], b, named)) continue;
    EXPECT_EQ(a[1].str(), kZeroGuid);
    EXPECT_EQ(b[1].str(), kPublicStringsGuid);
    ++seen;
  }
  EXPECT_GT(seen, 0u);
  // The map's own entry for that name: number 0x232A, GUID index 2, numeric.
  mapistore::pst::read::StoreReader store(file.string());
  auto map = store.loadNode(mapistore::pst::read::kNidNameToIdMap);
  const auto* entries = map.find(0x0003);
  ASSERT_NE(entries, nullptr);
  const auto stream = store.valueBytes(entries->value, map.subnodes);
  bool found = false;
  for (size_t off = 0; off + 8 <= stream.size(); off += 8) {
    if (mapistore::pst::read::le32(&stream[off]) != 0x232A) continue;
    EXPECT_EQ(mapistore::pst::read::le16(&stream[off + 4]), 2 << 1);
    found = true;
  }
  EXPECT_TRUE(found);
}
