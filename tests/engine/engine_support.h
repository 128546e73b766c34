#pragma once
// What the engine tests share: where our engine library and the dump tool are, and a dump of a
// mailbox through one engine.
#include <filesystem>
#include <string>
#include <vector>

namespace enginetest {

namespace fs = std::filesystem;

fs::path OurEngine();          // build tree's libmailvert-engine.so
fs::path DumpTool();           // engine_dump
constexpr const char* kLibpff = "libpff.so.1";

// engine_dump's lines for `file` read through `library` (long data as checksums).
std::vector<std::string> Dump(const std::string& library, const fs::path& file);

// The lines where two dumps differ, as "- libpff line" / "+ our line" pairs (at most `limit`).
std::vector<std::string> Differences(const std::vector<std::string>& libpff, const std::vector<std::string>& ours,
                                     size_t limit = 20);

// A mailbox written by mailvert-fixture from `json` (the description text) into `dir`, with the
// tool's `options` (such as "--format 4k"); empty path when the tool is missing or fails.
fs::path Generate(const fs::path& dir, const std::string& name, const std::string& json, const std::string& options = "");

}  // namespace enginetest
