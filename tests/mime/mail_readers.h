#pragma once
// Two independent readers of written mail files, both describing a file in the same terms: Python's
// email package (through eml_dump.py) and GMime's parser.
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace mailtest {

struct MailDump;

// An address as read back: display name and address; no address for a name-only entry (empty group).
struct AddressDump {
  std::string name;
  std::optional<std::string> address;
  bool operator==(const AddressDump&) const = default;
};

inline void PrintTo(const AddressDump& a, std::ostream* os) {
  *os << "[" << a.name << " | " << (a.address ? *a.address : std::string("(no address)")) << "]";
}

struct PartDump {
  std::string type;
  std::optional<std::string> charset, cte, disposition, filename, name, contentId, contentLocation;
  size_t size = 0;
  std::string sha256;               // of the decoded bytes
  std::optional<std::string> text;  // decoded text of a text part that is not an attachment
  std::shared_ptr<MailDump> message;  // message/rfc822
};

struct MailDump {
  std::map<std::string, std::vector<AddressDump>> addresses;  // "from", "sender", "to", "cc", "bcc"
  std::map<std::string, std::string> headers;  // "subject", "message-id", "date" (ISO, UTC), "importance", ...
  std::string structure;  // "multipart/mixed(text/plain,application/pdf)"
  std::vector<PartDump> parts;  // leaves in order
};

struct FileDump {
  std::string reader;  // "python" or "gmime"
  bool crlf = false;   // every line ends with CRLF
  bool ascii = false;  // only 7-bit bytes
  size_t maxLine = 0;
  std::vector<std::string> defects;
  MailDump mail;
};

FileDump readWithPython(const std::filesystem::path& file);
FileDump readWithGMime(const std::filesystem::path& file);

std::string sha256Hex(const void* data, size_t size);
// Line ends of `text` made LF.
std::string lf(const std::string& text);

}  // namespace mailtest
