// Readings of different folders of one open file on different threads at once: each thread reads
// every message of its folder (all record entries, bodies, attachment bytes) through our engine,
// and the result equals the same reading done alone.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <libpff.h>

#include <thread>

#include "engine_support.h"
#include "support/test_paths.h"

using namespace enginetest;

namespace {

struct Api {
#define CONCURRENCY_FUNCTIONS(X)                                                                            \
  X(libpff_file_initialize) X(libpff_file_open) X(libpff_file_close) X(libpff_file_free)                 \
  X(libpff_file_get_root_folder) X(libpff_item_free) X(libpff_folder_get_number_of_sub_folders)          \
  X(libpff_folder_get_sub_folder) X(libpff_folder_get_number_of_sub_messages) X(libpff_folder_get_sub_message) \
  X(libpff_item_get_number_of_record_sets) X(libpff_item_get_record_set_by_index)                        \
  X(libpff_record_set_get_number_of_entries) X(libpff_record_set_get_entry_by_index)                     \
  X(libpff_record_entry_get_data_size) X(libpff_record_entry_get_data) X(libpff_record_entry_free)       \
  X(libpff_record_set_free) X(libpff_message_get_number_of_attachments) X(libpff_message_get_attachment) \
  X(libpff_attachment_data_seek_offset) X(libpff_attachment_data_read_buffer)
#define DECLARE(name) decltype(&::name) name = nullptr;
  CONCURRENCY_FUNCTIONS(DECLARE)
#undef DECLARE
};

uint64_t Mix(uint64_t h, const uint8_t* data, size_t size) {
  for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 1099511628211ull;
  return h;
}

uint64_t ReadEntries(const Api& api, libpff_item_t* item, uint64_t h) {
  int sets = 0;
  api.libpff_item_get_number_of_record_sets(item, &sets, nullptr);
  for (int s = 0; s < sets; ++s) {
    libpff_record_set_t* set = nullptr;
    if (api.libpff_item_get_record_set_by_index(item, s, &set, nullptr) != 1) continue;
    int entries = 0;
    api.libpff_record_set_get_number_of_entries(set, &entries, nullptr);
    for (int e = 0; e < entries; ++e) {
      libpff_record_entry_t* entry = nullptr;
      if (api.libpff_record_set_get_entry_by_index(set, e, &entry, nullptr) != 1) continue;
      size_t size = 0;
      if (api.libpff_record_entry_get_data_size(entry, &size, nullptr) == 1 && size > 0) {
        std::vector<uint8_t> data(size);
        if (api.libpff_record_entry_get_data(entry, data.data(), size, nullptr) == 1) h = Mix(h, data.data(), size);
      }
      api.libpff_record_entry_free(&entry, nullptr);
    }
    api.libpff_record_set_free(&set, nullptr);
  }
  return h;
}

// Everything of one folder's messages, as one checksum.
uint64_t ReadFolder(const Api& api, libpff_item_t* folder) {
  uint64_t h = 1469598103934665603ull;
  int messages = 0;
  api.libpff_folder_get_number_of_sub_messages(folder, &messages, nullptr);
  for (int i = 0; i < messages; ++i) {
    libpff_item_t* message = nullptr;
    if (api.libpff_folder_get_sub_message(folder, i, &message, nullptr) != 1) continue;
    h = ReadEntries(api, message, h);
    int count = 0;
    api.libpff_message_get_number_of_attachments(message, &count, nullptr);
    for (int a = 0; a < count; ++a) {
      libpff_item_t* attachment = nullptr;
      if (api.libpff_message_get_attachment(message, a, &attachment, nullptr) != 1) continue;
      h = ReadEntries(api, attachment, h);
      if (api.libpff_attachment_data_seek_offset(attachment, 0, SEEK_SET, nullptr) == 0) {
        uint8_t buffer[3000];
        ssize_t n;
        while ((n = api.libpff_attachment_data_read_buffer(attachment, buffer, sizeof buffer, nullptr)) > 0)
          h = Mix(h, buffer, size_t(n));
      }
      api.libpff_item_free(&attachment, nullptr);
    }
    api.libpff_item_free(&message, nullptr);
  }
  return h;
}

// Every folder of the tree, depth first (the handles stay open for the caller).
void CollectFolders(const Api& api, libpff_item_t* folder, std::vector<libpff_item_t*>& out) {
  out.push_back(folder);
  int count = 0;
  api.libpff_folder_get_number_of_sub_folders(folder, &count, nullptr);
  for (int i = 0; i < count; ++i) {
    libpff_item_t* sub = nullptr;
    if (api.libpff_folder_get_sub_folder(folder, i, &sub, nullptr) == 1) CollectFolders(api, sub, out);
  }
}

}  // namespace

TEST(EngineThreads, DifferentFoldersReadAtOnceGiveWhatTheyGiveAlone) {
  REQUIRE_FIXTURES();
  void* library = dlopen(OurEngine().c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  Api api;
#define RESOLVE(name) api.name = reinterpret_cast<decltype(api.name)>(dlsym(library, #name)); ASSERT_NE(api.name, nullptr);
  CONCURRENCY_FUNCTIONS(RESOLVE)
#undef RESOLVE
  for (const char* name : {"pst/p2j-2003-high-quickquick.pst", "pst/rubymsg-200-recipients.pst", "pst/p2j-97-pass12345.pst"}) {
    SCOPED_TRACE(name);
    libpff_file_t* file = nullptr;
    ASSERT_EQ(api.libpff_file_initialize(&file, nullptr), 1);
    ASSERT_EQ(api.libpff_file_open(file, testpaths::fixture(name).c_str(), LIBPFF_OPEN_READ, nullptr), 1);
    libpff_item_t* root = nullptr;
    ASSERT_EQ(api.libpff_file_get_root_folder(file, &root, nullptr), 1);
    std::vector<libpff_item_t*> folders;
    CollectFolders(api, root, folders);
    std::vector<uint64_t> alone;
    for (libpff_item_t* folder : folders) alone.push_back(ReadFolder(api, folder));
    for (int round = 0; round < 3; ++round) {
      std::vector<uint64_t> together(folders.size());
      std::vector<std::thread> threads;
      for (size_t i = 0; i < folders.size(); ++i)
        threads.emplace_back([&, i] { together[i] = ReadFolder(api, folders[i]); });
      for (auto& t : threads) t.join();
      EXPECT_EQ(together, alone);
    }
    for (libpff_item_t* folder : folders) api.libpff_item_free(&folder, nullptr);
    api.libpff_file_close(file, nullptr);
    api.libpff_file_free(&file, nullptr);
  }
  dlclose(library);
}
