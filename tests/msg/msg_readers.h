#pragma once
// What the MSG tests share: building messages, and reading written files back with independent
// readers (olefile through msg_probe.py, msgconvert, Python's email package).
#include <QJsonArray>
#include <QJsonObject>
#include <filesystem>
#include <string>

#include "mapistore/message.h"
#include "mapistore/tags.h"

namespace msgtest {

namespace fs = std::filesystem;
using namespace mapistore;

// ---- building messages ----
Binary bytesOf(const std::string& s);
// Deterministic pseudo-random bytes.
Binary noise(size_t size, uint32_t seed);
FileTime fileTime(int year, int month, int day, int hour, int minute);
Recipient recipient(const std::string& name, const std::string& address, int32_t type = 1);
// An attachment whose bytes come from a file written into `dir`.
Attachment fileAttachment(const fs::path& dir, const std::string& name, const Binary& bytes, const std::string& mime,
                          const std::string& contentId = {});
Attachment bytesAttachment(const std::string& name, const Binary& bytes, const std::string& mime,
                           const std::string& contentId = {});
// Subject, sender, one To recipient, times and code page: what an exported mail carries.
Message baseMessage(const std::string& subject);

// ---- reading back ----
// msg_probe.py's JSON for an .msg file (fails the test when the probe cannot read it).
QJsonObject probeMsg(const fs::path& file);
// msgconvert's mail for an .msg file, parsed by msg_probe.py (fails the test when msgconvert fails).
QJsonObject convertWithMsgconvert(const fs::path& file);

std::string hexTag(PropTag tag);
QJsonObject propOf(const QJsonObject& object, PropTag tag);
bool hasProp(const QJsonObject& object, PropTag tag);
QString sha256Hex(const Binary& bytes);
std::string str(const QJsonValue& v);

// Every property and named property of `bag` is in the decoded object with its value.
void expectBagWritten(const PropertyBag& bag, const QJsonObject& object, const std::string& where);
// The decoded message holds the model: properties, recipients, attachments with their bytes,
// embedded messages, header counts.
void expectMessageWritten(const Message& m, const QJsonObject& decoded, bool embedded, const std::string& where);
// msgconvert's mail shows the model: subject, sender, recipients, bodies, attachments.
void expectMailShows(const Message& m, const QJsonObject& mail, const std::string& where);

// All parts of a mail tree, depth first, not descending into attached messages.
std::vector<QJsonObject> leafParts(const QJsonObject& part);

}  // namespace msgtest
