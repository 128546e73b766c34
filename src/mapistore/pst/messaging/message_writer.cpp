#include "mapistore/pst/messaging/message_writer.h"

#include <algorithm>
#include <fstream>
#include <set>

#include "mapistore/pst/ltp/node_content.h"
#include "mapistore/pst/ltp/prop_encoding.h"
#include "mapistore/pst/ltp/table_context.h"
#include "mapistore/pst/messaging/schema.h"
#include "mapistore/store_error.h"
#include "mapistore/tags.h"

namespace mapistore::pst {

namespace {

using namespace schema;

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

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

// MAPI one-off entry id of a recipient: display name, address type and address in Unicode.
Bytes oneOffEntryId(const std::string& name, const std::string& addrType, const std::string& address) {
  static const uint8_t kOneOffUid[16] = {0x81, 0x2B, 0x1F, 0xA4, 0xBE, 0xA3, 0x10, 0x19,
                                         0x9D, 0x6E, 0x00, 0xDD, 0x01, 0x0F, 0x54, 0x02};
  Bytes e;
  ByteWriter w(e);
  w.u32(0).bytes(kOneOffUid, 16).u16(0).u16(0x8000 | 0x0001);  // MAPI_UNICODE, no rich info
  for (const std::string* s : {&name, &addrType, &address}) w.bytes(utf16le(*s)).u16(0);
  return e;
}

struct RecipientRow {
  PropertyContextBuilder props;
  std::vector<PropTag> tags;
};

RecipientRow recipientProps(StoreContext& store, const Recipient& r, int index) {
  RecipientRow row;
  PropertyContextBuilder& pc = row.props;
  addProperties(store, pc, r.props, {});
  std::string name = r.props.getString(tags::PR_DISPLAY_NAME).value_or("");
  std::string address = r.props.getString(tags::PR_EMAIL_ADDRESS).value_or("");
  std::string type = r.props.getString(tags::PR_ADDRTYPE).value_or(address.empty() ? "" : "SMTP");
  if (name.empty()) name = address;
  pc.add(kDisplayName, utf16le(name));
  if (!pc.has(propId(kAddressType)) && !type.empty()) pc.add(kAddressType, utf16le(type));
  if (!pc.has(propId(kRecipientType))) pc.add(kRecipientType, int32Bytes(1));
  if (!pc.has(propId(kObjectType))) pc.add(kObjectType, int32Bytes(6));  // MAPI_MAILUSER
  if (!pc.has(propId(kDisplayType))) pc.add(kDisplayType, int32Bytes(0));  // DT_MAILUSER
  if (!pc.has(propId(kRowId))) pc.add(kRowId, int32Bytes(index));
  if (!pc.has(propId(kResponsibility))) pc.add(kResponsibility, {0});
  if (!pc.has(propId(kSendRichInfo))) pc.add(kSendRichInfo, {0});
  if (!address.empty()) {
    if (!pc.has(propId(kEntryId))) pc.add(kEntryId, oneOffEntryId(name, type, address));
    if (!pc.has(propId(kSearchKey))) {
      std::string key = type + ":" + address;
      for (char& c : key)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
      Bytes k(key.begin(), key.end());
      k.push_back(0);
      pc.add(kSearchKey, k);
    }
    if (!pc.has(propId(kSmtpAddress)) && lower(type) == "smtp") pc.add(kSmtpAddress, utf16le(address));
  }
  for (const Property& p : r.props.properties())
    if (auto v = encodeValue(p.tag, p.value)) row.tags.push_back(v->tag);
  for (PropTag t : {kDisplayName, kAddressType, kRecipientType, kObjectType, kDisplayType, kRowId, kEntryId,
                    kSearchKey, kSmtpAddress, kResponsibility, kSendRichInfo})
    row.tags.push_back(t);
  return row;
}

// Reads a file into the value of an attachment: small files into memory, larger ones streamed
// into a subnode.
void attachData(PropertyContextBuilder& pc, NodeContent& content, const Attachment& a) {
  if (a.dataFile.empty()) {
    if (!a.data.empty()) pc.add(kAttachDataBinary, a.data);
    return;
  }
  std::ifstream in(a.dataFile, std::ios::binary);
  if (!in) throw StoreError(Status::NotFound, "cannot open attachment file " + a.dataFile);
  std::vector<uint8_t> buf(1 << 20);
  in.read(reinterpret_cast<char*>(buf.data()), std::streamsize(kMaxHeapAllocation + 1));
  size_t first = size_t(in.gcount());
  if (in.bad()) throw StoreError(Status::Fail, "cannot read attachment file " + a.dataFile);
  if (first <= kMaxHeapAllocation) {
    if (first > 0) pc.add(kAttachDataBinary, Bytes(buf.begin(), buf.begin() + ptrdiff_t(first)));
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
  pc.addSubnode(kAttachDataBinary, nid, uint32_t(data.size));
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
                {propId(kAttachSize), propId(kAttachDataBinary), propId(tags::PR_ATTACH_NUM)});
  uint64_t embeddedBytes = 0, objectBytes = 0;
  if (a.isEmbeddedMessage()) {
    WrittenMessage inner = writeMessage(store, *a.embedded, std::nullopt);
    uint32_t inNid = content.newNid(kNidNormalMessage);
    content.add(inNid, inner.data, inner.bidSub, inner.totalBytes);
    pc.addObject(kAttachDataObject, inNid, uint32_t(inner.data.size));
    pc.add(kAttachMethod, int32Bytes(kAttachEmbeddedMessage));
    if (!pc.has(propId(kDisplayName)))
      if (const Bytes* subject = inner.props.value(propId(kSubject))) pc.add(kDisplayName, *subject);
    embeddedBytes = inner.totalBytes;
    objectBytes = inner.data.size;
  } else {
    attachData(pc, content, a);
    // Without a message to embed, the data is stored by value whatever the caller said.
    auto method = int32Of(pc.value(kAttachMethod));
    if (!method || *method == kAttachEmbeddedMessage) pc.add(kAttachMethod, int32Bytes(kAttachByValue));
    std::string longName = a.props.getString(tags::PR_ATTACH_LONG_FILENAME)
                               .value_or(a.props.getString(tags::PR_ATTACH_FILENAME).value_or(""));
    if (!longName.empty()) {
      if (!pc.has(propId(kAttachLongFilename))) pc.add(kAttachLongFilename, utf16le(longName));
      if (!pc.has(propId(kAttachFilename))) pc.add(kAttachFilename, utf16le(longName));
      if (!pc.has(propId(kDisplayName))) pc.add(kDisplayName, utf16le(longName));
      std::string ext = extensionOf(longName);
      if (!pc.has(propId(kAttachExtension)) && !ext.empty()) pc.add(kAttachExtension, utf16le(ext));
    }
  }
  if (!pc.has(propId(kRenderingPosition))) pc.add(kRenderingPosition, int32Bytes(-1));
  if (!pc.has(propId(tags::PR_ATTACH_NUM))) pc.add(tags::PR_ATTACH_NUM, int32Bytes(index));
  // The size: the bytes of all values, the data (or the whole embedded message) included.
  pc.setInt32(kAttachSize, 0);
  uint64_t size = pc.valueBytes() - objectBytes + embeddedBytes;
  pc.setInt32(kAttachSize, int32_t(std::min<uint64_t>(size, 0x7FFFFFFF)));
  pc.spillLarge(content.spillFn(), store.blocks.layout());

  HeapBuilder heap = pc.build(content.spillFn(), store.blocks.layout());
  DataTree data = writeHeap(store.blocks, heap);
  uint64_t bidSub = content.finish();
  message.add(nid, data, bidSub, data.size + content.bytes());
  for (const Property& p : a.props.properties())
    if (auto v = encodeValue(p.tag, p.value)) out.tags.push_back(v->tag);
  out.tags.insert(out.tags.end(), {kAttachLongFilename, kAttachMimeTag, kAttachContentId, kDisplayName});
  return out;
}

// "; "-joined display names of the recipients of one type (1 To, 2 Cc, 3 Bcc).
std::string displayList(const Message& m, int type) {
  std::string out;
  for (const Recipient& r : m.recipients) {
    if (r.props.getInt(tags::PR_RECIPIENT_TYPE).value_or(1) != type) continue;
    std::string name = r.props.getString(tags::PR_DISPLAY_NAME).value_or("");
    if (name.empty()) name = r.props.getString(tags::PR_EMAIL_ADDRESS).value_or("");
    if (!out.empty()) out += "; ";
    out += name;
  }
  return out;
}

// Sender and "sent representing" describe the same person unless told otherwise; readers take
// the author from either, so each is completed from the other, with "SMTP" as the address type.
void completeSender(PropertyContextBuilder& pc) {
  const std::pair<PropTag, PropTag> pairs[] = {
      {tags::PR_SENDER_NAME, tags::PR_SENT_REPRESENTING_NAME},
      {tags::PR_SENDER_EMAIL_ADDRESS, tags::PR_SENT_REPRESENTING_EMAIL_ADDRESS},
      {tags::PR_SENDER_ADDRTYPE, tags::PR_SENT_REPRESENTING_ADDRTYPE},
      {tags::PR_SENDER_SMTP_ADDRESS, tags::PR_SENT_REPRESENTING_SMTP_ADDRESS},
      {tags::PR_SENDER_ENTRYID, tags::PR_SENT_REPRESENTING_ENTRYID},
      {tags::PR_SENDER_SEARCH_KEY, tags::PR_SENT_REPRESENTING_SEARCH_KEY}};
  for (auto [a, b] : pairs) {
    const Bytes* va = pc.value(a);
    const Bytes* vb = pc.value(b);
    if (va && !pc.has(propId(b))) pc.add(b, *va);
    else if (vb && !pc.has(propId(a))) pc.add(a, *vb);
  }
  for (auto [email, type] : {std::pair{tags::PR_SENDER_EMAIL_ADDRESS, tags::PR_SENDER_ADDRTYPE},
                             std::pair{tags::PR_SENT_REPRESENTING_EMAIL_ADDRESS, tags::PR_SENT_REPRESENTING_ADDRTYPE}})
    if (pc.value(email) && !pc.has(propId(type))) pc.add(type, utf16le("SMTP"));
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
  addProperties(store, pc, message.props,
                {propId(kMessageSize), propId(kEntryId), propId(kHasAttachments), propId(kAttachDataBinary)});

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
  for (PropTag body : {tags::PR_BODY, tags::PR_HTML, tags::PR_RTF_COMPRESSED})
    if (const Bytes* v = pc.value(propId(body)); v && v->empty()) pc.remove(propId(body));

  // Properties the store keeps consistent.
  bool hasAttachments = !message.attachments.empty();
  uint32_t flags = uint32_t(int32Of(pc.value(propId(kMessageFlags))).value_or(int32_t(kMsgFlagRead)));
  flags = hasAttachments ? (flags | kMsgFlagHasAttach) : (flags & ~kMsgFlagHasAttach);
  pc.add(kMessageFlags, int32Bytes(int32_t(flags)));
  pc.add(kHasAttachments, {uint8_t(hasAttachments)});
  if (!pc.has(propId(kMessageClass))) pc.add(kMessageClass, utf16le("IPM.Note"));
  if (!pc.has(propId(kMessageStatus))) pc.add(kMessageStatus, int32Bytes(0));
  FileTime created = message.props.getTime(tags::PR_CREATION_TIME)
                         .value_or(message.props.getTime(tags::PR_MESSAGE_DELIVERY_TIME)
                                       .value_or(message.props.getTime(tags::PR_CLIENT_SUBMIT_TIME).value_or(store.now)));
  if (!pc.has(propId(kCreationTime))) pc.add(kCreationTime, timeBytes(created));
  if (!pc.has(propId(kLastModificationTime))) pc.add(kLastModificationTime, timeBytes(created));
  if (!pc.has(propId(kSearchKey))) pc.add(kSearchKey, randomKey(store.random));
  if (nid) {
    Bytes eid = makeEntryId(store.storeUid, *nid);
    pc.add(kEntryId, eid);
    if (!pc.has(propId(kRecordKey))) pc.add(kRecordKey, eid);
  }
  for (auto [tag, type] : {std::pair{kDisplayTo, 1}, std::pair{kDisplayCc, 2}, std::pair{kDisplayBcc, 3}})
    if (!pc.has(propId(tag))) pc.add(tag, utf16le(displayList(message, type)));
  // Text is stored as Unicode: readers that label bodies by the code page should say UTF-8.
  if (!pc.has(propId(kInternetCodepage))) pc.add(kInternetCodepage, int32Bytes(65001));
  if (!pc.has(propId(tags::PR_MESSAGE_CODEPAGE))) pc.add(tags::PR_MESSAGE_CODEPAGE, int32Bytes(65001));
  completeSender(pc);

  // The size counts the stored bytes of the message: its heap and all its subnodes.
  pc.setInt32(kMessageSize, 0);
  const FileLayout& layout = store.blocks.layout();
  pc.spillLarge(content.spillFn(), layout);
  auto noSpill = [](const Bytes&) -> uint32_t { throw StoreError(Status::Fail, "unexpected large value"); };
  uint64_t heapBytes = pc.build(noSpill, layout).byteSize();
  out.totalBytes = heapBytes + content.bytes();
  pc.setInt32(kMessageSize, int32_t(std::min<uint64_t>(out.totalBytes, 0x7FFFFFFF)));
  HeapBuilder heap = pc.build(noSpill, layout);
  out.data = writeHeap(store.blocks, heap);
  out.bidSub = content.finish();
  return out;
}

}  // namespace mapistore::pst
