#include "mail_readers.h"

#include <gmime/gmime.h>
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <fstream>
#include <iterator>

#include "support/test_paths.h"

namespace mailtest {

namespace {

std::string readFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void measureLines(const std::string& raw, FileDump& dump) {
  dump.crlf = true;
  dump.ascii = true;
  size_t lineStart = 0;
  for (size_t i = 0; i < raw.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(raw[i]);
    if (c >= 0x80) dump.ascii = false;
    if (c == '\n') {
      if (i == 0 || raw[i - 1] != '\r') dump.crlf = false;
      dump.maxLine = std::max(dump.maxLine, i - lineStart - (i > 0 && raw[i - 1] == '\r' ? 1 : 0));
      lineStart = i + 1;
    } else if (c == '\r' && (i + 1 == raw.size() || raw[i + 1] != '\n')) {
      dump.crlf = false;
    }
  }
  dump.maxLine = std::max(dump.maxLine, raw.size() - lineStart);
}

// ---- Python ----

std::optional<std::string> optString(const QJsonValue& v) {
  if (v.isString()) return v.toString().toStdString();
  return std::nullopt;
}

MailDump mailFromJson(const QJsonObject& o) {
  MailDump m;
  m.structure = o["structure"].toString().toStdString();
  const QJsonObject headers = o["headers"].toObject();
  for (auto it = headers.begin(); it != headers.end(); ++it) {
    const std::string key = it.key().toStdString();
    if (it.value().isArray()) {
      std::vector<AddressDump> list;
      for (const QJsonValue& a : it.value().toArray()) {
        QJsonArray pair = a.toArray();
        list.push_back({pair[0].toString().toStdString(), optString(pair[1])});
      }
      m.addresses[key] = list;
    } else if (it.value().isString()) {
      m.headers[key] = it.value().toString().toStdString();
    }
  }
  for (const QJsonValue& pv : o["parts"].toArray()) {
    QJsonObject p = pv.toObject();
    PartDump part;
    part.type = p["type"].toString().toStdString();
    part.charset = optString(p["charset"]);
    part.cte = optString(p["cte"]);
    part.disposition = optString(p["disposition"]);
    part.filename = optString(p["filename"]);
    part.name = optString(p["name"]);
    part.contentId = optString(p["content_id"]);
    part.contentLocation = optString(p["content_location"]);
    part.size = size_t(p["size"].toInteger());
    part.sha256 = p["sha256"].toString().toStdString();
    part.text = optString(p["text"]);
    if (p.contains("message")) part.message = std::make_shared<MailDump>(mailFromJson(p["message"].toObject()));
    m.parts.push_back(std::move(part));
  }
  return m;
}

// ---- GMime ----

void warningCollector(gint64 offset, GMimeParserWarning errcode, const gchar* item, gpointer data) {
  auto* defects = static_cast<std::vector<std::string>*>(data);
  defects->push_back("gmime warning " + std::to_string(int(errcode)) + " at " + std::to_string(offset) + ": " +
                     (item ? item : ""));
}

std::optional<std::string> opt(const char* s) {
  if (s) return std::string(s);
  return std::nullopt;
}

std::string typeOf(GMimeObject* o) {
  GMimeContentType* t = g_mime_object_get_content_type(o);
  return std::string(g_mime_content_type_get_media_type(t)) + "/" + g_mime_content_type_get_media_subtype(t);
}

std::string structureOf(GMimeObject* o) {
  if (GMIME_IS_MULTIPART(o)) {
    std::string s = typeOf(o) + "(";
    GMimeMultipart* mp = GMIME_MULTIPART(o);
    for (int i = 0; i < g_mime_multipart_get_count(mp); ++i) {
      if (i) s += ",";
      s += structureOf(g_mime_multipart_get_part(mp, i));
    }
    return s + ")";
  }
  return typeOf(o);
}

void addressesOf(InternetAddressList* list, std::vector<AddressDump>& out) {
  for (int i = 0; list && i < internet_address_list_length(list); ++i) {
    InternetAddress* ia = internet_address_list_get_address(list, i);
    const char* name = internet_address_get_name(ia);
    if (INTERNET_ADDRESS_IS_GROUP(ia)) {
      InternetAddressList* members = internet_address_group_get_members(INTERNET_ADDRESS_GROUP(ia));
      if (!members || internet_address_list_length(members) == 0) out.push_back({name ? name : "", std::nullopt});
      addressesOf(members, out);
    } else {
      out.push_back({name ? name : "", std::string(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(ia)))});
    }
  }
}

MailDump describeGMime(GMimeMessage* message);

void leavesOf(GMimeObject* o, std::vector<PartDump>& parts) {
  if (GMIME_IS_MULTIPART(o)) {
    GMimeMultipart* mp = GMIME_MULTIPART(o);
    for (int i = 0; i < g_mime_multipart_get_count(mp); ++i) leavesOf(g_mime_multipart_get_part(mp, i), parts);
    return;
  }
  PartDump p;
  p.type = typeOf(o);
  p.charset = opt(g_mime_object_get_content_type_parameter(o, "charset"));
  p.cte = opt(g_mime_object_get_header(o, "Content-Transfer-Encoding"));
  p.disposition = opt(g_mime_object_get_disposition(o));
  p.filename = opt(g_mime_object_get_content_disposition_parameter(o, "filename"));
  p.name = opt(g_mime_object_get_content_type_parameter(o, "name"));
  if (const char* id = g_mime_object_get_content_id(o)) p.contentId = "<" + std::string(id) + ">";
  p.contentLocation = opt(g_mime_object_get_header(o, "Content-Location"));
  if (GMIME_IS_MESSAGE_PART(o)) {
    p.message = std::make_shared<MailDump>(describeGMime(g_mime_message_part_get_message(GMIME_MESSAGE_PART(o))));
  } else if (GMIME_IS_PART(o)) {
    GMimeStream* mem = g_mime_stream_mem_new();
    if (GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(o)))
      g_mime_data_wrapper_write_to_stream(content, mem);
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem));
    p.size = bytes->len;
    p.sha256 = sha256Hex(bytes->data, bytes->len);
    if (GMIME_IS_TEXT_PART(o) && p.disposition != std::optional<std::string>("attachment")) {
      char* text = g_mime_text_part_get_text(GMIME_TEXT_PART(o));
      p.text = text ? std::string(text) : std::string();
      g_free(text);
    }
    g_object_unref(mem);
  }
  parts.push_back(std::move(p));
}

