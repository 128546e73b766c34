#pragma once
// The store facade: a session that opens new PST stores and MSG-file items, stores with folders,
// folders with sub-folder and item collections, items that are filled property by property and then
// stored in their folder or written to a file, attachments. Objects are handed out as shared
// references, like the reference-counted objects of a messaging API; an object keeps what it belongs
// to alive. Every failing operation throws StoreError carrying a Status; nothing fails silently.
//
// Not thread-safe: one session and everything it hands out belong to one thread at a time.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mapistore/message.h"
#include "mapistore/pst/pst_writer.h"
#include "mapistore/store_error.h"

namespace mapistore::facade {

class Store;
class Folder;
class FolderCollection;
class ItemCollection;
class Item;
class AttachmentCollection;
class Attachment;

// Values understood by Session::OpenPstStore.
enum PstFormat : int { PstFormatUnicode = 2 };
enum PstEncryptionCode : int { PstEncryptNone = 0, PstEncryptCompressible = 1 };
// Values understood by Session::CreateMsgFileItem.
enum MsgFormat : int { MsgFormatUnicode = 1 };
// File types understood by Item::SaveItemToFile.
enum SaveAsType : int { SaveAsMhtml = 10, SaveAsMsg = 3, SaveAsEml = 1024 };
// Attachment types understood by AttachmentCollection::AddAttachment.
enum AttachType : int { AttachByValue = 1, AttachFile = 5 };
// Body formats understood by Item::SetBodyFormat.
enum BodyFormat : int { BodyFormatPlain = 1, BodyFormatHtml = 2 };

class Session : public std::enable_shared_from_this<Session> {
 public:
  static std::shared_ptr<Session> create();
  ~Session();

  // A new PST file at `path`. `format` must be 2 (Unicode); `encryption` 0 (none) or 1
  // (compressible); a password cannot be set on a new store (a non-empty one is refused).
  // The file becomes complete when the session is finished (FinishSession) or the store closed.
  std::shared_ptr<Store> OpenPstStore(const std::string& path, int format, const std::string& displayName,
                                      const std::string& password, int encryption);
  // An empty item backed by the MSG file at `path`: SaveItem writes that file. The file is not
  // created until then. `format` must be 1 (Unicode MSG).
  std::shared_ptr<Item> CreateMsgFileItem(const std::string& path, const std::string& messageClass, int format);
  // Completes every store opened in this session that is not complete yet. Throws the first
  // failure after trying every store.
  void FinishSession();

 private:
  Session() = default;
  std::vector<std::weak_ptr<Store>> stores_;
};

class Store : public std::enable_shared_from_this<Store> {
 public:
  ~Store();  // an incomplete store is discarded (its file removed)
  std::shared_ptr<Folder> GetTopFolder();
  // Completes the file; afterwards nothing more can be stored. Calling it again does nothing.
  void Close();
  bool closed() const;
  const std::string& path() const { return path_; }

 private:
  friend class Session;
  friend class Folder;
  friend class FolderCollection;
  friend class ItemCollection;
  friend class Item;
  struct FolderState {
    std::string name;
    std::vector<FolderId> children;  // in the order they were added
  };
  Store() = default;
  PstWriter& writer();  // throws when closed
  FolderState& state(FolderId id);

  std::string path_;
  std::unique_ptr<PstWriter> writer_;
  std::map<FolderId, FolderState> folders_;
  FolderId top_ = 0;
};

class Folder {
 public:
  std::shared_ptr<FolderCollection> GetSubfolders();
  std::shared_ptr<ItemCollection> GetItemCollection();
  std::string GetFolderName() const;
  FolderId id() const { return id_; }

 private:
  friend class Store;
  friend class FolderCollection;
  Folder(std::shared_ptr<Store> store, FolderId id) : store_(std::move(store)), id_(id) {}
  std::shared_ptr<Store> store_;
  FolderId id_;
};

class FolderCollection {
 public:
  int CountFolders() const;
  // `index` counts from 1. Throws NotFound outside 1..CountFolders().
  std::shared_ptr<Folder> GetFolderAt(int index);
  // A new sub-folder of container class `containerClass` (0x3613): "IPF.Note" for mail,
  // "IPF.Appointment", "IPF.Contact", "IPF.Task", ...
  std::shared_ptr<Folder> AddFolder(const std::string& name, const std::string& containerClass = "IPF.Note");

 private:
  friend class Folder;
  FolderCollection(std::shared_ptr<Store> store, FolderId parent) : store_(std::move(store)), parent_(parent) {}
  std::shared_ptr<Store> store_;
  FolderId parent_;
};

class ItemCollection {
 public:
  // A new, empty item of `messageClass` that SaveItem stores in this folder.
  std::shared_ptr<Item> AddItem(const std::string& messageClass);

