/* A test engine library: exports the engine's entry points under their own names, forwards each
 * call to the real libpff and, when told by environment variables, injects what a real mailbox
 * cannot produce:
 *   FAKE_ENGINE_FAIL=name,name...  those entry points fail (-1) with a fresh error object
 *   FAKE_ENGINE_READ_CHUNK=n       attachment reads return at most n bytes (short reads)
 *   FAKE_ENGINE_READ_FAIL_AT=n     attachment reads fail once n bytes of the data were read
 *   FAKE_ENGINE_EMPTY_ENTRY=0xNNNN that string property reads as present and empty: size 0 and no
 *                                  terminating zero
 *   FAKE_ENGINE_STRING_ENTRY=0xNNNN and FAKE_ENGINE_STRING_VALUE=text
 *                                  that string property reads as the given text (for example an
 *                                  Internet header block)
 * fake_engine_outstanding_errors() tells how many error objects were made and not freed.
 * Built with FAKE_LACK_IS_CORRUPTED, the library lacks libpff_file_is_corrupted. */
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

#include <libpff.h>

static void *real_library;
static long errors_made;
static long errors_freed;

static void *real(const char *name) {
  if (real_library == NULL) {
    const char *path = getenv("FAKE_ENGINE_REAL");
    real_library = dlopen(path != NULL ? path : "libpff.so.1", RTLD_NOW | RTLD_LOCAL);
    if (real_library == NULL) abort();
  }
  return dlsym(real_library, name);
}

static int told_to_fail(const char *name) {
  const char *list = getenv("FAKE_ENGINE_FAIL");
  size_t length = strlen(name);
  while (list != NULL && *list != '\0') {
    const char *end = strchr(list, ',');
    size_t n = end != NULL ? (size_t)(end - list) : strlen(list);
    if (n == length && strncmp(list, name, n) == 0) return 1;
    list = end != NULL ? end + 1 : NULL;
  }
  return 0;
}

static long env_number(const char *name) {
  const char *value = getenv(name);
  return value != NULL && *value != '\0' ? strtol(value, NULL, 0) : -1;
}

/* A real error object, made the way the engine makes them: by a call with a bad argument. */
static int inject(libpff_error_t **error) {
  int (*init)(libpff_file_t **, libpff_error_t **) = real("libpff_file_initialize");
  if (error != NULL) {
    int had = *error != NULL;
    init(NULL, error);
    if (!had && *error != NULL) __atomic_add_fetch(&errors_made, 1, __ATOMIC_SEQ_CST);
  }
  return -1;
}

static void count_new_error(libpff_error_t **error, int had) {
  if (error != NULL && !had && *error != NULL) __atomic_add_fetch(&errors_made, 1, __ATOMIC_SEQ_CST);
}

