/*
 * A facade over writing PST stores and MSG, EML and MHTML files. A Session makes Stores and
 * stand-alone MSG items. A Store owns a PstWriter and records each folder's name and children in
 * folders_, and Folder and the collections hold the store plus a folder id. An Item builds a
 * Message in memory that is written only on SaveItem or SaveItemToFile, and an Attachment finds
 * its data by index in its item's message. Folders are written as they are added, and
 * FinishSession closes every store that is still alive.
 */
#include "mapistore/session/session.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>

#include "mapistore/codepages.h"
#include "mapistore/mime/mime_writer.h"
#include "mapistore/msg/msg_writer.h"
#include "mapistore/tags.h"

namespace fs = std::filesystem;

namespace mapistore::facade {
namespace {

std::string lower(std::string s) {
  // The cast to unsigned char keeps std::tolower defined for bytes above 0x7F.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

MimeOptions mimeOptionsFor(const Message& m) {
  MimeOptions options;
  // The charset follows PR_INTERNET_CPID when charsetForCodePage has a name for it; otherwise the
  // MimeOptions default stays.
  if (auto cp = m.props.getInt(tags::PR_INTERNET_CPID)) {
    std::string name = charsetForCodePage(*cp);
    if (!name.empty()) options.charset = name;
  }
  return options;
}

// Every failure of this facade is thrown as a StoreError carrying a Status.
[[noreturn]] void fail(Status status, const std::string& what) { throw StoreError(status, what); }

// E.g. "a/b.txt" gives "b.txt"; a path that ends in a separator gives "".
std::string lastComponent(const std::string& path) { return fs::path(path).filename().string(); }

// Sets the name properties of an attachment from a display name.
void nameAttachment(mapistore::Attachment& a, const std::string& name) {
  a.props.set(tags::PR_DISPLAY_NAME, name);
  a.props.set(tags::PR_ATTACH_LONG_FILENAME, name);
  a.props.set(tags::PR_ATTACH_FILENAME, name);
  auto dot = name.find_last_of('.');
  // The extension keeps its dot, e.g. "report.pdf" gives ".pdf". A name whose only dot is its
  // first character, such as ".profile", gets none.
  std::string ext = dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
  // In "a.b/c" the text after the dot holds a separator and so is not an extension.
  if (ext.find_first_of("/\\") != std::string::npos) ext.clear();
  if (!ext.empty())
    a.props.set(tags::PR_ATTACH_EXTENSION, ext);
  else
    a.props.remove(tags::PR_ATTACH_EXTENSION);
}

}  // namespace

// ---------------------------------------------------------------------------------------- Session

std::shared_ptr<Session> Session::create() { return std::shared_ptr<Session>(new Session()); }

Session::~Session() = default;

std::shared_ptr<Store> Session::OpenPstStore(const std::string& path, int format, const std::string& displayName,
                                             const std::string& password, int encryption) {
  // Only Unicode stores without a password and with no or compressible encryption are accepted;
  // fail never returns.
  if (format != PstFormatUnicode) fail(Status::NotSupported, "only Unicode PST stores can be made");
  if (!password.empty()) fail(Status::NotSupported, "a new PST store cannot carry a password");
  PstOptions options;
  options.displayName = displayName;
  switch (encryption) {
    case PstEncryptNone: options.encryption = PstEncryption::None; break;
    case PstEncryptCompressible: options.encryption = PstEncryption::Permute; break;
    default: fail(Status::NotSupported, "unsupported PST encryption " + std::to_string(encryption));
  }
  auto store = std::shared_ptr<Store>(new Store());
  store->path_ = path;
  store->writer_ = std::make_unique<PstWriter>(path, options);
  store->top_ = store->writer_->topFolder();
  FolderId deleted = store->writer_->deletedItemsFolder();
  // The deleted items folder is registered as the top folder's first child, so it is listed at
  // index 1.
  store->folders_[store->top_].children.push_back(deleted);
  store->folders_[deleted].name = "Deleted Items";
  // stores_ holds weak references, so a store lives only as long as its callers keep it.
  stores_.push_back(store);
  return store;
}

std::shared_ptr<Item> Session::CreateMsgFileItem(const std::string& path, const std::string& messageClass,
                                                 int format) {
  if (format != MsgFormatUnicode) fail(Status::NotSupported, "only Unicode MSG files can be made");
  if (path.empty()) fail(Status::InvalidArgument, "an MSG file item needs a path");
  auto item = std::shared_ptr<Item>(new Item());
  // Nothing is written until SaveItem, which writes to this path.
  item->msgPath_ = path;
  item->SetMessageClass(messageClass);
  return item;
}

void Session::FinishSession() {
  std::optional<StoreError> first;
  // Every store still alive is closed even when one fails; the first failure is rethrown after the
  // list is cleared.
  for (auto& weak : stores_) {
    auto store = weak.lock();
    if (!store) continue;
    try {
      store->Close();
    } catch (const StoreError& e) {
      if (!first) first = e;
    }
  }
  stores_.clear();
  if (first) throw *first;
}

// ------------------------------------------------------------------------------------------ Store

Store::~Store() = default;

PstWriter& Store::writer() {
  // Every writing call goes through here, so each one fails with NoAccess once the store is
  // closed.
  if (!writer_ || writer_->finished()) fail(Status::NoAccess, "the PST store " + path_ + " is closed");
  return *writer_;
}

// operator[] adds an empty state for an unknown id, so this never fails.
Store::FolderState& Store::state(FolderId id) { return folders_[id]; }

std::shared_ptr<Folder> Store::GetTopFolder() {
  // Only checks that a writer exists, so folders can still be walked after Close.
  if (!writer_) fail(Status::NoAccess, "the PST store " + path_ + " is not open");
  return std::shared_ptr<Folder>(new Folder(shared_from_this(), top_));
}

void Store::Close() {
  // Closing twice does nothing.
  if (!writer_ || writer_->finished()) return;
  writer_->finish();
}

bool Store::closed() const { return !writer_ || writer_->finished(); }

// ----------------------------------------------------------------------------------------- Folder

std::shared_ptr<FolderCollection> Folder::GetSubfolders() {
  return std::shared_ptr<FolderCollection>(new FolderCollection(store_, id_));
}

std::shared_ptr<ItemCollection> Folder::GetItemCollection() {
  return std::shared_ptr<ItemCollection>(new ItemCollection(store_, id_));
}

std::string Folder::GetFolderName() const { return store_->state(id_).name; }

int FolderCollection::CountFolders() const { return int(store_->state(parent_).children.size()); }

std::shared_ptr<Folder> FolderCollection::GetFolderAt(int index) {
  const auto& children = store_->state(parent_).children;
  // Indices are 1-based, e.g. index 1 is children[0].
  if (index < 1 || size_t(index) > children.size())
    fail(Status::NotFound, "no folder at index " + std::to_string(index));
  return std::shared_ptr<Folder>(new Folder(store_, children[size_t(index) - 1]));
}

std::shared_ptr<Folder> FolderCollection::AddFolder(const std::string& name, const std::string& containerClass) {
  if (name.empty()) fail(Status::InvalidArgument, "a folder needs a name");
  // An empty container class means "IPF.Note". The folder is written at once, and the call throws
  // if the store is closed.
  FolderId id = store_->writer().addFolder(parent_, name, containerClass.empty() ? "IPF.Note" : containerClass);
  store_->state(parent_).children.push_back(id);
  store_->state(id).name = name;
  return std::shared_ptr<Folder>(new Folder(store_, id));
}

std::shared_ptr<Item> ItemCollection::AddItem(const std::string& messageClass) {
  // Called only so a closed store fails here rather than at SaveItem.
  store_->writer();
  auto item = std::shared_ptr<Item>(new Item());
  item->store_ = store_;
  item->folder_ = folder_;
  item->SetMessageClass(messageClass);
  return item;
}

// ------------------------------------------------------------------------------------------- Item

void Item::SetProperty(PropTag tag, PropValue value) { message_->props.set(tag, std::move(value)); }

void Item::SetSubject(const std::string& subject) { SetProperty(tags::PR_SUBJECT, subject); }

void Item::SetMessageClass(const std::string& messageClass) {
  // An empty class means "IPM.Note".
  SetProperty(tags::PR_MESSAGE_CLASS, messageClass.empty() ? std::string("IPM.Note") : messageClass);
}

void Item::SetSender(const std::string& name, const std::string& address, const std::string& addressType,
                     const std::string& smtpAddress) {
  auto put = [this](PropTag tag, const std::string& v) {
    // An empty value removes the property, so a later call with empty fields clears what an
    // earlier one set.
    if (v.empty())
      message_->props.remove(tag);
    else
      SetProperty(tag, v);
  };
  put(tags::PR_SENDER_NAME, name);
  put(tags::PR_SENT_REPRESENTING_NAME, name);
  put(tags::PR_SENDER_EMAIL_ADDRESS, address);
  put(tags::PR_SENT_REPRESENTING_EMAIL_ADDRESS, address);
  // An address type is stored only together with an address.
  put(tags::PR_SENDER_ADDRTYPE, address.empty() ? std::string() : addressType);
  put(tags::PR_SENT_REPRESENTING_ADDRTYPE, address.empty() ? std::string() : addressType);
  // An explicit SMTP address wins. Otherwise the address serves when its type is "smtp" in any
  // case, and else the SMTP properties are removed.
  std::string smtp = !smtpAddress.empty() ? smtpAddress : lower(addressType) == "smtp" ? address : std::string();
  put(tags::PR_SENDER_SMTP_ADDRESS, smtp);
  put(tags::PR_SENT_REPRESENTING_SMTP_ADDRESS, smtp);
}

void Item::SetTo(const std::string& t) { SetProperty(tags::PR_DISPLAY_TO, t); }
void Item::SetCC(const std::string& t) { SetProperty(tags::PR_DISPLAY_CC, t); }
void Item::SetBCC(const std::string& t) { SetProperty(tags::PR_DISPLAY_BCC, t); }

void Item::AddRecipient(int type, const std::string& name, const std::string& address,
                        const std::string& addressType, const std::string& smtpAddress) {
  // Only types 1 through 3 are accepted.
  if (type < 1 || type > 3) fail(Status::InvalidArgument, "recipient type " + std::to_string(type));
  Recipient r;
  // The row id is the recipient's position in the list, starting at 0.
  r.props.set(tags::PR_ROWID, int32_t(message_->recipients.size()));
  r.props.set(tags::PR_RECIPIENT_TYPE, int32_t(type));
  r.props.set(tags::PR_OBJECT_TYPE, int32_t(6));  // MAPI_MAILUSER
  r.props.set(tags::PR_DISPLAY_TYPE, int32_t(0));  // DT_MAILUSER
  // The display name falls back to the address.
  std::string shown = name.empty() ? address : name;
  if (!shown.empty()) {
    r.props.set(tags::PR_DISPLAY_NAME, shown);
    r.props.set(tags::PR_RECIPIENT_DISPLAY_NAME, shown);
  }
  if (!address.empty()) {
    r.props.set(tags::PR_EMAIL_ADDRESS, address);
    // An empty address type counts as SMTP, and the address then also serves as the SMTP address.
    r.props.set(tags::PR_ADDRTYPE, addressType.empty() ? std::string("SMTP") : addressType);
    if (smtpAddress.empty() && (addressType.empty() || lower(addressType) == "smtp"))
      r.props.set(tags::PR_SMTP_ADDRESS, address);
  }
  // An explicit SMTP address replaces one taken from the address.
  if (!smtpAddress.empty()) r.props.set(tags::PR_SMTP_ADDRESS, smtpAddress);
  r.props.set(tags::PR_RESPONSIBILITY, false);
  r.props.set(tags::PR_SEND_RICH_INFO, false);
  message_->recipients.push_back(std::move(r));
}

void Item::SetInternetCodepage(int codePage) { SetProperty(tags::PR_INTERNET_CPID, int32_t(codePage)); }

void Item::SetBodyFormat(int format) {
  if (format != BodyFormatPlain && format != BodyFormatHtml)
    fail(Status::InvalidArgument, "body format " + std::to_string(format));
  // Plain is stored as 1 and HTML as 3.
  SetProperty(tags::PR_NATIVE_BODY_INFO, int32_t(format == BodyFormatHtml ? 3 : 1));
}

void Item::SetBody(const std::string& text) { SetProperty(tags::PR_BODY, text); }
void Item::SetHTMLBody(const Binary& html) { SetProperty(tags::PR_HTML, html); }

void Item::SetImportance(int importance) {
  // Only 0 through 2 are accepted.
  if (importance < 0 || importance > 2) fail(Status::InvalidArgument, "importance " + std::to_string(importance));
  SetProperty(tags::PR_IMPORTANCE, int32_t(importance));
}

void Item::SetMessageId(const std::string& id) { SetProperty(tags::PR_INTERNET_MESSAGE_ID, id); }
void Item::SetTransportHeaders(const std::string& h) { SetProperty(tags::PR_TRANSPORT_MESSAGE_HEADERS, h); }
void Item::SetDeliveryTime(FileTime t) { SetProperty(tags::PR_MESSAGE_DELIVERY_TIME, t); }
void Item::SetSubmitTime(FileTime t) { SetProperty(tags::PR_CLIENT_SUBMIT_TIME, t); }
void Item::SetCreationTime(FileTime t) { SetProperty(tags::PR_CREATION_TIME, t); }
void Item::SetLastModificationTime(FileTime t) { SetProperty(tags::PR_LAST_MODIFICATION_TIME, t); }
void Item::SetMessageFlags(int32_t flags) { SetProperty(tags::PR_MESSAGE_FLAGS, flags); }

std::shared_ptr<AttachmentCollection> Item::GetAttachments() {
  return std::shared_ptr<AttachmentCollection>(new AttachmentCollection(shared_from_this()));
}

void Item::SaveItem() {
  // An embedded item lives inside its parent's attachment, so saving it alone does nothing.
  if (embedded_) return;
  if (saved_) fail(Status::NotSupported, "the item has been stored already");
  if (store_) {
    // A store item goes to its folder's writer; an MSG item goes to its own file.
    store_->writer().addMessage(folder_, *message_);
  } else if (!msgPath_.empty()) {
    writeMsgFile(*message_, msgPath_);
  } else {
    fail(Status::Fail, "the item has no place to be stored");
  }
  // Set only after a write that did not throw, so a failed save can be tried again.
  saved_ = true;
}

// Does not look at or set saved_, so it can run any number of times, before or after SaveItem.
void Item::SaveItemToFile(const std::string& path, int type) {
  if (path.empty()) fail(Status::InvalidArgument, "no file path given");
  switch (type) {
    case SaveAsMsg: writeMsgFile(*message_, path); break;
    case SaveAsEml: writeEmlFile(*message_, path, mimeOptionsFor(*message_)); break;
    case SaveAsMhtml: writeMhtmlFile(*message_, path, mimeOptionsFor(*message_)); break;
    default: fail(Status::NotSupported, "unsupported file type " + std::to_string(type));
  }
}

std::string Item::MakeFileBytes(int type) const {
  switch (type) {
    case SaveAsMsg: return msgBytes(*message_);
    case SaveAsEml: return emlBytes(*message_, mimeOptionsFor(*message_));
    // MHTML is not offered as bytes.
    default: fail(Status::NotSupported, "unsupported file type " + std::to_string(type));
  }
}

// ------------------------------------------------------------------------------------ Attachments

std::shared_ptr<Attachment> AttachmentCollection::AddAttachment(const std::string& source, int type, int position,
                                                                const std::string& displayName) {
  (void)position;
  if (type != AttachFile && type != AttachByValue)
    fail(Status::NotSupported, "unsupported attachment type " + std::to_string(type));
  // Only the path is kept in dataFile; the file is opened here just to check that it can be read.
  std::error_code ec;
  if (source.empty() || !fs::is_regular_file(source, ec))
    fail(Status::NotFound, "no attachment file " + source);
  {
    std::ifstream probe(source, std::ios::binary);
    if (!probe) fail(Status::NoAccess, "cannot read attachment file " + source);
  }
  mapistore::Attachment a;
  a.dataFile = source;
  // The name is the display name's last component, or the source's when that is empty.
  std::string name = lastComponent(displayName.empty() ? source : displayName);
  if (name.empty()) name = lastComponent(source);
  return add(std::move(a), name);
}

std::shared_ptr<Attachment> AttachmentCollection::AddAttachmentBytes(Binary bytes, const std::string& displayName) {
  const std::string name = lastComponent(displayName);
  if (name.empty()) fail(Status::InvalidArgument, "an attachment needs a name");
  mapistore::Attachment a;
  a.data = std::move(bytes);
  return add(std::move(a), name);
}

std::shared_ptr<Attachment> AttachmentCollection::add(mapistore::Attachment a, const std::string& name) {
  // Every attachment made here is by value and takes no rendering position.
  a.props.set(tags::PR_ATTACH_METHOD, int32_t(1));  // by value
  a.props.set(tags::PR_RENDERING_POSITION, int32_t(-1));
  nameAttachment(a, name);
  auto& list = item_->message_->attachments;
  // The attachment number is its index in the list, which the returned handle also keeps.
  a.props.set(tags::PR_ATTACH_NUM, int32_t(list.size()));
  list.push_back(std::move(a));
  return std::shared_ptr<Attachment>(new Attachment(item_, list.size() - 1));
}

std::shared_ptr<Item> AttachmentCollection::AddEmbeddedItem(const std::string& messageClass,
                                                           const std::string& displayName) {
  auto inner = std::shared_ptr<Item>(new Item());
  inner->embedded_ = true;
  inner->SetMessageClass(messageClass);
  mapistore::Attachment a;
  // The inner item is flagged embedded, so its SaveItem does nothing and it is stored with its
  // parent.
  a.embedded = inner->message_;
  a.props.set(tags::PR_ATTACH_METHOD, int32_t(5));  // embedded message
  a.props.set(tags::PR_RENDERING_POSITION, int32_t(-1));
  // Unlike add(), only the display name is set, with no file name properties.
  if (!displayName.empty()) a.props.set(tags::PR_DISPLAY_NAME, displayName);
  auto& list = item_->message_->attachments;
  a.props.set(tags::PR_ATTACH_NUM, int32_t(list.size()));
  list.push_back(std::move(a));
  return inner;
}

// at() throws std::out_of_range when the index does not fit the list.
mapistore::Attachment& Attachment::data() { return item_->message_->attachments.at(index_); }

void Attachment::SetProperty(PropTag tag, PropValue value) { data().props.set(tag, std::move(value)); }

void Attachment::SetContentId(const std::string& contentId) {
  // An empty content id removes the property.
  if (contentId.empty())
    data().props.remove(tags::PR_ATTACH_CONTENT_ID);
  else
    SetProperty(tags::PR_ATTACH_CONTENT_ID, contentId);
}

void Attachment::SetMimeType(const std::string& mimeType) {
  // An empty MIME type removes the property.
  if (mimeType.empty())
    data().props.remove(tags::PR_ATTACH_MIME_TAG);
  else
    SetProperty(tags::PR_ATTACH_MIME_TAG, mimeType);
}

void Attachment::SetFileName(const std::string& name) {
  if (name.empty()) fail(Status::InvalidArgument, "an attachment name cannot be empty");
  // Resets all three name properties and the extension from the new name.
  nameAttachment(data(), name);
}

void Attachment::SetHidden(bool hidden) { SetProperty(tags::PR_ATTACHMENT_HIDDEN, hidden); }

}  // namespace mapistore::facade
