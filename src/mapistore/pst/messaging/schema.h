#pragma once
// What only a PST file has: the properties of its name-to-id map and message store, and the column
// sets of its tables (the common property tags are in mapistore/tags.h). The columns of the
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
constexpr PropTag kIpmSubtreeEntryId = 0x35E00102;
constexpr PropTag kIpmWastebasketEntryId = 0x35E30102;
constexpr PropTag kFinderEntryId = 0x35E70102;
constexpr PropTag kValidFolderMask = 0x35DF0003;
constexpr PropTag kPstPassword = 0x67FF0003;
constexpr PropTag kReplFlags = 0x0E380003;

// Folders
constexpr PropTag kSearchCriteriaFlags = 0x660B0003;

// Table columns (after the row id and row version columns).
const std::vector<PropTag>& hierarchyColumns();
const std::vector<PropTag>& contentsColumns();
const std::vector<PropTag>& assocContentsColumns();
const std::vector<PropTag>& searchContentsColumns();
const std::vector<PropTag>& recipientColumns();
const std::vector<PropTag>& attachmentColumns();

}  // namespace mapistore::pst::schema
