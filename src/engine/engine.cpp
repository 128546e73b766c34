// The mailbox engine library: our reader behind libpff's public C names, so that the program (and
// anything else written against libpff) loads it in libpff's place. Handles are plain C++ objects
// cast to libpff's opaque types; every entry point checks its arguments, catches every failure of
// the reader and reports it through the error object, as libpff does.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#pragma GCC visibility push(default)
#include <libpff.h>
#pragma GCC visibility pop

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "engine/text.h"
#include "mapistore/pst/read/messaging/store_reader.h"

using namespace mapistore::pst::read;
using mailvert::engine::CodepageToUtf8;
using mailvert::engine::Utf16ToUtf8;

namespace {

// Codepage for 8-bit strings (value type 0x001E) until libpff_file_set_ascii_codepage changes it.
// Each item copies it when created, so a later change only affects items made afterwards.
constexpr int kDefaultCodepage = 1252;
// Embedded messages within embedded messages: a guard against runaway nesting, well beyond what
// the program reads (64 levels).
constexpr int kMaxEmbedding = 256;

// The object behind libpff_error_t. Messages pile up in order, each as "function: reason". The
// fprint and sprint calls show only the latest message, the backtrace calls show all of them, and
// libpff_error_free deletes the object.
struct Error {
  std::vector<std::string> messages;
};

// A null `error` records nothing. An existing object gets the new message appended, otherwise a
// new one is made. A failed allocation or push_back is swallowed, so reporting an error never
// throws out of an extern "C" entry point.
void SetError(libpff_error_t** error, const char* function, const std::string& what) {
  if (error == nullptr) return;
  Error* e = *error != nullptr ? reinterpret_cast<Error*>(*error) : new (std::nothrow) Error;
  if (e == nullptr) return;
  try {
    e->messages.push_back(std::string(function) + ": " + what);
  } catch (...) {
  }
  *error = reinterpret_cast<libpff_error_t*>(e);
}

// `store` stays empty until libpff_file_open succeeds, and calls that read the mailbox check it.
// Items hold their own copy of the shared_ptr, so closing or freeing the file does not end items
// already handed out.
struct File {
  std::shared_ptr<StoreReader> store;
  int codepage = kDefaultCodepage;
};

// One property as found, without its bytes: `value` only locates them. For table cells, id and
// type come from the two halves of the column tag.
struct EntryView {
  uint16_t id = 0;
  uint16_t type = 0;
  ValueRef value;
};

// What an item's record sets are read from: one property context, or the rows of a table.
struct ItemData {
  std::shared_ptr<StoreReader> store;
  int codepage = kDefaultCodepage;
  PropertyObject object;
  std::unique_ptr<TableObject> table;
  // Why the object's own properties could not be read (its property block is damaged); its
  // values then fail with this reason while its sub-folders and messages still read.
  std::string damage;

  // Value bytes that live in subnodes are resolved against the table's subnodes for a table item
  // and against the object's own subnodes otherwise.
  const std::vector<SubnodeEntry>& subnodes() const { return table ? table->subnodes : object.subnodes; }
  // An object holds exactly one record set, and a table holds one per row, all with the same
  // entries (its columns). A table of 3 rows gives sets 0 to 2.
  int setCount() const { return table ? int(table->table->rowCount()) : 1; }
  int entryCount() const { return table ? int(table->table->columns().size()) : int(object.entries.size()); }
  // Throws ReadError on a bad index, which every entry point turns into -1. Example: column tag
  // 0x3001001F gives id 0x3001 (tag >> 16) and type 0x001F (tag & 0xFFFF).
  EntryView entry(int set, int index) const {
    if (set < 0 || set >= setCount() || index < 0 || index >= entryCount()) throw ReadError("index out of range");
    if (table) {
      const TableColumn& column = table->table->columns()[size_t(index)];
      return EntryView{uint16_t(column.tag >> 16), uint16_t(column.tag & 0xFFFF), table->table->cell(uint32_t(set), column)};
    }
    const PropEntry& e = object.entries[size_t(index)];
    return EntryView{e.id, e.type, e.value};
  }
  // Reads only the id and type, with no range check and no cell access. FindEntry uses it to scan
  // the entries cheaply, and callers keep `index` below entryCount().
  uint16_t entryIdAt(int index, uint16_t* type) const {
    if (table) {
      const TableColumn& column = table->table->columns()[size_t(index)];
      *type = uint16_t(column.tag & 0xFFFF);
      return uint16_t(column.tag >> 16);
    }
    *type = object.entries[size_t(index)].type;
    return object.entries[size_t(index)].id;
  }
};

// Holds the ItemData by shared_ptr, so the set stays usable after its item handle is freed.
// `index` is the row for tables and always 0 for objects.
struct RecordSet {
  std::shared_ptr<ItemData> data;
  int index = 0;
};

// An entry handed to the caller. Like RecordSet, it keeps the ItemData alive on its own.
struct RecordEntry {
  std::shared_ptr<ItemData> data;
  EntryView view;
  std::optional<Bytes> bytes;  // read on first use

  // The first call reads the bytes and caches them. Later calls, and size(), use the cache, so the
  // returned reference stays valid for the life of the entry.
  const Bytes& value() {
    if (!bytes) bytes = data->store->valueBytes(view.value, data->subnodes());
    return *bytes;
  }
  // When the bytes were never read, it asks the store for the size without reading the value.
  uint64_t size() {
    if (bytes) return bytes->size();
    return data->store->valueSize(view.value, data->subnodes());
  }
};

// The bytes of an attachment, read block by block.
struct DataStream {
  std::shared_ptr<StoreReader> store;
  Bytes direct;                  // value kept in the record or the heap
  std::vector<uint64_t> blocks;  // value in a subnode
  std::vector<uint64_t> starts;  // offset of each block; last = total size
  // `starts` has one more element than `blocks`. Blocks of 100 and 40 bytes give starts {0, 100,
  // 140}, so the size is 140. With no blocks the size comes from `direct`.
  uint64_t size() const { return blocks.empty() ? direct.size() : starts.back(); }
};

// Folder, Message and Attachment items wrap one property object. Recipients and Attachments wrap a
// table with one record set per row. The message store is also handed out as a Message.
enum class Kind { Folder, Message, Attachment, Recipients, Attachments };

// The object behind libpff_item_t, owned by the caller until libpff_item_free. The folder, message
// and attachment fields are filled lazily by the calls for that kind and are then cached for the
// life of the handle.
struct Item {
  Kind kind = Kind::Folder;
  uint32_t identifier = 0;
  int depth = 0;  // embedding depth of messages
  std::shared_ptr<ItemData> data;
  // -1 means the type has not been worked out yet. libpff_item_get_type fills it on first use, and
  // the message store presets it.
  int itemType = -1;
  // folders
  bool childrenRead = false;
  // Node ids of the folder's children, split by IsFolderNid and IsMessageNid. Children of any
  // other kind are left out of both lists.
  std::vector<uint32_t> subFolders, subMessages;
  // messages
  bool attachmentsRead = false;
  // Null when the message has no attachment table. It is shared with any Attachments item made
  // from this message.
  std::shared_ptr<ItemData> attachmentTable;
  // attachments
  std::unique_ptr<DataStream> stream;
  // Read position in the attachment data. A seek may move it past the end, and reads there return
  // 0 bytes.
  uint64_t offset = 0;
};

File* AsFile(libpff_file_t* f) { return reinterpret_cast<File*>(f); }
Item* AsItem(libpff_item_t* i) { return reinterpret_cast<Item*>(i); }
libpff_item_t* ToHandle(Item* i) { return reinterpret_cast<libpff_item_t*>(i); }

// These macros expect a parameter named `error` in scope and use __func__ as the message prefix.
// bad_alloc must be caught first because it derives from std::exception and its handler would
// otherwise never run.
#define ENGINE_TRY try {
#define ENGINE_CATCH(result)                            \
  }                                                     \
  catch (const std::bad_alloc&) {                       \
    SetError(error, __func__, "out of memory");         \
    return result;                                      \
  }                                                     \
  catch (const std::exception& failure) {               \
    SetError(error, __func__, failure.what());          \
    return result;                                      \
  }
