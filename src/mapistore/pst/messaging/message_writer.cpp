#include "mapistore/pst/messaging/message_writer.h"

#include <algorithm>
#include <fstream>
#include <set>

#include "mapistore/completion.h"
#include "mapistore/pst/ltp/node_content.h"
#include "mapistore/pst/ltp/prop_encoding.h"
#include "mapistore/pst/ltp/table_context.h"
#include "mapistore/pst/messaging/schema.h"
#include "mapistore/store_error.h"
#include "mapistore/tags.h"

namespace mapistore::pst {

namespace {

using namespace schema;
using namespace tags;

Bytes int32Bytes(int32_t v) {
  Bytes b(4);
  put32(b.data(), uint32_t(v));
  return b;
}

Bytes timeBytes(FileTime t) {
  Bytes b(8);
  put64(b.data(), t.ticks);
  return b;
}

Bytes randomKey(std::mt19937_64& rng) {
  Bytes b(16);
  for (int i = 0; i < 2; ++i) put64(b.data() + 8 * i, rng());
  return b;
}

std::optional<int32_t> int32Of(const Bytes* b) {
  if (!b || b->size() < 4) return std::nullopt;
  return int32_t(get32(b->data()));
}

// Adds the caller's properties (plain and named) to `pc`, skipping the tags in `reserved`.
void addProperties(StoreContext& store, PropertyContextBuilder& pc, const PropertyBag& bag,
                   const std::set<uint16_t>& reserved) {
  for (const Property& p : bag.properties()) {
    if (reserved.count(propId(p.tag)) || propId(p.tag) >= 0x8000) continue;
    if (auto v = encodeValue(p.tag, p.value)) pc.add(v->tag, std::move(v->bytes));
  }
  for (const NamedPropertyValue& n : bag.namedProperties()) {
    PropType type = n.key.type != PT_UNSPECIFIED ? n.key.type : inferType(n.value);
    auto id = store.names.idFor(n.key);
    if (!id) continue;
    if (auto v = encodeValue(makeTag(*id, type), n.value)) pc.add(v->tag, std::move(v->bytes));
  }
}

// Writes a table context as subnode `nid` of `parent`.
void writeTable(NodeContent& parent, uint32_t nid, const TableContextBuilder& tc) {
  NodeContent own(parent.blocks(), parent.counters());
  HeapBuilder heap = tc.build(own.spillFn(), parent.blocks().layout());
  DataTree data = writeHeap(parent.blocks(), heap);
  uint64_t bidSub = own.finish();
  parent.add(nid, data, bidSub, data.size + own.bytes());
}

// Columns of a table: the template's, then every other property the rows carry, in order of appearance.
std::vector<PropTag> tableColumns(const std::vector<PropTag>& base, const std::vector<std::vector<PropTag>>& rowTags) {
  std::vector<PropTag> cols = base;
  std::set<uint16_t> ids;
  for (PropTag t : base) ids.insert(propId(t));
  for (const auto& tags : rowTags)
    for (PropTag t : tags)
      if (ids.insert(propId(t)).second) cols.push_back(t);
  return cols;
}

}  // namespace

std::vector<std::optional<Bytes>> rowCells(const std::vector<PropTag>& columns, const PropertyContextBuilder& pc) {
  std::vector<std::optional<Bytes>> cells(columns.size());
  for (size_t i = 0; i < columns.size(); ++i)
    if (const Bytes* v = pc.value(columns[i])) cells[i] = *v;
  return cells;
}

namespace {

struct RecipientRow {
  PropertyContextBuilder props;
  std::vector<PropTag> tags;
};

RecipientRow recipientProps(StoreContext& store, const Recipient& r, int index) {
  RecipientRow row;
  PropertyContextBuilder& pc = row.props;
  PropertyBag props = r.props;
  completeRecipient(props, uint32_t(index));
  addProperties(store, pc, props, {});
  if (!pc.has(propId(PR_RESPONSIBILITY))) pc.add(PR_RESPONSIBILITY, {0});
  if (!pc.has(propId(PR_SEND_RICH_INFO))) pc.add(PR_SEND_RICH_INFO, {0});
  for (const Property& p : r.props.properties())
    if (auto v = encodeValue(p.tag, p.value)) row.tags.push_back(v->tag);
  // Named properties are columns of the table too: readers take a row's values from the table.
  for (const NamedPropertyValue& n : r.props.namedProperties()) {
    PropType type = n.key.type != PT_UNSPECIFIED ? n.key.type : inferType(n.value);
    if (auto id = store.names.idFor(n.key))
      if (auto v = encodeValue(makeTag(*id, type), n.value)) row.tags.push_back(v->tag);
  }
  for (PropTag t : {PR_DISPLAY_NAME, PR_ADDRTYPE, PR_RECIPIENT_TYPE, PR_OBJECT_TYPE, PR_DISPLAY_TYPE, PR_ROWID, PR_ENTRYID,
                    PR_SEARCH_KEY, PR_SMTP_ADDRESS, PR_RESPONSIBILITY, PR_SEND_RICH_INFO})
    row.tags.push_back(t);
  return row;
}

// Reads a file into the value of an attachment: small files into memory, larger ones streamed
// into a subnode.
void attachData(PropertyContextBuilder& pc, NodeContent& content, const Attachment& a) {
  if (a.dataFile.empty()) {
    if (!a.data.empty()) pc.add(PR_ATTACH_DATA_BIN, a.data);
    return;
  }
  std::ifstream in(a.dataFile, std::ios::binary);
  if (!in) throw StoreError(Status::NotFound, "cannot open attachment file " + a.dataFile);
  std::vector<uint8_t> buf(1 << 20);
  in.read(reinterpret_cast<char*>(buf.data()), std::streamsize(kMaxHeapAllocation + 1));
  size_t first = size_t(in.gcount());
  if (in.bad()) throw StoreError(Status::Fail, "cannot read attachment file " + a.dataFile);
  if (first <= kMaxHeapAllocation) {
    if (first > 0) pc.add(PR_ATTACH_DATA_BIN, Bytes(buf.begin(), buf.begin() + ptrdiff_t(first)));
    return;
  }
  DataTreeWriter tree(content.blocks());
  tree.append(buf.data(), first);
  while (in) {
    in.read(reinterpret_cast<char*>(buf.data()), std::streamsize(buf.size()));
    if (in.bad()) throw StoreError(Status::Fail, "cannot read attachment file " + a.dataFile);
    tree.append(buf.data(), size_t(in.gcount()));
  }
  DataTree data = tree.finish();
  uint32_t nid = content.newNid(kNidLtp);
  content.add(nid, data, 0, data.size);
  pc.addSubnode(PR_ATTACH_DATA_BIN, nid, uint32_t(data.size));
}

std::string extensionOf(const std::string& name) {
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || name.size() - dot > 16) return "";
  return name.substr(dot);
}

struct WrittenAttachment {
  PropertyContextBuilder props;
  std::vector<PropTag> tags;
};

WrittenAttachment writeAttachment(StoreContext& store, NodeContent& message, uint32_t nid, const Attachment& a,
                                  int index) {
  NodeContent content(store.blocks, store.nidCounters);
  WrittenAttachment out;
  PropertyContextBuilder& pc = out.props;
  addProperties(store, pc, a.props,
                {propId(PR_ATTACH_SIZE), propId(PR_ATTACH_DATA_BIN), propId(PR_ATTACH_NUM)});
  uint64_t embeddedBytes = 0, objectBytes = 0;
  if (a.isEmbeddedMessage()) {
    WrittenMessage inner = writeMessage(store, *a.embedded, std::nullopt);
    uint32_t inNid = content.newNid(kNidNormalMessage);
    content.add(inNid, inner.data, inner.bidSub, inner.totalBytes);
    pc.addObject(PR_ATTACH_DATA_OBJ, inNid, uint32_t(inner.data.size));
    pc.add(PR_ATTACH_METHOD, int32Bytes(ATTACH_EMBEDDED_MSG));
    if (!pc.has(propId(PR_DISPLAY_NAME)))
      if (const Bytes* subject = inner.props.value(propId(PR_SUBJECT))) pc.add(PR_DISPLAY_NAME, *subject);
    embeddedBytes = inner.totalBytes;
    objectBytes = inner.data.size;
  } else {
    attachData(pc, content, a);
    // Without a message to embed, the data is stored by value whatever the caller said.
    auto method = int32Of(pc.value(PR_ATTACH_METHOD));
    if (!method || *method == ATTACH_EMBEDDED_MSG) pc.add(PR_ATTACH_METHOD, int32Bytes(ATTACH_BY_VALUE));
    std::string longName = a.props.getString(PR_ATTACH_LONG_FILENAME)
                               .value_or(a.props.getString(PR_ATTACH_FILENAME).value_or(""));
    if (!longName.empty()) {
      if (!pc.has(propId(PR_ATTACH_LONG_FILENAME))) pc.add(PR_ATTACH_LONG_FILENAME, utf16le(longName));
      if (!pc.has(propId(PR_ATTACH_FILENAME))) pc.add(PR_ATTACH_FILENAME, utf16le(longName));
      if (!pc.has(propId(PR_DISPLAY_NAME))) pc.add(PR_DISPLAY_NAME, utf16le(longName));
      std::string ext = extensionOf(longName);
      if (!pc.has(propId(PR_ATTACH_EXTENSION)) && !ext.empty()) pc.add(PR_ATTACH_EXTENSION, utf16le(ext));
    }
  }
  if (!pc.has(propId(PR_RENDERING_POSITION))) pc.add(PR_RENDERING_POSITION, int32Bytes(-1));
  if (!pc.has(propId(PR_ATTACH_NUM))) pc.add(PR_ATTACH_NUM, int32Bytes(index));
  // The size: the bytes of all values, the data (or the whole embedded message) included.
  pc.setInt32(PR_ATTACH_SIZE, 0);
  uint64_t size = pc.valueBytes() - objectBytes + embeddedBytes;
  pc.setInt32(PR_ATTACH_SIZE, int32_t(std::min<uint64_t>(size, 0x7FFFFFFF)));
  pc.spillLarge(content.spillFn(), store.blocks.layout());

  HeapBuilder heap = pc.build(content.spillFn(), store.blocks.layout());
  DataTree data = writeHeap(store.blocks, heap);
  uint64_t bidSub = content.finish();
  message.add(nid, data, bidSub, data.size + content.bytes());
  for (const Property& p : a.props.properties())
    if (auto v = encodeValue(p.tag, p.value)) out.tags.push_back(v->tag);
  out.tags.insert(out.tags.end(), {PR_ATTACH_LONG_FILENAME, PR_ATTACH_MIME_TAG, PR_ATTACH_CONTENT_ID, PR_DISPLAY_NAME});
  return out;
}

}  // namespace