#define FORWARD(ret, name, params, args)                                \
  ret name params {                                                     \
    static __typeof__(&name) fn;                                        \
    int had = error != NULL && *error != NULL;                          \
    ret result;                                                         \
    if (told_to_fail(#name)) return (ret)inject(error);                 \
    if (fn == NULL) fn = (__typeof__(&name))real(#name);                \
    result = fn args;                                                   \
    count_new_error(error, had);                                        \
    return result;                                                      \
  }

FORWARD(int, libpff_check_file_signature, (const char *filename, libpff_error_t **error), (filename, error))
FORWARD(int, libpff_file_initialize, (libpff_file_t **file, libpff_error_t **error), (file, error))
FORWARD(int, libpff_file_open, (libpff_file_t *file, const char *filename, int access_flags, libpff_error_t **error),
        (file, filename, access_flags, error))
#if !defined(FAKE_LACK_IS_CORRUPTED)
FORWARD(int, libpff_file_is_corrupted, (libpff_file_t *file, libpff_error_t **error), (file, error))
#endif
FORWARD(int, libpff_file_get_root_folder, (libpff_file_t *file, libpff_item_t **root, libpff_error_t **error),
        (file, root, error))
FORWARD(int, libpff_file_close, (libpff_file_t *file, libpff_error_t **error), (file, error))
FORWARD(int, libpff_file_free, (libpff_file_t **file, libpff_error_t **error), (file, error))
FORWARD(int, libpff_file_get_type, (libpff_file_t *file, uint8_t *type, libpff_error_t **error), (file, type, error))
FORWARD(int, libpff_file_get_content_type, (libpff_file_t *file, uint8_t *type, libpff_error_t **error),
        (file, type, error))
FORWARD(int, libpff_file_get_encryption_type, (libpff_file_t *file, uint8_t *type, libpff_error_t **error),
        (file, type, error))
FORWARD(int, libpff_folder_get_number_of_sub_folders, (libpff_item_t *folder, int *count, libpff_error_t **error),
        (folder, count, error))
FORWARD(int, libpff_folder_get_sub_folder,
        (libpff_item_t *folder, int index, libpff_item_t **sub_folder, libpff_error_t **error),
        (folder, index, sub_folder, error))
FORWARD(int, libpff_folder_get_number_of_sub_messages, (libpff_item_t *folder, int *count, libpff_error_t **error),
        (folder, count, error))
FORWARD(int, libpff_folder_get_sub_message,
        (libpff_item_t *folder, int index, libpff_item_t **sub_message, libpff_error_t **error),
        (folder, index, sub_message, error))
FORWARD(int, libpff_item_get_type, (libpff_item_t *item, uint8_t *type, libpff_error_t **error), (item, type, error))
FORWARD(int, libpff_item_get_number_of_sets, (libpff_item_t *item, uint32_t *count, libpff_error_t **error),
        (item, count, error))
FORWARD(int, libpff_item_free, (libpff_item_t **item, libpff_error_t **error), (item, error))
FORWARD(int, libpff_item_get_entry_value_32bit,
        (libpff_item_t *item, int set, uint32_t type, uint32_t *value, uint8_t flags, libpff_error_t **error),
        (item, set, type, value, flags, error))
FORWARD(int, libpff_item_get_entry_value_filetime,
        (libpff_item_t *item, int set, uint32_t type, uint64_t *value, uint8_t flags, libpff_error_t **error),
        (item, set, type, value, flags, error))
FORWARD(int, libpff_message_get_recipients, (libpff_item_t *message, libpff_item_t **recipients, libpff_error_t **error),
        (message, recipients, error))
FORWARD(int, libpff_message_get_number_of_attachments, (libpff_item_t *message, int *count, libpff_error_t **error),
        (message, count, error))
FORWARD(int, libpff_message_get_attachments, (libpff_item_t *message, libpff_item_t **attachments, libpff_error_t **error),
        (message, attachments, error))
FORWARD(int, libpff_message_get_attachment,
        (libpff_item_t *message, int index, libpff_item_t **attachment, libpff_error_t **error),
        (message, index, attachment, error))
FORWARD(int, libpff_message_get_plain_text_body_size, (libpff_item_t *message, size_t *size, libpff_error_t **error),
        (message, size, error))
FORWARD(int, libpff_message_get_html_body_size, (libpff_item_t *message, size_t *size, libpff_error_t **error),
        (message, size, error))
FORWARD(int, libpff_message_get_plain_text_body,
        (libpff_item_t *message, uint8_t *body, size_t size, libpff_error_t **error), (message, body, size, error))
FORWARD(int, libpff_message_get_html_body, (libpff_item_t *message, uint8_t *body, size_t size, libpff_error_t **error),
        (message, body, size, error))
FORWARD(int, libpff_attachment_get_data_size, (libpff_item_t *attachment, size64_t *size, libpff_error_t **error),
        (attachment, size, error))
FORWARD(int, libpff_attachment_get_type, (libpff_item_t *attachment, int *type, libpff_error_t **error),
        (attachment, type, error))
FORWARD(int, libpff_attachment_get_item, (libpff_item_t *attachment, libpff_item_t **item, libpff_error_t **error),
        (attachment, item, error))

static long read_position; /* bytes read since the last seek (reads run one at a time) */

off64_t libpff_attachment_data_seek_offset(libpff_item_t *attachment, off64_t offset, int whence,
                                           libpff_error_t **error) {
  static __typeof__(&libpff_attachment_data_seek_offset) fn;
  int had = error != NULL && *error != NULL;
  off64_t result;
  if (told_to_fail("libpff_attachment_data_seek_offset")) return inject(error);
  if (fn == NULL) fn = (__typeof__(&libpff_attachment_data_seek_offset))real("libpff_attachment_data_seek_offset");
  result = fn(attachment, offset, whence, error);
  count_new_error(error, had);
  if (result >= 0) read_position = (long)result;
  return result;
}

ssize_t libpff_attachment_data_read_buffer(libpff_item_t *attachment, uint8_t *buffer, size_t size,
                                           libpff_error_t **error) {
  static __typeof__(&libpff_attachment_data_read_buffer) fn;
  int had = error != NULL && *error != NULL;
  long chunk = env_number("FAKE_ENGINE_READ_CHUNK");
  long fail_at = env_number("FAKE_ENGINE_READ_FAIL_AT");
  ssize_t result;
  if (told_to_fail("libpff_attachment_data_read_buffer")) return inject(error);
  if (fail_at >= 0) {
    if (read_position >= fail_at) return inject(error);
    if (read_position + (long)size > fail_at) size = (size_t)(fail_at - read_position);
  }
  if (chunk > 0 && size > (size_t)chunk) size = (size_t)chunk;
  if (fn == NULL) fn = (__typeof__(&libpff_attachment_data_read_buffer))real("libpff_attachment_data_read_buffer");
  result = fn(attachment, buffer, size, error);
  count_new_error(error, had);
  if (result > 0) read_position += (long)result;
  return result;
}

static int empty_entry(uint32_t entry_type) {
  long wanted = env_number("FAKE_ENGINE_EMPTY_ENTRY");
  return wanted >= 0 && (uint32_t)wanted == entry_type;
}

static const char *replaced_entry(uint32_t entry_type) {
  long wanted = env_number("FAKE_ENGINE_STRING_ENTRY");
  if (wanted < 0 || (uint32_t)wanted != entry_type) return NULL;
  return getenv("FAKE_ENGINE_STRING_VALUE");
}

int libpff_item_get_entry_value_utf8_string_size(libpff_item_t *item, int set, uint32_t type, size_t *size,
                                                 uint8_t flags, libpff_error_t **error) {
  static __typeof__(&libpff_item_get_entry_value_utf8_string_size) fn;
  int had = error != NULL && *error != NULL;
  int result;
  if (told_to_fail("libpff_item_get_entry_value_utf8_string_size")) return inject(error);
  if (empty_entry(type)) {
    *size = 0;
    return 1;
  }
  if (replaced_entry(type) != NULL) {
    *size = strlen(replaced_entry(type)) + 1;
    return 1;
  }
  if (fn == NULL)
    fn = (__typeof__(&libpff_item_get_entry_value_utf8_string_size))real("libpff_item_get_entry_value_utf8_string_size");
  result = fn(item, set, type, size, flags, error);
  count_new_error(error, had);
  return result;
}

int libpff_item_get_entry_value_utf8_string(libpff_item_t *item, int set, uint32_t type, uint8_t *string,
                                            size_t size, uint8_t flags, libpff_error_t **error) {
  static __typeof__(&libpff_item_get_entry_value_utf8_string) fn;
  int had = error != NULL && *error != NULL;
  int result;
  if (told_to_fail("libpff_item_get_entry_value_utf8_string")) return inject(error);
  if (empty_entry(type)) return 1; /* success, nothing written, no terminating zero */
  if (replaced_entry(type) != NULL) {
    const char *value = replaced_entry(type);
    if (size < strlen(value) + 1) return inject(error);
    memcpy(string, value, strlen(value) + 1);
    return 1;
  }
  if (fn == NULL) fn = (__typeof__(&libpff_item_get_entry_value_utf8_string))real("libpff_item_get_entry_value_utf8_string");
  result = fn(item, set, type, string, size, flags, error);
  count_new_error(error, had);
  return result;
}

void libpff_error_free(libpff_error_t **error) {
  static __typeof__(&libpff_error_free) fn;
  if (fn == NULL) fn = (__typeof__(&libpff_error_free))real("libpff_error_free");
  if (error != NULL && *error != NULL) __atomic_add_fetch(&errors_freed, 1, __ATOMIC_SEQ_CST);
  fn(error);
}

long fake_engine_outstanding_errors(void) {
  return __atomic_load_n(&errors_made, __ATOMIC_SEQ_CST) - __atomic_load_n(&errors_freed, __ATOMIC_SEQ_CST);
}

long fake_engine_errors_made(void) { return __atomic_load_n(&errors_made, __ATOMIC_SEQ_CST); }
