#include "mapistore/msg/compound_file.h"

#include <fcntl.h>
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-stdio.h>
#include <gsf/gsf-output.h>
#include <gsf/gsf-utils.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>

#include "mapistore/store_error.h"
#include "mapistore/durable.h"

namespace fs = std::filesystem;

namespace mapistore::msg {

namespace {

void initGsf() {
  static std::once_flag once;
  std::call_once(once, [] { gsf_init(); });
}

std::string errnoText(int err) { return std::strerror(err); }

// A name for the temporary file that nothing else in the directory uses: a leading dot keeps it
// out of plain listings while it is being written.
std::string randomTempName() {
  static thread_local std::mt19937_64 rng([] {
    std::random_device rd;
    uint64_t seed = (uint64_t(rd()) << 32) ^ rd();
    seed ^= uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
    seed ^= uint64_t(::getpid()) << 17;
    return seed;
  }());
  char buf[40];
  std::snprintf(buf, sizeof buf, ".msg-%016llx.tmp", static_cast<unsigned long long>(rng()));
  return buf;
}

}  // namespace

// ---- CfbStream ----

CfbStream::CfbStream(CompoundFile* file, GsfOutput* out, std::string name)
    : file_(file), out_(out), name_(std::move(name)) {
  ++file_->liveChildren_;
}

CfbStream::CfbStream(CfbStream&& o) noexcept : file_(o.file_), out_(o.out_), name_(std::move(o.name_)), size_(o.size_) {
  o.out_ = nullptr;
  o.file_ = nullptr;
}

CfbStream::~CfbStream() { release(); }

void CfbStream::release() noexcept {
  if (!out_) return;
  if (!gsf_output_is_closed(out_)) gsf_output_close(out_);
  g_object_unref(out_);
  out_ = nullptr;
  --file_->liveChildren_;
}

void CfbStream::write(const void* data, size_t size) {
  if (size == 0) return;
  if (!out_ || gsf_output_is_closed(out_))
    throw StoreError(Status::Fail, "write to a closed stream " + name_);
  if (!gsf_output_write(out_, size, static_cast<const guint8*>(data))) {
    file_->checkFile("writing " + name_);
    throw StoreError(Status::DiskError, "cannot write stream " + name_);
  }
  size_ += size;
  file_->streamBytes_ += size;
}

void CfbStream::close() {
  if (!out_ || gsf_output_is_closed(out_)) return;
  bool ok = gsf_output_close(out_);
  file_->checkFile("writing " + name_);
  if (!ok) throw StoreError(Status::DiskError, "cannot finish stream " + name_);
}

// ---- CfbStorage ----

CfbStorage::CfbStorage(CompoundFile* file, GsfOutfile* dir, bool owned) : file_(file), dir_(dir), owned_(owned) {
  if (owned_) ++file_->liveChildren_;
}

CfbStorage::CfbStorage(CfbStorage&& o) noexcept : file_(o.file_), dir_(o.dir_), owned_(o.owned_) {
  o.dir_ = nullptr;
  o.file_ = nullptr;
}

CfbStorage::~CfbStorage() { release(); }

void CfbStorage::release() noexcept {
  if (!dir_ || !owned_) return;
  GsfOutput* out = GSF_OUTPUT(dir_);
  if (!gsf_output_is_closed(out)) gsf_output_close(out);
  g_object_unref(dir_);
  dir_ = nullptr;
  --file_->liveChildren_;
}

CfbStorage CfbStorage::createStorage(const std::string& name) {
  GsfOutput* child = gsf_outfile_new_child(dir_, name.c_str(), TRUE);
  if (!child) throw StoreError(Status::Fail, "cannot create storage " + name);
  return CfbStorage(file_, GSF_OUTFILE(child), true);
}

CfbStream CfbStorage::createStream(const std::string& name) {
  GsfOutput* child = gsf_outfile_new_child(dir_, name.c_str(), FALSE);
  if (!child) throw StoreError(Status::Fail, "cannot create stream " + name);
  return CfbStream(file_, child, name);
}

void CfbStorage::writeStream(const std::string& name, const Bytes& bytes) {
  CfbStream s = createStream(name);
  s.write(bytes);
  s.close();
}

void CfbStorage::setClassId(const Guid& clsid) {
  if (!gsf_outfile_msole_set_class_id(GSF_OUTFILE_MSOLE(dir_), clsid.bytes.data()))
    throw StoreError(Status::Fail, "cannot set the class id");
}

// ---- CompoundFile ----

CompoundFile::CompoundFile(const std::string& path) : path_(path) {
  initGsf();
  fs::path target(path);
  if (target.filename().empty()) throw StoreError(Status::InvalidArgument, "not a file path: " + path);
  fs::path dir = target.parent_path();
  if (dir.empty()) dir = ".";

  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    tempPath_ = (dir / randomTempName()).string();
    fd = ::open(tempPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) {
      int err = errno;
      tempPath_.clear();
      throw StoreError(statusForErrno(err), "cannot create a file in " + dir.string() + ": " + errnoText(err));
    }
  }
  if (fd < 0) {
    tempPath_.clear();
    throw StoreError(Status::DiskError, "cannot find a free temporary name in " + dir.string());
  }
  FILE* fp = ::fdopen(fd, "wb");
  if (!fp) {
    int err = errno;
    ::close(fd);
    abandon();
    throw StoreError(statusForErrno(err), "cannot open " + tempPath_ + ": " + errnoText(err));
  }
  sink_ = gsf_output_stdio_new_FILE(tempPath_.c_str(), fp, FALSE);  // owns fp from here
  if (!sink_) {
    std::fclose(fp);
    abandon();
    throw StoreError(Status::Fail, "cannot open " + tempPath_ + " for writing");
  }
  rootDir_ = gsf_outfile_msole_new(sink_);
  if (!rootDir_) {
    abandon();
    throw StoreError(Status::Fail, "cannot start a compound file in " + tempPath_);
  }
  root_.emplace(CfbStorage(this, rootDir_, false));
  checkFile("starting the compound file");
}

