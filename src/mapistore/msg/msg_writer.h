#pragma once
// Writes a message as an Outlook item file ([MS-OXMSG]: a compound file, Unicode properties).
#include <string>

#include "mapistore/message.h"

namespace mapistore {

// Throws StoreError when the file cannot be written.
void writeMsgFile(const Message& message, const std::string& path);

}  // namespace mapistore
