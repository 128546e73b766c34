#pragma once
// The compressed RTF bodies of the shared fixtures, taken out by independent readers (pypff for PST,
// olefile for MSG) through rtf_bodies.py.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace rtftest {

struct FixtureBody {
  std::string where;                // "file.pst #3"
  std::string compressed;           // the property value as stored
  std::optional<std::string> rtf;   // libpff's decompression (PST only)
  std::optional<std::string> html;  // the message's HTML body, when it has one
  std::optional<std::string> text;  // the message's plain body (UTF-8), when it has one
};

// Every compressed RTF body of the fixtures, read once per test program; empty when the fixtures are
// absent (the caller skips).
const std::vector<FixtureBody>& fixtureBodies();

std::string readFile(const std::filesystem::path& p);

}  // namespace rtftest
