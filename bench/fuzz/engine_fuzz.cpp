// libFuzzer target over the mailbox engine: the input is a whole mailbox file; the target opens it
// through the engine's C entry points and reads everything (folders, messages, every record set
// and entry, bodies, recipients, attachments and their bytes, embedded messages), with caps on the
// number of items so one input stays fast. Built with clang only (bench/fuzz/run_fuzz.sh).
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <libpff.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

int budget = 0;  // items left for this input

void ReadRecordSets(libpff_item_t* item) {
  int sets = 0;
  if (libpff_item_get_number_of_record_sets(item, &sets, nullptr) != 1) return;
  for (int s = 0; s < sets && s < 64; ++s) {
    libpff_record_set_t* set = nullptr;
    if (libpff_item_get_record_set_by_index(item, s, &set, nullptr) != 1) continue;
    int entries = 0;
    libpff_record_set_get_number_of_entries(set, &entries, nullptr);
    for (int e = 0; e < entries; ++e) {
      libpff_record_entry_t* entry = nullptr;
      if (libpff_record_set_get_entry_by_index(set, e, &entry, nullptr) != 1) continue;
      size_t size = 0;
      if (libpff_record_entry_get_data_size(entry, &size, nullptr) == 1 && size > 0 && size < (64u << 20)) {
        std::vector<uint8_t> data(size);
        libpff_record_entry_get_data(entry, data.data(), size, nullptr);
      }
      size_t text = 0;
      if (libpff_record_entry_get_data_as_utf8_string_size(entry, &text, nullptr) == 1 && text > 0 && text < (64u << 20)) {
        std::vector<uint8_t> data(text);
        libpff_record_entry_get_data_as_utf8_string(entry, data.data(), text, nullptr);
      }
      libpff_name_to_id_map_entry_t* named = nullptr;
      if (libpff_record_entry_get_name_to_id_map_entry(entry, &named, nullptr) == 1) {
        uint8_t guid[16];
        libpff_name_to_id_map_entry_get_guid(named, guid, 16, nullptr);
        size_t n = 0;
        if (libpff_name_to_id_map_entry_get_utf8_string_size(named, &n, nullptr) == 1 && n > 0 && n < 65536) {
          std::vector<uint8_t> name(n);
          libpff_name_to_id_map_entry_get_utf8_string(named, name.data(), n, nullptr);
        }
      }
      libpff_record_entry_free(&entry, nullptr);
    }
    libpff_record_set_free(&set, nullptr);
  }
}

void ReadItem(libpff_item_t* item, int depth);

void ReadMessage(libpff_item_t* message, int depth) {
  size_t size = 0;
  if (libpff_message_get_plain_text_body_size(message, &size, nullptr) == 1 && size > 0 && size < (64u << 20)) {
    std::vector<uint8_t> body(size);
    libpff_message_get_plain_text_body(message, body.data(), size, nullptr);
  }
  if (libpff_message_get_html_body_size(message, &size, nullptr) == 1 && size > 0 && size < (64u << 20)) {
    std::vector<uint8_t> body(size);
    libpff_message_get_html_body(message, body.data(), size, nullptr);
  }
  libpff_item_t* recipients = nullptr;
  if (libpff_message_get_recipients(message, &recipients, nullptr) == 1) {
    ReadRecordSets(recipients);
    libpff_item_free(&recipients, nullptr);
  }
  int count = 0;
  if (libpff_message_get_number_of_attachments(message, &count, nullptr) != 1) return;
  for (int i = 0; i < count && i < 64; ++i) {
    libpff_item_t* attachment = nullptr;
    if (libpff_message_get_attachment(message, i, &attachment, nullptr) != 1) continue;
    ReadRecordSets(attachment);
    size64_t dataSize = 0;
    if (libpff_attachment_get_data_size(attachment, &dataSize, nullptr) == 1 &&
        libpff_attachment_data_seek_offset(attachment, 0, SEEK_SET, nullptr) == 0) {
      uint8_t buffer[16384];
      while (libpff_attachment_data_read_buffer(attachment, buffer, sizeof buffer, nullptr) > 0) {
      }
    }
    int type = 0;
    libpff_item_t* embedded = nullptr;
    if (libpff_attachment_get_type(attachment, &type, nullptr) == 1 && type == LIBPFF_ATTACHMENT_TYPE_ITEM &&
        depth < 4 && libpff_attachment_get_item(attachment, &embedded, nullptr) == 1) {
      ReadItem(embedded, depth + 1);
      libpff_item_free(&embedded, nullptr);
    }
    libpff_item_free(&attachment, nullptr);
  }
}

void ReadItem(libpff_item_t* item, int depth) {
  if (--budget < 0) return;
  uint8_t type = 0;
  libpff_item_get_type(item, &type, nullptr);
  ReadRecordSets(item);
  if (type != LIBPFF_ITEM_TYPE_FOLDER) {
    ReadMessage(item, depth);
    return;
  }
  int count = 0;
  if (libpff_folder_get_number_of_sub_messages(item, &count, nullptr) == 1) {
    for (int i = 0; i < count && budget > 0; ++i) {
      libpff_item_t* message = nullptr;
      if (libpff_folder_get_sub_message(item, i, &message, nullptr) != 1) continue;
      ReadItem(message, depth + 1);
      libpff_item_free(&message, nullptr);
    }
  }
  if (depth < 16 && libpff_folder_get_number_of_sub_folders(item, &count, nullptr) == 1) {
    for (int i = 0; i < count && budget > 0; ++i) {
      libpff_item_t* folder = nullptr;
      if (libpff_folder_get_sub_folder(item, i, &folder, nullptr) != 1) continue;
      ReadItem(folder, depth + 1);
      libpff_item_free(&folder, nullptr);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static int fd = memfd_create("mailbox", 0);
  if (fd < 0) return 0;
  if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != ssize_t(size)) return 0;
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  libpff_file_t* file = nullptr;
  if (libpff_file_initialize(&file, nullptr) != 1) return 0;
  libpff_error_t* error = nullptr;
  if (libpff_file_open(file, path.c_str(), LIBPFF_OPEN_READ, &error) == 1) {
    libpff_item_t* root = nullptr;
    budget = 200;
    if (libpff_file_get_root_folder(file, &root, nullptr) == 1) {
      ReadItem(root, 0);
      libpff_item_free(&root, nullptr);
    }
    libpff_file_close(file, nullptr);
  }
  libpff_error_free(&error);
  libpff_file_free(&file, nullptr);
  return 0;
}
