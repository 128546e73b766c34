// Prints everything an engine library returns for a mailbox: the folder tree, every item's record
// sets and entries (entry type, value type, size and bytes, the named property behind it), the
// bodies, the recipients, the attachments and their bytes, embedded messages. The library is
// loaded with dlopen and used only through libpff's public C names, so two engines that behave
// alike print the same text.
//
//   engine_dump LIBRARY FILE [--hash] [--errors]
//   --hash prints a checksum in place of long data; --errors prints the engine's error messages.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <dlfcn.h>
#include <libpff.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Every libpff entry point the dump uses, as an X-macro: expanded once inside Api to declare a
// pointer per name and once in main to resolve each through dlsym. A name added here is declared
// and resolved with no other change, but main exits with status 2 when the loaded library lacks
// any listed name.
#define DUMP_FUNCTIONS(X)                       \
  X(libpff_check_file_signature)                \
  X(libpff_file_initialize)                     \
  X(libpff_file_open)                           \
  X(libpff_file_close)                          \
  X(libpff_file_free)                           \
  X(libpff_file_get_type)                       \
  X(libpff_file_get_content_type)               \
  X(libpff_file_get_encryption_type)            \
  X(libpff_file_get_root_folder)                \
  X(libpff_error_free)                          \
  X(libpff_error_sprint)                        \
  X(libpff_item_free)                           \
  X(libpff_item_get_type)                       \
  X(libpff_item_get_identifier)                 \
  X(libpff_item_get_number_of_sets)             \
  X(libpff_item_get_number_of_record_sets)      \
  X(libpff_item_get_record_set_by_index)        \
  X(libpff_item_get_entry_value_32bit)          \
  X(libpff_item_get_entry_value_utf8_string_size) \
  X(libpff_item_get_entry_value_utf8_string)    \
  X(libpff_record_set_free)                     \
  X(libpff_record_set_get_number_of_entries)    \
  X(libpff_record_set_get_entry_by_index)       \
  X(libpff_record_entry_free)                   \
  X(libpff_record_entry_get_entry_type)         \
  X(libpff_record_entry_get_value_type)         \
  X(libpff_record_entry_get_data_size)          \
  X(libpff_record_entry_get_data)               \
  X(libpff_record_entry_get_name_to_id_map_entry) \
  X(libpff_name_to_id_map_entry_get_type)       \
  X(libpff_name_to_id_map_entry_get_number)     \
  X(libpff_name_to_id_map_entry_get_utf8_string_size) \
  X(libpff_name_to_id_map_entry_get_utf8_string) \
  X(libpff_name_to_id_map_entry_get_guid)       \
  X(libpff_folder_get_number_of_sub_folders)    \
  X(libpff_folder_get_sub_folder)               \
  X(libpff_folder_get_number_of_sub_messages)   \
  X(libpff_folder_get_sub_message)              \
  X(libpff_message_get_recipients)              \
  X(libpff_message_get_number_of_attachments)   \
  X(libpff_message_get_attachment)              \
  X(libpff_message_get_attachments)             \
  X(libpff_message_get_plain_text_body_size)    \
  X(libpff_message_get_plain_text_body)         \
  X(libpff_message_get_html_body_size)          \
  X(libpff_message_get_html_body)               \
  X(libpff_attachment_get_type)                 \
  X(libpff_attachment_get_data_size)            \
  X(libpff_attachment_data_seek_offset)         \
  X(libpff_attachment_data_read_buffer)         \
  X(libpff_attachment_get_item)

// One pointer per listed name, typed by decltype of the libpff.h declaration, so calls keep the
// header's exact signature while the code comes from whatever library main loads; all stay null
// until main resolves them.
struct Api {
#define DUMP_DECLARE(name) decltype(&::name) name = nullptr;
  DUMP_FUNCTIONS(DUMP_DECLARE)
#undef DUMP_DECLARE
} api;

// Set by --hash, so large data prints as a short checksum that still changes when any byte
// changes, keeping dumps of big mailboxes small yet comparable.
bool hashData = false;
// The "error: " prefix is what the damage test searches for to tell a reported failure from
// silence.
bool printErrors = false;  // the engine's error messages after the lines that failed

