#pragma once
// The messaging layer, read side: the store, folders and messages (property contexts with their
// subnodes), recipient and attachment tables, attachments, embedded messages and the name-to-id
// map. A StoreReader is shared by every item read from one file; it is safe for several threads.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "mapistore/pst/read/ltp/ltp_reader.h"
#include "mapistore/pst/read/ndb/ndb_reader.h"

namespace mapistore::pst::read {

constexpr uint32_t kNidMessageStore = 0x21;
constexpr uint32_t kNidNameToIdMap = 0x61;
constexpr uint32_t kNidRootFolder = 0x122;
constexpr uint32_t kNidAttachmentTable = 0x671;
constexpr uint32_t kNidRecipientTable = 0x692;

// A named property: a GUID with a number or a name.
struct NamedProperty {
  bool isString = false;
  uint8_t guid[16] = {};
  uint32_t number = 0;
  std::u16string name;
};

// A property context read from a node or subnode, with the subnodes its values may refer to.
struct PropertyObject {
  uint32_t nid = 0;
  std::shared_ptr<const HeapNode> heap;
  std::vector<PropEntry> entries;
  std::vector<SubnodeEntry> subnodes;

  const PropEntry* find(uint16_t id) const;
};

// A table read from a subnode of an object (recipients, attachments).
struct TableObject {
  std::shared_ptr<const HeapNode> heap;
  std::unique_ptr<TableContext> table;
  std::vector<SubnodeEntry> subnodes;  // of the owner: the table's own values live there
};

class StoreReader {
 public:
  explicit StoreReader(const std::string& path);
  const NdbReader& ndb() const { return ndb_; }

  // The nodes whose parent is `nid` (itself excluded), in node id order. The whole node B-tree is
  // read on the first call; throws ReadError when it is damaged.
  std::vector<uint32_t> children(uint32_t nid) const;
  // The named property behind a property id from 0x8000 up; null when the map has none. Throws
  // ReadError when the map is damaged.
  const NamedProperty* named(uint16_t id) const;

  // A top-level node's property context.
  PropertyObject loadNode(uint32_t nid) const;
  // A property context stored in a subnode of `owner`.
  PropertyObject loadSubnode(const std::vector<SubnodeEntry>& owner, uint32_t nid) const;
  // A table stored in a subnode of `owner`; null when there is no such subnode.
  std::unique_ptr<TableObject> loadTable(const std::vector<SubnodeEntry>& owner, uint32_t nid) const;

  // The size and the bytes of a value; subnode values are read through `subnodes`.
  uint64_t valueSize(const ValueRef& value, const std::vector<SubnodeEntry>& subnodes) const;
  Bytes valueBytes(const ValueRef& value, const std::vector<SubnodeEntry>& subnodes) const;
  // The data tree of a subnode (0 when the subnode is absent).
  static uint64_t subnodeData(const std::vector<SubnodeEntry>& subnodes, uint32_t nid);
  static const SubnodeEntry* findSubnode(const std::vector<SubnodeEntry>& subnodes, uint32_t nid);

 private:
  void buildChildren() const;
  void buildNameMap() const;

  NdbReader ndb_;
  mutable std::once_flag childrenOnce_;
  mutable std::unordered_map<uint32_t, std::vector<uint32_t>> children_;
  mutable std::string childrenError_;
  mutable std::once_flag namesOnce_;
  mutable std::unordered_map<uint16_t, NamedProperty> names_;
  mutable std::string namesError_;
};

}  // namespace mapistore::pst::read