CompoundFile::~CompoundFile() {
  if (!done_) abandon();
}

void CompoundFile::checkFile(const std::string& what) {
  if (!sink_) return;
  const GError* err = gsf_output_error(sink_);
  if (!err) return;
  int code = err->code;
  std::string message = err->message ? err->message : "write error";
  throw StoreError(code > 0 ? statusForErrno(code) : Status::DiskError, what + ": " + message);
}

void CompoundFile::commit() {
  if (done_) throw StoreError(Status::Fail, "compound file already finished");
  if (liveChildren_ != 0) throw StoreError(Status::Fail, "compound file finished with open streams");
  root_.reset();
  // Closing the root writes the directory, the allocation tables and the header, then closes
  // the file itself.
  bool ok = gsf_output_close(GSF_OUTPUT(rootDir_));
  checkFile("finishing " + path_);
  if (!ok) throw StoreError(Status::DiskError, "cannot finish " + path_);
  g_object_unref(rootDir_);
  rootDir_ = nullptr;
  g_object_unref(sink_);
  sink_ = nullptr;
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
  if (rootDir_ && liveChildren_ != 0) {
    // A stream is still open: finishing the compound file around it is not safe, so the root
    // is dropped unfinished; the temporary file goes anyway.
    rootDir_ = nullptr;
  }
  if (rootDir_) {
    if (!gsf_output_is_closed(GSF_OUTPUT(rootDir_))) gsf_output_close(GSF_OUTPUT(rootDir_));
    g_object_unref(rootDir_);
    rootDir_ = nullptr;
  }
  if (sink_) {
    if (!gsf_output_is_closed(sink_)) gsf_output_close(sink_);
    g_object_unref(sink_);
    sink_ = nullptr;
  }
  if (!tempPath_.empty()) {
    ::unlink(tempPath_.c_str());
    tempPath_.clear();
  }
  done_ = true;
}

}  // namespace mapistore::msg
