#include "mapistore/msg/msg_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <optional>
#include <string_view>

#include "mapistore/completion.h"
#include "mapistore/msg/compound_file.h"
#include "mapistore/msg/msg_encoding.h"
#include "mapistore/msg/named_property_map.h"
#include "mapistore/msg/property_stream.h"
#include "mapistore/store_error.h"
#include "mapistore/tags.h"

namespace mapistore {

namespace {

using namespace msg;
namespace t = tags;

// CLSID_MailMessage, the class of the root storage of every .msg file.
const Guid kMessageClassId = Guid::fromString("00020d0b-0000-0000-c000-000000000046");

using t::ATT_MHTML_REF, t::ATTACH_BY_VALUE, t::ATTACH_EMBEDDED_MSG, t::MAPI_ATTACH, t::MSGFLAG_HASATTACH,
    t::MSGFLAG_READ, t::STORE_UNICODE_OK;

// Embedded messages deeper than this are refused (a message that embeds itself would never end).
constexpr int kMaxNesting = 128;  // beyond the 64 levels the mailbox reader hands out
// Attachment data an MSG file can hold: compound files with 512-byte sectors stop at 2 GB.
constexpr uint64_t kMaxAttachmentBytes = 0x7F000000;

// The extension of a file name (".pdf"), or empty.
std::string extensionOf(const std::string& fileName) {
  size_t slash = fileName.find_last_of("/\\");
  size_t dot = fileName.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot + 1 >= fileName.size())
    return {};
  return fileName.substr(dot);
}

// The properties of one object as they go into its property stream: the caller's own (string
// types made Unicode, one value per property id) followed by what the writer fills in.
class OutProps {
 public:
  // Takes the caller's properties, leaving out `writerOwned` ids (values the writer produces
  // itself), ids of named properties (0x8000 and up: meaningless without their name) and types
  // that carry no value in a file.
  void addFrom(const PropertyBag& bag, std::initializer_list<uint16_t> writerOwned = {}) {
    for (const Property& p : bag.properties()) {
      const uint16_t id = propId(p.tag);
      if (id >= 0x8000 || has(id)) continue;
      if (std::find(writerOwned.begin(), writerOwned.end(), id) != writerOwned.end()) continue;
      const PropType type = storedType(propType(p.tag), p.value);
      if (type == PT_NULL || type == PT_OBJECT) continue;
      items_.push_back({makeTag(id, type), &p.value});
    }
  }

  bool has(uint16_t id) const { return find(id) != nullptr; }
  bool has(PropTag tag) const = delete;  // ask by id

  const PropValue* get(PropTag tag) const {
    const Item* item = find(propId(tag));
    return item ? item->value : nullptr;
  }
  std::optional<std::string> text(PropTag tag) const {
    if (const PropValue* v = get(tag))
      if (auto* s = std::get_if<std::string>(v)) return *s;
    return std::nullopt;
  }
  std::optional<int32_t> integer(PropTag tag) const {
    if (const PropValue* v = get(tag)) {
      if (auto* x = std::get_if<int32_t>(v)) return *x;
      if (auto* x = std::get_if<int16_t>(v)) return *x;
    }
    return std::nullopt;
  }
  std::string textOr(PropTag tag, const std::string& fallback = {}) const { return text(tag).value_or(fallback); }

  // Adds the property unless the object already has one with its id.
  void fill(PropTag tag, PropValue value) {
    if (!has(propId(tag))) add(tag, std::move(value));
  }
  // Adds the property, replacing one with the same id.
  void set(PropTag tag, PropValue value) {
    owned_.push_back(std::move(value));
    if (Item* item = find(propId(tag))) {
      *item = {tag, &owned_.back()};
      return;
    }
    items_.push_back({tag, &owned_.back()});
  }

  void writeTo(PropertyStreamWriter& w) const {
    for (const Item& item : items_) w.add(item.tag, *item.value);
  }