// Calls an entry point with a fresh error slot and frees the error it made.
template <typename F, typename... A>
int call(F f, A... args) {
  // Every libpff function takes its error slot as the last argument, which call appends; the slot
  // starts null so only an error raised by this very call is printed and freed.
  libpff_error_t* error = nullptr;
  // The result is narrowed to int so entry points returning wider types share this wrapper; the
  // seek caller still compares it against -1.
  int result = static_cast<int>(f(args..., &error));
  if (error != nullptr) {
    if (printErrors) {
      // Zeroed so the text stays terminated if sprint writes nothing; a non-positive sprint result
      // prints no line at all.
      char text[512] = {};
      if (api.libpff_error_sprint(error, text, sizeof text) > 0) std::printf("error: %s\n", text);
    }
    // Freed whether or not it was printed, so no call leaves its error object behind.
    api.libpff_error_free(&error);
  }
  return result;
}

// Renders data as lowercase hex, two digits per byte, so the bytes 0x01 0xab 0xff give 01abff;
// under --hash, data longer than 64 bytes prints # and sixteen hex digits of a 64-bit hash
// instead.
std::string bytesText(const uint8_t* data, size_t size) {
  if (hashData && size > 64) {
    uint64_t h = 1469598103934665603ull;
    // Each byte is xored into the state and the state multiplied, wrapping modulo 2^64, so the
    // hash depends on byte order as well as content.
    for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 1099511628211ull;
    char buf[40];
    std::snprintf(buf, sizeof buf, "#%016" PRIx64, h);
    return buf;
  }
  std::string text;
  // Room for two hex digits and the terminator.
  char buf[4];
  for (size_t i = 0; i < size; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", data[i]);
    text += buf;
  }
  return text;
}

// Appends the named property behind an entry to the current line: its kind as a character, its
// GUID, then either its number or its UTF-8 name bytes; nothing is appended when the lookup does
// not return 1.
void dumpNamed(libpff_record_entry_t* entry) {
  libpff_name_to_id_map_entry_t* named = nullptr;
  int r = call(api.libpff_record_entry_get_name_to_id_map_entry, entry, &named);
  if (r != 1 || named == nullptr) return;
  uint8_t kind = 0;
  call(api.libpff_name_to_id_map_entry_get_type, named, &kind);
  uint8_t guid[16] = {};
  // A failed GUID read prints - in place of the hex, so the line keeps its shape.
  int g = call(api.libpff_name_to_id_map_entry_get_guid, named, guid, sizeof guid);
  std::printf(" named=%c guid=%s", kind, g == 1 ? bytesText(guid, 16).c_str() : "-");
  if (kind == LIBPFF_NAME_TO_ID_MAP_ENTRY_TYPE_NUMERIC) {
    uint32_t number = 0;
    if (call(api.libpff_name_to_id_map_entry_get_number, named, &number) == 1) std::printf(" id=0x%04x", number);
  } else {
    size_t size = 0;
    // Names whose reported size is zero or at least 1 MiB are skipped, so a damaged size never
    // becomes an allocation of that size.
    if (call(api.libpff_name_to_id_map_entry_get_utf8_string_size, named, &size) == 1 && size > 0 && size < 1 << 20) {
      std::vector<uint8_t> text(size);
      if (call(api.libpff_name_to_id_map_entry_get_utf8_string, named, text.data(), size) == 1)
        std::printf(" name=%s", bytesText(text.data(), size).c_str());
    }
  }
}

