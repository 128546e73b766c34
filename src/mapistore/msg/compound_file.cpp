#include "mapistore/msg/compound_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "mapistore/durable.h"
#include "mapistore/store_error.h"

namespace fs = std::filesystem;

namespace mapistore::msg {

namespace {

constexpr uint32_t kSectorSize = 512;
constexpr uint32_t kMiniSectorSize = 64;
constexpr uint32_t kMiniStreamCutoff = 4096;
constexpr uint32_t kEntriesPerSector = kSectorSize / 4;  // FAT, mini FAT and DIFAT entries
constexpr uint32_t kHeaderDifatEntries = 109;
constexpr uint32_t kMaxRegSect = 0xFFFFFFFA;
constexpr uint32_t kDifSect = 0xFFFFFFFC;
constexpr uint32_t kFatSect = 0xFFFFFFFD;
constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr uint32_t kFreeSect = 0xFFFFFFFF;
constexpr uint32_t kNoStream = 0xFFFFFFFF;
constexpr size_t kDirEntrySize = 128;
constexpr size_t kMaxNameUnits = 31;  // UTF-16 code units, the terminating null aside

std::string errnoText(int err) { return std::strerror(err); }

void put16(char* p, uint16_t v) {
  p[0] = char(v & 0xFF);
  p[1] = char(v >> 8);
}
void put32(char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = char((v >> (8 * i)) & 0xFF);
}
void put64(char* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = char((v >> (8 * i)) & 0xFF);
}

// The UTF-16 form of an entry name given in UTF-8; nullopt for bytes that are not UTF-8.
std::optional<std::u16string> Utf16Name(const std::string& utf8) {
  std::u16string out;
  for (size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    uint32_t cp;
    size_t n;
    if (c < 0x80) cp = c, n = 1;
    else if ((c & 0xE0) == 0xC0) cp = c & 0x1F, n = 2;
    else if ((c & 0xF0) == 0xE0) cp = c & 0x0F, n = 3;
    else if ((c & 0xF8) == 0xF0) cp = c & 0x07, n = 4;
    else return std::nullopt;
    if (i + n > utf8.size()) return std::nullopt;
    for (size_t k = 1; k < n; ++k) {
      const auto cc = static_cast<unsigned char>(utf8[i + k]);
      if ((cc & 0xC0) != 0x80) return std::nullopt;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(char16_t(0xD800 + (cp >> 10)));
      out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(char16_t(cp));
    }
    i += n;
  }
  return out;
}

char16_t UpperUnit(char16_t c) {
  if (c >= u'a' && c <= u'z') return char16_t(c - 32);
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return char16_t(c - 32);  // Latin-1 letters
  return c;
}

// The order of siblings in a storage: shorter names first, names of one length by their
// upper-case code units.
int CompareNames(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  for (size_t i = 0; i < a.size(); ++i) {
    const char16_t x = UpperUnit(a[i]), y = UpperUnit(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

}  // namespace

// ---- CfbStream ----

CfbStream::CfbStream(CompoundFile* file, uint32_t entry, std::string name)
    : file_(file), entry_(entry), name_(std::move(name)) {}

CfbStream::CfbStream(CfbStream&& o) noexcept : file_(o.file_), entry_(o.entry_), name_(std::move(o.name_)), size_(o.size_) {
  o.file_ = nullptr;
}

CfbStream::~CfbStream() { release(); }

void CfbStream::release() noexcept {
  if (!file_ || file_->openStream_ != entry_) return;
  try {
    file_->streamClose(entry_);
  } catch (const StoreError&) {
    // The write error stays recorded in the file and is reported by its next step or commit().
  }
}

void CfbStream::write(const void* data, size_t size) {
  if (size == 0) return;
  if (!file_ || file_->openStream_ != entry_) throw StoreError(Status::Fail, "write to a closed stream " + name_);
  file_->streamWrite(entry_, static_cast<const char*>(data), size);
  size_ += size;
}

void CfbStream::close() {
  if (!file_ || file_->openStream_ != entry_) return;
  file_->streamClose(entry_);
}

// ---- CfbStorage ----

CfbStorage::CfbStorage(CfbStorage&& o) noexcept : file_(o.file_), entry_(o.entry_) {}

CfbStorage CfbStorage::createStorage(const std::string& name) {
  return CfbStorage(file_, file_->addEntry(entry_, name, CompoundFile::Kind::Storage));
}

CfbStream CfbStorage::createStream(const std::string& name) {
  if (file_->openStream_ != 0)
    throw StoreError(Status::Fail, "cannot create stream " + name + " while another stream is open");
  const uint32_t entry = file_->addEntry(entry_, name, CompoundFile::Kind::Stream);
  file_->openStream_ = entry;
  return CfbStream(file_, entry, name);
}

void CfbStorage::writeStream(const std::string& name, const Bytes& bytes) {
  CfbStream s = createStream(name);
  s.write(bytes);
  s.close();
}

void CfbStorage::setClassId(const Guid& clsid) { file_->entries_[entry_].clsid = clsid; }

// ---- CompoundFile ----

CompoundFile::CompoundFile(const std::string& path) : path_(path) {
  fs::path target(path);
  if (target.filename().empty()) throw StoreError(Status::InvalidArgument, "not a file path: " + path);
  int fd = -1;
  tempPath_ = createTemporaryBeside(path, &fd);
  out_ = ::fdopen(fd, "wb");
  if (!out_) {
    int err = errno;
    ::close(fd);
    abandon();
    throw StoreError(statusForErrno(err), "cannot open " + tempPath_ + ": " + errnoText(err));
  }
  entries_.push_back(Entry{u"Root Entry", Kind::Root});
  root_.emplace(CfbStorage(this, 0));
  // The header's place; it is written last, when the layout is known.
  const char header[kSectorSize] = {};
  writeAt(0, header, sizeof header);
  checkFile("starting the compound file");
}

CompoundFile::CompoundFile(InMemory) : path_("the MSG file in memory"), inMemory_(true) {
  entries_.push_back(Entry{u"Root Entry", Kind::Root});
  root_.emplace(CfbStorage(this, 0));
  const char header[kSectorSize] = {};
  writeAt(0, header, sizeof header);
  checkFile("starting the compound file");
}

CompoundFile::~CompoundFile() {
  if (!done_) abandon();
}

void CompoundFile::checkFile(const std::string& what) {
  if (writeError_ == 0) return;
  throw StoreError(statusForErrno(writeError_), what + ": " + errnoText(writeError_));
}

uint32_t CompoundFile::addEntry(uint32_t parent, const std::string& name, Kind kind) {
  const char* what = kind == Kind::Stream ? "stream " : "storage ";
  std::optional<std::u16string> wide = Utf16Name(name);
  if (!wide || wide->empty() || wide->size() > kMaxNameUnits ||
      wide->find_first_of(u"/\\:!") != std::u16string::npos)
    throw StoreError(Status::InvalidArgument, std::string("cannot create ") + what + name + ": not a valid name");
  if (entries_.size() >= kMaxRegSect) throw StoreError(Status::NotSupported, "too many entries in a compound file");
  const auto index = uint32_t(entries_.size());
  entries_.push_back(Entry{std::move(*wide), kind});
  entries_[parent].children.push_back(index);
  return index;
}

void CompoundFile::put(const void* data, size_t size) {
  if (writeError_ != 0) return;
  if (inMemory_) {
    if (position_ + size > bytes_.size()) bytes_.resize(position_ + size);
    std::memcpy(bytes_.data() + position_, data, size);
    position_ += size;
    return;
  }
  if (std::fwrite(data, 1, size, out_) != size) writeError_ = errno != 0 ? errno : EIO;
}

void CompoundFile::writeAt(uint64_t offset, const void* data, size_t size) {
  if (writeError_ != 0) return;
  if (inMemory_) {
    position_ = size_t(offset);
  } else if (std::fseek(out_, long(offset), SEEK_SET) != 0) {
    writeError_ = errno != 0 ? errno : EIO;
    return;
  }
  put(data, size);
}

uint32_t CompoundFile::appendSectors(const char* data, size_t size) {
  // Sectors are appended at the end, where the file position stays between appends.
  const auto first = uint32_t(fat_.size());
  const size_t count = size / kSectorSize;
  if (fat_.size() + count + 2 * count / kEntriesPerSector + 2 >= kMaxRegSect)
    throw StoreError(Status::NotSupported, "the compound file would grow beyond its format's size");
  put(data, size);
  checkFile("writing " + path_);
  for (size_t i = 0; i < count; ++i) fat_.push_back(uint32_t(fat_.size() + 1));
  return first;
}

void CompoundFile::streamWrite(uint32_t index, const char* data, size_t size) {
  Entry& e = entries_[index];
  e.size += size;
  streamBytes_ += size;
  if (!e.large) {
    e.small.append(data, size);
    if (e.small.size() < kMiniStreamCutoff) return;
    // Long enough for sectors of its own: they follow each other from here to the stream's end.
    e.large = true;
    e.start = uint32_t(fat_.size());
    data = nullptr;
    size = 0;
  } else if (e.small.size() + size < kSectorSize) {
    e.small.append(data, size);
    return;
  }
  // Whole sectors of the held bytes and the new ones go out; the rest waits for more.
  if (!e.small.empty() && data != nullptr) {
    const size_t fill = std::min(size, kSectorSize - e.small.size() % kSectorSize);
    e.small.append(data, fill);
    data += fill;
    size -= fill;
  }
  const size_t held = e.small.size() - e.small.size() % kSectorSize;
  if (held > 0) {
    appendSectors(e.small.data(), held);
    e.small.erase(0, held);
  }
  const size_t direct = size - size % kSectorSize;
  if (direct > 0) appendSectors(data, direct);
  if (size > direct) e.small.append(data + direct, size - direct);
}

void CompoundFile::streamClose(uint32_t index) {
  openStream_ = 0;
  Entry& e = entries_[index];
  if (!e.large) return;  // laid out in the mini stream at commit()
  if (!e.small.empty()) {
    e.small.resize(kSectorSize, '\0');
    appendSectors(e.small.data(), e.small.size());
  }
  std::string().swap(e.small);
  fat_.back() = kEndOfChain;
  checkFile("writing " + path_);
}

// Builds a balanced search tree of siblings[begin, end) (sorted) and returns its root. Nodes at
// `redDepth`, the last level of an incomplete tree, are red and all others black, which keeps every
// path to a leaf at the same number of black nodes.
uint32_t CompoundFile::buildTree(const std::vector<uint32_t>& siblings, size_t begin, size_t end, int depth, int redDepth) {
  if (begin >= end) return kNoStream;
  const size_t mid = begin + (end - begin) / 2;
  Entry& node = entries_[siblings[mid]];
  node.red = depth == redDepth;
  node.left = buildTree(siblings, begin, mid, depth + 1, redDepth);
  node.right = buildTree(siblings, mid + 1, end, depth + 1, redDepth);
  return siblings[mid];
}

void CompoundFile::commit() {
  if (done_) throw StoreError(Status::Fail, "compound file already finished");
  if (openStream_ != 0) throw StoreError(Status::Fail, "compound file finished with open streams");
  checkFile("writing " + path_);

  // The mini stream: every stream under the cutoff, each from a mini sector of its own.
  std::vector<uint32_t> miniFat;
  std::string mini;
  for (Entry& e : entries_) {
    if (e.kind != Kind::Stream || e.large) continue;
    if (e.size == 0) {
      e.start = kEndOfChain;
      continue;
    }
    e.start = uint32_t(miniFat.size());
    const size_t count = (e.size + kMiniSectorSize - 1) / kMiniSectorSize;
    for (size_t i = 1; i < count; ++i) miniFat.push_back(uint32_t(miniFat.size() + 1));
    miniFat.push_back(kEndOfChain);
    mini += e.small;
    mini.resize(miniFat.size() * kMiniSectorSize, '\0');
    std::string().swap(e.small);
  }
  Entry& root = entries_[0];
  root.size = mini.size();
  root.start = kEndOfChain;
  if (!mini.empty()) {
    mini.resize((mini.size() + kSectorSize - 1) / kSectorSize * kSectorSize, '\0');
    root.start = appendSectors(mini.data(), mini.size());
    fat_.back() = kEndOfChain;
    std::string().swap(mini);
  }

  // Each storage's children as a red-black tree in the order of their names.
  for (uint32_t i = 0; i < entries_.size(); ++i) {
    std::vector<uint32_t> children = std::move(entries_[i].children);
    if (children.empty()) continue;
    std::sort(children.begin(), children.end(),
              [&](uint32_t a, uint32_t b) { return CompareNames(entries_[a].name, entries_[b].name) < 0; });
    for (size_t k = 1; k < children.size(); ++k)
      if (CompareNames(entries_[children[k - 1]].name, entries_[children[k]].name) == 0)
        throw StoreError(Status::Fail, "two entries of one storage share a name");
    int height = 0;  // the depth of the last level of the balanced tree
    while ((size_t{2} << height) <= children.size()) ++height;
    const bool complete = children.size() == (size_t{2} << height) - 1;
    entries_[i].child = buildTree(children, 0, children.size(), 0, complete || height == 0 ? -1 : height);
  }

  // The directory.
  const size_t dirSectors = (entries_.size() * kDirEntrySize + kSectorSize - 1) / kSectorSize;
  std::string dir(dirSectors * kSectorSize, '\0');
  for (size_t i = 0; i < dirSectors * (kSectorSize / kDirEntrySize); ++i) {
    char* p = dir.data() + i * kDirEntrySize;
    if (i >= entries_.size()) {
      put32(p + 68, kNoStream);
      put32(p + 72, kNoStream);
      put32(p + 76, kNoStream);
      continue;
    }
    const Entry& e = entries_[i];
    for (size_t k = 0; k < e.name.size(); ++k) put16(p + 2 * k, uint16_t(e.name[k]));
    put16(p + 64, uint16_t((e.name.size() + 1) * 2));
    p[66] = char(e.kind);
    p[67] = e.red ? 0 : 1;
    put32(p + 68, e.left);
    put32(p + 72, e.right);
    put32(p + 76, e.child);
    if (e.kind != Kind::Stream) std::memcpy(p + 80, e.clsid.bytes.data(), 16);
    if (e.kind != Kind::Storage) {
      put32(p + 116, e.start);
      put64(p + 120, e.size);
    }
  }
  const uint32_t firstDirSector = appendSectors(dir.data(), dir.size());
  fat_.back() = kEndOfChain;
  std::string().swap(dir);

  // The mini FAT.
  uint32_t firstMiniFatSector = kEndOfChain;
  const size_t miniFatSectors = (miniFat.size() + kEntriesPerSector - 1) / kEntriesPerSector;
  if (miniFatSectors > 0) {
    std::string table(miniFatSectors * kSectorSize, '\0');
    for (size_t i = 0; i < miniFatSectors * kEntriesPerSector; ++i)
      put32(table.data() + 4 * i, i < miniFat.size() ? miniFat[i] : kFreeSect);
    firstMiniFatSector = appendSectors(table.data(), table.size());
    fat_.back() = kEndOfChain;
  }

  // The FAT covers every sector, its own and the DIFAT's included.
  const auto used = uint32_t(fat_.size());
  uint32_t fatSectors = 1, difatSectors = 0;
  for (;;) {
    const uint32_t needFat = (used + fatSectors + difatSectors + kEntriesPerSector - 1) / kEntriesPerSector;
    const uint32_t needDifat =
        needFat > kHeaderDifatEntries ? (needFat - kHeaderDifatEntries + kEntriesPerSector - 2) / (kEntriesPerSector - 1) : 0;
    if (needFat == fatSectors && needDifat == difatSectors) break;
    fatSectors = needFat;
    difatSectors = needDifat;
  }
  if (uint64_t(used) + fatSectors + difatSectors >= kMaxRegSect)
    throw StoreError(Status::NotSupported, "the compound file would grow beyond its format's size");
  for (uint32_t i = 0; i < fatSectors; ++i) fat_.push_back(kFatSect);
  for (uint32_t i = 0; i < difatSectors; ++i) fat_.push_back(kDifSect);
  std::string table(size_t(fatSectors) * kSectorSize, '\0');
  for (size_t i = 0; i < size_t(fatSectors) * kEntriesPerSector; ++i)
    put32(table.data() + 4 * i, i < fat_.size() ? fat_[i] : kFreeSect);
  put(table.data(), table.size());
  // The DIFAT: the first 109 FAT sectors in the header, the others in a chain of sectors of 127.
  std::vector<uint32_t> fatLocations(fatSectors);
  for (uint32_t i = 0; i < fatSectors; ++i) fatLocations[i] = used + i;
  const uint32_t firstDifatSector = difatSectors > 0 ? used + fatSectors : kEndOfChain;
  for (uint32_t d = 0; d < difatSectors; ++d) {
    char sector[kSectorSize];
    for (uint32_t k = 0; k < kEntriesPerSector - 1; ++k) {
      const size_t at = kHeaderDifatEntries + size_t(d) * (kEntriesPerSector - 1) + k;
      put32(sector + 4 * k, at < fatLocations.size() ? fatLocations[at] : kFreeSect);
    }
    put32(sector + kSectorSize - 4, d + 1 < difatSectors ? firstDifatSector + d + 1 : kEndOfChain);
    put(sector, sizeof sector);
  }

  // The header.
  char header[kSectorSize] = {};
  static constexpr unsigned char kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  std::memcpy(header, kSignature, sizeof kSignature);
  put16(header + 24, 0x003E);  // minor version
  put16(header + 26, 0x0003);  // major version: 512-byte sectors
  put16(header + 28, 0xFFFE);  // little-endian
  put16(header + 30, 9);       // sector shift
  put16(header + 32, 6);       // mini sector shift
  put32(header + 44, fatSectors);
  put32(header + 48, firstDirSector);
  put32(header + 56, kMiniStreamCutoff);
  put32(header + 60, firstMiniFatSector);
  put32(header + 64, uint32_t(miniFatSectors));
  put32(header + 68, firstDifatSector);
  put32(header + 72, difatSectors);
  for (uint32_t i = 0; i < kHeaderDifatEntries; ++i)
    put32(header + 76 + 4 * i, i < fatLocations.size() ? fatLocations[i] : kFreeSect);
  writeAt(0, header, sizeof header);
  if (inMemory_) {
    checkFile("finishing " + path_);
    done_ = true;
    return;
  }
  if (writeError_ == 0 && std::fflush(out_) != 0) writeError_ = errno != 0 ? errno : EIO;
  checkFile("finishing " + path_);
  FILE* out = out_;
  out_ = nullptr;
  if (std::fclose(out) != 0) {
    writeError_ = errno != 0 ? errno : EIO;
    checkFile("finishing " + path_);
  }
  // On the disk before it takes its final name, and the name on the disk after.
  syncFile(tempPath_);
  if (::rename(tempPath_.c_str(), path_.c_str()) != 0) {
    int err = errno;
    throw StoreError(statusForErrno(err), "cannot move the new file to " + path_ + ": " + errnoText(err));
  }
  tempPath_.clear();
  syncParentDirectory(path_);
  done_ = true;
}

void CompoundFile::abandon() noexcept {
  root_.reset();
  if (out_) {
    std::fclose(out_);
    out_ = nullptr;
  }

  if (!tempPath_.empty()) {
    ::unlink(tempPath_.c_str());
    tempPath_.clear();
  }
  done_ = true;
}

}  // namespace mapistore::msg