// The failed condition goes into the message as text, for example "libpff_file_get_size: invalid
// argument: file != nullptr && size != nullptr && AsFile(file)->store". It can also be used inside
// ENGINE_TRY, since it simply returns.
#define ENGINE_CHECK(condition, result)                 \
  if (!(condition)) {                                   \
    SetError(error, __func__, "invalid argument: " #condition); \
    return result;                                      \
  }

// Every item gets a fresh ItemData, so items of different nodes share only the store. The node id
// becomes the item's identifier.
std::unique_ptr<Item> MakeObjectItem(Kind kind, const std::shared_ptr<StoreReader>& store, int codepage,
                                     PropertyObject object) {
  auto item = std::make_unique<Item>();
  item->kind = kind;
  item->identifier = object.nid;
  item->data = std::make_shared<ItemData>();
  item->data->store = store;
  item->data->codepage = codepage;
  item->data->object = std::move(object);
  return item;
}

// A folder whose property block is damaged is handed out all the same: its sub-folders and
// messages live in nodes of their own.
std::unique_ptr<Item> MakeFolderItem(const std::shared_ptr<StoreReader>& store, int codepage, uint32_t nid) {
  // If the node really is missing, the error is rethrown. Only a node that exists but whose
  // properties fail to load is turned into an empty, damaged folder.
  try {
    return MakeObjectItem(Kind::Folder, store, codepage, store->loadNode(nid));
  } catch (const ReadError& e) {
    if (!store->ndb().findNode(nid)) throw;
    PropertyObject object;
    object.nid = nid;
    auto item = MakeObjectItem(Kind::Folder, store, codepage, std::move(object));
    item->data->damage = std::string("the folder's properties cannot be read: ") + e.what();
    return item;
  }
}

// Used for the recipient and attachment tables. The identifier is the table's fixed node id rather
// than an id taken from the file.
std::unique_ptr<Item> MakeTableItem(Kind kind, uint32_t identifier, std::shared_ptr<ItemData> data) {
  auto item = std::make_unique<Item>();
  item->kind = kind;
  item->identifier = identifier;
  item->data = std::move(data);
  return item;
}

// The kind lives in the low 5 bits of a node id. For example, 0x8022 & 0x1F = 0x02 is a folder and
// 0x200024 & 0x1F = 0x04 is a message.
bool IsFolderNid(uint32_t nid) { return (nid & 0x1F) == 0x02 || (nid & 0x1F) == 0x03; }
bool IsMessageNid(uint32_t nid) { return (nid & 0x1F) == 0x04; }

// The entry of `set` with `entryType`; named properties match by their number unless told not to.
std::optional<EntryView> FindEntry(const ItemData& data, int set, uint32_t entryType, uint32_t valueType, uint8_t flags) {
  // A damaged folder fails every property lookup with its recorded reason, before any index check.
  if (!data.damage.empty()) throw ReadError(data.damage);
  if (set < 0 || set >= data.setCount()) throw ReadError("record set index out of range");
  const int count = data.entryCount();
  for (int i = 0; i < count; ++i) {
    uint16_t type = 0;
    const uint16_t id = data.entryIdAt(i, &type);
    uint32_t key = id;
    // Ids from 0x8000 up are looked up in the named-property map. Only numeric names replace the
    // key. If id 0x8005 maps to number 0x8501, a search for 0x8501 finds it and a search for
    // 0x8005 does not, unless the flag turns mapping off. String-named entries keep their id.
    if ((flags & LIBPFF_ENTRY_VALUE_FLAG_IGNORE_NAME_TO_ID_MAP) == 0 && id >= 0x8000) {
      try {
        const NamedProperty* named = data.store->named(id);
        if (named != nullptr && !named->isString) key = named->number;
      } catch (const ReadError&) {
        // A damaged map leaves the entry under its own id; its name reports the damage.
      }
    }
    if (key != entryType) continue;
    // Without MATCH_ANY_VALUE_TYPE the stored type must equal `valueType` exactly. The first entry
    // that matches wins.
    if ((flags & LIBPFF_ENTRY_VALUE_FLAG_MATCH_ANY_VALUE_TYPE) == 0 && type != valueType) continue;
    return data.entry(set, i);
  }
  return std::nullopt;
}

// A string value as UTF-8 (without the terminating zero); throws when the value is no string.
std::string StringValue(const ItemData& data, const EntryView& view, bool* empty) {
  // `empty` reflects the raw bytes, before decoding. A zero-length value therefore counts as
  // empty, while a value that decodes to nothing does not.
  const Bytes bytes = data.store->valueBytes(view.value, data.subnodes());
  *empty = bytes.empty();
  std::string text;
  if (view.type == 0x001F) {
    if (!Utf16ToUtf8(bytes.data(), bytes.size(), text)) throw ReadError("UTF-16 string of odd size");
  } else if (view.type == 0x001E) {
    CodepageToUtf8(bytes.data(), bytes.size(), data.codepage, text);
  } else {
    throw ReadError("value is not a string");
  }
  return text;
}

// Sizes count the terminating zero, except for an empty value. "abc" gives 4 and a zero-length
// value gives 0.
size_t StringSize(const std::string& text, bool empty) { return empty ? 0 : text.size() + 1; }

// A null or short buffer fails with -1. An empty value writes a single zero byte when there is
// room and succeeds even with size 0.
int CopyString(const std::string& text, bool empty, uint8_t* buffer, size_t size, libpff_error_t** error,
               const char* function) {
  const size_t needed = StringSize(text, empty);
  if (buffer == nullptr || size < needed) {
    SetError(error, function, "buffer too small");
    return -1;
  }
  if (needed > 0) {
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = 0;
  } else if (size > 0) {
    buffer[0] = 0;
  }
  return 1;
}

// The item type from the message class, as libpff names them.
int MessageType(const std::string& cls) {
  // Case-insensitive prefix test, so "ipm.note.smime.multipartsigned" counts as IPM.Note.SMIME.
  auto is = [&](const char* prefix) {
    const size_t n = std::strlen(prefix);
    return cls.size() >= n && strncasecmp(cls.c_str(), prefix, n) == 0;
  };
  // Longer prefixes come before the shorter ones they extend (IPM.Note.SMIME before IPM.Note,
  // IPM.Post.RSS before IPM.Post, IPM.TaskRequest before IPM.Task). Swapping them would catch the
  // specific classes under the general type.
  if (is("IPM.Activity")) return LIBPFF_ITEM_TYPE_ACTIVITY;
  if (is("IPM.Appointment")) return LIBPFF_ITEM_TYPE_APPOINTMENT;
  // an exception of a recurring appointment
  if (is("IPM.OLE.CLASS.{00061055-0000-0000-C000-000000000046}")) return LIBPFF_ITEM_TYPE_APPOINTMENT;
  if (is("IPM.Configuration")) return LIBPFF_ITEM_TYPE_CONFIGURATION;
  if (is("IPM.Conflict.Message")) return LIBPFF_ITEM_TYPE_CONFLICT_MESSAGE;
  if (is("IPM.Contact")) return LIBPFF_ITEM_TYPE_CONTACT;
  if (is("IPM.DistList")) return LIBPFF_ITEM_TYPE_DISTRIBUTION_LIST;
  if (is("IPM.Document")) return LIBPFF_ITEM_TYPE_DOCUMENT;
  if (is("IPM.FAX") || is("IPM.Note.Fax")) return LIBPFF_ITEM_TYPE_FAX;
  if (is("IPM.Note.Mobile.MMS")) return LIBPFF_ITEM_TYPE_MMS;
  if (is("IPM.Note.Mobile.SMS")) return LIBPFF_ITEM_TYPE_SMS;
  if (is("IPM.Note.SMIME")) return LIBPFF_ITEM_TYPE_EMAIL_SMIME;
  if (is("IPM.Note.Voicemail")) return LIBPFF_ITEM_TYPE_VOICEMAIL;
  if (is("IPM.Note") || is("REPORT.IPM.Note")) return LIBPFF_ITEM_TYPE_EMAIL;
  if (is("IPM.Post.RSS")) return LIBPFF_ITEM_TYPE_RSS_FEED;
  if (is("IPM.Post")) return LIBPFF_ITEM_TYPE_POSTING_NOTE;
  if (is("IPM.Schedule.Meeting")) return LIBPFF_ITEM_TYPE_MEETING;
  if (is("IPM.Sharing")) return LIBPFF_ITEM_TYPE_SHARING;
  if (is("IPM.StickyNote")) return LIBPFF_ITEM_TYPE_NOTE;
  if (is("IPM.TaskRequest")) return LIBPFF_ITEM_TYPE_TASK_REQUEST;
  if (is("IPM.Task")) return LIBPFF_ITEM_TYPE_TASK;
  // Only the bare class "IPM" is common. "IPM.Custom" matches nothing and is undefined.
  if (cls.size() == 3 && is("IPM")) return LIBPFF_ITEM_TYPE_COMMON;
  return LIBPFF_ITEM_TYPE_UNDEFINED;
}

// Runs once per folder. If children() throws, the flag stays unset and the next call tries again.
void ReadChildren(Item& folder) {
  if (folder.childrenRead) return;
  for (uint32_t nid : folder.data->store->children(folder.identifier)) {
    if (IsFolderNid(nid)) folder.subFolders.push_back(nid);
    else if (IsMessageNid(nid)) folder.subMessages.push_back(nid);
  }
  folder.childrenRead = true;
}

// A message without the table is remembered too: the flag is set and attachmentTable stays null,
// so the counts report 0 without loading again.
void ReadAttachmentTable(Item& message) {
  if (message.attachmentsRead) return;
  auto table = message.data->store->loadTable(message.data->subnodes(), 0x671);
  if (table) {
    message.attachmentTable = std::make_shared<ItemData>();
    message.attachmentTable->store = message.data->store;
    message.attachmentTable->codepage = message.data->codepage;
    message.attachmentTable->table = std::move(table);
  }
  message.attachmentsRead = true;
}

// The body value and its bytes as the engine hands them out (UTF-8, or the bytes of a binary
// value, with a terminating zero); nullopt when the message has none.
std::optional<std::string> BodyValue(const ItemData& data, uint32_t entryType) {
  // The lookup uses record set 0 and accepts any value type. String types are decoded and anything
  // else is handed out byte for byte.
  auto entry = FindEntry(data, 0, entryType, 0, LIBPFF_ENTRY_VALUE_FLAG_MATCH_ANY_VALUE_TYPE);
  if (!entry) return std::nullopt;
  if (entry->type == 0x001F || entry->type == 0x001E) {
    bool empty = false;
    std::string text = StringValue(data, *entry, &empty);
    // A string of zero bytes stays empty and gets no terminator, so its size is 0. A non-empty
    // UTF-16 "Hi" becomes "Hi\0", size 3.
    if (!empty) text.push_back('\0');
    return text;
  }
  const Bytes bytes = data.store->valueBytes(entry->value, data.subnodes());
  std::string text(bytes.begin(), bytes.end());
  // Non-string bodies always get a terminator, so an empty binary body has size 1.
  text.push_back('\0');
  return text;
}

// Returns 0 and leaves *size untouched when the message has no such body. It catches exceptions
// itself instead of using ENGINE_TRY because the function name comes from the public wrapper.
int BodySize(libpff_item_t* message, uint32_t entryType, size_t* size, libpff_error_t** error, const char* function) {
  if (message == nullptr || size == nullptr) {
    SetError(error, function, "invalid argument");
    return -1;
  }
  try {
    auto body = BodyValue(*AsItem(message)->data, entryType);
    if (!body) return 0;
    *size = body->size();
    return 1;
  } catch (const std::exception& failure) {
    SetError(error, function, failure.what());
    return -1;
  }
}

// The body is read and decoded again rather than cached. `size` must hold the whole value
// including its terminator, or the call fails without copying anything.
int BodyCopy(libpff_item_t* message, uint32_t entryType, uint8_t* buffer, size_t size, libpff_error_t** error,
             const char* function) {
  if (message == nullptr || buffer == nullptr) {
    SetError(error, function, "invalid argument");
    return -1;
  }
  try {
    auto body = BodyValue(*AsItem(message)->data, entryType);
    if (!body) return 0;
    if (size < body->size()) {
      SetError(error, function, "buffer too small");
      return -1;
    }
    std::memcpy(buffer, body->data(), body->size());
    return 1;
  } catch (const std::exception& failure) {
    SetError(error, function, failure.what());
    return -1;
  }
}

// Only the ignore-name flag is passed on, so the stored type must equal `valueType` exactly. The
// value must be exactly sizeof(T) bytes (a 32-bit entry of 2 bytes fails) and is copied as stored.
template <typename T>
int FixedValue(libpff_item_t* item, int set, uint32_t entryType, uint32_t valueType, uint8_t flags, T* value,
               libpff_error_t** error, const char* function) {
  if (item == nullptr || value == nullptr) {
    SetError(error, function, "invalid argument");
    return -1;
  }
  try {
    const ItemData& data = *AsItem(item)->data;
    auto entry = FindEntry(data, set, entryType, valueType, uint8_t(flags & LIBPFF_ENTRY_VALUE_FLAG_IGNORE_NAME_TO_ID_MAP));
    if (!entry) return 0;
    const Bytes bytes = data.store->valueBytes(entry->value, data.subnodes());
    if (bytes.size() != sizeof(T)) throw ReadError("value size out of range");
    std::memcpy(value, bytes.data(), sizeof(T));
    return 1;
  } catch (const std::exception& failure) {
    SetError(error, function, failure.what());
    return -1;
  }
}

// Returns null when the attachment has no data property of any type. Data held in a subnode is
// read lazily block by block, while data kept in the record or heap is read whole into `direct`.
std::unique_ptr<DataStream> OpenStream(const Item& attachment) {
  const ItemData& data = *attachment.data;
  auto entry = FindEntry(data, 0, 0x3701, 0, LIBPFF_ENTRY_VALUE_FLAG_MATCH_ANY_VALUE_TYPE);
  if (!entry) return nullptr;
  auto stream = std::make_unique<DataStream>();
  stream->store = data.store;
  uint32_t subnode = entry->value.kind == ValueRef::Subnode ? entry->value.nid : 0;
  // For an embedded message, the first 4 bytes of the value, little-endian, name the subnode. The
  // stream then yields that subnode's raw bytes.
  if (entry->type == 0x000D) {
    // An embedded message: the value names the subnode holding it; its bytes are that node's data.
    const Bytes ref = data.store->valueBytes(entry->value, data.subnodes());
    if (ref.size() < 4) throw ReadError("embedded message reference too short");
    subnode = le32(ref.data());
  }
  if (subnode != 0) {
    const uint64_t bid = StoreReader::subnodeData(data.subnodes(), subnode);
    if (bid == 0) throw ReadError("attachment data subnode not found");
    stream->blocks = data.store->ndb().dataBlocks(bid);
    uint64_t offset = 0;
    for (uint64_t block : stream->blocks) {
      stream->starts.push_back(offset);
      offset += data.store->ndb().blockSize(block);
    }
    stream->starts.push_back(offset);
    // With no blocks, size() falls back to the empty `direct`, so the stream reads as 0 bytes
    // long.
    if (stream->blocks.empty()) stream->starts.assign(1, 0);
  } else {
    stream->direct = data.store->valueBytes(entry->value, data.subnodes());
  }
  return stream;
}

// Returns -1 when the property is missing, is not exactly type 0x0003, or is not 4 bytes long.
int AttachmentMethod(const ItemData& data) {
  auto entry = FindEntry(data, 0, 0x3705, 0x0003, 0);
  if (!entry) return -1;
  const Bytes bytes = data.store->valueBytes(entry->value, data.subnodes());
  return bytes.size() == 4 ? int(le32(bytes.data())) : -1;
}

}  // namespace