// Prints the record set count, then every set's entries in index order, one line per entry with
// entry type, value type, size, data and named property; a failed set or entry prints an error
// line and the loop goes on with the next index.
void dumpRecordSets(libpff_item_t* item, const std::string& path) {
  int sets = 0;
  if (call(api.libpff_item_get_number_of_record_sets, item, &sets) != 1) {
    std::printf("%s sets error\n", path.c_str());
    return;
  }
  // The older count call is printed too, with its own return code as r:count, so engines that
  // differ only there still show up in the dump.
  uint32_t oldSets = 0;
  int r = call(api.libpff_item_get_number_of_sets, item, &oldSets);
  std::printf("%s sets %d (%d:%u)\n", path.c_str(), sets, r, oldSets);
  for (int s = 0; s < sets; ++s) {
    libpff_record_set_t* set = nullptr;
    if (call(api.libpff_item_get_record_set_by_index, item, s, &set) != 1) {
      std::printf("%s set %d error\n", path.c_str(), s);
      continue;
    }
    int entries = 0;
    call(api.libpff_record_set_get_number_of_entries, set, &entries);
    std::printf("%s set %d entries %d\n", path.c_str(), s, entries);
    for (int e = 0; e < entries; ++e) {
      libpff_record_entry_t* entry = nullptr;
      if (call(api.libpff_record_set_get_entry_by_index, set, e, &entry) != 1) {
        std::printf("%s set %d entry %d error\n", path.c_str(), s, e);
        continue;
      }
      uint32_t type = 0, valueType = 0;
      call(api.libpff_record_entry_get_entry_type, entry, &type);
      call(api.libpff_record_entry_get_value_type, entry, &valueType);
      size_t size = 0;
      int sr = call(api.libpff_record_entry_get_data_size, entry, &size);
      std::printf("%s set %d entry %d 0x%04x 0x%04x", path.c_str(), s, e, type, valueType);
      if (sr != 1) {
        std::printf(" size error");
      } else {
        std::printf(" size %zu", size);
        // Data is fetched only when the size call returned 1 with a nonzero size, into a buffer of
        // exactly that size.
        if (size > 0) {
          std::vector<uint8_t> data(size);
          if (call(api.libpff_record_entry_get_data, entry, data.data(), size) == 1)
            std::printf(" %s", bytesText(data.data(), size).c_str());
          else
            std::printf(" data error");
        }
      }
      dumpNamed(entry);
      std::printf("\n");
      // Each entry is freed before the next is fetched, and the set only after all its entries.
      call(api.libpff_record_entry_free, &entry);
    }
    call(api.libpff_record_set_free, &set);
  }
}

// Prints the return code and size of one body, then its bytes; the html calls are passed through
// the plain-text signature, so both pairs must share one function type for this to compile.
void dumpBody(libpff_item_t* item, const std::string& path, const char* name,
              decltype(&libpff_message_get_plain_text_body_size) sizeCall,
              decltype(&libpff_message_get_plain_text_body) bodyCall) {
  size_t size = 0;
  int r = call(sizeCall, item, &size);
  std::printf("%s %s %d %zu", path.c_str(), name, r, size);
  if (r == 1 && size > 0) {
    std::vector<uint8_t> data(size);
    if (call(bodyCall, item, data.data(), size) == 1)
      std::printf(" %s", bytesText(data.data(), size).c_str());
    else
      std::printf(" read error");
  }
  std::printf("\n");
}

// Asks every record set for a fixed list of entry types, first as UTF-8 strings, then as 32-bit
// values; a result of 0 prints nothing, so only results of 1 or -1 reach the output. The trailing
// 0 is the flags argument.
void dumpStrings(libpff_item_t* item, const std::string& path, int sets) {
  for (int s = 0; s < sets; ++s) {
    for (uint32_t type : {0x0037u, 0x001Au, 0x3001u, 0x3003u, 0x0C1Fu, 0x0E04u, 0x3707u, 0x3704u, 0x007Du}) {
      size_t size = 0;
      int r = call(api.libpff_item_get_entry_value_utf8_string_size, item, s, type, &size, uint8_t{0});
      if (r == 0) continue;
      std::printf("%s string %d 0x%04x %d %zu", path.c_str(), s, type, r, size);
      if (r == 1 && size > 0) {
        std::vector<uint8_t> data(size);
        if (call(api.libpff_item_get_entry_value_utf8_string, item, s, type, data.data(), size, uint8_t{0}) == 1)
          std::printf(" %s", bytesText(data.data(), size).c_str());
        else
          std::printf(" read error");
      }
      std::printf("\n");
    }
    for (uint32_t type : {0x0E07u, 0x0E17u, 0x3705u, 0x0C15u, 0x3FDEu, 0x0E20u}) {
      uint32_t value = 0;
      int r = call(api.libpff_item_get_entry_value_32bit, item, s, type, &value, uint8_t{0});
      if (r != 0) std::printf("%s int %d 0x%04x %d %u\n", path.c_str(), s, type, r, value);
    }
  }
}

// Declared ahead because dumpItem and dumpMessage call each other through recipients, attachments
// and embedded messages.
void dumpItem(libpff_item_t* item, const std::string& path, int depth);

