#include "mapistore/mime/mime_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "mapistore/durable.h"
#include "mapistore/mime/mime_builder.h"
#include "mapistore/store_error.h"

namespace mapistore {

namespace {

[[noreturn]] void fail(int err, const std::string& what, const std::string& path) {
  if (err == 0) err = EIO;
  throw StoreError(statusForErrno(err), what + " " + path + ": " + std::strerror(err));
}

// Writes the MIME object to `path` with CRLF line ends. The file appears complete or not at all: it is
// written under a temporary name and renamed at the end; on failure the temporary file is removed and
// a file already at `path` stays as it was.
// A durable file is flushed to the disk before the rename, and its directory after.
void writeAtomically(GMimeObject* object, const std::string& path, bool durable) {
  int fd = -1;
  const std::string temporary = createTemporaryBeside(path, &fd);

  // Written through a block buffer straight to the descriptor: GMime's file streams seek before every
  // write and their flush syncs the disk, which costs more than the writing itself for small files.
  int err = 0;
  {
    mime::GPtr<GMimeStream> raw(g_mime_stream_pipe_new(fd));
    g_mime_stream_pipe_set_owner(GMIME_STREAM_PIPE(raw.get()), FALSE);
    mime::GPtr<GMimeStream> stream(g_mime_stream_buffer_new(raw.get(), GMIME_STREAM_BUFFER_BLOCK_WRITE));
    GMimeFormatOptions* format = g_mime_format_options_new();
    g_mime_format_options_set_newline_format(format, GMIME_NEWLINE_FORMAT_DOS);
    errno = 0;
    if (g_mime_object_write_to_stream(object, format, stream.get()) == -1 || g_mime_stream_flush(stream.get()) == -1)
      err = errno ? errno : EIO;
    g_mime_format_options_free(format);
  }
  if (durable && err == 0 && !syncDeferred() && fsync(fd) != 0) err = errno ? errno : EIO;
  if (close(fd) != 0 && err == 0) err = errno ? errno : EIO;
  if (err != 0) {
    unlink(temporary.c_str());
    fail(err, "cannot write", path);
  }
  if (rename(temporary.c_str(), path.c_str()) != 0) {
    err = errno;
    unlink(temporary.c_str());
    fail(err, "cannot write", path);
  }
  if (durable) syncParentDirectory(path);
}

}  // namespace

std::string emlBytes(const Message& message, const MimeOptions& options) {
  auto mail = mime::buildMail(message, options);
  mime::GPtr<GMimeStream> memory(g_mime_stream_mem_new());
  GMimeFormatOptions* format = g_mime_format_options_new();
  g_mime_format_options_set_newline_format(format, GMIME_NEWLINE_FORMAT_DOS);
  const bool failed = g_mime_object_write_to_stream(GMIME_OBJECT(mail.get()), format, memory.get()) == -1;
  g_mime_format_options_free(format);
  if (failed) throw StoreError(Status::Fail, "the mail could not be put together");
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(memory.get()));
  return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}

void writeEmlFile(const Message& message, const std::string& path, const MimeOptions& options) {
  auto mail = mime::buildMail(message, options);
  writeAtomically(GMIME_OBJECT(mail.get()), path, true);
}

void writeMhtmlFile(const Message& message, const std::string& path, const MimeOptions& options) {
  auto archive = mime::buildWebArchive(message, options);
  writeAtomically(GMIME_OBJECT(archive.get()), path, false);  // the preview is made again when lost
}

}  // namespace mapistore