extern "C" {

const char* libpff_get_version(void) { return "20180714"; }

// Not a libpff call: tells the program that different items of one open file (folders, messages,
// attachments) may be used on different threads at once, one item by one thread at a time.
// libpff lacks it, and its callers serialise every call.
__attribute__((visibility("default"))) int mailvert_engine_items_on_threads(void) { return 1; }

// The only access mode libpff_file_open accepts.
int libpff_get_access_flags_read(void) { return LIBPFF_ACCESS_FLAG_READ; }

// --- errors ------------------------------------------------------------------------------------

void libpff_error_free(libpff_error_t** error) {
  // Freeing a null handle, or one already freed, does nothing.
  if (error == nullptr || *error == nullptr) return;
  delete reinterpret_cast<Error*>(*error);
  *error = nullptr;
}

// Prints only the latest message. Returns fprintf's count, or 0 when there are no messages.
int libpff_error_fprint(libpff_error_t* error, FILE* stream) {
  if (error == nullptr || stream == nullptr) return -1;
  const Error* e = reinterpret_cast<const Error*>(error);
  if (e->messages.empty()) return 0;
  return std::fprintf(stream, "%s\n", e->messages.back().c_str());
}

// Truncates to size - 1 bytes and always writes a terminator. With size 8 and a 20-character
// message, 7 bytes are copied and 7 is returned.
int libpff_error_sprint(libpff_error_t* error, char* string, size_t size) {
  if (error == nullptr || string == nullptr || size == 0) return -1;
  const Error* e = reinterpret_cast<const Error*>(error);
  const std::string text = e->messages.empty() ? std::string() : e->messages.back();
  const size_t n = std::min(size - 1, text.size());
  std::memcpy(string, text.data(), n);
  string[n] = 0;
  return int(n);
}

// Prints every message, oldest first, one per line, and returns the sum of fprintf's counts.
int libpff_error_backtrace_fprint(libpff_error_t* error, FILE* stream) {
  if (error == nullptr || stream == nullptr) return -1;
  int total = 0;
  for (const std::string& m : reinterpret_cast<const Error*>(error)->messages) total += std::fprintf(stream, "%s\n", m.c_str());
  return total;
}

// All messages joined by newlines, truncated and terminated like libpff_error_sprint.
int libpff_error_backtrace_sprint(libpff_error_t* error, char* string, size_t size) {
  if (error == nullptr || string == nullptr || size == 0) return -1;
  std::string text;
  for (const std::string& m : reinterpret_cast<const Error*>(error)->messages) text += m + "\n";
  const size_t n = std::min(size - 1, text.size());
  std::memcpy(string, text.data(), n);
  string[n] = 0;
  return int(n);
}

// --- files -------------------------------------------------------------------------------------

int libpff_check_file_signature(const char* filename, libpff_error_t** error) {
  // Returns 1 when the first 4 bytes match, 0 when they differ, and -1 when the file cannot be
  // opened or is shorter than 4 bytes.
  ENGINE_CHECK(filename != nullptr, -1);
  FILE* f = std::fopen(filename, "rb");
  if (f == nullptr) {
    SetError(error, __func__, "unable to open file");
    return -1;
  }
  char magic[4] = {};
  const size_t n = std::fread(magic, 1, 4, f);
  std::fclose(f);
  if (n != 4) {
    SetError(error, __func__, "unable to read signature");
    return -1;
  }
  return std::memcmp(magic, "!BDN", 4) == 0 ? 1 : 0;
}

int libpff_file_initialize(libpff_file_t** file, libpff_error_t** error) {
  // *file must start null, so an existing handle is never overwritten.
  ENGINE_CHECK(file != nullptr && *file == nullptr, -1);
  File* f = new (std::nothrow) File;
  ENGINE_CHECK(f != nullptr, -1);
  *file = reinterpret_cast<libpff_file_t*>(f);
  return 1;
}

int libpff_file_free(libpff_file_t** file, libpff_error_t** error) {
  // A null *file is allowed, since deleting null does nothing. Items already handed out keep the
  // store alive.
  ENGINE_CHECK(file != nullptr, -1);
  delete AsFile(*file);
  *file = nullptr;
  return 1;
}

int libpff_file_signal_abort(libpff_file_t* file, libpff_error_t** error) {
  ENGINE_CHECK(file != nullptr, -1);
  return 1;
}

int libpff_file_open(libpff_file_t* file, const char* filename, int access_flags, libpff_error_t** error) {
  ENGINE_CHECK(file != nullptr && filename != nullptr, -1);
  // Only read access is accepted, and a handle already open must be closed before it is opened
  // again.
  ENGINE_CHECK(access_flags == LIBPFF_ACCESS_FLAG_READ, -1);
  ENGINE_CHECK(!AsFile(file)->store, -1);
  ENGINE_TRY
  auto store = std::make_shared<StoreReader>(filename);
  // The root folder must be there and the node B-tree whole for the file to count as opened.
  if (!store->ndb().findNode(kNidRootFolder)) throw ReadError("root folder missing");
  // The result is discarded: only a throw matters here, and it leaves the file unopened.
  store->children(kNidRootFolder);
  // The store is set only after all checks pass, so a failed open leaves the handle empty and
  // reusable.
  AsFile(file)->store = std::move(store);
  return 1;
  ENGINE_CATCH(-1)
}

int libpff_file_close(libpff_file_t* file, libpff_error_t** error) {
  ENGINE_CHECK(file != nullptr, -1);
  // Only the file's reference is dropped. Items still open keep reading through theirs.
  AsFile(file)->store.reset();
  return 0;
}

int libpff_file_is_corrupted(libpff_file_t* file, libpff_error_t** error) {
  ENGINE_CHECK(file != nullptr, -1);
  return 0;
}

int libpff_file_get_size(libpff_file_t* file, size64_t* size, libpff_error_t** error) {
  ENGINE_CHECK(file != nullptr && size != nullptr && AsFile(file)->store, -1);
  *size = AsFile(file)->store->ndb().fileSize();
  return 1;
}

int libpff_file_get_type(libpff_file_t* file, uint8_t* type, libpff_error_t** error) {
  ENGINE_CHECK(file != nullptr && type != nullptr && AsFile(file)->store, -1);
  // Maps the file flavour: ANSI to the 32-bit type, Unicode to 64-bit, and Unicode4k to 64-bit
  // with 4k pages.
  switch (AsFile(file)->store->ndb().flavour()) {
    case Flavour::Ansi: *type = LIBPFF_FILE_TYPE_32BIT; break;
    case Flavour::Unicode: *type = LIBPFF_FILE_TYPE_64BIT; break;
    case Flavour::Unicode4k: *type = LIBPFF_FILE_TYPE_64BIT_4K_PAGE; break;
  }
  return 1;
}

int libpff_file_get_content_type(libpff_file_t* file, uint8_t* content_type, libpff_error_t** error) {
  ENGINE_CHECK(file != nullptr && content_type != nullptr && AsFile(file)->store, -1);
  const uint16_t magic = AsFile(file)->store->ndb().clientMagic();
  if (magic == 0x4D53) *content_type = LIBPFF_FILE_CONTENT_TYPE_PST;       // "SM"
  else if (magic == 0x4F53) *content_type = LIBPFF_FILE_CONTENT_TYPE_OST;  // "SO"
  else if (magic == 0x4241) *content_type = LIBPFF_FILE_CONTENT_TYPE_PAB;  // "AB"
  else {
    // Any other client magic fails and leaves *content_type untouched.
    SetError(error, __func__, "unknown content type");
    return -1;
  }
  return 1;
}

int libpff_file_get_encryption_type(libpff_file_t* file, uint8_t* encryption_type, libpff_error_t** error) {
  ENGINE_CHECK(file != nullptr && encryption_type != nullptr && AsFile(file)->store, -1);
  *encryption_type = AsFile(file)->store->ndb().cryptMethod();
  return 1;
}

int libpff_file_get_ascii_codepage(libpff_file_t* file, int* ascii_codepage, libpff_error_t** error) {
  // Works before the file is opened, returning the default or the last value set.
  ENGINE_CHECK(file != nullptr && ascii_codepage != nullptr, -1);
  *ascii_codepage = AsFile(file)->codepage;
  return 1;
}

int libpff_file_set_ascii_codepage(libpff_file_t* file, int ascii_codepage, libpff_error_t** error) {
  ENGINE_CHECK(file != nullptr, -1);
  // The value is stored unchecked and used only by items created afterwards.
  AsFile(file)->codepage = ascii_codepage;
  return 1;
}

int libpff_file_get_root_folder(libpff_file_t* file, libpff_item_t** root_folder, libpff_error_t** error) {
  ENGINE_CHECK(file != nullptr && root_folder != nullptr && AsFile(file)->store, -1);
  ENGINE_TRY
  File* f = AsFile(file);
  // A missing root folder returns 0. A root whose properties cannot load fails with -1, because it
  // goes through MakeObjectItem rather than MakeFolderItem.
  if (!f->store->ndb().findNode(kNidRootFolder)) return 0;
  *root_folder = ToHandle(MakeObjectItem(Kind::Folder, f->store, f->codepage, f->store->loadNode(kNidRootFolder)).release());
  return 1;
  ENGINE_CATCH(-1)
}

int libpff_file_get_message_store(libpff_file_t* file, libpff_item_t** message_store, libpff_error_t** error) {
  ENGINE_CHECK(file != nullptr && message_store != nullptr && AsFile(file)->store, -1);
  ENGINE_TRY
  File* f = AsFile(file);
  if (!f->store->ndb().findNode(kNidMessageStore)) return 0;
  auto item = MakeObjectItem(Kind::Message, f->store, f->codepage, f->store->loadNode(kNidMessageStore));
  // Presetting the type keeps libpff_item_get_type from looking up a message class on the store
  // object.
  item->itemType = LIBPFF_ITEM_TYPE_UNDEFINED;
  *message_store = ToHandle(item.release());
  return 1;
  ENGINE_CATCH(-1)
}

// --- items -------------------------------------------------------------------------------------

int libpff_item_free(libpff_item_t** item, libpff_error_t** error) {
  ENGINE_CHECK(item != nullptr, -1);
  // Shared ItemData outlives the handle while record sets, entries or an Attachments item still
  // hold it.
  delete AsItem(*item);
  *item = nullptr;
  return 1;
}

int libpff_item_get_identifier(libpff_item_t* item, uint32_t* identifier, libpff_error_t** error) {
  ENGINE_CHECK(item != nullptr && identifier != nullptr, -1);
  *identifier = AsItem(item)->identifier;
  return 1;
}

int libpff_item_get_type(libpff_item_t* item, uint8_t* item_type, libpff_error_t** error) {
  ENGINE_CHECK(item != nullptr && item_type != nullptr, -1);
  Item* i = AsItem(item);
  ENGINE_TRY
  if (i->itemType < 0) {
    switch (i->kind) {
      case Kind::Folder: i->itemType = LIBPFF_ITEM_TYPE_FOLDER; break;
      case Kind::Attachment: i->itemType = LIBPFF_ITEM_TYPE_ATTACHMENT; break;
      case Kind::Recipients: i->itemType = LIBPFF_ITEM_TYPE_RECIPIENTS; break;
      case Kind::Attachments: i->itemType = LIBPFF_ITEM_TYPE_ATTACHMENTS; break;
      case Kind::Message: {
        i->itemType = LIBPFF_ITEM_TYPE_UNDEFINED;
        auto entry = FindEntry(*i->data, 0, 0x001A, 0, LIBPFF_ENTRY_VALUE_FLAG_MATCH_ANY_VALUE_TYPE);
        if (entry) {
          bool empty = false;
          i->itemType = MessageType(StringValue(*i->data, *entry, &empty));
        }
        break;
      }
    }
  }
  *item_type = uint8_t(i->itemType);
  return 1;
  ENGINE_CATCH(-1)
}

int libpff_item_get_number_of_record_sets(libpff_item_t* item, int* number_of_record_sets, libpff_error_t** error) {
  ENGINE_CHECK(item != nullptr && number_of_record_sets != nullptr, -1);
  *number_of_record_sets = AsItem(item)->data->setCount();
  return 1;
}

int libpff_item_get_number_of_sets(libpff_item_t* item, uint32_t* number_of_sets, libpff_error_t** error) {
  ENGINE_CHECK(item != nullptr && number_of_sets != nullptr, -1);
  *number_of_sets = uint32_t(AsItem(item)->data->setCount());
  return 1;
}

int libpff_item_get_number_of_entries(libpff_item_t* item, uint32_t* number_of_entries, libpff_error_t** error) {
  ENGINE_CHECK(item != nullptr && number_of_entries != nullptr, -1);
  *number_of_entries = uint32_t(AsItem(item)->data->entryCount());
  return 1;
}

int libpff_item_get_record_set_by_index(libpff_item_t* item, int record_set_index, libpff_record_set_t** record_set,
                                        libpff_error_t** error) {
  ENGINE_CHECK(item != nullptr && record_set != nullptr, -1);
  Item* i = AsItem(item);
  // The index is checked up front, so an out-of-range request fails before anything is allocated.
  ENGINE_CHECK(record_set_index >= 0 && record_set_index < i->data->setCount(), -1);
  ENGINE_TRY
  *record_set = reinterpret_cast<libpff_record_set_t*>(new RecordSet{i->data, record_set_index});
  return 1;
  ENGINE_CATCH(-1)
}

int libpff_item_get_entry_value_boolean(libpff_item_t* item, int set_index, uint32_t entry_type, uint8_t* entry_value,
                                        uint8_t flags, libpff_error_t** error) {
  // Each wrapper fixes the value type the entry must carry: 0x000B boolean, 0x0002 16-bit, 0x0003
  // 32-bit, 0x0014 64-bit, 0x0040 filetime.
  return FixedValue(item, set_index, entry_type, 0x000B, flags, entry_value, error, __func__);
}

int libpff_item_get_entry_value_16bit(libpff_item_t* item, int set_index, uint32_t entry_type, uint16_t* entry_value,
                                      uint8_t flags, libpff_error_t** error) {
  return FixedValue(item, set_index, entry_type, 0x0002, flags, entry_value, error, __func__);
}

int libpff_item_get_entry_value_32bit(libpff_item_t* item, int set_index, uint32_t entry_type, uint32_t* entry_value,
                                      uint8_t flags, libpff_error_t** error) {
  return FixedValue(item, set_index, entry_type, 0x0003, flags, entry_value, error, __func__);
}

int libpff_item_get_entry_value_64bit(libpff_item_t* item, int set_index, uint32_t entry_type, uint64_t* entry_value,
                                      uint8_t flags, libpff_error_t** error) {
  return FixedValue(item, set_index, entry_type, 0x0014, flags, entry_value, error, __func__);
}

int libpff_item_get_entry_value_filetime(libpff_item_t* item, int set_index, uint32_t entry_type,
                                         uint64_t* entry_value, uint8_t flags, libpff_error_t** error) {
  return FixedValue(item, set_index, entry_type, 0x0040, flags, entry_value, error, __func__);
}

int libpff_item_get_entry_value_utf8_string_size(libpff_item_t* item, int set_index, uint32_t entry_type,
                                                 size_t* utf8_string_size, uint8_t flags, libpff_error_t** error) {
  ENGINE_CHECK(item != nullptr && utf8_string_size != nullptr, -1);
  ENGINE_TRY
  const ItemData& data = *AsItem(item)->data;
  // Any value type is matched here, but StringValue then throws for anything that is not a string.
  // A missing entry returns 0.
  auto entry = FindEntry(data, set_index, entry_type, 0,
                         uint8_t((flags & LIBPFF_ENTRY_VALUE_FLAG_IGNORE_NAME_TO_ID_MAP) | LIBPFF_ENTRY_VALUE_FLAG_MATCH_ANY_VALUE_TYPE));
  if (!entry) return 0;
  bool empty = false;
  const std::string text = StringValue(data, *entry, &empty);
  *utf8_string_size = StringSize(text, empty);
  return 1;
  ENGINE_CATCH(-1)
}

int libpff_item_get_entry_value_utf8_string(libpff_item_t* item, int set_index, uint32_t entry_type,
                                            uint8_t* utf8_string, size_t utf8_string_size, uint8_t flags,
                                            libpff_error_t** error) {
  ENGINE_CHECK(item != nullptr && utf8_string != nullptr, -1);
  ENGINE_TRY
  const ItemData& data = *AsItem(item)->data;
  auto entry = FindEntry(data, set_index, entry_type, 0,
                         uint8_t((flags & LIBPFF_ENTRY_VALUE_FLAG_IGNORE_NAME_TO_ID_MAP) | LIBPFF_ENTRY_VALUE_FLAG_MATCH_ANY_VALUE_TYPE));
  if (!entry) return 0;
  bool empty = false;
  const std::string text = StringValue(data, *entry, &empty);
  // A buffer shorter than the size reported by the _size call fails with -1.
  return CopyString(text, empty, utf8_string, utf8_string_size, error, __func__);
  ENGINE_CATCH(-1)
}

// --- folders -----------------------------------------------------------------------------------

int libpff_folder_get_number_of_sub_folders(libpff_item_t* folder, int* number_of_sub_folders, libpff_error_t** error) {
  // The kind check rejects message or attachment handles passed as folders.
  ENGINE_CHECK(folder != nullptr && number_of_sub_folders != nullptr && AsItem(folder)->kind == Kind::Folder, -1);
  ENGINE_TRY
  ReadChildren(*AsItem(folder));
  *number_of_sub_folders = int(AsItem(folder)->subFolders.size());
  return 1;
  ENGINE_CATCH(-1)
}

int libpff_folder_get_sub_folder(libpff_item_t* folder, int sub_folder_index, libpff_item_t** sub_folder,
                                 libpff_error_t** error) {
  ENGINE_CHECK(folder != nullptr && sub_folder != nullptr && AsItem(folder)->kind == Kind::Folder, -1);
  ENGINE_TRY
  Item* f = AsItem(folder);
  ReadChildren(*f);
  // The index is checked only after the children are read, since the list is empty before that.
  ENGINE_CHECK(sub_folder_index >= 0 && size_t(sub_folder_index) < f->subFolders.size(), -1);
  const auto& store = f->data->store;
  *sub_folder = ToHandle(MakeFolderItem(store, f->data->codepage, f->subFolders[size_t(sub_folder_index)]).release());
  return 1;
  ENGINE_CATCH(-1)
}

int libpff_folder_get_number_of_sub_messages(libpff_item_t* folder, int* number_of_sub_messages, libpff_error_t** error) {
  ENGINE_CHECK(folder != nullptr && number_of_sub_messages != nullptr && AsItem(folder)->kind == Kind::Folder, -1);
  ENGINE_TRY
  ReadChildren(*AsItem(folder));
  *number_of_sub_messages = int(AsItem(folder)->subMessages.size());
  return 1;
  ENGINE_CATCH(-1)
}

int libpff_folder_get_sub_message(libpff_item_t* folder, int sub_message_index, libpff_item_t** sub_message,
                                  libpff_error_t** error) {
  ENGINE_CHECK(folder != nullptr && sub_message != nullptr && AsItem(folder)->kind == Kind::Folder, -1);
  ENGINE_TRY
  Item* f = AsItem(folder);
  ReadChildren(*f);
  ENGINE_CHECK(sub_message_index >= 0 && size_t(sub_message_index) < f->subMessages.size(), -1);
  const auto& store = f->data->store;
  *sub_message = ToHandle(
      MakeObjectItem(Kind::Message, store, f->data->codepage, store->loadNode(f->subMessages[size_t(sub_message_index)])).release());
  return 1;
  ENGINE_CATCH(-1)
}

int libpff_folder_get_utf8_name_size(libpff_item_t* folder, size_t* utf8_string_size, libpff_error_t** error) {
  // On a damaged folder the name fails with the folder's recorded reason.
  return libpff_item_get_entry_value_utf8_string_size(folder, 0, 0x3001, utf8_string_size, 0, error);
}

int libpff_folder_get_utf8_name(libpff_item_t* folder, uint8_t* utf8_string, size_t utf8_string_size,
                                libpff_error_t** error) {
  return libpff_item_get_entry_value_utf8_string(folder, 0, 0x3001, utf8_string, utf8_string_size, 0, error);
}

// --- messages ----------------------------------------------------------------------------------

int libpff_message_get_recipients(libpff_item_t* message, libpff_item_t** recipients, libpff_error_t** error) {
  ENGINE_CHECK(message != nullptr && recipients != nullptr, -1);
  ENGINE_TRY
  Item* m = AsItem(message);
  // The recipient table is loaded anew on each call and not cached on the message. A missing table
  // returns 0.
  auto table = m->data->store->loadTable(m->data->subnodes(), kNidRecipientTable);
  if (!table) return 0;
  auto data = std::make_shared<ItemData>();
  data->store = m->data->store;
  data->codepage = m->data->codepage;
  data->table = std::move(table);
  *recipients = ToHandle(MakeTableItem(Kind::Recipients, kNidRecipientTable, std::move(data)).release());
  return 1;
  ENGINE_CATCH(-1)
}

int libpff_message_get_number_of_recipients(libpff_item_t* message, int* number_of_recipients, libpff_error_t** error) {
  ENGINE_CHECK(message != nullptr && number_of_recipients != nullptr, -1);
  ENGINE_TRY
  Item* m = AsItem(message);
  // Loads the whole table only to count its rows, and reports 0 when there is none.
  auto table = m->data->store->loadTable(m->data->subnodes(), kNidRecipientTable);
  *number_of_recipients = table ? int(table->table->rowCount()) : 0;
  return 1;
  ENGINE_CATCH(-1)
}

int libpff_message_get_number_of_attachments(libpff_item_t* message, int* number_of_attachments, libpff_error_t** error) {
  ENGINE_CHECK(message != nullptr && number_of_attachments != nullptr, -1);
  ENGINE_TRY
  Item* m = AsItem(message);
  // Uses the table cached on the message, so repeated counts and lookups load it once.
  ReadAttachmentTable(*m);
  *number_of_attachments = m->attachmentTable ? m->attachmentTable->setCount() : 0;
  return 1;
  ENGINE_CATCH(-1)
}

int libpff_message_get_attachments(libpff_item_t* message, libpff_item_t** attachments, libpff_error_t** error) {
  ENGINE_CHECK(message != nullptr && attachments != nullptr, -1);
  ENGINE_TRY
  Item* m = AsItem(message);
  ReadAttachmentTable(*m);
  if (!m->attachmentTable) return 0;
  *attachments = ToHandle(MakeTableItem(Kind::Attachments, kNidAttachmentTable, m->attachmentTable).release());
  return 1;
  ENGINE_CATCH(-1)
}

int libpff_message_get_attachment(libpff_item_t* message, int attachment_index, libpff_item_t** attachment,
                                  libpff_error_t** error) {
  ENGINE_CHECK(message != nullptr && attachment != nullptr, -1);
  ENGINE_TRY
  Item* m = AsItem(message);
  ReadAttachmentTable(*m);
  ENGINE_CHECK(m->attachmentTable && attachment_index >= 0 && attachment_index < m->attachmentTable->setCount(), -1);
  // The row id names the subnode holding the attachment's properties.
  const uint32_t nid = m->attachmentTable->table->table->rowId(uint32_t(attachment_index));
  auto item = MakeObjectItem(Kind::Attachment, m->data->store, m->data->codepage,
                             m->data->store->loadSubnode(m->data->subnodes(), nid));
  // The message's embedding depth carries over, so libpff_attachment_get_item can count nesting
  // across levels.
  item->depth = m->depth;
  *attachment = ToHandle(item.release());
  return 1;
  ENGINE_CATCH(-1)
}

int libpff_message_get_plain_text_body_size(libpff_item_t* message, size_t* size, libpff_error_t** error) {
  // Both body pairs go through BodySize and BodyCopy, and their sizes include the terminator added
  // by BodyValue.
  return BodySize(message, 0x1000, size, error, __func__);
}

int libpff_message_get_plain_text_body(libpff_item_t* message, uint8_t* message_body, size_t size, libpff_error_t** error) {
  return BodyCopy(message, 0x1000, message_body, size, error, __func__);
}

int libpff_message_get_html_body_size(libpff_item_t* message, size_t* size, libpff_error_t** error) {
  return BodySize(message, 0x1013, size, error, __func__);
}

int libpff_message_get_html_body(libpff_item_t* message, uint8_t* message_body, size_t size, libpff_error_t** error) {
  return BodyCopy(message, 0x1013, message_body, size, error, __func__);
}

// --- attachments -------------------------------------------------------------------------------

int libpff_attachment_get_type(libpff_item_t* attachment, int* attachment_type, libpff_error_t** error) {
  ENGINE_CHECK(attachment != nullptr && attachment_type != nullptr, -1);
  ENGINE_TRY
  const int method = AttachmentMethod(*AsItem(attachment)->data);
  switch (method) {
    // Attachment methods 1 and 6 give data, 2, 3, 4 and 7 give a reference, and 5 gives an item. A
    // missing method (-1) or any other value is undefined.
    case 1: case 6: *attachment_type = LIBPFF_ATTACHMENT_TYPE_DATA; break;
    case 2: case 3: case 4: case 7: *attachment_type = LIBPFF_ATTACHMENT_TYPE_REFERENCE; break;
    case 5: *attachment_type = LIBPFF_ATTACHMENT_TYPE_ITEM; break;
    default: *attachment_type = LIBPFF_ATTACHMENT_TYPE_UNDEFINED; break;
  }
  return 1;
  ENGINE_CATCH(-1)
}

int libpff_attachment_get_data_size(libpff_item_t* attachment, size64_t* size, libpff_error_t** error) {
  ENGINE_CHECK(attachment != nullptr && size != nullptr, -1);
  ENGINE_TRY
  Item* a = AsItem(attachment);
  // The stream is opened on first use and kept on the item for the later seek and read calls. No
  // data returns 0.
  if (!a->stream) a->stream = OpenStream(*a);
  if (!a->stream) return 0;
  *size = a->stream->size();
  return 1;
  ENGINE_CATCH(-1)
}

off64_t libpff_attachment_data_seek_offset(libpff_item_t* attachment, off64_t offset, int whence, libpff_error_t** error) {
  ENGINE_CHECK(attachment != nullptr, -1);
  ENGINE_TRY
  Item* a = AsItem(attachment);
  if (!a->stream) a->stream = OpenStream(*a);
  if (!a->stream) {
    SetError(error, __func__, "attachment has no data");
    return -1;
  }
  int64_t base = 0;
  // Example: data of 100 bytes, SEEK_END with -10 gives 90. A position past the end is allowed,
  // while a negative result fails and leaves the offset unchanged.
  if (whence == SEEK_CUR) base = int64_t(a->offset);
  else if (whence == SEEK_END) base = int64_t(a->stream->size());
  else if (whence != SEEK_SET) {
    SetError(error, __func__, "unsupported whence");
    return -1;
  }
  const int64_t target = base + offset;
  if (target < 0) {
    SetError(error, __func__, "offset out of range");
    return -1;
  }
  a->offset = uint64_t(target);
  return off64_t(target);
  ENGINE_CATCH(-1)
}

ssize_t libpff_attachment_data_read_buffer(libpff_item_t* attachment, uint8_t* buffer, size_t buffer_size,
                                           libpff_error_t** error) {
  // Capping buffer_size at SSIZE_MAX keeps the returned count representable as ssize_t.
  ENGINE_CHECK(attachment != nullptr && buffer != nullptr && buffer_size <= size_t(SSIZE_MAX), -1);
  ENGINE_TRY
  Item* a = AsItem(attachment);
  if (!a->stream) a->stream = OpenStream(*a);
  if (!a->stream) {
    SetError(error, __func__, "attachment has no data");
    return -1;
  }
  DataStream& s = *a->stream;
  const uint64_t total = s.size();
  size_t done = 0;
  // The loop stops when the buffer is full or the data ends. A read at or past the end returns 0,
  // and one near the end returns fewer bytes than asked for.
  while (done < buffer_size && a->offset < total) {
    if (s.blocks.empty()) {
      const size_t n = size_t(std::min<uint64_t>(buffer_size - done, total - a->offset));
      std::memcpy(buffer + done, s.direct.data() + a->offset, n);
      done += n;
      a->offset += n;
      continue;
    }
    // Finds the block holding the offset. With starts {0, 100, 140} and offset 120, upper_bound
    // points at 140 (position 2), so the block index is 1 and the read starts 20 bytes into it.
    // Since starts[0] is 0 and offset < total, the index is never negative and never the last
    // entry.
    const auto it = std::upper_bound(s.starts.begin(), s.starts.end(), a->offset);
    const size_t index = size_t(it - s.starts.begin()) - 1;
    // Each pass reads one block afresh, and nothing is cached between calls.
    BlockData block = s.store->ndb().readBlock(s.blocks[index]);
    const uint64_t expected = s.starts[index + 1] - s.starts[index];
    // A block of a different size from its index entry would misalign every later offset, so it is
    // treated as a read error.
    if (block->size() != expected) throw ReadError("data block size differs from its index entry");
    const uint64_t within = a->offset - s.starts[index];
    const size_t n = size_t(std::min<uint64_t>(buffer_size - done, expected - within));
    std::memcpy(buffer + done, block->data() + within, n);
    done += n;
    a->offset += n;
  }
  return ssize_t(done);
  ENGINE_CATCH(-1)
}

int libpff_attachment_get_item(libpff_item_t* attachment, libpff_item_t** attached_item, libpff_error_t** error) {
  ENGINE_CHECK(attachment != nullptr && attached_item != nullptr, -1);
  ENGINE_TRY
  Item* a = AsItem(attachment);
  // Each level adds one to `depth`, so an attachment chain deeper than kMaxEmbedding fails with
  // -1.
  if (a->depth >= kMaxEmbedding) throw ReadError("embedded messages nested too deep");
  const ItemData& data = *a->data;
  // The value must be exactly type 0x000D. Anything else, or no value, returns 0.
  auto entry = FindEntry(data, 0, 0x3701, 0x000D, 0);
  if (!entry) return 0;
  const Bytes ref = data.store->valueBytes(entry->value, data.subnodes());
  if (ref.size() < 4) throw ReadError("embedded message reference too short");
  // The first 4 bytes, little-endian, name the subnode that holds the embedded message.
  auto item = MakeObjectItem(Kind::Message, data.store, data.codepage, data.store->loadSubnode(data.subnodes(), le32(ref.data())));
  item->depth = a->depth + 1;
  *attached_item = ToHandle(item.release());
  return 1;
  ENGINE_CATCH(-1)
}

// --- record sets and entries -------------------------------------------------------------------

int libpff_record_set_free(libpff_record_set_t** record_set, libpff_error_t** error) {
  ENGINE_CHECK(record_set != nullptr, -1);
  // Only the set is freed. The item data it shares lives on while other holders remain.
  delete reinterpret_cast<RecordSet*>(*record_set);
  *record_set = nullptr;
  return 1;
}

int libpff_record_set_get_number_of_entries(libpff_record_set_t* record_set, int* number_of_entries, libpff_error_t** error) {
  ENGINE_CHECK(record_set != nullptr && number_of_entries != nullptr, -1);
  *number_of_entries = reinterpret_cast<RecordSet*>(record_set)->data->entryCount();
  return 1;
}

int libpff_record_set_get_entry_by_index(libpff_record_set_t* record_set, int entry_index,
                                         libpff_record_entry_t** record_entry, libpff_error_t** error) {
  ENGINE_CHECK(record_set != nullptr && record_entry != nullptr, -1);
  ENGINE_TRY
  RecordSet* set = reinterpret_cast<RecordSet*>(record_set);
  // entry() throws on a bad index, which becomes -1.
  auto* entry = new RecordEntry{set->data, set->data->entry(set->index, entry_index), std::nullopt};
  *record_entry = reinterpret_cast<libpff_record_entry_t*>(entry);
  return 1;
  ENGINE_CATCH(-1)
}

int libpff_record_set_get_entry_by_type(libpff_record_set_t* record_set, uint32_t entry_type, uint32_t value_type,
                                        libpff_record_entry_t** record_entry, uint8_t flags, libpff_error_t** error) {
  ENGINE_CHECK(record_set != nullptr && record_entry != nullptr, -1);
  ENGINE_TRY
  RecordSet* set = reinterpret_cast<RecordSet*>(record_set);
  // All flags are passed on unchanged, so MATCH_ANY_VALUE_TYPE works here, unlike in the item
  // value getters.
  auto view = FindEntry(*set->data, set->index, entry_type, value_type, flags);
  if (!view) return 0;
  *record_entry = reinterpret_cast<libpff_record_entry_t*>(new RecordEntry{set->data, *view, std::nullopt});
  return 1;
  ENGINE_CATCH(-1)
}

int libpff_record_entry_free(libpff_record_entry_t** record_entry, libpff_error_t** error) {
  ENGINE_CHECK(record_entry != nullptr, -1);
  delete reinterpret_cast<RecordEntry*>(*record_entry);
  *record_entry = nullptr;
  return 1;
}

int libpff_record_entry_get_entry_type(libpff_record_entry_t* record_entry, uint32_t* entry_type, libpff_error_t** error) {
  ENGINE_CHECK(record_entry != nullptr && entry_type != nullptr, -1);
  *entry_type = reinterpret_cast<RecordEntry*>(record_entry)->view.id;
  return 1;
}

int libpff_record_entry_get_value_type(libpff_record_entry_t* record_entry, uint32_t* value_type, libpff_error_t** error) {
  ENGINE_CHECK(record_entry != nullptr && value_type != nullptr, -1);
  *value_type = reinterpret_cast<RecordEntry*>(record_entry)->view.type;
  return 1;
}

int libpff_record_entry_get_name_to_id_map_entry(libpff_record_entry_t* record_entry,
                                                 libpff_name_to_id_map_entry_t** name_to_id_map_entry,
                                                 libpff_error_t** error) {
  ENGINE_CHECK(record_entry != nullptr && name_to_id_map_entry != nullptr, -1);
  RecordEntry* e = reinterpret_cast<RecordEntry*>(record_entry);
  // Ids below 0x8000 are not named and return 0.
  if (e->view.id < 0x8000) return 0;
  ENGINE_TRY
  const NamedProperty* named = e->data->store->named(e->view.id);
  if (named == nullptr) return 0;
  *name_to_id_map_entry = reinterpret_cast<libpff_name_to_id_map_entry_t*>(const_cast<NamedProperty*>(named));
  return 1;
  ENGINE_CATCH(-1)
}

int libpff_record_entry_get_data_size(libpff_record_entry_t* record_entry, size_t* data_size, libpff_error_t** error) {
  ENGINE_CHECK(record_entry != nullptr && data_size != nullptr, -1);
  ENGINE_TRY
  *data_size = size_t(reinterpret_cast<RecordEntry*>(record_entry)->size());
  return 1;
  ENGINE_CATCH(-1)
}

int libpff_record_entry_get_value_data_size(libpff_record_entry_t* record_entry, size_t* value_data_size,
                                            libpff_error_t** error) {
  return libpff_record_entry_get_data_size(record_entry, value_data_size, error);
}

int libpff_record_entry_get_data(libpff_record_entry_t* record_entry, uint8_t* data, size_t data_size,
                                 libpff_error_t** error) {
  ENGINE_CHECK(record_entry != nullptr && data != nullptr, -1);
  ENGINE_TRY
  const Bytes& bytes = reinterpret_cast<RecordEntry*>(record_entry)->value();
  // data_size must hold the whole value. The bytes are read and cached on the entry first.
  ENGINE_CHECK(data_size >= bytes.size(), -1);
  if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
  return 1;
  ENGINE_CATCH(-1)
}

int libpff_record_entry_copy_value_data(libpff_record_entry_t* record_entry, uint8_t* value_data, size_t value_data_size,
                                        libpff_error_t** error) {
  return libpff_record_entry_get_data(record_entry, value_data, value_data_size, error);
}

}  // extern "C"

