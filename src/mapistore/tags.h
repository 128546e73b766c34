/*
 * Names the MAPI property tags that the store's writers and facade use, each built at compile time
 * by makeTag from a property id and a property type. The tags are grouped by the object they
 * describe: any object, the message envelope, the sender, bodies, recipients, attachments and
 * folders. The int32_t constants at the end are values stored in some of these properties, each
 * commented with the property it belongs to. Every file that includes this header sees the same
 * constexpr values.
 */
#pragma once
// Property tags used across the store component ([MS-OXPROPS] canonical names in comments).
#include "mapistore/property.h"

namespace mapistore::tags {

// Common object properties
constexpr PropTag PR_ENTRYID = makeTag(0x0FFF, PT_BINARY);           // PidTagEntryId
// The entry id, record key and search key are binary. The object type is a PT_LONG whose values
// include MAPI_MAILUSER and MAPI_ATTACH below.
constexpr PropTag PR_RECORD_KEY = makeTag(0x0FF9, PT_BINARY);        // PidTagRecordKey
constexpr PropTag PR_SEARCH_KEY = makeTag(0x300B, PT_BINARY);        // PidTagSearchKey
constexpr PropTag PR_OBJECT_TYPE = makeTag(0x0FFE, PT_LONG);         // PidTagObjectType
constexpr PropTag PR_DISPLAY_NAME = makeTag(0x3001, PT_UNICODE);     // PidTagDisplayName
constexpr PropTag PR_CREATION_TIME = makeTag(0x3007, PT_SYSTIME);    // PidTagCreationTime
constexpr PropTag PR_LAST_MODIFICATION_TIME = makeTag(0x3008, PT_SYSTIME);
// A mask of support flags, one of which is STORE_UNICODE_OK at the end of this file.
constexpr PropTag PR_STORE_SUPPORT_MASK = makeTag(0x340D, PT_LONG);

// Message envelope
constexpr PropTag PR_MESSAGE_CLASS = makeTag(0x001A, PT_UNICODE);
// The subject, its prefix, the normalized subject and the conversation topic are four distinct
// PT_UNICODE properties with their own ids.
constexpr PropTag PR_SUBJECT = makeTag(0x0037, PT_UNICODE);
constexpr PropTag PR_SUBJECT_PREFIX = makeTag(0x003D, PT_UNICODE);
constexpr PropTag PR_NORMALIZED_SUBJECT = makeTag(0x0E1D, PT_UNICODE);
constexpr PropTag PR_CONVERSATION_TOPIC = makeTag(0x0070, PT_UNICODE);
// A PT_LONG; Item::SetImportance takes 0 low, 1 normal, 2 high.
constexpr PropTag PR_IMPORTANCE = makeTag(0x0017, PT_LONG);
constexpr PropTag PR_PRIORITY = makeTag(0x0026, PT_LONG);
constexpr PropTag PR_SENSITIVITY = makeTag(0x0036, PT_LONG);
// Both times are PT_SYSTIME values, like the creation and modification times above, and Item's
// time setters take FileTime.
constexpr PropTag PR_CLIENT_SUBMIT_TIME = makeTag(0x0039, PT_SYSTIME);
constexpr PropTag PR_MESSAGE_DELIVERY_TIME = makeTag(0x0E06, PT_SYSTIME);
// A bit set whose bits are MSGFLAG_READ and MSGFLAG_HASATTACH below. PR_HASATTACH is a separate
// boolean property with its own id.
constexpr PropTag PR_MESSAGE_FLAGS = makeTag(0x0E07, PT_LONG);
constexpr PropTag PR_MESSAGE_SIZE = makeTag(0x0E08, PT_LONG);
constexpr PropTag PR_MSG_STATUS = makeTag(0x0E17, PT_LONG);
constexpr PropTag PR_HASATTACH = makeTag(0x0E1B, PT_BOOLEAN);
// Each display list is one PT_UNICODE string, apart from the recipient rows of the Recipients
// group; Item::SetTo, SetCC and SetBCC take such strings.
constexpr PropTag PR_DISPLAY_TO = makeTag(0x0E04, PT_UNICODE);
constexpr PropTag PR_DISPLAY_CC = makeTag(0x0E03, PT_UNICODE);
constexpr PropTag PR_DISPLAY_BCC = makeTag(0x0E02, PT_UNICODE);
constexpr PropTag PR_TRANSPORT_MESSAGE_HEADERS = makeTag(0x007D, PT_UNICODE);
constexpr PropTag PR_INTERNET_MESSAGE_ID = makeTag(0x1035, PT_UNICODE);
constexpr PropTag PR_IN_REPLY_TO_ID = makeTag(0x1042, PT_UNICODE);
constexpr PropTag PR_INTERNET_REFERENCES = makeTag(0x1039, PT_UNICODE);
// The code page in which the PR_HTML bytes are written; PR_MESSAGE_CODEPAGE is a different
// property.
constexpr PropTag PR_INTERNET_CPID = makeTag(0x3FDE, PT_LONG);
constexpr PropTag PR_MESSAGE_CODEPAGE = makeTag(0x3FFD, PT_LONG);
constexpr PropTag PR_MESSAGE_LOCALE_ID = makeTag(0x3FF1, PT_LONG);
constexpr PropTag PR_READ_RECEIPT_REQUESTED = makeTag(0x0029, PT_BOOLEAN);
constexpr PropTag PR_REPLY_RECIPIENT_ENTRIES = makeTag(0x004F, PT_BINARY);  // PidTagReplyRecipientEntries
constexpr PropTag PR_REPLY_RECIPIENT_NAMES = makeTag(0x0050, PT_UNICODE);   // PidTagReplyRecipientNames
constexpr PropTag PR_FLAG_STATUS = makeTag(0x1090, PT_LONG);                // PidTagFlagStatus
constexpr PropTag PR_RECEIVED_BY_EMAIL_ADDRESS = makeTag(0x0076, PT_UNICODE);

// Sender and representing sender
constexpr PropTag PR_SENDER_NAME = makeTag(0x0C1A, PT_UNICODE);
// Each sender field has a sent-representing twin below with a different id; Item::SetSender fills
// both groups from one call.
constexpr PropTag PR_SENDER_EMAIL_ADDRESS = makeTag(0x0C1F, PT_UNICODE);
constexpr PropTag PR_SENDER_ADDRTYPE = makeTag(0x0C1E, PT_UNICODE);
constexpr PropTag PR_SENDER_ENTRYID = makeTag(0x0C19, PT_BINARY);
constexpr PropTag PR_SENDER_SEARCH_KEY = makeTag(0x0C1D, PT_BINARY);
// Holds the Internet address given beside an "EX" address; for an "SMTP" sender the address is its
// own.
constexpr PropTag PR_SENDER_SMTP_ADDRESS = makeTag(0x5D01, PT_UNICODE);
constexpr PropTag PR_SENT_REPRESENTING_NAME = makeTag(0x0042, PT_UNICODE);
constexpr PropTag PR_SENT_REPRESENTING_EMAIL_ADDRESS = makeTag(0x0065, PT_UNICODE);
constexpr PropTag PR_SENT_REPRESENTING_ADDRTYPE = makeTag(0x0064, PT_UNICODE);
constexpr PropTag PR_SENT_REPRESENTING_ENTRYID = makeTag(0x0041, PT_BINARY);
constexpr PropTag PR_SENT_REPRESENTING_SEARCH_KEY = makeTag(0x003B, PT_BINARY);
constexpr PropTag PR_SENT_REPRESENTING_SMTP_ADDRESS = makeTag(0x5D02, PT_UNICODE);

// Bodies
constexpr PropTag PR_BODY = makeTag(0x1000, PT_UNICODE);
constexpr PropTag PR_HTML = makeTag(0x1013, PT_BINARY);            // PidTagHtml (bytes in PR_INTERNET_CPID)
// These RTF tags are named although the facade's bodies are plain or HTML.
constexpr PropTag PR_RTF_COMPRESSED = makeTag(0x1009, PT_BINARY);
constexpr PropTag PR_RTF_IN_SYNC = makeTag(0x0E1F, PT_BOOLEAN);
constexpr PropTag PR_NATIVE_BODY_INFO = makeTag(0x1016, PT_LONG);  // 1 plain, 2 RTF, 3 HTML

// Recipients
constexpr PropTag PR_RECIPIENT_TYPE = makeTag(0x0C15, PT_LONG);    // 1 To, 2 Cc, 3 Bcc
// A recipient row carries its own address, address type and SMTP address, mirroring the sender
// triple, with the same arguments as Item::AddRecipient.
constexpr PropTag PR_EMAIL_ADDRESS = makeTag(0x3003, PT_UNICODE);
constexpr PropTag PR_ADDRTYPE = makeTag(0x3002, PT_UNICODE);
constexpr PropTag PR_SMTP_ADDRESS = makeTag(0x39FE, PT_UNICODE);
constexpr PropTag PR_DISPLAY_TYPE = makeTag(0x3900, PT_LONG);
constexpr PropTag PR_ROWID = makeTag(0x3000, PT_LONG);
constexpr PropTag PR_RESPONSIBILITY = makeTag(0x0E0F, PT_BOOLEAN);
constexpr PropTag PR_SEND_RICH_INFO = makeTag(0x3A40, PT_BOOLEAN);
constexpr PropTag PR_RECIPIENT_FLAGS = makeTag(0x5FFD, PT_LONG);
constexpr PropTag PR_RECIPIENT_DISPLAY_NAME = makeTag(0x5FF6, PT_UNICODE);

// Attachments
constexpr PropTag PR_ATTACH_NUM = makeTag(0x0E21, PT_LONG);
constexpr PropTag PR_ATTACH_SIZE = makeTag(0x0E20, PT_LONG);
constexpr PropTag PR_ATTACH_METHOD = makeTag(0x3705, PT_LONG);      // 1 by value, 5 embedded message
// PR_ATTACH_DATA_BIN and PR_ATTACH_DATA_OBJ share id 0x3701 and differ only in type: binary for
// bytes held by value, object for an embedded message.
constexpr PropTag PR_ATTACH_DATA_BIN = makeTag(0x3701, PT_BINARY);
constexpr PropTag PR_ATTACH_DATA_OBJ = makeTag(0x3701, PT_OBJECT);
// Short file name, long file name and extension are three properties; Attachment::SetFileName
// fills them and the display name from one name.
constexpr PropTag PR_ATTACH_FILENAME = makeTag(0x3704, PT_UNICODE);
constexpr PropTag PR_ATTACH_LONG_FILENAME = makeTag(0x3707, PT_UNICODE);
constexpr PropTag PR_ATTACH_EXTENSION = makeTag(0x3703, PT_UNICODE);
constexpr PropTag PR_ATTACH_MIME_TAG = makeTag(0x370E, PT_UNICODE);
constexpr PropTag PR_ATTACH_CONTENT_ID = makeTag(0x3712, PT_UNICODE);
constexpr PropTag PR_ATTACH_CONTENT_LOCATION = makeTag(0x3713, PT_UNICODE);
constexpr PropTag PR_ATTACH_FLAGS = makeTag(0x3714, PT_LONG);
// The boolean that Attachment::SetHidden concerns.
constexpr PropTag PR_ATTACHMENT_HIDDEN = makeTag(0x7FFE, PT_BOOLEAN);
// AddAttachment accepts a position for this property but does not use it.
constexpr PropTag PR_RENDERING_POSITION = makeTag(0x370B, PT_LONG);

// Folders
constexpr PropTag PR_CONTAINER_CLASS = makeTag(0x3613, PT_UNICODE);
// Folder counts and the sub-folder flag. The container class above takes values such as "IPF.Note"
// given to FolderCollection::AddFolder.
constexpr PropTag PR_CONTENT_COUNT = makeTag(0x3602, PT_LONG);
constexpr PropTag PR_CONTENT_UNREAD = makeTag(0x3603, PT_LONG);
constexpr PropTag PR_SUBFOLDERS = makeTag(0x360A, PT_BOOLEAN);

// Values of the properties above
constexpr int32_t MSGFLAG_READ = 0x00000001;       // PR_MESSAGE_FLAGS
// The flags combine by bitwise or: a read message with attachments has 0x01 | 0x10 = 0x11.
constexpr int32_t MSGFLAG_HASATTACH = 0x00000010;
// These are the `type` values that Item::AddRecipient takes.
constexpr int32_t MAPI_TO = 1, MAPI_CC = 2, MAPI_BCC = 3;  // PR_RECIPIENT_TYPE
constexpr int32_t MAPI_MAILUSER = 6;               // PR_OBJECT_TYPE
constexpr int32_t MAPI_ATTACH = 7;
constexpr int32_t DT_MAILUSER = 0;                 // PR_DISPLAY_TYPE
// The two attachment methods, matching the binary and object forms of the attachment data tag.
constexpr int32_t ATTACH_BY_VALUE = 1;             // PR_ATTACH_METHOD
constexpr int32_t ATTACH_EMBEDDED_MSG = 5;
constexpr int32_t ATT_MHTML_REF = 0x00000004;      // PR_ATTACH_FLAGS: referenced from the HTML body
// A single bit of the support mask, so other bits may be set beside it.
constexpr int32_t STORE_UNICODE_OK = 0x00040000;   // PR_STORE_SUPPORT_MASK

}  // namespace mapistore::tags
