#include "mailbox/engine_api.h"

#include <dlfcn.h>

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "mailbox/engine_functions.h"
#include "mailbox/engine_operation.h"
#include "mailbox/text_decoding.h"
#include "platform/prompts.h"
#include "platform/work_folder.h"

namespace mailvert {

struct EngineApi::Library {
  void* handle = nullptr;
  EngineFunctions functions;
};

namespace {

std::mutex settingMutex;
QString librarySetting;

// The EngineApi objects whose operations the running thread is inside, innermost last.
thread_local std::vector<const EngineApi*> activeApis;

const char kEngineFile[] = "mailvert/libmailvert-engine.so";

// The folder of the running program (empty when /proc is not there).
QString ProgramFolder() {
  char buffer[4096];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  return QFileInfo(QFile::decodeName(QByteArray(buffer, n))).absolutePath();
}

QString DefaultLibraryPath() {
  const QString fromEnvironment = qEnvironmentVariable("MAILVERT_ENGINE");
  if (!fromEnvironment.isEmpty()) return fromEnvironment;
  {
    std::lock_guard lock(settingMutex);
    if (!librarySetting.isEmpty()) return librarySetting;
  }
  return EngineApi::bundledEngine();
}

}  // namespace

void EngineApi::setEngineLibrary(const QString& libraryPath) {
  std::lock_guard lock(settingMutex);
  librarySetting = libraryPath;
}

QString EngineApi::engineLibrary() { return DefaultLibraryPath(); }

QString EngineApi::bundledEngine() {
  // Installed: <prefix>/bin/program beside <prefix>/<libdir>/mailvert/. In the build tree the
  // library sits at a path fixed when the program was built.
  const QString folder = ProgramFolder();
  QStringList candidates;
  if (!folder.isEmpty()) {
    candidates << QDir::cleanPath(folder + QStringLiteral("/../" MAILVERT_ENGINE_LIBDIR "/") + QLatin1String(kEngineFile))
               << QDir::cleanPath(folder + QStringLiteral("/../lib/") + QLatin1String(kEngineFile));
  }
  candidates << QStringLiteral(MAILVERT_BUILD_ENGINE);
  for (const QString& candidate : std::as_const(candidates))
    if (QFileInfo::exists(candidate)) return candidate;
  return candidates.first();
}

EngineApi::EngineApi() : EngineApi(DefaultLibraryPath()) {}

EngineApi::EngineApi(const QString& libraryPath) {
  // The message keeps the Windows form "LoadLibrary failed --<code>". dlopen has no error code of
  // its own: the code is the errno the failed open left (2 when the file is not found, 21 for a
  // directory...), else ENOEXEC (8) for a file that is not a loadable library of this machine.
  // dlerror()'s own text goes to the log.
  errno = 0;
  dlerror();
  void* handle = dlopen(QFile::encodeName(libraryPath).constData(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // glibc keeps the open's errno with the error and hands it back through dlerror().
    const char* why = dlerror();
    const int code = errno != 0 ? errno : ENOEXEC;
    qWarning().noquote() << "engine library" << libraryPath << "not loaded:" << (why ? why : "unknown error");
    prompts().inform(QStringLiteral("LoadLibrary failed --%1").arg(code));
  } else {
    library_ = std::make_unique<Library>();
    library_->handle = handle;
    // Every entry point by its exact name; a missing one stays null and the steps that need it
    // are skipped.
#define MAILVERT_RESOLVE_ENTRY(name) \
  library_->functions.name = reinterpret_cast<decltype(library_->functions.name)>(dlsym(handle, #name));
    MAILVERT_ENGINE_ENTRY_POINTS(MAILVERT_RESOLVE_ENTRY)
#undef MAILVERT_RESOLVE_ENTRY
    fn_ = &library_->functions;
    // Our engine says so; libpff (and any other library) is taken as not to be shared.
    using ItemsOnThreads = int (*)();
    const auto itemsOnThreads = reinterpret_cast<ItemsOnThreads>(dlsym(handle, "mailvert_engine_items_on_threads"));
    itemsOnThreads_ = itemsOnThreads != nullptr && itemsOnThreads() == 1;
  }
  file_ = nullptr;
  workFolder_ = MakeWorkFolder();
}

EngineApi::~EngineApi() { close(); }

EngineApi::Operation::Operation(const EngineApi& api, ItemHandle handle, Kind kind) : api_(api) {
  const bool outermost = std::find(activeApis.begin(), activeApis.end(), &api) == activeApis.end();
  if (outermost) {
    if (kind == Kind::Exclusive) {
      exclusive_ = std::unique_lock(api.lifeMutex_);
    } else if (!api.stopRequested_.load()) {
      // Once close() has begun an operation yields its empty result (usable() is false) without
      // waiting for anything.
      shared_ = std::shared_lock(api.lifeMutex_);
      if (api.itemsOnThreads_)
        handle_ = api.lockHandle(handle);
      else
        engine_ = std::unique_lock(api.engineMutex_);
    }
  }
  activeApis.push_back(&api);
}

EngineApi::Operation::~Operation() {
  const auto it = std::find(activeApis.rbegin(), activeApis.rend(), &api_);
  if (it != activeApis.rend()) activeApis.erase(std::next(it).base());
}

std::unique_lock<std::recursive_mutex> EngineApi::lockHandle(ItemHandle handle) const {
  if (!itemsOnThreads_ || handle == nullptr) return {};
  std::recursive_mutex* mutex = nullptr;
  {
    std::lock_guard state(stateMutex_);
    if (owned_.count(handle) == 0) return {};
    auto& entry = handleLocks_[handle];
    if (!entry) entry = std::make_unique<std::recursive_mutex>();
    mutex = entry.get();
  }
  // The entry stays until the handles are released, which waits for every operation.
  return std::unique_lock(*mutex);
}

void EngineApi::close() {
  stopRequested_.store(true);
  Operation operation(*this, nullptr, Operation::Kind::Exclusive);
  if (closed_.load()) return;
  closeLocked();
  closed_.store(true);
}

void EngineApi::releaseHandlesLocked() {
  std::unordered_set<ItemHandle> owned;
  {
    std::lock_guard state(stateMutex_);
    owned.swap(owned_);
    handleLocks_.clear();
  }
  for (ItemHandle handle : owned) freeItem(handle);
}

void EngineApi::closeLocked() {
  if (!fn_) return;
  releaseHandlesLocked();
  if (file_ != nullptr) {
    auto* file = static_cast<libpff_file_t*>(file_);
    // libpff's close returns 0 on success; only a closed file object is released.
    if (fn_->libpff_file_close != nullptr && CallEngine(*fn_, fn_->libpff_file_close, file) == 0 &&
        fn_->libpff_file_free != nullptr)
      CallEngine(*fn_, fn_->libpff_file_free, &file);
    file_ = nullptr;
  }
  fn_ = nullptr;
  dlclose(library_->handle);
  library_.reset();
}

bool EngineApi::isLoaded() const {
  const Operation operation(*this);
  return usable();
}

QString EngineApi::MakeWorkFolder() {
  std::lock_guard state(stateMutex_);
  return makeWorkFolderLocked();
}

QString EngineApi::makeWorkFolderLocked() {
  QString path = WorkRoot();
  if (path.isEmpty()) return path;
  const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
  if (uuid.isEmpty()) return path;
  if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
  path += uuid;
  if (!QFileInfo::exists(path)) {
    MakePrivatePath(path);
    path += QLatin1Char('/');
  }
  workFolders_.append(path);
  return path;
}

QString EngineApi::workFolder() const {
  std::lock_guard state(stateMutex_);
  return workFolder_;
}

QString EngineApi::ReadString(ItemHandle item, int setIndex, std::uint32_t entryType) {
  const Operation operation(*this, item);
  if (!usable() || item == nullptr || fn_->libpff_item_get_entry_value_utf8_string_size == nullptr) return {};
  size_t size = 0;
  if (CallEngine(*fn_, fn_->libpff_item_get_entry_value_utf8_string_size, ToEngine(item), setIndex, entryType,
                 &size, uint8_t{0}) != 1)
    return {};
  // An empty string comes back as success with size 0 (and no terminating zero).
  if (size == 0 || fn_->libpff_item_get_entry_value_utf8_string == nullptr) return {};
  std::vector<uint8_t> buffer(size, 0);
  QString text;
  if (CallEngine(*fn_, fn_->libpff_item_get_entry_value_utf8_string, ToEngine(item), setIndex, entryType,
                 buffer.data(), size, uint8_t{0}) == 1) {
    const size_t length = strnlen(reinterpret_cast<const char*>(buffer.data()), size);
    text = QString::fromUtf8(reinterpret_cast<const char*>(buffer.data()), static_cast<qsizetype>(length));
  }
  return TrimWhiteSpace(text);
}

QByteArray EngineApi::ReadBinary(ItemHandle item, int setIndex, std::uint32_t entryType) {
  const Operation operation(*this, item);
  if (!usable() || item == nullptr || fn_->libpff_item_get_record_set_by_index == nullptr ||
      fn_->libpff_record_set_get_entry_by_type == nullptr || fn_->libpff_record_entry_get_data_size == nullptr ||
      fn_->libpff_record_entry_get_data == nullptr || fn_->libpff_record_entry_free == nullptr ||
      fn_->libpff_record_set_free == nullptr)
    return {};
  libpff_record_set_t* set = nullptr;
  if (CallEngine(*fn_, fn_->libpff_item_get_record_set_by_index, ToEngine(item), setIndex, &set) != 1 || set == nullptr)
    return {};
  QByteArray bytes;
  libpff_record_entry_t* entry = nullptr;
  constexpr uint32_t kBinaryValue = 0x0102;
  if (CallEngine(*fn_, fn_->libpff_record_set_get_entry_by_type, set, entryType, kBinaryValue, &entry, uint8_t{0}) == 1 &&
      entry != nullptr) {
    size_t size = 0;
    if (CallEngine(*fn_, fn_->libpff_record_entry_get_data_size, entry, &size) == 1 && size > 0 &&
        size <= (size_t{1} << 30)) {
      bytes.resize(static_cast<qsizetype>(size));
      if (CallEngine(*fn_, fn_->libpff_record_entry_get_data, entry, reinterpret_cast<uint8_t*>(bytes.data()), size) != 1)
        bytes.clear();
    }
    CallEngine(*fn_, fn_->libpff_record_entry_free, &entry);
  }
  CallEngine(*fn_, fn_->libpff_record_set_free, &set);
  return bytes;
}

bool EngineApi::HasEntry(ItemHandle item, std::uint32_t entryType) {
  const Operation operation(*this, item);
  if (!usable() || item == nullptr || fn_->libpff_item_get_entry_value_32bit == nullptr) return false;
  uint32_t value = 0;
  return CallEngine(*fn_, fn_->libpff_item_get_entry_value_32bit, ToEngine(item), 0, entryType, &value, uint8_t{0}) == 1;
}

std::int32_t EngineApi::ReadInt32(ItemHandle item, int setIndex, std::uint32_t entryType) {
  const Operation operation(*this, item);
  if (!usable() || item == nullptr || fn_->libpff_item_get_entry_value_32bit == nullptr) return 0;
  uint32_t value = 0;
  if (CallEngine(*fn_, fn_->libpff_item_get_entry_value_32bit, ToEngine(item), setIndex, entryType, &value,
                 uint8_t{0}) != 1)
    return 0;
  return static_cast<std::int32_t>(value);
}

std::optional<std::uint64_t> EngineApi::ReadFileTime(ItemHandle item, std::uint32_t entryType) {
  const Operation operation(*this, item);
  if (!usable() || item == nullptr || fn_->libpff_item_get_entry_value_filetime == nullptr) return std::nullopt;
  uint64_t value = 0;
  if (CallEngine(*fn_, fn_->libpff_item_get_entry_value_filetime, ToEngine(item), 0, entryType, &value,
                 uint8_t{0}) != 1)
    return std::nullopt;
  return value;
}

ItemHandle EngineApi::adopt(ItemHandle handle) {
  std::lock_guard state(stateMutex_);
  if (handle != nullptr) owned_.insert(handle);
  return handle;
}

void EngineApi::freeItem(ItemHandle handle) {
  if (handle == nullptr || !fn_ || fn_->libpff_item_free == nullptr) return;
  libpff_item_t* item = ToEngine(handle);
  CallEngine(*fn_, fn_->libpff_item_free, &item);
}

bool EngineApi::knownFolder(ItemHandle folder) const {
  if (folder == nullptr || !usable()) return false;
  std::lock_guard state(stateMutex_);
  return owned_.count(folder) != 0;
}

}  // namespace mailvert