namespace {
template <typename T>
int EntryFixed(libpff_record_entry_t* record_entry, T* value, std::initializer_list<uint16_t> types,
               libpff_error_t** error, const char* function) {
  if (record_entry == nullptr || value == nullptr) {
    SetError(error, function, "invalid argument");
    return -1;
  }
  try {
    RecordEntry* e = reinterpret_cast<RecordEntry*>(record_entry);
    // The stored type must be one of those listed, and the value must be exactly sizeof(T) bytes.
    if (std::find(types.begin(), types.end(), e->view.type) == types.end()) throw ReadError("unsupported value type");
    const Bytes& bytes = e->value();
    if (bytes.size() != sizeof(T)) throw ReadError("value size out of range");
    std::memcpy(value, bytes.data(), sizeof(T));
    return 1;
  } catch (const std::exception& failure) {
    SetError(error, function, failure.what());
    return -1;
  }
}
}  // namespace

extern "C" {

int libpff_record_entry_get_data_as_boolean(libpff_record_entry_t* record_entry, uint8_t* value_boolean, libpff_error_t** error) {
  return EntryFixed(record_entry, value_boolean, {0x000B}, error, __func__);
}

int libpff_record_entry_get_data_as_16bit_integer(libpff_record_entry_t* record_entry, uint16_t* value_16bit, libpff_error_t** error) {
  return EntryFixed(record_entry, value_16bit, {0x0002}, error, __func__);
}

int libpff_record_entry_get_data_as_32bit_integer(libpff_record_entry_t* record_entry, uint32_t* value_32bit, libpff_error_t** error) {
  // The 32-bit and 64-bit getters each accept either of their two listed value types.
  return EntryFixed(record_entry, value_32bit, {0x0003, 0x000A}, error, __func__);
}

int libpff_record_entry_get_data_as_64bit_integer(libpff_record_entry_t* record_entry, uint64_t* value_64bit, libpff_error_t** error) {
  return EntryFixed(record_entry, value_64bit, {0x0014, 0x0006}, error, __func__);
}

int libpff_record_entry_get_data_as_filetime(libpff_record_entry_t* record_entry, uint64_t* filetime, libpff_error_t** error) {
  return EntryFixed(record_entry, filetime, {0x0040}, error, __func__);
}

int libpff_record_entry_get_data_as_floatingtime(libpff_record_entry_t* record_entry, uint64_t* floatingtime, libpff_error_t** error) {
  return EntryFixed(record_entry, floatingtime, {0x0007}, error, __func__);
}

int libpff_record_entry_get_data_as_floating_point(libpff_record_entry_t* record_entry, double* value, libpff_error_t** error) {
  ENGINE_CHECK(record_entry != nullptr && value != nullptr, -1);
  RecordEntry* e = reinterpret_cast<RecordEntry*>(record_entry);
  // Type 0x0004 is read as a 4-byte float and widened. Other accepted types must be 8 bytes and
  // are read as double.
  if (e->view.type == 0x0004) {
    float f = 0;
    // EntryFixed has already recorded the error.
    if (EntryFixed(record_entry, &f, {0x0004}, error, __func__) != 1) return -1;
    *value = f;
    return 1;
  }
  return EntryFixed(record_entry, value, {0x0005, 0x0007}, error, __func__);
}

int libpff_record_entry_get_data_as_utf8_string_size(libpff_record_entry_t* record_entry, size_t* utf8_string_size,
                                                     libpff_error_t** error) {
  ENGINE_CHECK(record_entry != nullptr && utf8_string_size != nullptr, -1);
  ENGINE_TRY
  RecordEntry* e = reinterpret_cast<RecordEntry*>(record_entry);
  bool empty = false;
  // StringValue throws for non-string types, so this fails with -1 instead of returning 0.
  const std::string text = StringValue(*e->data, e->view, &empty);
  *utf8_string_size = StringSize(text, empty);
  return 1;
  ENGINE_CATCH(-1)
}

int libpff_record_entry_get_data_as_utf8_string(libpff_record_entry_t* record_entry, uint8_t* utf8_string,
                                                size_t utf8_string_size, libpff_error_t** error) {
  ENGINE_CHECK(record_entry != nullptr && utf8_string != nullptr, -1);
  ENGINE_TRY
  RecordEntry* e = reinterpret_cast<RecordEntry*>(record_entry);
  bool empty = false;
  const std::string text = StringValue(*e->data, e->view, &empty);
  return CopyString(text, empty, utf8_string, utf8_string_size, error, __func__);
  ENGINE_CATCH(-1)
}

// --- named properties --------------------------------------------------------------------------

int libpff_name_to_id_map_entry_get_type(libpff_name_to_id_map_entry_t* entry, uint8_t* entry_type, libpff_error_t** error) {
  ENGINE_CHECK(entry != nullptr && entry_type != nullptr, -1);
  *entry_type = reinterpret_cast<NamedProperty*>(entry)->isString ? LIBPFF_NAME_TO_ID_MAP_ENTRY_TYPE_STRING
                                                                  : LIBPFF_NAME_TO_ID_MAP_ENTRY_TYPE_NUMERIC;
  return 1;
}

int libpff_name_to_id_map_entry_get_number(libpff_name_to_id_map_entry_t* entry, uint32_t* number, libpff_error_t** error) {
  ENGINE_CHECK(entry != nullptr && number != nullptr, -1);
  const NamedProperty* p = reinterpret_cast<NamedProperty*>(entry);
  // String-named entries have no number and fail with -1.
  ENGINE_CHECK(!p->isString, -1);
  *number = p->number;
  return 1;
}

}  // extern "C"

