#pragma once
// A compound file ([MS-CFB]) written through libgsf, with the storages and streams of an MSG file.
// The file is written under a temporary name in the target's directory and renamed into place by
// commit(); until then the target is untouched, and a CompoundFile destroyed without commit()
// removes its temporary file.
//
// libgsf writes a stream of 4096 bytes or more straight to the file, so only one stream may be
// open at a time: create, write and close (or destroy) a stream before creating the next one.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "mapistore/msg/msg_encoding.h"
#include "mapistore/property.h"

typedef struct _GsfOutput GsfOutput;
typedef struct _GsfOutfile GsfOutfile;

namespace mapistore::msg {

class CompoundFile;

class CfbStream {
 public:
  CfbStream(CfbStream&& other) noexcept;
  CfbStream& operator=(CfbStream&&) = delete;
  ~CfbStream();

  void write(const void* data, size_t size);
  void write(const Bytes& bytes) { write(bytes.data(), bytes.size()); }
  // Ends the stream; throws StoreError when the file reported a write error.
  void close();
  uint64_t size() const { return size_; }

 private:
  friend class CfbStorage;
  CfbStream(CompoundFile* file, GsfOutput* out, std::string name);
  void release() noexcept;

  CompoundFile* file_;
  GsfOutput* out_;
  std::string name_;
  uint64_t size_ = 0;
};

class CfbStorage {
 public:
  CfbStorage(CfbStorage&& other) noexcept;
  CfbStorage& operator=(CfbStorage&&) = delete;
  ~CfbStorage();

  CfbStorage createStorage(const std::string& name);
  CfbStream createStream(const std::string& name);
  // Creates, fills and closes a stream in one go.
  void writeStream(const std::string& name, const Bytes& bytes);
  void setClassId(const Guid& clsid);

 private:
  friend class CompoundFile;
  CfbStorage(CompoundFile* file, GsfOutfile* dir, bool owned);
  void release() noexcept;

  CompoundFile* file_;
  GsfOutfile* dir_;
  bool owned_;  // false for the root, which the CompoundFile closes
};

class CompoundFile {
 public:
  // Creates the temporary file beside `path`; throws StoreError when that is not possible.
  explicit CompoundFile(const std::string& path);
  CompoundFile(const CompoundFile&) = delete;
  CompoundFile& operator=(const CompoundFile&) = delete;
  ~CompoundFile();

  CfbStorage& root() { return *root_; }
  // Finishes the compound file and renames it to the target path. Every stream and storage
  // handed out must have been destroyed before. Throws StoreError on failure (nothing is left).
  void commit();

  // Bytes written into streams so far.
  uint64_t streamBytes() const { return streamBytes_; }

  // Throws StoreError when the file reported a write error; `what` names the failing step.
  void checkFile(const std::string& what);

 private:
  friend class CfbStream;
  friend class CfbStorage;
  void abandon() noexcept;

  std::string path_;
  std::string tempPath_;
  GsfOutput* sink_ = nullptr;
  GsfOutfile* rootDir_ = nullptr;
  std::optional<CfbStorage> root_;
  int liveChildren_ = 0;
  uint64_t streamBytes_ = 0;
  bool done_ = false;
};

}  // namespace mapistore::msg
