#pragma once
// Writes a message as an Internet mail (RFC 5322/MIME, .eml) or as a web archive (RFC 2557, .mht).
#include <string>

#include "mapistore/message.h"

namespace mapistore {

struct MimeOptions {
  // Charset the text parts are declared in ("iso-8859-1", "utf-8"). Text that the charset cannot
  // hold is written as UTF-8 and labelled so, never lost.
  std::string charset = "utf-8";
};

// The bytes writeEmlFile writes, in memory.
std::string emlBytes(const Message& message, const MimeOptions& options = {});
// Throws StoreError when the file cannot be written.
void writeEmlFile(const Message& message, const std::string& path, const MimeOptions& options = {});
void writeMhtmlFile(const Message& message, const std::string& path, const MimeOptions& options = {});

}  // namespace mapistore