// Dumps the plain and html bodies, the recipients item under /r, the attachments table under /t,
// then each attachment under /aN with its type, size and full data, and an embedded message under
// /aN/e.
void dumpMessage(libpff_item_t* item, const std::string& path, int depth) {
  dumpBody(item, path, "plain", api.libpff_message_get_plain_text_body_size, api.libpff_message_get_plain_text_body);
  dumpBody(item, path, "html", api.libpff_message_get_html_body_size, api.libpff_message_get_html_body);
  libpff_item_t* recipients = nullptr;
  int r = call(api.libpff_message_get_recipients, item, &recipients);
  std::printf("%s recipients %d\n", path.c_str(), r);
  if (r == 1 && recipients != nullptr) {
    dumpItem(recipients, path + "/r", depth + 1);
    call(api.libpff_item_free, &recipients);
  }
  int count = 0;
  r = call(api.libpff_message_get_number_of_attachments, item, &count);
  std::printf("%s attachments %d %d\n", path.c_str(), r, count);
  libpff_item_t* table = nullptr;
  if (r == 1 && count > 0 && call(api.libpff_message_get_attachments, item, &table) == 1 && table != nullptr) {
    dumpItem(table, path + "/t", depth + 1);
    call(api.libpff_item_free, &table);
  }
  // Attachments are walked only when the count call returned 1; a failed fetch prints an error
  // line for that index and moves on to the next.
  for (int i = 0; r == 1 && i < count; ++i) {
    const std::string apath = path + "/a" + std::to_string(i);
    libpff_item_t* attachment = nullptr;
    if (call(api.libpff_message_get_attachment, item, i, &attachment) != 1) {
      std::printf("%s error\n", apath.c_str());
      continue;
    }
    dumpItem(attachment, apath, depth + 1);
    int type = 0;
    call(api.libpff_attachment_get_type, attachment, &type);
    size64_t size = 0;
    int sr = call(api.libpff_attachment_get_data_size, attachment, &size);
    std::printf("%s attachment type %c size %d %" PRIu64, apath.c_str(), type, sr, static_cast<uint64_t>(size));
    // Data is read from offset 0 in 5000-byte pieces until a read returns 0 or less; a negative
    // last result adds error after the byte count, and a failed seek prints no read part.
    if (sr == 1 && size > 0 && call(api.libpff_attachment_data_seek_offset, attachment, off64_t{0}, SEEK_SET) != -1) {
      std::vector<uint8_t> data;
      std::vector<uint8_t> piece(5000);
      ssize_t n = 0;
      // This loop calls the library directly rather than through call, so one error slot serves
      // all reads and its text is never printed, even under --errors.
      libpff_error_t* error = nullptr;
      while ((n = api.libpff_attachment_data_read_buffer(attachment, piece.data(), piece.size(), &error)) > 0)
        data.insert(data.end(), piece.begin(), piece.begin() + n);
      if (error != nullptr) api.libpff_error_free(&error);
      std::printf(" read %zu%s %s", data.size(), n < 0 ? " error" : "", bytesText(data.data(), data.size()).c_str());
    }
    std::printf("\n");
    // The depth bound ends a chain of embedded messages after a fixed number of levels, so a
    // message that embeds itself cannot recurse without end.
    if (type == LIBPFF_ATTACHMENT_TYPE_ITEM && depth < 8) {
      libpff_item_t* embedded = nullptr;
      int er = call(api.libpff_attachment_get_item, attachment, &embedded);
      std::printf("%s embedded %d\n", apath.c_str(), er);
      if (er == 1 && embedded != nullptr) {
        dumpItem(embedded, apath + "/e", depth + 1);
        call(api.libpff_item_free, &embedded);
      }
    }
    call(api.libpff_item_free, &attachment);
  }
}