 private:
  struct Item {
    PropTag tag;
    const PropValue* value;
  };
  void add(PropTag tag, PropValue value) {
    owned_.push_back(std::move(value));
    items_.push_back({tag, &owned_.back()});
  }
  const Item* find(uint16_t id) const {
    for (const Item& i : items_)
      if (propId(i.tag) == id) return &i;
    return nullptr;
  }
  Item* find(uint16_t id) {
    for (Item& i : items_)
      if (propId(i.tag) == id) return &i;
    return nullptr;
  }

  std::vector<Item> items_;
  std::deque<PropValue> owned_;  // a deque keeps the addresses of its elements
};

// The HTML body's bytes, when the message has one.
std::string_view htmlOf(const PropertyBag& props) {
  if (const PropValue* v = props.get(t::PR_HTML)) {
    if (auto* b = std::get_if<Binary>(v)) return {reinterpret_cast<const char*>(b->data()), b->size()};
    if (auto* s = std::get_if<std::string>(v)) return *s;
  }
  if (auto* s = props.get(makeTag(0x1013, PT_UNICODE)))
    if (auto* x = std::get_if<std::string>(s)) return *x;
  return {};
}

void addAttachmentBytes(uint64_t& total, const Message& m, int depth) {
  if (depth > kMaxNesting) throw StoreError(Status::InvalidArgument, "embedded messages nested too deeply");
  for (const Attachment& a : m.attachments) {
    if (a.embedded)
      addAttachmentBytes(total, *a.embedded, depth + 1);
    else if (!a.dataFile.empty() || !a.data.empty())
      total += attachmentSize(a);  // throws StoreError for a missing file
    else if (const Binary* b = a.props.getBinary(t::PR_ATTACH_DATA_BIN))
      total += b->size();
  }
}

class MessageWriter {
 public:
  MessageWriter(CompoundFile& file, NamedPropertyMap& names) : file_(file), names_(names) {}

  void writeMessage(CfbStorage& storage, const Message& m, bool embedded);

 private:
  void writeRecipient(CfbStorage& parent, const Recipient& r, uint32_t index);
  void writeAttachment(CfbStorage& parent, const Attachment& a, uint32_t index, std::string_view html);
  uint64_t writeAttachmentData(CfbStorage& storage, const Attachment& a);
  void writeNamed(PropertyStreamWriter& w, const PropertyBag& bag);