namespace {
// Rebuilds little-endian UTF-16 bytes from the char16_t name so Utf16ToUtf8 can be reused. The
// byte count is always even, so the odd-size failure cannot happen and its result is ignored.
std::string NameUtf8(const NamedProperty& p) {
  std::string text;
  Bytes raw;
  for (char16_t c : p.name) {
    raw.push_back(uint8_t(c & 0xFF));
    raw.push_back(uint8_t(c >> 8));
  }
  Utf16ToUtf8(raw.data(), raw.size(), text);
  return text;
}
}  // namespace

extern "C" {

int libpff_name_to_id_map_entry_get_utf8_string_size(libpff_name_to_id_map_entry_t* entry, size_t* utf8_string_size,
                                                     libpff_error_t** error) {
  ENGINE_CHECK(entry != nullptr && utf8_string_size != nullptr, -1);
  const NamedProperty* p = reinterpret_cast<NamedProperty*>(entry);
  ENGINE_CHECK(p->isString, -1);
  *utf8_string_size = NameUtf8(*p).size() + 1;
  return 1;
}

int libpff_name_to_id_map_entry_get_utf8_string(libpff_name_to_id_map_entry_t* entry, uint8_t* utf8_string,
                                                size_t utf8_string_size, libpff_error_t** error) {
  ENGINE_CHECK(entry != nullptr && utf8_string != nullptr, -1);
  const NamedProperty* p = reinterpret_cast<NamedProperty*>(entry);
  ENGINE_CHECK(p->isString, -1);
  const std::string text = NameUtf8(*p);
  // Passing `empty` as false makes even an empty name write a terminator, matching the size of at
  // least 1 reported above.
  return CopyString(text, false, utf8_string, utf8_string_size, error, __func__);
}

int libpff_name_to_id_map_entry_get_guid(libpff_name_to_id_map_entry_t* entry, uint8_t* guid, size_t size,
                                         libpff_error_t** error) {
  ENGINE_CHECK(entry != nullptr && guid != nullptr && size >= 16, -1);
  // Copies the 16 raw bytes as stored, and `size` must be at least 16.
  std::memcpy(guid, reinterpret_cast<NamedProperty*>(entry)->guid, 16);
  return 1;
}

}  // extern "C"
