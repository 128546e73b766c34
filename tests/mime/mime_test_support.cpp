#include "mime_test_support.h"

#include <glib.h>

#include <chrono>
#include <cstdio>

#include "mapistore/tags.h"

using namespace mapistore;
using namespace mapistore::tags;

namespace mailtest {

namespace {

const char* charsetOfCodePage(int codePage) {
  switch (codePage) {
    case 65001: return "UTF-8";
    case 1252: return "CP1252";
    case 1251: return "CP1251";
    case 936: return "CP936";
    case 932: return "CP932";
    case 28591: return "ISO-8859-1";
    default: return nullptr;
  }
}

std::string convert(const std::string& text, const char* to, const char* from) {
  gsize written = 0;
  GError* error = nullptr;
  gchar* out = g_convert(text.data(), gssize(text.size()), to, from, nullptr, &written, &error);
  if (!out) {
    ADD_FAILURE() << "test text cannot be converted from " << from << " to " << to << ": "
                  << (error ? error->message : "");
    if (error) g_error_free(error);
    return {};
  }
  std::string result(out, written);
  g_free(out);
  return result;
}

std::optional<std::string> expectedHtml(const Message& m) {
  const Binary* html = m.props.getBinary(PR_HTML);
  if (!html || html->empty()) return std::nullopt;
  const char* charset = charsetOfCodePage(m.props.getInt(PR_INTERNET_CPID).value_or(65001));
  return convert(std::string(html->begin(), html->end()), "UTF-8", charset);
}

std::string bareContentId(const Attachment& a) {
  std::string id = a.props.getString(PR_ATTACH_CONTENT_ID).value_or("");
  if (id.size() >= 2 && id.front() == '<' && id.back() == '>') id = id.substr(1, id.size() - 2);
  return id;
}

bool isInline(const Attachment& a, const std::optional<std::string>& html) {
  std::string id = bareContentId(a);
  return html && !id.empty() && html->find("cid:" + id) != std::string::npos;
}

// A body as read back: line ends made LF, and the line end a single-part message ends with dropped.
std::string bodyText(const std::string& text) {
  std::string s = lf(text);
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

std::vector<AddressDump> recipientsOf(const Message& m, int type) {
  std::vector<AddressDump> out;
  for (const Recipient& r : m.recipients)
    if (r.props.getInt(PR_RECIPIENT_TYPE) == type)
      out.push_back({r.props.getString(PR_DISPLAY_NAME).value_or(""),
                     r.props.getString(PR_SMTP_ADDRESS).value_or(r.props.getString(PR_EMAIL_ADDRESS).value_or(""))});
  return out;
}

std::vector<AddressDump> addressesIn(const MailDump& mail, const std::string& key) {
  auto it = mail.addresses.find(key);
  return it == mail.addresses.end() ? std::vector<AddressDump>{} : it->second;
}

std::string header(const MailDump& mail, const std::string& key) {
  auto it = mail.headers.find(key);
  return it == mail.headers.end() ? std::string("<absent>") : it->second;
}

std::string describe(const std::vector<AddressDump>& list) {
  std::string s;
  for (const auto& a : list) s += "[" + a.name + " | " + a.address.value_or("(none)") + "] ";
  return s;
}

}  // namespace

FileTime utcTime(int year, int month, int day, int hour, int minute, int second) {
  using namespace std::chrono;
  sys_seconds t = sys_days(std::chrono::year(year) / month / day) + hours(hour) + minutes(minute) + seconds(second);
  int64_t unix = t.time_since_epoch().count();
  return FileTime{uint64_t(unix + 11644473600LL) * 10000000ULL};
}

std::string isoUtc(FileTime t) {
  using namespace std::chrono;
  int64_t unix = int64_t(t.ticks / 10000000ULL) - 11644473600LL;
  sys_seconds s{seconds(unix)};
  auto day = floor<days>(s);
  year_month_day ymd{day};
  hh_mm_ss hms{s - day};
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02lld:%02lld:%02lld+00:00", int(ymd.year()), unsigned(ymd.month()),
                unsigned(ymd.day()), static_cast<long long>(hms.hours().count()),
                static_cast<long long>(hms.minutes().count()), static_cast<long long>(hms.seconds().count()));
  return buf;
}

Binary bytesOf(const std::string& s) { return Binary(s.begin(), s.end()); }

Binary encodeForCodePage(const std::string& utf8, int codePage) {
  const char* charset = charsetOfCodePage(codePage);
  if (!charset) {
    ADD_FAILURE() << "no test charset for code page " << codePage;
    return {};
  }
  return bytesOf(convert(utf8, charset, "UTF-8"));
}

Binary noise(size_t size, uint32_t seed) {
  Binary out(size);
  uint32_t x = seed ? seed : 1;
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = uint8_t(x);
  }
  return out;
}

Recipient recipient(int type, const std::string& name, const std::string& smtp) {
  Recipient r;
  r.props.set(PR_RECIPIENT_TYPE, int32_t(type));
  r.props.set(PR_DISPLAY_NAME, name);
  r.props.set(PR_ADDRTYPE, std::string("SMTP"));
  r.props.set(PR_EMAIL_ADDRESS, smtp);
  r.props.set(PR_SMTP_ADDRESS, smtp);
  return r;
}

Attachment attachment(const std::string& name, Binary bytes, const std::string& mimeTag, const std::string& contentId) {
  Attachment a;
  a.props.set(PR_ATTACH_METHOD, int32_t(1));
  a.props.set(PR_ATTACH_LONG_FILENAME, name);
  if (!mimeTag.empty()) a.props.set(PR_ATTACH_MIME_TAG, mimeTag);
  if (!contentId.empty()) a.props.set(PR_ATTACH_CONTENT_ID, contentId);
  a.data = std::move(bytes);
  return a;
}

