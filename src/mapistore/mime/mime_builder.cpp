#include "mapistore/mime/mime_builder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "mapistore/html_text.h"
#include "mapistore/mime/charset.h"
#include "mapistore/mime/header_encoding.h"
#include "mapistore/mime/mime_headers.h"
#include "mapistore/rtf/compressed_rtf.h"
#include "mapistore/rtf/rtf_text.h"
#include "mapistore/store_error.h"
#include "mapistore/tags.h"

namespace mapistore::mime {

namespace {

using namespace mapistore::tags;

// Embedded messages deeper than this are refused rather than followed (a malformed mailbox can make
// a message contain itself).
constexpr int kMaxNesting = 128;  // beyond the 64 levels the mailbox reader hands out
// Attachment files up to this size are read into memory; larger ones are streamed from disk while the
// file is written.
constexpr off_t kInMemoryAttachmentLimit = 1 << 20;

std::string withoutTrailingNuls(std::string s) {
  while (!s.empty() && s.back() == '\0') s.pop_back();
  return s;
}

GPtr<GMimeStream> memoryStream(const void* data, size_t size) {
  return GPtr<GMimeStream>(g_mime_stream_mem_new_with_buffer(static_cast<const char*>(data), size));
}

void setContent(GMimePart* part, GPtr<GMimeStream> stream) {
  GPtr<GMimeDataWrapper> wrapper(g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
  g_mime_part_set_content(part, wrapper.get());
}

std::string contentTypeText(GMimeObject* object) {
  GMimeContentType* type = g_mime_object_get_content_type(object);
  return std::string(g_mime_content_type_get_media_type(type)) + "/" + g_mime_content_type_get_media_subtype(type);
}

void setRawHeader(GMimeObject* object, const char* name, const std::string& value) {
  GMimeHeader* header = g_mime_header_list_get_header(g_mime_object_get_header_list(object), name);
  if (header) g_mime_header_set_raw_value(header, value.c_str());
}

// Names the part in its Content-Disposition (filename) and Content-Type (name, which older clients
// read). Called once the part's type and disposition are final.
void setFileName(GMimeObject* object, const std::string& name) {
  if (name.empty()) return;
  g_mime_object_set_content_disposition_parameter(object, "filename", name.c_str());
  g_mime_object_set_content_type_parameter(object, "name", name.c_str());
  const std::string disposition = g_mime_object_get_disposition(object);
  const std::string type = contentTypeText(object);
  setRawHeader(object, "Content-Disposition", " " + disposition + ";\n\t" + formatParameter("filename", name) + "\n");
  setRawHeader(object, "Content-Type", " " + type + ";\n\t" + formatParameter("name", name) + "\n");
}

// A text body part. `charset` is the charset asked for; text that does not fit it is written as UTF-8.
// An HTML text's own meta charset is rewritten to the charset written, so a browser reading the part
// on its own decodes it the same way a mail client does by the Content-Type.
GPtr<GMimeObject> textPart(std::string_view utf8, const char* subtype, const std::string& charset, bool html) {
  const std::string lf = toLf(utf8);
  EncodedText encoded = encodeText(html ? relabelHtmlCharset(lf, charset) : lf, charset);
  if (html && encoded.charset != charset) encoded.bytes = relabelHtmlCharset(encoded.bytes, encoded.charset);
  const std::string& label = encoded.charset;
  const std::string& bytes = encoded.bytes;

  GMimeTextPart* text = g_mime_text_part_new_with_subtype(subtype);
  GPtr<GMimeObject> object(GMIME_OBJECT(text));
  GMimePart* part = GMIME_PART(text);
  g_mime_object_set_content_type_parameter(object.get(), "charset", label.c_str());
  setContent(part, memoryStream(bytes.data(), bytes.size()));
  GMimeContentEncoding encoding = g_mime_part_get_best_content_encoding(part, GMIME_ENCODING_CONSTRAINT_7BIT);
  if (encoding == GMIME_CONTENT_ENCODING_BASE64) {
    // Base64 carries the text in its canonical form, with CRLF line ends.
    std::string crlf = toCrlf(bytes);
    setContent(part, memoryStream(crlf.data(), crlf.size()));
  }
  g_mime_part_set_content_encoding(part, encoding);
  return object;
}

GPtr<GMimeMultipart> multipart(const char* subtype) {
  return GPtr<GMimeMultipart>(g_mime_multipart_new_with_subtype(subtype));
}

void add(GMimeMultipart* parent, const GPtr<GMimeObject>& child) { g_mime_multipart_add(parent, child.get()); }

GPtr<GMimeObject> asObject(GPtr<GMimeMultipart> m) { return GPtr<GMimeObject>(GMIME_OBJECT(m.release())); }

std::string contentIdOf(const Attachment& a) {
  std::string id = trimmed(a.props.getString(PR_ATTACH_CONTENT_ID).value_or(""));
  if (id.size() >= 2 && id.front() == '<' && id.back() == '>') id = trimmed(id.substr(1, id.size() - 2));
  for (unsigned char c : id)
    if (c <= 0x20 || c >= 0x7F || c == '<' || c == '>' || c == '"') return {};
  return id;
}

std::string contentLocationOf(const Attachment& a) {
  std::string location = trimmed(a.props.getString(PR_ATTACH_CONTENT_LOCATION).value_or(""));
  for (unsigned char c : location)
    if (c <= 0x20 || c >= 0x7F) return {};
  return location;
}

GPtr<GMimeStream> attachmentStream(const Attachment& a) {
  if (a.dataFile.empty()) return memoryStream(a.data.data(), a.data.size());
  int fd = open(a.dataFile.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    throw StoreError(statusForErrno(err),
                     "cannot open attachment file " + a.dataFile + ": " + std::strerror(err));
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    throw StoreError(Status::NotFound, "attachment is not a readable file: " + a.dataFile);
  }
  if (st.st_size > kInMemoryAttachmentLimit) return GPtr<GMimeStream>(g_mime_stream_fs_new(fd));
  std::string bytes(size_t(st.st_size), '\0');
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = n < 0 ? errno : EIO;
      close(fd);
      throw StoreError(Status::DiskError, "cannot read attachment file " + a.dataFile + ": " + std::strerror(err));
    }
    done += size_t(n);
  }
  close(fd);
  return memoryStream(bytes.data(), bytes.size());
}

GPtr<GMimeMessage> buildMailAt(const Message& message, const std::string& charset, int depth);

GPtr<GMimeObject> embeddedMessagePart(const Attachment& a, const std::string& charset, int depth) {
  GPtr<GMimeMessage> nested = buildMailAt(*a.embedded, charset, depth + 1);
  GPtr<GMimeObject> object(GMIME_OBJECT(g_mime_message_part_new_with_message("rfc822", nested.get())));
  g_mime_object_set_disposition(object.get(), GMIME_DISPOSITION_ATTACHMENT);
  std::string name = attachmentFileName(a);
  if (name.empty()) name = trimmed(a.embedded->props.getString(PR_SUBJECT).value_or(""));
  if (!name.empty()) {
    Attachment named;
    named.props.set(PR_DISPLAY_NAME, name);
    name = attachmentFileName(named);
    if (name.size() < 4 || asciiLower(name.substr(name.size() - 4)) != ".eml") name += ".eml";
    setFileName(object.get(), name);
  }
  return object;
}

// A file attachment, or with `inlined` a resource the HTML shows (Content-ID, disposition inline).
GPtr<GMimeObject> filePart(const Attachment& a, bool inlined) {
  std::string type = attachmentMimeType(a);
  size_t slash = type.find('/');
  GMimePart* part = g_mime_part_new_with_type(type.substr(0, slash).c_str(), type.substr(slash + 1).c_str());
  GPtr<GMimeObject> object(GMIME_OBJECT(part));
  setContent(part, attachmentStream(a));
  g_mime_part_set_content_encoding(part, GMIME_CONTENT_ENCODING_BASE64);
  g_mime_object_set_disposition(object.get(), inlined ? GMIME_DISPOSITION_INLINE : GMIME_DISPOSITION_ATTACHMENT);
  setFileName(object.get(), attachmentFileName(a));
  std::string id = contentIdOf(a);
  if (!id.empty()) g_mime_object_set_content_id(object.get(), id.c_str());
  std::string location = contentLocationOf(a);
  if (!location.empty()) g_mime_part_set_content_location(part, location.c_str());
  return object;
}

// Attachments the HTML body shows through cid: references, in their order.
bool isInlineResource(const Attachment& a, const BodyTexts& bodies) {
  if (a.isEmbeddedMessage() || !bodies.html) return false;
  return htmlReferencesCid(*bodies.html, contentIdOf(a));
}

// RTF as it is: its own escapes carry every character beyond ASCII.
GPtr<GMimeObject> rtfPart(const std::string& rtf) {
  GMimePart* part = g_mime_part_new_with_type("text", "rtf");
  GPtr<GMimeObject> object(GMIME_OBJECT(part));
  const std::string crlf = toCrlf(rtf);
  setContent(part, memoryStream(crlf.data(), crlf.size()));
  g_mime_part_set_content_encoding(part, g_mime_part_get_best_content_encoding(part, GMIME_ENCODING_CONSTRAINT_7BIT));
  return object;
}

GPtr<GMimeObject> bodyPart(const BodyTexts& bodies, const std::string& charset) {
  // Simplest first: a reader shows the last alternative it can display.
  std::vector<GPtr<GMimeObject>> parts;
  if (bodies.plain || (!bodies.html && !bodies.rtf))
    parts.push_back(textPart(bodies.plain.value_or(""), "plain", charset, false));
  if (bodies.html) parts.push_back(textPart(*bodies.html, "html", charset, true));
  if (bodies.rtf && !bodies.html) parts.push_back(rtfPart(*bodies.rtf));
  if (parts.size() == 1) return std::move(parts.front());
  auto alternative = multipart("alternative");
  for (const auto& part : parts) add(alternative.get(), part);
  return asObject(std::move(alternative));
}

GPtr<GMimeMessage> buildMailAt(const Message& message, const std::string& charset, int depth) {
  if (depth > kMaxNesting) throw StoreError(Status::InvalidArgument, "embedded messages are nested too deeply");
  GPtr<GMimeMessage> mime(g_mime_message_new(FALSE));
  setEnvelopeHeaders(mime.get(), message, charset, HeaderSet::Mail);

  BodyTexts bodies = bodyTexts(message.props);
  GPtr<GMimeObject> body = bodyPart(bodies, charset);

  std::vector<const Attachment*> inlined, attached;
  for (const Attachment& a : message.attachments)
    (isInlineResource(a, bodies) ? inlined : attached).push_back(&a);

  if (!inlined.empty()) {
    auto related = multipart("related");
    g_mime_object_set_content_type_parameter(GMIME_OBJECT(related.get()), "type", contentTypeText(body.get()).c_str());
    add(related.get(), body);
    for (const Attachment* a : inlined) add(related.get(), filePart(*a, true));
    body = asObject(std::move(related));
  }
  if (!attached.empty()) {
    auto mixed = multipart("mixed");
    add(mixed.get(), body);
    for (const Attachment* a : attached)
      add(mixed.get(), a->isEmbeddedMessage() ? embeddedMessagePart(*a, charset, depth) : filePart(*a, false));
    body = asObject(std::move(mixed));
  }
  g_mime_message_set_mime_part(mime.get(), body.get());
  return mime;
}

struct ExtensionType {
  const char* extension;
  const char* type;
};

constexpr ExtensionType kExtensionTypes[] = {
    {"7z", "application/x-7z-compressed"},
    {"avi", "video/x-msvideo"},
    {"bmp", "image/bmp"},
    {"csv", "text/csv"},
    {"doc", "application/msword"},
    {"docm", "application/vnd.ms-word.document.macroEnabled.12"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"dot", "application/msword"},
    {"dotx", "application/vnd.openxmlformats-officedocument.wordprocessingml.template"},
    {"emf", "image/emf"},
    {"gif", "image/gif"},
    {"gz", "application/gzip"},
    {"heic", "image/heic"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"ico", "image/vnd.microsoft.icon"},
    {"ics", "text/calendar"},
    {"jpe", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"js", "text/javascript"},
    {"json", "application/json"},
    {"m4a", "audio/mp4"},
    {"mov", "video/quicktime"},
    {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},
    {"mpeg", "video/mpeg"},
    {"mpg", "video/mpeg"},
    {"msg", "application/vnd.ms-outlook"},
    {"odp", "application/vnd.oasis.opendocument.presentation"},
    {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
    {"odt", "application/vnd.oasis.opendocument.text"},
    {"ogg", "audio/ogg"},
    {"pdf", "application/pdf"},
    {"png", "image/png"},
    {"pps", "application/vnd.ms-powerpoint"},
    {"ppsx", "application/vnd.openxmlformats-officedocument.presentationml.slideshow"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"rar", "application/vnd.rar"},
    {"rtf", "application/rtf"},
    {"svg", "image/svg+xml"},
    {"tar", "application/x-tar"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"txt", "text/plain"},
    {"vcf", "text/vcard"},
    {"wav", "audio/wav"},
    {"webp", "image/webp"},
    {"wmf", "image/wmf"},
    {"wmv", "video/x-ms-wmv"},
    {"xls", "application/vnd.ms-excel"},
    {"xlsm", "application/vnd.ms-excel.sheet.macroEnabled.12"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"xml", "application/xml"},
    {"zip", "application/zip"},
};

bool isTokenChar(unsigned char c) {
  return std::isalnum(c) || std::strchr("!#$&^_.+-", c) != nullptr;
}

// "type/subtype" in lower case when `tag` is one (parameters dropped), else empty.
std::string wellFormedMimeType(const std::string& tag) {
  std::string t = asciiLower(trimmed(tag.substr(0, tag.find(';'))));
  size_t slash = t.find('/');
  if (slash == std::string::npos || slash == 0 || slash + 1 == t.size()) return {};
  for (size_t i = 0; i < t.size(); ++i)
    if (i != slash && !isTokenChar(static_cast<unsigned char>(t[i]))) return {};
  return t;
}

}  // namespace

namespace {

// What the RTF body adds when there is no HTML body: the HTML it encapsulates, or the RTF itself and
// (without a plain body) its text.
void addRtfBody(const PropertyBag& props, BodyTexts& out) {
  if (out.html) return;
  const Binary* compressed = props.getBinary(PR_RTF_COMPRESSED);
  if (compressed == nullptr || compressed->empty()) return;
  std::optional<std::string> rtf = rtf::decompressRtf(std::span<const uint8_t>(compressed->data(), compressed->size()));
  if (!rtf) return;
  rtf->erase(std::find(rtf->begin(), rtf->end(), '\0'), rtf->end());
  switch (rtf::classifyRtf(*rtf)) {
    case rtf::RtfBodyKind::Html: {
      std::string html = withoutTrailingNuls(rtf::htmlFromRtf(*rtf).value_or(""));
      if (!html.empty()) out.html = isValidUtf8(html) ? html : repairUtf8(html);
      return;
    }
    case rtf::RtfBodyKind::Text:
      break;
    case rtf::RtfBodyKind::Native:
      out.rtf = *rtf;
      break;
  }
  if (!out.plain) {
    std::string text = trimmed(toLf(rtf::textFromRtf(*rtf)));
    if (!text.empty()) out.plain = isValidUtf8(text) ? text : repairUtf8(text);
  }
}

BodyTexts storedBodyTexts(const PropertyBag& props);

}  // namespace

BodyTexts bodyTexts(const PropertyBag& props) {
  BodyTexts out = storedBodyTexts(props);
  addRtfBody(props, out);
  return out;
}

namespace {

BodyTexts storedBodyTexts(const PropertyBag& props) {
  BodyTexts out;
  if (auto plain = props.getString(PR_BODY)) {
    std::string text = withoutTrailingNuls(*plain);
    if (!text.empty()) out.plain = isValidUtf8(text) ? text : repairUtf8(text);
  }

  std::string bytes;
  if (const PropValue* v = props.get(PR_HTML)) {
    if (auto* bin = std::get_if<Binary>(v)) bytes.assign(bin->begin(), bin->end());
    else if (auto* str = std::get_if<std::string>(v)) bytes = *str;  // already text: UTF-8
    else return out;
    if (std::holds_alternative<std::string>(*v)) {
      bytes = withoutTrailingNuls(bytes);
      if (!bytes.empty()) out.html = isValidUtf8(bytes) ? bytes : repairUtf8(bytes);
      return out;
    }
  }
  bytes = withoutTrailingNuls(bytes);
  if (bytes.empty()) return out;

  // Which charset the bytes are in: a byte order mark, else the message's code page, else what the
  // document declares, else UTF-8 when the bytes are well-formed UTF-8, else windows-1252.
  std::string charset;
  if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) {
    bytes.erase(0, 3);
    charset = "UTF-8";
  } else if (bytes.rfind("\xFF\xFE", 0) == 0) {
    bytes.erase(0, 2);
    charset = "UTF-16LE";
  } else if (bytes.rfind("\xFE\xFF", 0) == 0) {
    bytes.erase(0, 2);
    charset = "UTF-16BE";
  } else if (auto cpid = props.getInt(PR_INTERNET_CPID); cpid && findCodePage(*cpid)) {
    charset = findCodePage(*cpid)->iconv;
  } else if (auto declared = htmlDeclaredCharset(bytes); declared && decodeToUtf8("", *declared)) {
    charset = *declared;
  } else {
    charset = isValidUtf8(bytes) ? "UTF-8" : "CP1252";
  }
  std::optional<std::string> text = decodeToUtf8(bytes, charset);
  std::string html = text ? std::move(*text) : repairUtf8(bytes);
  html = withoutTrailingNuls(std::move(html));
  if (!html.empty()) out.html = std::move(html);
  return out;
}

}  // namespace