Bytes makeEntryId(const Bytes& storeUid, uint32_t nid) {
  Bytes e;
  ByteWriter(e).u32(0).bytes(storeUid).u32(nid);
  return e;
}

WrittenMessage writeMessage(StoreContext& store, const Message& message, std::optional<uint32_t> nid) {
  NodeContent content(store.blocks, store.nidCounters);
  WrittenMessage out;
  PropertyContextBuilder& pc = out.props;
  PropertyBag props = message.props;
  completeMessage(props, message.recipients);
  addProperties(store, pc, props,
                {propId(PR_MESSAGE_SIZE), propId(PR_ENTRYID), propId(PR_HASATTACH), propId(PR_ATTACH_DATA_BIN)});

  // Recipient table (always present, empty without recipients).
  {
    std::vector<RecipientRow> rows;
    for (size_t i = 0; i < message.recipients.size(); ++i)
      rows.push_back(recipientProps(store, message.recipients[i], int(i)));
    std::vector<std::vector<PropTag>> rowTags;
    for (const auto& r : rows) rowTags.push_back(r.tags);
    std::vector<PropTag> cols = tableColumns(recipientColumns(), rowTags);
    TableContextBuilder tc(cols);
    for (size_t i = 0; i < rows.size(); ++i) tc.addRow(uint32_t(i), rowCells(cols, rows[i].props));
    writeTable(content, kNidRecipientTableTemplate, tc);
  }

  // Attachments, then their table.
  if (!message.attachments.empty()) {
    std::vector<uint32_t> nids;
    std::vector<WrittenAttachment> atts;
    for (size_t i = 0; i < message.attachments.size(); ++i) {
      uint32_t attNid = content.newNid(kNidAttachment);
      atts.push_back(writeAttachment(store, content, attNid, message.attachments[i], int(i)));
      nids.push_back(attNid);
    }
    std::vector<std::vector<PropTag>> rowTags;
    for (const auto& a : atts) rowTags.push_back(a.tags);
    std::vector<PropTag> cols = tableColumns(attachmentColumns(), rowTags);
    TableContextBuilder tc(cols);
    for (size_t i = 0; i < atts.size(); ++i) tc.addRow(nids[i], rowCells(cols, atts[i].props));
    writeTable(content, kNidAttachmentTableTemplate, tc);
  }

  // An empty body is no body: readers (libpff) fail on a body property without data.
  for (PropTag body : {PR_BODY, PR_HTML, PR_RTF_COMPRESSED})
    if (const Bytes* v = pc.value(propId(body)); v && v->empty()) pc.remove(propId(body));

  // Properties the store keeps consistent.
  bool hasAttachments = !message.attachments.empty();
  uint32_t flags = uint32_t(int32Of(pc.value(propId(PR_MESSAGE_FLAGS))).value_or(int32_t(MSGFLAG_READ)));
  flags = hasAttachments ? (flags | MSGFLAG_HASATTACH) : (flags & ~MSGFLAG_HASATTACH);
  pc.add(PR_MESSAGE_FLAGS, int32Bytes(int32_t(flags)));
  pc.add(PR_HASATTACH, {uint8_t(hasAttachments)});
  if (!pc.has(propId(PR_MESSAGE_CLASS))) pc.add(PR_MESSAGE_CLASS, utf16le("IPM.Note"));
  if (!pc.has(propId(PR_MSG_STATUS))) pc.add(PR_MSG_STATUS, int32Bytes(0));
  FileTime created = message.props.getTime(PR_CREATION_TIME)
                         .value_or(message.props.getTime(PR_MESSAGE_DELIVERY_TIME)
                                       .value_or(message.props.getTime(PR_CLIENT_SUBMIT_TIME).value_or(store.now)));
  if (!pc.has(propId(PR_CREATION_TIME))) pc.add(PR_CREATION_TIME, timeBytes(created));
  if (!pc.has(propId(PR_LAST_MODIFICATION_TIME))) pc.add(PR_LAST_MODIFICATION_TIME, timeBytes(created));
  if (!pc.has(propId(PR_SEARCH_KEY))) pc.add(PR_SEARCH_KEY, randomKey(store.random));
  if (nid) {
    Bytes eid = makeEntryId(store.storeUid, *nid);
    pc.add(PR_ENTRYID, eid);
    if (!pc.has(propId(PR_RECORD_KEY))) pc.add(PR_RECORD_KEY, eid);
  }
  // Text is stored as Unicode: readers that label bodies by the code page should say UTF-8.
  if (!pc.has(propId(PR_INTERNET_CPID))) pc.add(PR_INTERNET_CPID, int32Bytes(65001));
  if (!pc.has(propId(PR_MESSAGE_CODEPAGE))) pc.add(PR_MESSAGE_CODEPAGE, int32Bytes(65001));

  // The size counts the stored bytes of the message: its heap and all its subnodes.
  pc.setInt32(PR_MESSAGE_SIZE, 0);
  const FileLayout& layout = store.blocks.layout();
  pc.spillLarge(content.spillFn(), layout);
  auto noSpill = [](const Bytes&) -> uint32_t { throw StoreError(Status::Fail, "unexpected large value"); };
  uint64_t heapBytes = pc.build(noSpill, layout).byteSize();
  out.totalBytes = heapBytes + content.bytes();
  pc.setInt32(PR_MESSAGE_SIZE, int32_t(std::min<uint64_t>(out.totalBytes, 0x7FFFFFFF)));
  HeapBuilder heap = pc.build(noSpill, layout);
  out.data = writeHeap(store.blocks, heap);
  out.bidSub = content.finish();
  return out;
}

}  // namespace mapistore::pst
