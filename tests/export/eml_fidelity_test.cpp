// Every fixture mailbox and the bundled sample converted to EML, and by readpst -e beside it: for each
// field a mail client uses (both bodies, HTML from RTF, threading, Reply-To, the Received chain, the
// sender's name and address, read state, importance, the RTF body) every source mail that holds it
// finds it in its EML file, at least as often as in readpst's, and Python's email package reads every
// file without defects (eml_fidelity.py).
#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_paths.h"

namespace fs = std::filesystem;

TEST(EmlFidelity, EveryFieldOfEveryFixtureMailboxBesideReadpst) {
  REQUIRE_FIXTURES();
  const fs::path cli = testpaths::binaryDir() / "src" / "cli" / "mailvert-cli";
  const fs::path script = testpaths::sourceDir() / "tests" / "export" / "eml_fidelity.py";
  ASSERT_TRUE(fs::exists(cli)) << cli;
  const fs::path dir = testpaths::makeTempDir("eml-fidelity");
  std::string command = "/usr/bin/python3 '" + script.string() + "' --check --peer --cli '" + cli.string() + "' --work '" +
                        dir.string() + "'";
  const fs::path sample = testpaths::sourceDir() / "samples" / "sample.ost";
  if (fs::exists(sample)) command += " '" + sample.string() + "'";
  for (const auto& p : testpaths::fixtureFiles("pst", ".pst")) command += " '" + p.string() + "'";
  std::string output;
  const int rc = testpaths::runCommand(command + " 2>&1", &output);
  EXPECT_EQ(rc, 0) << output;
  std::printf("%s", output.c_str());
  if (rc == 0) fs::remove_all(dir);
}