std::string attachmentFileName(const Attachment& a) {
  std::string raw;
  for (PropTag tag : {PR_ATTACH_LONG_FILENAME, PR_ATTACH_FILENAME, PR_DISPLAY_NAME}) {
    raw = trimmed(a.props.getString(tag).value_or(""));
    if (!raw.empty()) break;
  }
  if (!isValidUtf8(raw)) raw = repairUtf8(raw);
  size_t sep = raw.find_last_of("/\\");
  if (sep != std::string::npos) raw = raw.substr(sep + 1);
  std::string name;
  for (char c : raw)
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) name.push_back(c);
  name = trimmed(name);
  if (name == "." || name == "..") return {};
  return name;
}

std::string attachmentMimeType(const Attachment& a) {
  std::string tagged = wellFormedMimeType(a.props.getString(PR_ATTACH_MIME_TAG).value_or(""));
  // Bytes stored by value are written base64, which message/ and multipart/ parts may not be.
  if (!tagged.empty() && tagged.rfind("message/", 0) != 0 && tagged.rfind("multipart/", 0) != 0) return tagged;

  std::string ext = asciiLower(trimmed(a.props.getString(PR_ATTACH_EXTENSION).value_or("")));
  if (ext.empty()) {
    std::string name = attachmentFileName(a);
    size_t dot = name.rfind('.');
    if (dot != std::string::npos) ext = asciiLower(name.substr(dot + 1));
  }
  if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
  for (const auto& e : kExtensionTypes)
    if (ext == e.extension) return e.type;
  return "application/octet-stream";
}

