// Every fixture mailbox converted to EML: each mail whose source holds an HTML body (stored, or inside
// its RTF body) carries a text/html part, both bodies arrive when the source holds both, and Python's
// email package reads every file without defects (eml_fidelity.py).
#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_paths.h"

namespace fs = std::filesystem;

TEST(EmlFidelity, BodiesOfEveryFixtureMailbox) {
  REQUIRE_FIXTURES();
  const fs::path cli = testpaths::binaryDir() / "src" / "cli" / "mailvert-cli";
  const fs::path script = testpaths::sourceDir() / "tests" / "export" / "eml_fidelity.py";
  ASSERT_TRUE(fs::exists(cli)) << cli;
  const fs::path dir = testpaths::makeTempDir("eml-fidelity");
  std::string command = "/usr/bin/python3 '" + script.string() + "' --check --cli '" + cli.string() + "' --work '" +
                        dir.string() + "'";
  for (const auto& p : testpaths::fixtureFiles("pst", ".pst")) command += " '" + p.string() + "'";
  std::string output;
  const int rc = testpaths::runCommand(command + " 2>&1", &output);
  EXPECT_EQ(rc, 0) << output;
  std::printf("%s", output.c_str());
  if (rc == 0) fs::remove_all(dir);
}