Message baseMessage(const std::string& subject) {
  Message m;
  m.props.set(PR_MESSAGE_CLASS, std::string("IPM.Note"));
  m.props.set(PR_SUBJECT, subject);
  m.props.set(PR_SENT_REPRESENTING_NAME, std::string("Alice Example"));
  m.props.set(PR_SENT_REPRESENTING_ADDRTYPE, std::string("SMTP"));
  m.props.set(PR_SENT_REPRESENTING_EMAIL_ADDRESS, std::string("alice@example.com"));
  m.props.set(PR_CLIENT_SUBMIT_TIME, utcTime(2024, 3, 5, 10, 20, 30));
  m.recipients.push_back(recipient(1, "Bob Example", "bob@example.com"));
  return m;
}

void setHtml(Message& m, const std::string& utf8Html, int codePage) {
  m.props.set(PR_HTML, encodeForCodePage(utf8Html, codePage));
  m.props.set(PR_INTERNET_CPID, int32_t(codePage));
}

void expectCleanFile(const FileDump& dump) {
  SCOPED_TRACE("reader " + dump.reader);
  EXPECT_TRUE(dump.defects.empty()) << "defects: " << ::testing::PrintToString(dump.defects);
  EXPECT_TRUE(dump.crlf) << "a line does not end with CRLF";
  EXPECT_TRUE(dump.ascii) << "8-bit bytes in the file";
  EXPECT_LE(dump.maxLine, 998u);
}

const PartDump* bodyPart(const MailDump& mail, const std::string& type) {
  for (const PartDump& p : mail.parts)
    if (p.type == type && !p.filename && p.disposition != std::optional<std::string>("attachment")) return &p;
  return nullptr;
}

const PartDump* partNamed(const MailDump& mail, const std::string& filename) {
  for (const PartDump& p : mail.parts)
    if (p.filename == filename) return &p;
  return nullptr;
}

void expectMailMatches(const MailDump& mail, const Message& source, const std::string& where) {
  SCOPED_TRACE(where);
  const PropertyBag& p = source.props;

  std::vector<AddressDump> from;
  if (auto name = p.getString(PR_SENT_REPRESENTING_NAME))
    from.push_back({*name, p.getString(PR_SENT_REPRESENTING_EMAIL_ADDRESS).value_or("")});
  EXPECT_EQ(addressesIn(mail, "from"), from) << describe(addressesIn(mail, "from"));
  for (auto [key, type] : {std::pair<const char*, int>{"to", 1}, {"cc", 2}, {"bcc", 3}})
    EXPECT_EQ(addressesIn(mail, key), recipientsOf(source, type)) << key << ": " << describe(addressesIn(mail, key));

  EXPECT_EQ(header(mail, "subject"), p.getString(PR_SUBJECT).value_or(""));
  if (auto t = p.getTime(PR_CLIENT_SUBMIT_TIME)) {
    EXPECT_EQ(header(mail, "date"), isoUtc(*t));
  }

  const std::optional<std::string> html = expectedHtml(source);
  std::optional<std::string> text = p.getString(PR_BODY);
  if (!text && !html) text = "";
  const PartDump* plainPart = bodyPart(mail, "text/plain");
  if (text) {
    ASSERT_NE(plainPart, nullptr) << "no text/plain body in " << mail.structure;
    ASSERT_TRUE(plainPart->text.has_value());
    EXPECT_EQ(bodyText(*plainPart->text), bodyText(*text));
  } else {
    EXPECT_EQ(plainPart, nullptr) << "a text/plain body that the message does not have";
  }
  const PartDump* htmlPart = bodyPart(mail, "text/html");
  if (html) {
    ASSERT_NE(htmlPart, nullptr) << "no text/html body in " << mail.structure;
    ASSERT_TRUE(htmlPart->text.has_value());
    EXPECT_EQ(bodyText(*htmlPart->text), bodyText(*html));
  } else {
    EXPECT_EQ(htmlPart, nullptr) << "a text/html body that the message does not have";
  }

  size_t named = 0;
  for (const PartDump& part : mail.parts) named += part.filename ? 1 : 0;
  EXPECT_EQ(named, source.attachments.size()) << "attachments in " << mail.structure;
  for (const Attachment& a : source.attachments) {
    std::string name = a.props.getString(PR_ATTACH_LONG_FILENAME).value_or("");
    if (a.isEmbeddedMessage()) name = a.props.getString(PR_DISPLAY_NAME).value_or("") + ".eml";
    SCOPED_TRACE("attachment " + name);
    const PartDump* part = partNamed(mail, name);
    ASSERT_NE(part, nullptr) << "not found in " << mail.structure;
    EXPECT_EQ(part->name, name) << "Content-Type name";
    if (a.isEmbeddedMessage()) {
      EXPECT_EQ(part->type, "message/rfc822");
      EXPECT_EQ(part->disposition, std::optional<std::string>("attachment"));
      ASSERT_TRUE(part->message);
      expectMailMatches(*part->message, *a.embedded, where + " > " + name);
      continue;
    }
    Binary bytes = attachmentBytes(a);
    EXPECT_EQ(part->size, bytes.size());
    EXPECT_EQ(part->sha256, sha256Hex(bytes.data(), bytes.size()));
    EXPECT_EQ(part->cte, std::optional<std::string>("base64"));
    const bool inlined = isInline(a, html);
    EXPECT_EQ(part->disposition, std::optional<std::string>(inlined ? "inline" : "attachment"));
    if (inlined) {
      EXPECT_EQ(part->contentId, "<" + bareContentId(a) + ">");
    }
  }
}

}  // namespace mailtest