MailDump describeGMime(GMimeMessage* message) {
  MailDump m;
  const std::pair<const char*, GMimeAddressType> kinds[] = {{"from", GMIME_ADDRESS_TYPE_FROM},
                                                           {"sender", GMIME_ADDRESS_TYPE_SENDER},
                                                           {"to", GMIME_ADDRESS_TYPE_TO},
                                                           {"cc", GMIME_ADDRESS_TYPE_CC},
                                                           {"bcc", GMIME_ADDRESS_TYPE_BCC}};
  for (auto [key, type] : kinds) {
    std::vector<AddressDump> list;
    addressesOf(g_mime_message_get_addresses(message, type), list);
    if (!list.empty() || g_mime_object_get_header(GMIME_OBJECT(message), key)) m.addresses[key] = list;
  }
  GMimeObject* o = GMIME_OBJECT(message);
  if (g_mime_object_get_header(o, "Subject")) m.headers["subject"] = g_mime_message_get_subject(message) ? g_mime_message_get_subject(message) : "";
  if (const char* id = g_mime_message_get_message_id(message)) m.headers["message-id"] = "<" + std::string(id) + ">";
  for (const char* h : {"Importance", "X-Priority", "In-Reply-To", "References"})
    if (const char* v = g_mime_object_get_header(o, h)) {
      std::string key = h;
      for (char& c : key) c = char(std::tolower(static_cast<unsigned char>(c)));
      std::string value = v;
      while (!value.empty() && std::isspace(static_cast<unsigned char>(value.front()))) value.erase(0, 1);
      m.headers[key] = value;
    }
  if (GDateTime* date = g_mime_message_get_date(message)) {
    GDateTime* utc = g_date_time_to_utc(date);
    gchar* text = g_date_time_format(utc, "%Y-%m-%dT%H:%M:%S+00:00");
    m.headers["date"] = text;
    g_free(text);
    g_date_time_unref(utc);
  }
  GMimeObject* body = g_mime_message_get_mime_part(message);
  if (body) {
    m.structure = structureOf(body);
    leavesOf(body, m.parts);
  }
  return m;
}

}  // namespace

std::string sha256Hex(const void* data, size_t size) {
  gchar* hex = g_compute_checksum_for_data(G_CHECKSUM_SHA256, static_cast<const guchar*>(data), size);
  std::string out = hex;
  g_free(hex);
  return out;
}

std::string lf(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

FileDump readWithPython(const std::filesystem::path& file) {
  FileDump dump;
  dump.reader = "python";
  const auto script = testpaths::sourceDir() / "tests" / "mime" / "eml_dump.py";
  std::string out;
  int rc = testpaths::runCommand("/usr/bin/python3 '" + script.string() + "' '" + file.string() + "' 2>&1", &out);
  if (rc != 0) {
    ADD_FAILURE() << "eml_dump.py failed on " << file << " (exit " << rc << "): " << out;
    return dump;
  }
  QJsonParseError error{};
  QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(out), &error);
  if (error.error != QJsonParseError::NoError) {
    ADD_FAILURE() << "eml_dump.py printed no JSON: " << error.errorString().toStdString();
    return dump;
  }
  QJsonObject o = doc.object();
  dump.crlf = o["crlf"].toBool();
  dump.ascii = o["ascii"].toBool();
  dump.maxLine = size_t(o["max_line"].toInteger());
  for (const QJsonValue& d : o["defects"].toArray()) dump.defects.push_back(d.toString().toStdString());
  dump.mail = mailFromJson(o["message"].toObject());
  return dump;
}

FileDump readWithGMime(const std::filesystem::path& file) {
  g_mime_init();
  FileDump dump;
  dump.reader = "gmime";
  const std::string raw = readFile(file);
  measureLines(raw, dump);
  GMimeParserOptions* options = g_mime_parser_options_new();
  g_mime_parser_options_set_warning_callback(options, warningCollector, &dump.defects);
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(raw.data(), raw.size());
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  GMimeMessage* message = g_mime_parser_construct_message(parser, options);
  if (!message) {
    dump.defects.push_back("gmime could not parse the file");
  } else {
    dump.mail = describeGMime(message);
    g_object_unref(message);
  }
  g_object_unref(parser);
  g_object_unref(stream);
  g_mime_parser_options_free(options);
  return dump;
}

}  // namespace mailtest