 private:
  friend class Folder;
  ItemCollection(std::shared_ptr<Store> store, FolderId folder) : store_(std::move(store)), folder_(folder) {}
  std::shared_ptr<Store> store_;
  FolderId folder_;
};

class Item : public std::enable_shared_from_this<Item> {
 public:
  // Envelope
  void SetSubject(const std::string& subject);
  void SetMessageClass(const std::string& messageClass);
  // Sender and sent-representing sender (both set). `addressType` "SMTP", "EX", ...; `smtpAddress`
  // the Internet address beside an "EX" one (an SMTP address is its own).
  void SetSender(const std::string& name, const std::string& address, const std::string& addressType,
                 const std::string& smtpAddress = {});
  void SetTo(const std::string& displayTo);
  void SetCC(const std::string& displayCc);
  void SetBCC(const std::string& displayBcc);
  // One recipient row; `type` 1 To, 2 Cc, 3 Bcc; `smtpAddress` as for SetSender.
  void AddRecipient(int type, const std::string& name, const std::string& address, const std::string& addressType,
                    const std::string& smtpAddress = {});
  void SetInternetCodepage(int codePage);
  void SetBodyFormat(int format);
  void SetBody(const std::string& plainText);
  // The HTML body as bytes in the item's internet code page.
  void SetHTMLBody(const Binary& html);
  void SetImportance(int importance);  // 0 low, 1 normal, 2 high
  void SetMessageId(const std::string& internetMessageId);
  void SetTransportHeaders(const std::string& headers);
  void SetDeliveryTime(FileTime t);
  void SetSubmitTime(FileTime t);
  void SetCreationTime(FileTime t);
  void SetLastModificationTime(FileTime t);
  void SetMessageFlags(int32_t flags);
  // Any other property.
  void SetProperty(PropTag tag, PropValue value);

  std::shared_ptr<AttachmentCollection> GetAttachments();

  // Stores the item where it belongs: in its PST folder, or as its MSG file. Once only. An embedded
  // item is part of its parent and is stored with it (SaveItem does nothing for it).
  void SaveItem();
  // Writes the item to `path` as type 3 (MSG), 1024 (EML) or 10 (MHTML). The EML and MHTML text
  // parts are declared in the charset of the item's internet code page (UTF-8 when it has none).
  void SaveItemToFile(const std::string& path, int type);
  // The bytes SaveItemToFile writes as type 3 (MSG) or 1024 (EML), made in memory and left to the
  // caller to write (mapistore::writeWholeFile).
  std::string MakeFileBytes(int type) const;

  const Message& message() const { return *message_; }
  Message& message() { return *message_; }

 private:
  friend class Session;
  friend class ItemCollection;
  friend class AttachmentCollection;
  friend class Attachment;
  Item() = default;
  std::shared_ptr<Store> store_;  // set for an item of a PST folder
  FolderId folder_ = 0;
  std::string msgPath_;  // set for an item backed by an MSG file
  bool saved_ = false;
  bool embedded_ = false;
  std::shared_ptr<Message> message_ = std::make_shared<Message>();
};

class AttachmentCollection {
 public:
  // A new attachment, appended to the item's list. `type` 5 (AttachFile) or 1 (AttachByValue): the
  // bytes of the file at `source` are attached by value (streamed from the file when the item is
  // stored). `position` is a rendering position in an RTF body; bodies here are plain or HTML, so
  // it is accepted and not used. `displayName` names the attachment: its display and file names
  // are taken from its last path component (empty: the source file's name).
  // Throws NotFound when `source` is not a readable regular file.
  std::shared_ptr<Attachment> AddAttachment(const std::string& source, int type, int position,
                                            const std::string& displayName);
  // A new attachment holding `bytes` by value, named by the last path component of `displayName`
  // (which must not be empty).
  std::shared_ptr<Attachment> AddAttachmentBytes(Binary bytes, const std::string& displayName);
  // A new attachment holding an empty embedded message of `messageClass`, returned as an item to
  // fill; what is set on it is part of this item. `displayName` names the attachment.
  std::shared_ptr<Item> AddEmbeddedItem(const std::string& messageClass, const std::string& displayName);

 private:
  friend class Item;
  explicit AttachmentCollection(std::shared_ptr<Item> item) : item_(std::move(item)) {}
  // Appends `a` as a by-value attachment named `name`.
  std::shared_ptr<Attachment> add(mapistore::Attachment a, const std::string& name);
  std::shared_ptr<Item> item_;
};

class Attachment {
 public:
  void SetContentId(const std::string& contentId);
  void SetMimeType(const std::string& mimeType);
  // The name as the mailbox gave it (kept verbatim: it is a property, never a path here): long file
  // name, file name, display name and extension.
  void SetFileName(const std::string& name);
  void SetHidden(bool hidden);
  void SetProperty(PropTag tag, PropValue value);
  mapistore::Attachment& data();  // the attachment as the writers take it

 private:
  friend class AttachmentCollection;
  Attachment(std::shared_ptr<Item> item, size_t index) : item_(std::move(item)), index_(index) {}
  std::shared_ptr<Item> item_;
  size_t index_;
};

}  // namespace mapistore::facade
