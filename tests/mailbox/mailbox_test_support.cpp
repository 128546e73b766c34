#include "mailbox_test_support.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>

namespace mbtest {

namespace {

// Times are compared in UTC so the results do not depend on the machine's zone.
[[maybe_unused]] const bool kUtc = [] {
  setenv("TZ", "UTC", 1);
  tzset();
  return true;
}();

std::string Trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

void Collect(const mailvert::MemoryTree::Item& item, const std::string& prefix, OpenedMailbox& out) {
  for (const auto& child : item.children) {
    if (child->placeholder) continue;
    const std::string path = prefix.empty() ? U8(child->text) : prefix + "/" + U8(child->text);
    out.folders[path] = child.get();
    out.folderOrder.push_back(path);
    Collect(*child, path, out);
  }
}

}  // namespace

fs::path FakeEnginePath() { return testpaths::binaryDir() / "tests" / "mailbox" / "libfake_engine.so"; }
fs::path LackingEnginePath() { return testpaths::binaryDir() / "tests" / "mailbox" / "libfake_engine_lacking.so"; }

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
  if (const char* old = getenv(name)) {
    had_ = true;
    old_ = old;
  }
  setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (had_)
    setenv(name_.c_str(), old_.c_str(), 1);
  else
    unsetenv(name_.c_str());
}

namespace {

// The fake engine is loaded by the EngineApi under test; ask the same loaded instance.
long AskFakeEngine(const char* function) {
  void* handle = dlopen(FakeEnginePath().c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  if (!handle) return -1;
  auto fn = reinterpret_cast<long (*)()>(dlsym(handle, function));
  long result = fn ? fn() : -1;
  dlclose(handle);
  return result;
}

}  // namespace

long FakeEngineOutstandingErrors() { return AskFakeEngine("fake_engine_outstanding_errors"); }
long FakeEngineErrorsMade() { return AskFakeEngine("fake_engine_errors_made"); }

std::unique_ptr<OpenedMailbox> OpenAndExpand(const fs::path& file, const QString& engineLibrary) {
  auto opened = std::make_unique<OpenedMailbox>();
  opened->engine = engineLibrary.isEmpty() ? std::make_shared<mailvert::EngineApi>()
                                           : std::make_shared<mailvert::EngineApi>(engineLibrary);
  opened->result = opened->engine->OpenMailbox(QString::fromStdString(file.string()), opened->tree);
  opened->tree.expandAll(*opened->engine);
  if (!opened->tree.topLevel().empty()) Collect(*opened->tree.topLevel().front(), "", *opened);
  return opened;
}

std::map<std::string, ExportedFolder> PffExport(const fs::path& file, const fs::path& workDir) {
  const fs::path target = workDir / "pff";
  const std::string command = "pffexport -m all -f all -q -t '" + target.string() + "' '" + file.string() +
                              "' > /dev/null 2>&1";
  testpaths::runCommand(command);
  std::map<std::string, ExportedFolder> folders;
  const fs::path root = workDir / "pff.export";
  if (!fs::is_directory(root)) return folders;
  static const std::regex itemDir("^(Message|Appointment|Contact|DistributionList|Document|Meeting|Note|RSSFeed|"
                                  "Task|Activity|Item)[0-9]{5}$");
  // Walk folders only; item directories are leaves here.
  std::vector<std::pair<fs::path, std::string>> pending{{root, ""}};
  while (!pending.empty()) {
    auto [dir, rel] = pending.back();
    pending.pop_back();
    ExportedFolder& folder = folders[rel];
    std::vector<fs::path> messages;
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (!entry.is_directory()) continue;
      const std::string name = entry.path().filename().string();
      if (std::regex_match(name, itemDir)) {
        if (name.rfind("Message", 0) == 0)
          messages.push_back(entry.path());
        else
          ++folder.otherItems;
      } else {
        pending.push_back({entry.path(), rel.empty() ? name : rel + "/" + name});
      }
    }
    std::sort(messages.begin(), messages.end());
    folder.messages = messages;
  }
  folders.erase("");
  return folders;
}

std::map<std::string, std::string> ReadKeyValues(const fs::path& file) {
  std::map<std::string, std::string> values;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    const auto colon = line.find(":\t");
    if (colon == std::string::npos) continue;
    values[line.substr(0, colon)] = Trim(line.substr(colon + 1));
  }
  return values;
}

std::vector<std::map<std::string, std::string>> ReadRecipientBlocks(const fs::path& file) {
  std::vector<std::map<std::string, std::string>> blocks;
  std::ifstream in(file);
  std::string line;
  std::map<std::string, std::string> current;
  while (std::getline(in, line)) {
    if (Trim(line).empty()) {
      if (!current.empty()) blocks.push_back(current);
      current.clear();
      continue;
    }
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    current[line.substr(0, colon)] = Trim(line.substr(colon + 1));
  }
  if (!current.empty()) blocks.push_back(current);
  return blocks;
}

std::string ReadBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::map<int, fs::path> ExportedAttachmentFiles(const fs::path& messageDir) {
  std::map<int, fs::path> files;
  const fs::path dir = messageDir / "Attachments";
  if (!fs::is_directory(dir)) return files;
  static const std::regex numbered("^([0-9]+)_.*");
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::smatch m;
    const std::string name = entry.path().filename().string();
    if (std::regex_match(name, m, numbered)) files[std::stoi(m[1].str())] = entry.path();
  }
  return files;
}

}  // namespace mbtest
