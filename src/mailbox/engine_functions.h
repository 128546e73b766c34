#pragma once
// The engine's entry points as EngineApi resolves them from the loaded library. Internal to
// src/mailbox: libpff.h is used for the function types and constants only; nothing links libpff.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <libpff.h>

#include <QString>
#include <QStringList>

#include "mailbox/folder_tree.h"
#include "mapistore/property.h"

namespace mailvert {

// The engine names a property by its entry type: the property id without its type half
// (EntryType(tags::PR_SUBJECT)).
constexpr std::uint32_t EntryType(mapistore::PropTag tag) { return mapistore::propId(tag); }

// Every entry point, by its exact exported name.
#define MAILVERT_ENGINE_ENTRY_POINTS(X)            \
  X(libpff_check_file_signature)                   \
  X(libpff_file_initialize)                        \
  X(libpff_file_open)                              \
  X(libpff_file_is_corrupted)                      \
  X(libpff_file_get_root_folder)                   \
  X(libpff_file_close)                             \
  X(libpff_file_free)                              \
  X(libpff_folder_get_number_of_sub_folders)       \
  X(libpff_folder_get_sub_folder)                  \
  X(libpff_folder_get_number_of_sub_messages)      \
  X(libpff_folder_get_sub_message)                 \
  X(libpff_item_get_type)                          \
  X(libpff_item_get_number_of_sets)                \
  X(libpff_item_get_entry_value_32bit)             \
  X(libpff_item_get_entry_value_filetime)          \
  X(libpff_item_get_entry_value_utf8_string_size)  \
  X(libpff_item_get_entry_value_utf8_string)       \
  X(libpff_item_get_record_set_by_index)           \
  X(libpff_record_set_get_entry_by_type)           \
  X(libpff_record_entry_get_data_size)             \
  X(libpff_record_entry_get_data)                  \
  X(libpff_record_entry_free)                      \
  X(libpff_record_set_free)                        \
  X(libpff_message_get_recipients)                 \
  X(libpff_message_get_number_of_attachments)      \
  X(libpff_message_get_attachments)                \
  X(libpff_message_get_attachment)                 \
  X(libpff_message_get_plain_text_body_size)       \
  X(libpff_message_get_html_body_size)             \
  X(libpff_message_get_plain_text_body)            \
  X(libpff_message_get_html_body)                  \
  X(libpff_attachment_get_data_size)               \
  X(libpff_attachment_data_seek_offset)            \
  X(libpff_attachment_data_read_buffer)            \
  /* beyond reading: releasing what the engine hands out, embedded messages, the file format */ \
  X(libpff_error_free)                             \
  X(libpff_error_backtrace_sprint)                 \
  X(libpff_item_free)                              \
  X(libpff_attachment_get_type)                    \
  X(libpff_attachment_get_item)                    \
  X(libpff_file_get_type)                          \
  X(libpff_file_get_content_type)                  \
  X(libpff_file_get_encryption_type)              \
  /* the stored sizes of an item's values, to tell a complete reading from a short one (the record */ \
  /* set, its entries' sizes and their release are listed with the binary values above) */ \
  X(libpff_record_set_get_number_of_entries)       \
  X(libpff_record_set_get_entry_by_index)          \
  X(libpff_record_entry_get_entry_type)            \
  X(libpff_record_entry_get_value_type)            \
  /* the whole property set: every record set and the name-to-id map of named properties (optional) */ \
  X(libpff_item_get_number_of_record_sets)         \
  X(libpff_record_entry_get_name_to_id_map_entry)  \
  X(libpff_name_to_id_map_entry_get_type)          \
  X(libpff_name_to_id_map_entry_get_number)        \
  X(libpff_name_to_id_map_entry_get_utf8_string_size) \
  X(libpff_name_to_id_map_entry_get_utf8_string)   \
  X(libpff_name_to_id_map_entry_get_guid)          \
  /* the top of the personal folders: the store's IPM subtree entry id and folder ids (optional) */ \
  X(libpff_file_get_message_store)                 \
  X(libpff_item_get_identifier)

struct EngineFunctions {
#define MAILVERT_DECLARE_ENTRY(name) decltype(&::name) name = nullptr;
  MAILVERT_ENGINE_ENTRY_POINTS(MAILVERT_DECLARE_ENTRY)
#undef MAILVERT_DECLARE_ENTRY
};

// Calls `f` with a fresh error slot appended to `args` and frees the error object the engine may
// have made (the engine appends to an existing error object, so a slot is never reused).
template <typename F, typename... Args>
auto CallEngine(const EngineFunctions& fn, F f, Args... args) {
  libpff_error_t* error = nullptr;
  auto result = f(args..., &error);
  if (error != nullptr && fn.libpff_error_free != nullptr) fn.libpff_error_free(&error);
  return result;
}

// The engine's account of an error: the failing call and, when it names one, the deepest cause.
inline QString EngineErrorText(const EngineFunctions& fn, libpff_error_t* error) {
  if (error == nullptr || fn.libpff_error_backtrace_sprint == nullptr) return {};
  char text[4096] = {};
  if (fn.libpff_error_backtrace_sprint(error, text, sizeof text) < 0) return {};
  QStringList lines;
  for (const QString& line : QString::fromUtf8(text).split(QLatin1Char('\n')))
    if (!line.trimmed().isEmpty()) lines << line.trimmed();
  if (lines.isEmpty()) return {};
  if (lines.size() == 1) return lines.front();
  return lines.back() + QStringLiteral(" (") + lines.front() + QLatin1Char(')');
}

// CallEngine that keeps the engine's reason for a failure in `*reason` (left as it is when the
// engine gives none).
template <typename F, typename... Args>
auto CallEngineWithReason(const EngineFunctions& fn, QString* reason, F f, Args... args) {
  libpff_error_t* error = nullptr;
  auto result = f(args..., &error);
  if (error != nullptr) {
    if (reason != nullptr) {
      const QString text = EngineErrorText(fn, error);
      if (!text.isEmpty()) *reason = text;
    }
    if (fn.libpff_error_free != nullptr) fn.libpff_error_free(&error);
  }
  return result;
}

inline libpff_item_t* ToEngine(EngineItem* item) { return reinterpret_cast<libpff_item_t*>(item); }
inline EngineItem* FromEngine(libpff_item_t* item) { return reinterpret_cast<struct EngineItem*>(item); }

}  // namespace mailvert

#pragma GCC diagnostic pop
