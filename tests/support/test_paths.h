#pragma once
// Where tests find shared fixtures, the source tree and the build tree.
#include <filesystem>
#include <string>
#include <vector>

namespace testpaths {

// ../shared/fixtures beside the project; empty when this clone has none.
std::filesystem::path fixturesDir();
// A fixture by relative path ("pst/libyal-outlook.pst"); empty when missing.
std::filesystem::path fixture(const std::string& relative);
// Every file with the extension in fixtures/<sub>, sorted.
std::vector<std::filesystem::path> fixtureFiles(const std::string& sub, const std::string& extension);
std::filesystem::path sourceDir();
std::filesystem::path binaryDir();
// A fresh empty directory under the system temp folder, removed by the caller or left for inspection.
std::filesystem::path makeTempDir(const std::string& prefix);
// Runs a shell command, returns its exit status; stdout lands in *output when given.
int runCommand(const std::string& command, std::string* output = nullptr);
// `text` as one shell word: in single quotes, with each single quote written as '\''.
std::string shellQuote(const std::string& text);

}  // namespace testpaths

// Skips the current test when the shared fixtures are not there (a user's own clone).
#define REQUIRE_FIXTURES()                                                             \
  do {                                                                                 \
    if (testpaths::fixturesDir().empty())                                              \
      GTEST_SKIP() << "shared fixtures not found beside the project (../shared/fixtures)"; \
  } while (0)
