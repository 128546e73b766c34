#pragma once
// Helpers of the PST writer tests: the structural checker and the independent readers.
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonArray>
#include <filesystem>
#include <string>

#include "mapistore/message.h"

namespace psttest {

struct CheckResult {
  int exitCode = -1;
  int errors = -1;
  int warnings = -1;
  std::string findings;  // errors and warnings, one per line
};

// pstcheck.py from ../shared/tools; empty when it is not there.
std::filesystem::path pstcheckScript();
CheckResult runPstcheck(const std::filesystem::path& file);

// readback.py `mode` (pypff, eml, pffexport) on `target`, parsed.
QJsonDocument readback(const std::string& mode, const std::filesystem::path& target);

// Runs a command; returns its exit status and stdout (stderr discarded).
int run(const std::string& command, std::string* out = nullptr);
std::string quote(const std::filesystem::path& p);

// Builders for test messages.
mapistore::Message mail(const std::string& subject, const std::string& body);
mapistore::Recipient recipient(const std::string& name, const std::string& email, int type);
mapistore::Attachment bytesAttachment(const std::string& name, const std::string& data);
std::string sha256Hex(const std::string& data);
std::string sha256File(const std::filesystem::path& p);

// Finds a folder object by its path ("/Top of Personal Folders/Inbox") in pypff output.
QJsonObject findFolder(const QJsonObject& root, const QString& path);

}  // namespace psttest
