#pragma once
// A compound file ([MS-CFB], version 3: 512-byte sectors, 64-byte mini sectors), with the storages
// and streams of an MSG file. The file is written under a temporary name in the target's
// directory and renamed into place by commit(); until then the target is untouched, and a
// CompoundFile destroyed without commit() removes its temporary file.
//
// Streams of 4096 bytes or more go to the file as they are written, in sectors that follow each
// other; smaller ones are held until commit() lays them out in the mini stream. So only one stream
// may be open at a time: create, write and close (or destroy) a stream before creating the next.
// Storages and streams are taken in any number and order: siblings are sorted once, at commit(),
// into the balanced red-black tree the format asks for.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "mapistore/msg/msg_encoding.h"
#include "mapistore/property.h"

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
  CfbStream(CompoundFile* file, uint32_t entry, std::string name);
  void release() noexcept;

  CompoundFile* file_;
  uint32_t entry_;
  std::string name_;
  uint64_t size_ = 0;
};

class CfbStorage {
 public:
  CfbStorage(CfbStorage&& other) noexcept;
  CfbStorage& operator=(CfbStorage&&) = delete;
  ~CfbStorage() = default;

  CfbStorage createStorage(const std::string& name);
  CfbStream createStream(const std::string& name);
  // Creates, fills and closes a stream in one go.
  void writeStream(const std::string& name, const Bytes& bytes);
  void setClassId(const Guid& clsid);

 private:
  friend class CompoundFile;
  CfbStorage(CompoundFile* file, uint32_t entry) : file_(file), entry_(entry) {}

  CompoundFile* file_;
  uint32_t entry_;
};

class CompoundFile {
 public:
  // Creates the temporary file beside `path`; throws StoreError when that is not possible.
  explicit CompoundFile(const std::string& path);
  // A compound file made in memory: commit() leaves its bytes to takeBytes().
  struct InMemory {};
  explicit CompoundFile(InMemory);
  CompoundFile(const CompoundFile&) = delete;
  CompoundFile& operator=(const CompoundFile&) = delete;
  ~CompoundFile();

  CfbStorage& root() { return *root_; }
  // Finishes the compound file and renames it to the target path. Every stream handed out must
  // have been closed or destroyed before. Throws StoreError on failure (nothing is left).
  void commit();

  // The file made in memory, once committed.
  std::string takeBytes() { return std::move(bytes_); }

  // Bytes written into streams so far.
  uint64_t streamBytes() const { return streamBytes_; }

  // Throws StoreError when the file reported a write error; `what` names the failing step.
  void checkFile(const std::string& what);

 private:
  friend class CfbStream;
  friend class CfbStorage;

  enum class Kind : uint8_t { Storage = 1, Stream = 2, Root = 5 };
  struct Entry {
    std::u16string name;
    Kind kind;
    Guid clsid{};
    std::vector<uint32_t> children;  // in creation order; sorted at commit()
    uint32_t start = 0;              // first sector (or mini sector)
    uint64_t size = 0;
    std::string small;               // a stream's bytes while it is shorter than the cutoff
    bool large = false;              // in sectors of the file (else in the mini stream)
    uint32_t left = 0xFFFFFFFF, right = 0xFFFFFFFF, child = 0xFFFFFFFF;
    bool red = false;
  };

  uint32_t addEntry(uint32_t parent, const std::string& name, Kind kind);
  void streamWrite(uint32_t entry, const char* data, size_t size);
  void streamClose(uint32_t entry);
  // Appends whole sectors to the file and returns the index of the first.
  uint32_t appendSectors(const char* data, size_t size);
  void writeAt(uint64_t offset, const void* data, size_t size);
  // Writes at the current position (the end, but for the header).
  void put(const void* data, size_t size);
  uint32_t buildTree(const std::vector<uint32_t>& siblings, size_t begin, size_t end, int depth, int redDepth);
  void abandon() noexcept;

  std::string path_;
  std::string tempPath_;
  FILE* out_ = nullptr;
  bool inMemory_ = false;
  std::string bytes_;   // the file made in memory
  size_t position_ = 0;  // where the next bytes go in bytes_
  int writeError_ = 0;             // errno of the first failed write, 0 while none failed
  std::vector<Entry> entries_;     // [0] is the root
  std::vector<uint32_t> fat_;      // the next sector of every sector written so far
  std::optional<CfbStorage> root_;
  uint32_t openStream_ = 0;        // the entry of the open stream, 0 when none is open
  uint64_t streamBytes_ = 0;
  bool done_ = false;
};

}  // namespace mapistore::msg