  CompoundFile& file_;
  NamedPropertyMap& names_;
};

void fillMessageProps(OutProps& p, const Message& m) {
  p.fill(t::PR_MESSAGE_CLASS, std::string("IPM.Note"));
  p.set(t::PR_STORE_SUPPORT_MASK, p.integer(t::PR_STORE_SUPPORT_MASK).value_or(0) | STORE_UNICODE_OK);
  const bool hasAttachments = !m.attachments.empty();
  p.fill(t::PR_MESSAGE_FLAGS, MSGFLAG_READ | (hasAttachments ? MSGFLAG_HASATTACH : 0));
  p.fill(t::PR_HASATTACH, hasAttachments);

  FileTime stamp = FileTime::now();
  if (const PropValue* v = p.get(t::PR_MESSAGE_DELIVERY_TIME); v && std::holds_alternative<FileTime>(*v))
    stamp = std::get<FileTime>(*v);
  else if (const PropValue* s = p.get(t::PR_CLIENT_SUBMIT_TIME); s && std::holds_alternative<FileTime>(*s))
    stamp = std::get<FileTime>(*s);
  p.fill(t::PR_CREATION_TIME, stamp);
  p.fill(t::PR_LAST_MODIFICATION_TIME, stamp);
}

void MessageWriter::writeMessage(CfbStorage& storage, const Message& m, bool embedded) {
  // The message's own names take the ids before those of its recipients and attachments.
  for (const NamedPropertyValue& n : m.props.namedProperties()) names_.idFor(n.key);
  PropertyBag props = m.props;
  completeMessage(props, m.recipients);
  OutProps p;
  p.addFrom(props);
  fillMessageProps(p, m);

  for (uint32_t i = uint32_t(m.recipients.size()); i-- > 0;) writeRecipient(storage, m.recipients[i], i);
  const std::string_view html = htmlOf(m.props);
  for (uint32_t i = 0; i < m.attachments.size(); ++i) writeAttachment(storage, m.attachments[i], i, html);

  PropertyStreamWriter w(storage);
  p.writeTo(w);
  writeNamed(w, m.props);
  w.finish(embedded ? PropertyStreamKind::EmbeddedMessage : PropertyStreamKind::TopLevelMessage,
           uint32_t(m.recipients.size()), uint32_t(m.attachments.size()));
}

void MessageWriter::writeRecipient(CfbStorage& parent, const Recipient& r, uint32_t index) {
  char name[40];
  std::snprintf(name, sizeof name, "__recip_version1.0_#%08X", index);
  CfbStorage storage = parent.createStorage(name);

  PropertyBag props = r.props;
  completeRecipient(props, index);
  OutProps p;
  p.addFrom(props);

  PropertyStreamWriter w(storage);
  p.writeTo(w);
  writeNamed(w, r.props);
  w.finish(PropertyStreamKind::SubObject);
}

uint64_t MessageWriter::writeAttachmentData(CfbStorage& storage, const Attachment& a) {
  CfbStream s = storage.createStream(valueStreamName(t::PR_ATTACH_DATA_BIN));
  if (!a.dataFile.empty()) {
    std::unique_ptr<FILE, int (*)(FILE*)> in(std::fopen(a.dataFile.c_str(), "rb"), &std::fclose);
    if (!in) {
      int err = errno;
      throw StoreError(statusForErrno(err),
                       "cannot open attachment file " + a.dataFile + ": " + std::strerror(err));
    }
    std::vector<uint8_t> buffer(256 * 1024);
    size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), in.get())) > 0) s.write(buffer.data(), n);
    if (std::ferror(in.get())) throw StoreError(Status::DiskError, "cannot read attachment file " + a.dataFile);
  } else if (!a.data.empty()) {
    s.write(a.data);
  } else if (const Binary* b = a.props.getBinary(t::PR_ATTACH_DATA_BIN)) {
    s.write(*b);
  }
  s.close();
  return s.size();
}

