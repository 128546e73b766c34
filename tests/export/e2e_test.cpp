// Every fixture mailbox converted through mailvert-cli to PST, EML and MSG; the outputs are read back
// by independent readers and compared with what libpff reads from the source (e2e_check.py).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/test_paths.h"

namespace fs = std::filesystem;

namespace {

std::string shellQuote(const fs::path& p) {
  std::string s = p.string(), out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The bundled sample, and every fixture mailbox when the shared fixtures are there.
std::vector<std::string> mailboxes() {
  std::vector<std::string> paths;
  const fs::path sample = testpaths::sourceDir() / "samples" / "sample.ost";
  if (fs::exists(sample)) paths.push_back(sample.string());
  for (const auto& p : testpaths::fixtureFiles("pst", ".pst")) paths.push_back(p.string());
  return paths;
}

std::vector<std::string> formats() {
  return {"pst", "eml", "msg"};
}

class ConvertMailbox : public ::testing::TestWithParam<std::string> {};

TEST_P(ConvertMailbox, EveryEmailArrivesIntact) {
  const fs::path source = GetParam();
  const fs::path cli = testpaths::binaryDir() / "src" / "cli" / "mailvert-cli";
  const fs::path checker = testpaths::sourceDir() / "tests" / "export" / "e2e_check.py";
  ASSERT_TRUE(fs::exists(cli)) << cli;
  // The checker reads every PST back with pstcheck, which lives beside the fixtures.
  const fs::path pstcheck = fs::path(MAILVERT_SHARED_DIR) / "tools" / "pstcheck" / "pstcheck.py";
  if (!fs::exists(pstcheck))
    GTEST_SKIP() << "pstcheck not found at " << pstcheck.string()
                 << " (../shared/tools/pstcheck beside the project): the end-to-end check needs it";
  const fs::path dir = testpaths::makeTempDir("e2e");
  std::string reports;
  for (const auto& format : formats()) {
    const fs::path out = dir / format;
    const fs::path report = dir / (format + ".json");
    std::string errors;
    int rc = testpaths::runCommand(shellQuote(cli) + " convert " + shellQuote(source) + " --to " + format + " --out " +
                                       shellQuote(out) + " --json > " + shellQuote(report) + " 2>&1",
                                   nullptr);
    std::ifstream in(report);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(rc, 0) << format << ":\n" << text;
    reports += " " + shellQuote(report);
  }
  // The bundled sample is a 4K store with compressed XBLOCKs, whose large values libpff 20180714
  // reads as empty: the checker reads what it holds from the same description written with
  // 512-byte pages instead.
  std::string reference;
  const fs::path description = source.parent_path() / (source.stem().string() + ".json");
  if (source.extension() == ".ost" && fs::exists(description)) {
    const fs::path pst = dir / "reference.pst";
    std::string out;
    ASSERT_EQ(testpaths::runCommand(shellQuote(testpaths::binaryDir() / "tools" / "mailvert-fixture") +
                                        " --format unicode " + shellQuote(description) + " " + shellQuote(pst) + " 2>&1",
                                    &out),
              0)
        << out;
    reference = "--reference " + shellQuote(pst) + " ";
  }
  std::string output;
  int rc = testpaths::runCommand("/usr/bin/python3 " + shellQuote(checker) + " " + reference + shellQuote(source) +
                                     " " + shellQuote(dir / "check") + reports + " 2>&1",
                                 &output);
  EXPECT_EQ(rc, 0) << output;
  if (rc == 0 && !HasFailure()) fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Mailboxes, ConvertMailbox, ::testing::ValuesIn(mailboxes()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string name;
                           for (char c : fs::path(info.param).stem().string())
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ConvertMailbox);

}  // namespace
