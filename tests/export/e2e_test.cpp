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

std::vector<std::string> fixtureNames() {
  std::vector<std::string> names;
  for (const auto& p : testpaths::fixtureFiles("pst", ".pst")) names.push_back(p.filename().string());
  return names;
}

std::vector<std::string> formats() {
#ifdef MAILVERT_HAVE_PST_WRITER
  return {"pst", "eml", "msg"};
#else
  return {"eml", "msg"};
#endif
}

class ConvertFixture : public ::testing::TestWithParam<std::string> {};

TEST_P(ConvertFixture, EveryEmailArrivesIntact) {
  REQUIRE_FIXTURES();
  const fs::path source = testpaths::fixture("pst/" + GetParam());
  const fs::path cli = testpaths::binaryDir() / "src" / "cli" / "mailvert-cli";
  const fs::path checker = testpaths::sourceDir() / "tests" / "export" / "e2e_check.py";
  ASSERT_TRUE(fs::exists(cli)) << cli;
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
  std::string output;
  int rc = testpaths::runCommand("/usr/bin/python3 " + shellQuote(checker) + " " + shellQuote(source) + " " +
                                     shellQuote(dir / "check") + reports + " 2>&1",
                                 &output);
  EXPECT_EQ(rc, 0) << output;
  if (rc == 0 && !HasFailure()) fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ConvertFixture, ::testing::ValuesIn(fixtureNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string name;
                           for (char c : info.param.substr(0, info.param.size() - 4))
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ConvertFixture);

}  // namespace
