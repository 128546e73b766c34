// Throughput of the EML and MHTML writers.
//
//   bench_mime [--count N] [--out DIR] [--keep]
//
// Builds a pool of 100 varied messages (plain, HTML with an inline image, attachments, non-ASCII text
// with an embedded message), writes N messages (default 10,000) as .eml and then as .mht files into
// DIR (default: a new folder in the system's temporary folder, removed afterwards unless --keep), and
// prints messages/s and MB/s (bytes written) for each format.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "mapistore/mime/mime_writer.h"
#include "mapistore/tags.h"

using namespace mapistore;
using namespace mapistore::tags;
namespace fs = std::filesystem;

namespace {

Binary randomBytes(std::mt19937& rng, size_t n) {
  Binary b(n);
  for (auto& x : b) x = uint8_t(rng());
  return b;
}

std::string words(std::mt19937& rng, size_t count, bool cyrillic) {
  static const char* latin[] = {"meeting", "report", "budget", "the", "and", "schedule", "review", "project",
                                "figures", "please", "update", "team", "quarter", "draft", "final"};
  static const char* russian[] = {"отчёт", "встреча", "бюджет", "и", "проект", "обзор", "команда", "квартал"};
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    if (i) out += (i % 14 == 0) ? "\r\n" : " ";
    out += cyrillic && i % 3 == 0 ? russian[rng() % 8] : latin[rng() % 15];
  }
  return out;
}

Recipient recipient(int type, const std::string& name, const std::string& address) {
  Recipient r;
  r.props.set(PR_RECIPIENT_TYPE, int32_t(type));
  r.props.set(PR_DISPLAY_NAME, name);
  r.props.set(PR_ADDRTYPE, std::string("SMTP"));
  r.props.set(PR_EMAIL_ADDRESS, address);
  return r;
}

Attachment fileAttachment(const std::string& name, Binary data, const std::string& contentId = "") {
  Attachment a;
  a.props.set(PR_ATTACH_METHOD, int32_t(1));
  a.props.set(PR_ATTACH_LONG_FILENAME, name);
  if (!contentId.empty()) a.props.set(PR_ATTACH_CONTENT_ID, contentId);
  a.data = std::move(data);
  return a;
}

Message makeMessage(std::mt19937& rng, int index) {
  const int kind = index % 10;  // 0-3 plain, 4-6 HTML + inline image, 7-8 attachments, 9 non-ASCII
  const bool cyrillic = kind == 9;
  Message m;
  m.props.set(PR_MESSAGE_CLASS, std::string("IPM.Note"));
  m.props.set(PR_SUBJECT, (cyrillic ? std::string("Отчёт ") : std::string("Report ")) + std::to_string(index));
  m.props.set(PR_SENT_REPRESENTING_NAME, std::string(cyrillic ? "Иван Петров" : "Alice Example"));
  m.props.set(PR_SENT_REPRESENTING_EMAIL_ADDRESS, std::string("sender@example.com"));
  m.props.set(PR_CLIENT_SUBMIT_TIME, FileTime{133500000000000000ULL + uint64_t(index) * 36000000000ULL});
  m.props.set(PR_INTERNET_MESSAGE_ID, "<bench." + std::to_string(index) + "@example.com>");
  int recipients = 3 + int(rng() % 8);
  for (int r = 0; r < recipients; ++r)
    m.recipients.push_back(recipient(r < 2 ? 1 : 2, "Recipient " + std::to_string(r),
                                     "user" + std::to_string(r) + "@example.org"));
  std::string text = words(rng, 200 + rng() % 400, cyrillic);
  m.props.set(PR_BODY, text);
  if (kind >= 4) {
    std::string html = "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\"></head><body>";
    for (int p = 0; p < 20; ++p) html += "<p style=\"font-family: Calibri\">" + words(rng, 40, cyrillic) + "</p>\r\n";
    if (kind <= 6) html += "<img src=\"cid:image001.png@01DA\">";
    html += "</body></html>";
    m.props.set(PR_HTML, Binary(html.begin(), html.end()));
    m.props.set(PR_INTERNET_CPID, int32_t(65001));
  }
  if (kind >= 4 && kind <= 6) m.attachments.push_back(fileAttachment("image001.png", randomBytes(rng, 20000), "image001.png@01DA"));
  if (kind == 7 || kind == 8) {
    m.attachments.push_back(fileAttachment("report.pdf", randomBytes(rng, 50000)));
    m.attachments.push_back(fileAttachment("notes.docx", randomBytes(rng, 10000)));
  }
  if (kind == 9) {
    m.attachments.push_back(fileAttachment("Отчёт.xlsx", randomBytes(rng, 15000)));
    Attachment embedded;
    embedded.props.set(PR_ATTACH_METHOD, int32_t(5));
    embedded.props.set(PR_DISPLAY_NAME, std::string("Исходное письмо"));
    auto inner = std::make_shared<Message>();
    inner->props.set(PR_SUBJECT, std::string("Исходное письмо"));
    inner->props.set(PR_BODY, words(rng, 150, true));
    embedded.embedded = inner;
    m.attachments.push_back(embedded);
  }
  return m;
}

struct Result {
  double seconds = 0;
  uint64_t bytes = 0;
};

template <typename Write>
Result run(const std::vector<Message>& pool, int count, const fs::path& dir, const char* extension, Write write) {
  fs::create_directories(dir);
  MimeOptions options;
  options.charset = "iso-8859-1";
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    fs::path file = dir / (std::to_string(i + 1) + extension);
    write(pool[size_t(i) % pool.size()], file.string(), options);
  }
  Result r;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (const auto& e : fs::directory_iterator(dir)) r.bytes += e.file_size();
  return r;
}

void report(const char* format, int count, const Result& r) {
  double mb = double(r.bytes) / 1e6;
  std::printf("%-5s %d messages in %.2f s: %.0f messages/s, %.1f MB/s (%.1f MB written)\n", format, count,
              r.seconds, count / r.seconds, mb / r.seconds, mb);
}

}  // namespace

int main(int argc, char** argv) {
  int count = 10000;
  fs::path out;
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--count") && i + 1 < argc) count = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--out") && i + 1 < argc) out = argv[++i];
    else if (!std::strcmp(argv[i], "--keep")) keep = true;
    else {
      std::fprintf(stderr, "usage: %s [--count N] [--out DIR] [--keep]\n", argv[0]);
      return 2;
    }
  }
  const bool ownDir = out.empty();
  if (ownDir) out = fs::temp_directory_path() / ("mailvert-bench-mime-" + std::to_string(::getpid()));

  std::mt19937 rng(42);
  std::vector<Message> pool;
  for (int i = 0; i < 100; ++i) pool.push_back(makeMessage(rng, i));

  try {
    Result eml = run(pool, count, out / "eml", ".eml", writeEmlFile);
    Result mht = run(pool, count, out / "mht", ".mht", writeMhtmlFile);
    std::printf("output: %s\n", out.string().c_str());
    report("EML", count, eml);
    report("MHTML", count, mht);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_mime: %s\n", e.what());
    return 1;
  }
  if (ownDir && !keep) fs::remove_all(out);
  return 0;
}