GPtr<GMimeMessage> buildMail(const Message& message, const MimeOptions& options) {
  ensureGMime();
  return buildMailAt(message, normalizeCharset(options.charset), 0);
}

GPtr<GMimeMessage> buildWebArchive(const Message& message, const MimeOptions& options) {
  ensureGMime();
  const std::string charset = normalizeCharset(options.charset);
  GPtr<GMimeMessage> mime(g_mime_message_new(FALSE));
  setEnvelopeHeaders(mime.get(), message, charset, HeaderSet::Archive);

  BodyTexts bodies = bodyTexts(message.props);
  std::string html = bodies.html ? *bodies.html : plainTextAsHtml(bodies.plain.value_or(""));
  auto related = multipart("related");
  g_mime_object_set_content_type_parameter(GMIME_OBJECT(related.get()), "type", "text/html");
  add(related.get(), textPart(html, "html", charset, true));
  for (const Attachment& a : message.attachments) {
    if (!isInlineResource(a, bodies)) continue;
    GPtr<GMimeObject> resource = filePart(a, true);
    // A web engine finds a resource by its location; cid: links resolve through the Content-ID too.
    if (!g_mime_part_get_content_location(GMIME_PART(resource.get())))
      g_mime_part_set_content_location(GMIME_PART(resource.get()), ("cid:" + contentIdOf(a)).c_str());
    add(related.get(), resource);
  }
  g_mime_message_set_mime_part(mime.get(), GMIME_OBJECT(related.get()));
  return mime;
}

}  // namespace mapistore::mime
