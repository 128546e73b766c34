/*
 * Opens a PST through the node database and loads its objects. A node or subnode becomes a
 * PropertyObject, which holds the heap, the property entries and the subnode list. A subnode can
 * also become a TableObject. ValueRefs resolve to bytes or sizes through the owner's subnode list.
 * Two indexes are built lazily and once each under call_once: the child lists of the node tree and
 * the named-property map. A failure while building either is stored as a message and rethrown as
 * ReadError on every later lookup, not just the first.
 */
#include "mapistore/pst/read/messaging/store_reader.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

namespace mapistore::pst::read {

namespace {

// The two GUIDs the name-to-id map refers to by number.
const uint8_t kPsMapi[16] = {0x28, 0x03, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
const uint8_t kPsPublicStrings[16] = {0x29, 0x03, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                      0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

}  // namespace

// The binary search assumes entries in key order. When it misses, a linear scan follows, so
// entries out of order are still found. An absent id costs both passes.
const PropEntry* PropertyObject::find(uint16_t id) const {
  auto it = std::lower_bound(entries.begin(), entries.end(), id,
                             [](const PropEntry& e, uint16_t key) { return e.id < key; });
  if (it != entries.end() && it->id == id) return &*it;
  for (const PropEntry& e : entries)
    if (e.id == id) return &e;
  return nullptr;
}

StoreReader::StoreReader(const std::string& path) : ndb_(path) {}

void StoreReader::buildChildren() const {
  std::call_once(childrenOnce_, [this] {
    try {
      // One parent per node (the first entry of a repeated node id counts), so that the folder
      // tree reached from the root never loops.
      std::unordered_set<uint32_t> seen;
      // Nodes whose parent is zero or themselves get no parent entry and become roots. If the walk
      // throws, children_ may be partial, but children() then throws anyway.
      ndb_.forEachNode([&](const NodeEntry& e) {
        if (!seen.insert(e.nid).second) return;
        if (e.nidParent != 0 && e.nidParent != e.nid) children_[e.nidParent].push_back(e.nid);
      });
    } catch (const ReadError& failure) {
      // The exception is swallowed here so that the call_once completes. The stored message is
      // what later calls rethrow.
      childrenError_ = std::string("node B-tree unreadable: ") + failure.what();
    }
  });
}

std::vector<uint32_t> StoreReader::children(uint32_t nid) const {
  buildChildren();
  if (!childrenError_.empty()) throw ReadError(childrenError_);
  auto it = children_.find(nid);
  return it == children_.end() ? std::vector<uint32_t>{} : it->second;
}

const NamedProperty* StoreReader::named(uint16_t id) const {
  buildNameMap();
  if (!namesError_.empty()) throw ReadError(namesError_);
  auto it = names_.find(id);
  return it == names_.end() ? nullptr : &it->second;
}

void StoreReader::buildNameMap() const {
  std::call_once(namesOnce_, [this] {
    try {
      // A store without the map, or whose map lacks the entry stream, ends with an empty map and
      // no error.
      if (!ndb_.findNode(kNidNameToIdMap)) return;  // a store without named properties
      PropertyObject map = loadNode(kNidNameToIdMap);
      const PropEntry* guids = map.find(0x0002);
      const PropEntry* entries = map.find(0x0003);
      const PropEntry* strings = map.find(0x0004);
      if (entries == nullptr) return;
      const Bytes guidStream = guids ? valueBytes(guids->value, map.subnodes) : Bytes{};
      const Bytes entryStream = valueBytes(entries->value, map.subnodes);
      const Bytes stringStream = strings ? valueBytes(strings->value, map.subnodes) : Bytes{};
      // Each 8-byte entry holds a number or string offset, a GUID field whose bit 0 marks a string
      // name and whose remaining bits give the GUID index, and the property index.
      for (size_t off = 0; off + 8 <= entryStream.size(); off += 8) {
        const uint8_t* e = entryStream.data() + off;
        NamedProperty p;
        const uint32_t idOrOffset = le32(e);
        const uint16_t guidField = le16(e + 4);
        const uint16_t index = le16(e + 6);
        p.isString = (guidField & 1) != 0;
        const uint32_t guidIndex = guidField >> 1;
        if (guidIndex == 1) {
          std::memcpy(p.guid, kPsMapi, 16);
        } else if (guidIndex == 2) {
          std::memcpy(p.guid, kPsPublicStrings, 16);
        } else if (guidIndex >= 3 && (uint64_t(guidIndex) - 3) * 16 + 16 <= guidStream.size()) {
          std::memcpy(p.guid, guidStream.data() + (guidIndex - 3) * 16, 16);
        } else {
          continue;
        }
        if (p.isString) {
          // A string name sits at its offset as a 4-byte byte length followed by UTF-16LE units.
          // An odd length or a name past the stream skips the entry.
          if (uint64_t(idOrOffset) + 4 > stringStream.size()) continue;
          const uint32_t length = le32(stringStream.data() + idOrOffset);
          if (length % 2 != 0 || uint64_t(idOrOffset) + 4 + length > stringStream.size()) continue;
          const uint8_t* s = stringStream.data() + idOrOffset + 4;
          for (uint32_t i = 0; i < length; i += 2) p.name.push_back(char16_t(le16(s + i)));
        } else {
          p.number = idOrOffset;
        }
        // Index 5 becomes property id 0x8005. With duplicate indexes, emplace keeps the first
        // entry.
        names_.emplace(uint16_t(0x8000 + index), std::move(p));
      }
    } catch (const ReadError& failure) {
      // A partly read map is dropped so that lookups never see some names and miss others.
      names_.clear();
      namesError_ = std::string("name-to-id map unreadable: ") + failure.what();
    }
  });
}

PropertyObject StoreReader::loadNode(uint32_t nid) const {
  auto node = ndb_.findNode(nid);
  if (!node) throw ReadError("node not found");
  PropertyObject object;
  object.nid = nid;
  object.heap = std::make_shared<HeapNode>(ndb_, node->bidData);
  object.entries = readPropertyContext(*object.heap);
  object.subnodes = ndb_.subnodes(node->bidSub);
  return object;
}

const SubnodeEntry* StoreReader::findSubnode(const std::vector<SubnodeEntry>& subnodes, uint32_t nid) {
  for (const SubnodeEntry& s : subnodes)
    if (s.nid == nid) return &s;
  return nullptr;
}

uint64_t StoreReader::subnodeData(const std::vector<SubnodeEntry>& subnodes, uint32_t nid) {
  const SubnodeEntry* s = findSubnode(subnodes, nid);
  return s == nullptr ? 0 : s->bidData;
}

// Works like loadNode, but looks the node up in the owner's subnode list, not in the node B-tree.
PropertyObject StoreReader::loadSubnode(const std::vector<SubnodeEntry>& owner, uint32_t nid) const {
  const SubnodeEntry* s = findSubnode(owner, nid);
  if (s == nullptr) throw ReadError("subnode not found");
  PropertyObject object;
  object.nid = nid;
  object.heap = std::make_shared<HeapNode>(ndb_, s->bidData);
  object.entries = readPropertyContext(*object.heap);
  object.subnodes = ndb_.subnodes(s->bidSub);
  return object;
}

std::unique_ptr<TableObject> StoreReader::loadTable(const std::vector<SubnodeEntry>& owner, uint32_t nid) const {
  const SubnodeEntry* s = findSubnode(owner, nid);
  // An absent subnode returns null, not an error, unlike loadSubnode.
  if (s == nullptr) return nullptr;
  auto table = std::make_unique<TableObject>();
  table->heap = std::make_shared<HeapNode>(ndb_, s->bidData);
  table->subnodes = ndb_.subnodes(s->bidSub);
  const auto* subs = &table->subnodes;
  // The callback points into table->subnodes, which lives in the same TableObject. TableContext
  // calls it only while it is being constructed.
  table->table = std::make_unique<TableContext>(ndb_, table->heap, [subs](uint32_t n) { return subnodeData(*subs, n); });
  return table;
}

uint64_t StoreReader::valueSize(const ValueRef& value, const std::vector<SubnodeEntry>& subnodes) const {
  switch (value.kind) {
    case ValueRef::Empty: return 0;
    case ValueRef::Damaged: throw ReadError("the value's heap reference is damaged");
    case ValueRef::Inline: return value.inlineSize;
    case ValueRef::Heap: return value.heapSize;
    case ValueRef::Subnode: {
      const uint64_t bid = subnodeData(subnodes, value.nid);
      if (bid == 0) throw ReadError("value subnode not found");
      uint64_t total = 0;
      // A subnode value's size is the sum of the sizes of its data blocks.
      for (uint64_t block : ndb_.dataBlocks(bid)) total += ndb_.blockSize(block);
      return total;
    }
  }
  // Reached only for a kind value outside the enumerators.
  return 0;
}

Bytes StoreReader::valueBytes(const ValueRef& value, const std::vector<SubnodeEntry>& subnodes) const {
  switch (value.kind) {
    case ValueRef::Empty: return {};
    case ValueRef::Damaged: throw ReadError("the value's heap reference is damaged");
    case ValueRef::Inline: return Bytes(value.inlineData, value.inlineData + value.inlineSize);
    case ValueRef::Heap: return Bytes(value.heapData, value.heapData + value.heapSize);
    case ValueRef::Subnode: {
      const uint64_t bid = subnodeData(subnodes, value.nid);
      if (bid == 0) throw ReadError("value subnode not found");
      // The owner's subnode list must contain the value's node id. Otherwise the lookup gives a
      // zero block id and this throws.
      return ndb_.readNodeData(bid);
    }
  }
  return {};
}

}  // namespace mapistore::pst::read
