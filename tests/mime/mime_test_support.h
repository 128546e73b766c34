#pragma once
// Messages for the MIME writer tests and the comparison of a written file, as read back, with the
// message it was written from.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "mail_readers.h"
#include "mapistore/message.h"

namespace mailtest {

// 100 ns ticks since 1601 of a UTC time, and its ISO text as the readers report it.
mapistore::FileTime utcTime(int year, int month, int day, int hour, int minute, int second);
std::string isoUtc(mapistore::FileTime t);

mapistore::Binary bytesOf(const std::string& s);
// `utf8` encoded in the charset of a Windows code page (the test's own small table).
mapistore::Binary encodeForCodePage(const std::string& utf8, int codePage);
// Deterministic pseudo-random bytes.
mapistore::Binary noise(size_t size, uint32_t seed);

mapistore::Recipient recipient(int type, const std::string& name, const std::string& smtp);
mapistore::Attachment attachment(const std::string& name, mapistore::Binary bytes, const std::string& mimeTag = "",
                                 const std::string& contentId = "");
// A message from Alice to Bob sent 2024-03-05 10:20:30 UTC, without bodies.
mapistore::Message baseMessage(const std::string& subject);
// Sets PR_HTML (the text encoded in the code page) and PR_INTERNET_CPID.
void setHtml(mapistore::Message& m, const std::string& utf8Html, int codePage);

// Checks the file-level properties every written file must have: no defects in the reader, CRLF line
// ends, 7-bit bytes only, no line over 998 characters.
void expectCleanFile(const FileDump& dump);

// Checks that the mail read back carries the message: addresses, subject, date, texts, attachments
// (names, bytes, inline or not) and embedded messages, recursively. The message's addresses must be
// SMTP addresses on the recipient rows and on the represented sender.
void expectMailMatches(const MailDump& mail, const mapistore::Message& source, const std::string& where);

// The first leaf part of the type that is not an attachment; nullptr when there is none.
const PartDump* bodyPart(const MailDump& mail, const std::string& type);
// The leaf part with this file name; nullptr when there is none.
const PartDump* partNamed(const MailDump& mail, const std::string& filename);

}  // namespace mailtest
