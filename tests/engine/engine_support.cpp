/*
 * Locates the built engine library and the dump tool, runs a dump and splits its output into
 * lines, compares two dumps line by line, and builds generated mailboxes from a JSON description.
 * Dump and Differences work as a pair: the tests dump both libraries on one file, then diff the
 * two line lists by index.
 */
#include "engine_support.h"

#include <fstream>
#include <sstream>

#include "support/test_paths.h"

namespace enginetest {

fs::path OurEngine() { return testpaths::binaryDir() / "lib" / "mailvert" / "libmailvert-engine.so"; }
fs::path DumpTool() { return testpaths::binaryDir() / "tests" / "engine" / "engine_dump"; }

std::vector<std::string> Dump(const std::string& library, const fs::path& file) {
  std::string out;
  // Stderr is merged into the captured text, so a load failure shows up as dump lines; the
  // command's exit status is not checked.
  testpaths::runCommand("'" + DumpTool().string() + "' '" + library + "' '" + file.string() + "' --hash 2>&1", &out);
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Lines are paired by index and the shorter dump is padded with (none), so three lines against two
// compares the third with (none); each side is cut to 300 characters and at most limit differences
// are kept.
std::vector<std::string> Differences(const std::vector<std::string>& libpff, const std::vector<std::string>& ours,
                                     size_t limit) {
  std::vector<std::string> result;
  const size_t n = std::max(libpff.size(), ours.size());
  for (size_t i = 0; i < n && result.size() < limit; ++i) {
    const std::string a = i < libpff.size() ? libpff[i] : "(none)";
    const std::string b = i < ours.size() ? ours[i] : "(none)";
    if (a != b) result.push_back("- " + a.substr(0, 300) + "\n+ " + b.substr(0, 300));
  }
  return result;
}

fs::path Generate(const fs::path& dir, const std::string& name, const std::string& json, const std::string& options) {
  const fs::path tool = testpaths::binaryDir() / "tools" / "mailvert-fixture";
  // An empty path means the tool is missing or exited nonzero; its log is discarded either way.
  if (!fs::exists(tool)) return {};
  const fs::path description = dir / (name + ".json");
  std::ofstream(description) << json;
  const fs::path output = dir / name;
  std::string log;
  if (testpaths::runCommand("'" + tool.string() + "' " + options + " '" + description.string() + "' '" + output.string() +
                                "' 2>&1",
                            &log) != 0)
    return {};
  return output;
}

}  // namespace enginetest
