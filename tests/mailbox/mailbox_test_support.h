#pragma once
// Shared pieces of the mailbox tests: recorded prompts, the fault-injecting engine, and the
// independent reading of a mailbox by pffexport.
#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "mailbox/engine_api.h"
#include "mailbox/memory_tree.h"
#include "platform/prompts.h"
#include "support/test_paths.h"

namespace mbtest {

namespace fs = std::filesystem;

// Message boxes shown while it lives are recorded instead of printed.
class RecordedPrompts : public mailvert::Prompts {
 public:
  RecordedPrompts() { mailvert::setPrompts(this); }
  ~RecordedPrompts() override { mailvert::setPrompts(nullptr); }
  void inform(const QString& text) override { texts.append(text); }
  bool askYesNo(const QString& text) override {
    texts.append(text);
    return false;
  }
  QStringList texts;
};

// The test engine library built beside the tests (forwards to libpff, injects faults).
fs::path FakeEnginePath();
// The same library lacking libpff_file_is_corrupted.
fs::path LackingEnginePath();

// Sets an environment variable for the scope (the fake engine reads its switches per call).
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  bool had_ = false;
  std::string old_;
};

// Error objects the fake engine saw made minus those it saw freed.
long FakeEngineOutstandingErrors();
// Error objects the fake engine saw made in all.
long FakeEngineErrorsMade();

// A mailbox opened into a fully expanded in-memory tree.
struct OpenedMailbox {
  std::shared_ptr<mailvert::EngineApi> engine;
  mailvert::MemoryTree tree;
  mailvert::OpenResult result = mailvert::OpenResult::OpenFailed;
  // Folder items by their path below the root item ("Top of Personal Folders/Inbox").
  std::map<std::string, const mailvert::MemoryTree::Item*> folders;
  std::vector<std::string> folderOrder;
};
std::unique_ptr<OpenedMailbox> OpenAndExpand(const fs::path& file, const QString& engineLibrary = {});

// One folder of pffexport's export: its item directories by kind.
struct ExportedFolder {
  std::vector<fs::path> messages;  // Message00001..., in number order
  int otherItems = 0;              // appointments, contacts...
};
// Runs `pffexport -m all -f all` into a fresh directory under `workDir` and returns its folders
// by path relative to the export root ("Top of Personal Folders/Inbox").
std::map<std::string, ExportedFolder> PffExport(const fs::path& file, const fs::path& workDir);

// "Key:<tabs>Value" lines of pffexport's text files.
std::map<std::string, std::string> ReadKeyValues(const fs::path& file);
// pffexport's Recipients.txt as records of key/value pairs.
std::vector<std::map<std::string, std::string>> ReadRecipientBlocks(const fs::path& file);
std::string ReadBytes(const fs::path& file);
// Attachment files of an exported message: "<n>_<name>" by n (1-based), embedded ones absent.
std::map<int, fs::path> ExportedAttachmentFiles(const fs::path& messageDir);

inline std::string U8(const QString& s) { return s.toStdString(); }
inline fs::path P(const QString& s) { return fs::path(s.toStdString()); }

}  // namespace mbtest
