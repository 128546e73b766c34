// Inputs the fuzz target (bench/fuzz) once found crashing or hanging, kept small: each is read whole
// through our engine, which must end normally.
#include <gtest/gtest.h>

#include "engine_support.h"
#include "support/test_paths.h"

using namespace enginetest;

TEST(FuzzFindings, EveryKeptInputIsReadToTheEnd) {
  const fs::path dir = testpaths::sourceDir() / "tests" / "engine" / "data" / "crashers";
  size_t count = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (!entry.is_regular_file() || entry.path().filename().string()[0] == '.') continue;
    SCOPED_TRACE(entry.path().filename().string());
    std::string out;
    const int status = testpaths::runCommand("timeout 120 '" + DumpTool().string() + "' '" + OurEngine().string() +
                                                 "' '" + entry.path().string() + "' --hash --errors >/dev/null 2>&1",
                                             &out);
    EXPECT_EQ(status, 0);
    ++count;
  }
  if (count == 0) GTEST_SKIP() << "no kept inputs";
}
