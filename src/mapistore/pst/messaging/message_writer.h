#pragma once
// Writes a message node: its property context and, as subnodes, its recipient table, attachment
// table, attachments (with embedded messages as nested message nodes) and large values.
#include <array>
#include <cstdint>
#include <optional>
#include <random>

#include "mapistore/message.h"
#include "mapistore/pst/ltp/property_context.h"
#include "mapistore/pst/messaging/name_map.h"
#include "mapistore/pst/ndb/block_writer.h"
#include "mapistore/pst/ndb/data_tree.h"

namespace mapistore::pst {

struct StoreContext {
  BlockWriter& blocks;
  std::array<uint32_t, 32>* nidCounters;  // the header's rgnid, raised for every subnode NID
  NameToIdMap& names;
  Bytes storeUid;         // 16 bytes, the provider UID of the entry ids
  std::mt19937_64& random;
  FileTime now;
};

struct WrittenMessage {
  DataTree data;                 // the property context
  uint64_t bidSub = 0;           // the subnode tree
  uint64_t totalBytes = 0;       // data bytes of the node and all its subnodes (the message size)
  PropertyContextBuilder props;  // as stored, for the contents table row
};

// `nid` is the message's node id (for its entry id); embedded messages have none.
WrittenMessage writeMessage(StoreContext& store, const Message& message, std::optional<uint32_t> nid);

// Cells of a table row for `columns`, taken from the values of `props` with exactly those tags.
std::vector<std::optional<Bytes>> rowCells(const std::vector<PropTag>& columns, const PropertyContextBuilder& props);

// Entry id of an object of this store: flags, provider UID, NID.
Bytes makeEntryId(const Bytes& storeUid, uint32_t nid);

}  // namespace mapistore::pst
