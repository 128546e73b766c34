#pragma once
// Property tags the store writes itself and the column sets of its tables. The columns of the
// templates are listed in their layout order, which gives the same row layout as the examples
// of the format description.
#include <vector>

#include "mapistore/property.h"

namespace mapistore::pst::schema {

// Name-to-id map
constexpr PropTag kNameidBucketCount = 0x00010003;
constexpr PropTag kNameidStreamGuid = 0x00020102;
constexpr PropTag kNameidStreamEntry = 0x00030102;
constexpr PropTag kNameidStreamString = 0x00040102;
constexpr uint16_t kNameidBucketBase = 0x1000;
constexpr uint32_t kNameidBuckets = 251;

// Message store
constexpr PropTag kRecordKey = 0x0FF90102;
constexpr PropTag kDisplayName = 0x3001001F;
constexpr PropTag kIpmSubtreeEntryId = 0x35E00102;
constexpr PropTag kIpmWastebasketEntryId = 0x35E30102;
constexpr PropTag kFinderEntryId = 0x35E70102;
constexpr PropTag kValidFolderMask = 0x35DF0003;
constexpr PropTag kPstPassword = 0x67FF0003;
constexpr PropTag kReplFlags = 0x0E380003;

// Folders
constexpr PropTag kContentCount = 0x36020003;
constexpr PropTag kContentUnreadCount = 0x36030003;
constexpr PropTag kSubfolders = 0x360A000B;
constexpr PropTag kContainerClass = 0x3613001F;
constexpr PropTag kComment = 0x3004001F;
constexpr PropTag kSearchCriteriaFlags = 0x660B0003;

// Messages
constexpr PropTag kMessageClass = 0x001A001F;
constexpr PropTag kMessageFlags = 0x0E070003;
constexpr PropTag kMessageSize = 0x0E080003;
constexpr PropTag kMessageStatus = 0x0E170003;
constexpr PropTag kHasAttachments = 0x0E1B000B;
constexpr PropTag kCreationTime = 0x30070040;
constexpr PropTag kLastModificationTime = 0x30080040;
constexpr PropTag kSearchKey = 0x300B0102;
constexpr PropTag kEntryId = 0x0FFF0102;
constexpr PropTag kDisplayTo = 0x0E04001F;
constexpr PropTag kDisplayCc = 0x0E03001F;
constexpr PropTag kDisplayBcc = 0x0E02001F;
constexpr PropTag kSubject = 0x0037001F;
constexpr PropTag kHtml = 0x10130102;
constexpr PropTag kInternetCodepage = 0x3FDE0003;
constexpr PropTag kDeliveryTime = 0x0E060040;
constexpr PropTag kSubmitTime = 0x00390040;
constexpr uint32_t kMsgFlagRead = 0x01;
constexpr uint32_t kMsgFlagHasAttach = 0x10;

// Recipients
constexpr PropTag kRecipientType = 0x0C150003;
constexpr PropTag kEmailAddress = 0x3003001F;
constexpr PropTag kAddressType = 0x3002001F;
constexpr PropTag kObjectType = 0x0FFE0003;
constexpr PropTag kDisplayType = 0x39000003;
constexpr PropTag kSmtpAddress = 0x39FE001F;
constexpr PropTag kRowId = 0x30000003;
constexpr PropTag kResponsibility = 0x0E0F000B;
constexpr PropTag kSendRichInfo = 0x3A40000B;

// Attachments
constexpr PropTag kAttachSize = 0x0E200003;
constexpr PropTag kAttachMethod = 0x37050003;
constexpr PropTag kAttachDataBinary = 0x37010102;
constexpr PropTag kAttachDataObject = 0x3701000D;
constexpr PropTag kAttachFilename = 0x3704001F;
constexpr PropTag kAttachLongFilename = 0x3707001F;
constexpr PropTag kAttachExtension = 0x3703001F;
constexpr PropTag kAttachMimeTag = 0x370E001F;
constexpr PropTag kAttachContentId = 0x3712001F;
constexpr PropTag kRenderingPosition = 0x370B0003;
constexpr int32_t kAttachByValue = 1;
constexpr int32_t kAttachEmbeddedMessage = 5;

// Table columns (after the row id and row version columns).
const std::vector<PropTag>& hierarchyColumns();
const std::vector<PropTag>& contentsColumns();
const std::vector<PropTag>& assocContentsColumns();
const std::vector<PropTag>& searchContentsColumns();
const std::vector<PropTag>& recipientColumns();
const std::vector<PropTag>& attachmentColumns();

}  // namespace mapistore::pst::schema
