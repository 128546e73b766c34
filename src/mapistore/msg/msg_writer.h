#pragma once
// Writes a message as an Outlook item file ([MS-OXMSG]: a compound file, Unicode properties).
#include <string>

#include "mapistore/message.h"

namespace mapistore {

// Writes `message` to `path` as an .msg file: string properties in UTF-16LE (8-bit string types
// are written as Unicode), recipients, attachments (data streamed from Attachment::dataFile, else
// Attachment::data), embedded messages as nested storages, and one named-property map for the
// message and everything in it.
//
// What readers expect and the caller left out is filled in: message class "IPM.Note", message
// flags (read, has attachments), PR_HASATTACH, the To/Cc/Bcc display lists from the recipients,
// subject prefix, normalized subject and conversation topic, sender and represented sender from
// each other, creation and modification times, and per recipient and attachment the properties a
// reader needs (row id, type, address type, one-off entry id; attachment number, method,
// rendering position, size, file names, extension, and the hidden flag for images the HTML body
// shows by content id). PR_STORE_SUPPORT_MASK always says Unicode. Code pages are written as
// given. Properties with ids of 0x8000 and up are left out: named properties go through
// PropertyBag::setNamed.
//
// The file is written under a temporary name in the same directory and renamed to `path` at the
// end, replacing a file that is there. Throws StoreError when the file cannot be written (status
// NotFound, NoAccess, DiskFull, DiskError), when a property value does not fit its type or
// embedded messages nest without end (InvalidArgument), or when the attachments exceed what an
// .msg file holds (NotSupported); nothing is left behind then and a file at `path` is untouched.
void writeMsgFile(const Message& message, const std::string& path);
// The bytes writeMsgFile writes, made in memory.
std::string msgBytes(const Message& message);

}  // namespace mapistore
