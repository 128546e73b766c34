#include "test_paths.h"

#include <gtest/gtest.h>

#include <QUuid>
#include <algorithm>
#include <array>
#include <cstdio>

namespace fs = std::filesystem;

namespace testpaths {

fs::path fixturesDir() {
  fs::path dir = fs::path(MAILVERT_SHARED_DIR) / "fixtures";
  std::error_code ec;
  return fs::is_directory(dir, ec) ? dir : fs::path();
}

fs::path fixture(const std::string& relative) {
  fs::path dir = fixturesDir();
  if (dir.empty()) return {};
  fs::path p = dir / relative;
  std::error_code ec;
  return fs::exists(p, ec) ? p : fs::path();
}

std::vector<fs::path> fixtureFiles(const std::string& sub, const std::string& extension) {
  std::vector<fs::path> out;
  fs::path dir = fixturesDir();
  if (dir.empty()) return out;
  for (const auto& e : fs::directory_iterator(dir / sub))
    if (e.is_regular_file() && e.path().extension() == extension) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

fs::path sourceDir() { return MAILVERT_SOURCE_DIR; }
fs::path binaryDir() { return MAILVERT_BINARY_DIR; }

fs::path makeTempDir(const std::string& prefix) {
  fs::path p = fs::temp_directory_path() /
               (prefix + "-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString());
  fs::create_directories(p);
  return p;
}

int runCommand(const std::string& command, std::string* output) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  std::array<char, 65536> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0)
    if (output) output->append(buf.data(), n);
  int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string shellQuote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace testpaths
