// The floor of the conversion benchmark: libpff reads every e-mail of a mailbox (its strings, bodies,
// recipients and attachment bytes) and writes nothing.
//
//   bench_libpff_scan FILE.pst
#include <libpff.h>

#include <cstdio>
#include <vector>

namespace {

struct Totals {
  long messages = 0, attachments = 0;
  unsigned long long bytes = 0;
};

void readString(libpff_item_t* item, uint32_t type, Totals& t) {
  size_t size = 0;
  if (libpff_item_get_entry_value_utf8_string_size(item, 0, type, &size, 0, nullptr) == 1 && size > 0) {
    std::vector<uint8_t> buf(size);
    if (libpff_item_get_entry_value_utf8_string(item, 0, type, buf.data(), size, 0, nullptr) == 1) t.bytes += size;
  }
}

void scanMessage(libpff_item_t* message, Totals& t) {
  ++t.messages;
  for (uint32_t type : {0x0037u, 0x0042u, 0x0065u, 0x001Au, 0x0E04u, 0x0E03u, 0x007Du}) readString(message, type, t);
  size_t size = 0;
  if (libpff_message_get_plain_text_body_size(message, &size, nullptr) == 1 && size > 0) {
    std::vector<uint8_t> buf(size);
    if (libpff_message_get_plain_text_body(message, buf.data(), size, nullptr) == 1) t.bytes += size;
  }
  size = 0;
  if (libpff_message_get_html_body_size(message, &size, nullptr) == 1 && size > 0) {
    std::vector<uint8_t> buf(size);
    if (libpff_message_get_html_body(message, buf.data(), size, nullptr) == 1) t.bytes += size;
  }
  libpff_item_t* recipients = nullptr;
  if (libpff_message_get_recipients(message, &recipients, nullptr) == 1) {
    int sets = 0;
    libpff_item_get_number_of_record_sets(recipients, &sets, nullptr);
    for (int i = 0; i < sets; ++i) {
      size_t n = 0;
      if (libpff_item_get_entry_value_utf8_string_size(recipients, i, 0x3003, &n, 0, nullptr) == 1 && n > 0) {
        std::vector<uint8_t> buf(n);
        libpff_item_get_entry_value_utf8_string(recipients, i, 0x3003, buf.data(), n, 0, nullptr);
        t.bytes += n;
      }
    }
    libpff_item_free(&recipients, nullptr);
  }
  int count = 0;
  if (libpff_message_get_number_of_attachments(message, &count, nullptr) == 1) {
    for (int i = 0; i < count; ++i) {
      libpff_item_t* a = nullptr;
      if (libpff_message_get_attachment(message, i, &a, nullptr) != 1) continue;
      ++t.attachments;
      size64_t dataSize = 0;
      libpff_attachment_get_data_size(a, &dataSize, nullptr);
      if (dataSize > 0 && libpff_attachment_data_seek_offset(a, 0, SEEK_SET, nullptr) != -1) {
        std::vector<uint8_t> buf(65536);
        ssize_t n;
        while ((n = libpff_attachment_data_read_buffer(a, buf.data(), buf.size(), nullptr)) > 0) t.bytes += size_t(n);
      }
      libpff_item_free(&a, nullptr);
    }
  }
}

void scanFolder(libpff_item_t* folder, Totals& t) {
  int messages = 0;
  if (libpff_folder_get_number_of_sub_messages(folder, &messages, nullptr) == 1) {
    for (int i = 0; i < messages; ++i) {
      libpff_item_t* m = nullptr;
      if (libpff_folder_get_sub_message(folder, i, &m, nullptr) != 1) continue;
      scanMessage(m, t);
      libpff_item_free(&m, nullptr);
    }
  }
  int folders = 0;
  if (libpff_folder_get_number_of_sub_folders(folder, &folders, nullptr) == 1) {
    for (int i = 0; i < folders; ++i) {
      libpff_item_t* f = nullptr;
      if (libpff_folder_get_sub_folder(folder, i, &f, nullptr) != 1) continue;
      scanFolder(f, t);
      libpff_item_free(&f, nullptr);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_libpff_scan FILE.pst\n");
    return 2;
  }
  libpff_file_t* file = nullptr;
  if (libpff_file_initialize(&file, nullptr) != 1 || libpff_file_open(file, argv[1], LIBPFF_OPEN_READ, nullptr) != 1) {
    std::fprintf(stderr, "cannot open %s\n", argv[1]);
    return 1;
  }
  libpff_item_t* root = nullptr;
  Totals t;
  if (libpff_file_get_root_folder(file, &root, nullptr) == 1) {
    scanFolder(root, t);
    libpff_item_free(&root, nullptr);
  }
  libpff_file_close(file, nullptr);
  libpff_file_free(&file, nullptr);
  std::printf("scanned %ld messages, %ld attachments, %llu bytes\n", t.messages, t.attachments, t.bytes);
  return 0;
}