// Prints an item's type and identifier, its record sets and selected values, then descends: a
// folder lists its messages before its subfolders, and any type other than folder, attachment,
// recipients or attachments table is dumped as a message.
void dumpItem(libpff_item_t* item, const std::string& path, int depth) {
  uint8_t type = 0;
  int tr = call(api.libpff_item_get_type, item, &type);
  uint32_t id = 0;
  int ir = call(api.libpff_item_get_identifier, item, &id);
  std::printf("%s item type %d:%d id %d:%u\n", path.c_str(), tr, type, ir, id);
  dumpRecordSets(item, path);
  int sets = 0;
  // The set count is fetched again, apart from dumpRecordSets; if the call fails it stays 0 and no
  // values are asked for.
  call(api.libpff_item_get_number_of_record_sets, item, &sets);
  dumpStrings(item, path, sets);
  if (type == LIBPFF_ITEM_TYPE_FOLDER) {
    int messages = 0;
    int r = call(api.libpff_folder_get_number_of_sub_messages, item, &messages);
    std::printf("%s messages %d %d\n", path.c_str(), r, messages);
    for (int i = 0; r == 1 && i < messages; ++i) {
      libpff_item_t* message = nullptr;
      if (call(api.libpff_folder_get_sub_message, item, i, &message) != 1) {
        std::printf("%s/m%d error\n", path.c_str(), i);
        continue;
      }
      dumpItem(message, path + "/m" + std::to_string(i), depth + 1);
      call(api.libpff_item_free, &message);
    }
    int folders = 0;
    r = call(api.libpff_folder_get_number_of_sub_folders, item, &folders);
    std::printf("%s folders %d %d\n", path.c_str(), r, folders);
    // depth < 64 caps folder nesting, so a folder tree that leads back into itself ends after a
    // fixed depth.
    for (int i = 0; r == 1 && i < folders && depth < 64; ++i) {
      libpff_item_t* folder = nullptr;
      if (call(api.libpff_folder_get_sub_folder, item, i, &folder) != 1) {
        std::printf("%s/f%d error\n", path.c_str(), i);
        continue;
      }
      dumpItem(folder, path + "/f" + std::to_string(i), depth + 1);
      call(api.libpff_item_free, &folder);
    }
  } else if (type != LIBPFF_ITEM_TYPE_ATTACHMENT && type != LIBPFF_ITEM_TYPE_RECIPIENTS &&
             type != LIBPFF_ITEM_TYPE_ATTACHMENTS) {
    dumpMessage(item, path, depth);
  }
}

}  // namespace

// Exits 2 on bad arguments or an unusable library and 0 otherwise, even when the mailbox fails to
// open, so the damage test can read any other status as a crash or timeout.
int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: engine_dump LIBRARY FILE [--hash] [--errors]\n");
    return 2;
  }
  // Options are read from the third argument on, in any order; unknown ones are ignored.
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "--hash") == 0) hashData = true;
    if (std::strcmp(argv[i], "--errors") == 0) printErrors = true;
  }
  // RTLD_NOW makes a library with unresolved symbols fail here rather than at its first call;
  // RTLD_LOCAL keeps its symbols out of the global scope.
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
    return 2;
  }
#define DUMP_RESOLVE(name)                                                        \
  api.name = reinterpret_cast<decltype(api.name)>(dlsym(library, #name));         \
  if (api.name == nullptr) {                                                      \
    std::fprintf(stderr, "%s lacks %s\n", argv[1], #name);                        \
    return 2;                                                                     \
  }
  // Past this line every Api pointer is non-null.
  DUMP_FUNCTIONS(DUMP_RESOLVE)
#undef DUMP_RESOLVE
  std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
  // The signature line is printed first and on every run that gets this far, which the damage test
  // asserts before anything else.
  std::printf("signature %d\n", call(api.libpff_check_file_signature, static_cast<const char*>(argv[2])));
  libpff_file_t* file = nullptr;
  call(api.libpff_file_initialize, &file);
  int r = call(api.libpff_file_open, file, static_cast<const char*>(argv[2]), LIBPFF_OPEN_READ);
  std::printf("open %d\n", r);
  // A failed open still frees the file handle and exits with 0.
  if (r != 1) {
    call(api.libpff_file_free, &file);
    return 0;
  }
  uint8_t fileType = 0, contentType = 0, encryption = 0;
  call(api.libpff_file_get_type, file, &fileType);
  call(api.libpff_file_get_content_type, file, &contentType);
  call(api.libpff_file_get_encryption_type, file, &encryption);
  std::printf("file type %d content %c encryption %d\n", fileType, contentType, encryption);
  libpff_item_t* root = nullptr;
  r = call(api.libpff_file_get_root_folder, file, &root);
  std::printf("root %d\n", r);
  if (r == 1 && root != nullptr) {
    // The root starts with an empty path at depth 0, so child paths read /m0, /f1/m2 and so on.
    dumpItem(root, "", 0);
    call(api.libpff_item_free, &root);
  }
  // The file is closed before it is freed.
  call(api.libpff_file_close, file);
  call(api.libpff_file_free, &file);
  return 0;
}