void MessageWriter::writeAttachment(CfbStorage& parent, const Attachment& a, uint32_t index, std::string_view html) {
  char name[40];
  std::snprintf(name, sizeof name, "__attach_version1.0_#%08X", index);
  CfbStorage storage = parent.createStorage(name);

  OutProps p;
  p.addFrom(a.props, {propId(t::PR_ATTACH_DATA_BIN), propId(t::PR_ATTACH_METHOD)});
  PropertyStreamWriter w(storage);

  uint64_t size;
  if (a.embedded) {
    const uint64_t before = file_.streamBytes();
    {
      CfbStorage object = storage.createStorage(valueStreamName(t::PR_ATTACH_DATA_OBJ));
      writeMessage(object, *a.embedded, true);
    }
    w.addObject(t::PR_ATTACH_DATA_OBJ);
    size = file_.streamBytes() - before;
    p.set(t::PR_ATTACH_METHOD, ATTACH_EMBEDDED_MSG);
    p.fill(t::PR_DISPLAY_NAME, a.embedded->props.getString(t::PR_SUBJECT).value_or(std::string()));
  } else {
    size = writeAttachmentData(storage, a);
    w.addWrittenBinary(t::PR_ATTACH_DATA_BIN, size);
    int32_t method = a.props.getInt(t::PR_ATTACH_METHOD).value_or(ATTACH_BY_VALUE);
    // By value or by reference; anything else would need a storage this attachment does not have.
    p.set(t::PR_ATTACH_METHOD, method >= 1 && method <= 4 ? method : ATTACH_BY_VALUE);
  }

  p.fill(t::PR_ATTACH_NUM, int32_t(index));
  p.fill(t::PR_RENDERING_POSITION, int32_t(-1));
  p.fill(t::PR_ATTACH_SIZE, int32_t(std::min<uint64_t>(size, 0x7FFFFFFF)));
  p.fill(t::PR_OBJECT_TYPE, MAPI_ATTACH);
  if (!a.embedded) {
    std::string longName = p.textOr(t::PR_ATTACH_LONG_FILENAME);
    std::string shortName = p.textOr(t::PR_ATTACH_FILENAME);
    if (longName.empty()) longName = shortName.empty() ? p.textOr(t::PR_DISPLAY_NAME) : shortName;
    if (!longName.empty()) {
      p.fill(t::PR_ATTACH_LONG_FILENAME, longName);
      p.fill(t::PR_ATTACH_FILENAME, longName);
      p.fill(t::PR_DISPLAY_NAME, longName);
      if (std::string ext = extensionOf(longName); !ext.empty()) p.fill(t::PR_ATTACH_EXTENSION, ext);
    }
    // An image the HTML body shows by its content id is part of the body, not a file to list.
    std::string cid = p.textOr(t::PR_ATTACH_CONTENT_ID);
    if (cid.size() > 2 && cid.front() == '<' && cid.back() == '>') cid = cid.substr(1, cid.size() - 2);
    const bool inBody = !cid.empty() && html.find("cid:" + cid) != std::string_view::npos;
    p.fill(t::PR_ATTACH_FLAGS, inBody ? ATT_MHTML_REF : 0);
    p.fill(t::PR_ATTACHMENT_HIDDEN, inBody);
  }

  p.writeTo(w);
  writeNamed(w, a.props);
  w.finish(PropertyStreamKind::SubObject);
}

void MessageWriter::writeNamed(PropertyStreamWriter& w, const PropertyBag& bag) {
  for (const NamedPropertyValue& n : bag.namedProperties()) {
    const PropType type = storedType(n.key.type, n.value);
    if (type == PT_NULL || type == PT_OBJECT) continue;
    w.add(makeTag(names_.idFor(n.key), type), n.value);
  }
}

}  // namespace

namespace {

// Fills `file` with `message`; `where` names the output in errors.
void fillMsg(CompoundFile& file, const Message& message) {
  file.root().setClassId(kMessageClassId);
  NamedPropertyMap names;
  MessageWriter(file, names).writeMessage(file.root(), message, false);
  {
    // Named properties of embedded messages are mapped here too: there is one map per file.
    CfbStorage nameid = file.root().createStorage("__nameid_version1.0");
    names.write(nameid);
  }
  file.commit();
}

// Makes the MSG file with `make`, turning every failure into a StoreError that names `where`.
template <typename Make>
auto makeMsg(const Message& message, const std::string& where, Make make) {
  try {
    uint64_t attachmentBytes = 0;
    addAttachmentBytes(attachmentBytes, message, 0);
    if (attachmentBytes > kMaxAttachmentBytes)
      throw StoreError(Status::NotSupported, "the attachments (" + std::to_string(attachmentBytes) +
                                                 " bytes) do not fit into an MSG file (2 GB at most)");
    return make();
  } catch (const StoreError&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw StoreError(Status::Fail, "out of memory writing " + where);
  } catch (const std::exception& e) {
    throw StoreError(Status::Fail, std::string(e.what()) + " writing " + where);
  }
}

}  // namespace

void writeMsgFile(const Message& message, const std::string& path) {
  makeMsg(message, path, [&] {
    CompoundFile file(path);
    fillMsg(file, message);
  });
}

std::string msgBytes(const Message& message) {
  return makeMsg(message, "an MSG file", [&] {
    CompoundFile file{CompoundFile::InMemory{}};
    fillMsg(file, message);
    return file.takeBytes();
  });
}

}  // namespace mapistore
