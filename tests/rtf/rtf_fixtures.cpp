/*
 * Gathers every compressed RTF body of the fixture PST and MSG files by running rtf_bodies.py over
 * them. The script writes numbered files into a temporary folder and prints pairs of file name and
 * body count, which are read back into FixtureBody entries. fixtureBodies caches the result, so
 * the script runs once per test program.
 */
#include "rtf_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "support/test_paths.h"

namespace fs = std::filesystem;

namespace rtftest {

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

namespace {

std::optional<std::string> readIfThere(const fs::path& p) {
  std::error_code ec;
  if (!fs::exists(p, ec)) return std::nullopt;
  return readFile(p);
}

std::vector<FixtureBody> loadBodies() {
  std::vector<FixtureBody> bodies;
  // Without fixtures the list stays empty and the script is never run.
  if (testpaths::fixturesDir().empty()) return bodies;
  std::vector<fs::path> files = testpaths::fixtureFiles("pst", ".pst");
  for (const auto& f : testpaths::fixtureFiles("msg", ".msg")) files.push_back(f);

  const fs::path out = testpaths::makeTempDir("rtf-bodies");
  // Each path is wrapped in single quotes because the command goes through a shell.
  std::string command = "/usr/bin/python3 '" + (testpaths::sourceDir() / "tests/rtf/rtf_bodies.py").string() + "' '" +
                        out.string() + "'";
  for (const auto& f : files) command += " '" + f.string() + "'";
  std::string listing;
  const int status = testpaths::runCommand(command, &listing);
  EXPECT_EQ(status, 0) << "rtf_bodies.py failed:\n" << listing;

  std::istringstream lines(listing);
  std::string name;
  int count = 0;
  while (lines >> name >> count) {
    for (int i = 1; i <= count; ++i) {
      const fs::path dir = out / name;
      const std::string n = std::to_string(i);
      FixtureBody b;
      b.where = name + " #" + n;
      // The compressed body is always read, while the libpff RTF, HTML and text files become
      // nullopt when the script wrote none.
      b.compressed = readFile(dir / (n + ".lzfu"));
      b.rtf = readIfThere(dir / (n + ".rtf"));
      b.html = readIfThere(dir / (n + ".html"));
      b.text = readIfThere(dir / (n + ".txt"));
      bodies.push_back(std::move(b));
    }
  }
  // Every file has been read into memory by this point, so the folder can go.
  fs::remove_all(out);
  return bodies;
}

}  // namespace

const std::vector<FixtureBody>& fixtureBodies() {
  // A function-local static, so it is built on the first call and shared by every later one.
  static const std::vector<FixtureBody> bodies = loadBodies();
  return bodies;
}

}  // namespace rtftest
