// Writes a large mailbox for the conversion benchmark: N e-mails spread over folders, plain and
// HTML bodies, recipients, one in four with an attachment of 20-60 KB. Reproducible (fixed seed).
//
//   bench_convert_generate OUT.pst [--messages N] [--folders F] [--size GB]
//
// --size writes e-mails of the same kind until the file holds about GB gigabytes (10^9 bytes;
// "0.5" or "10"), whatever --messages says. Without it: 20,000 e-mails.
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <random>
#include <string>

#include "mapistore/pst/pst_writer.h"
#include "mapistore/tags.h"

using namespace mapistore;
namespace t = mapistore::tags;

namespace {

std::string words(std::mt19937& rng, size_t bytes) {
  static const char* vocabulary[] = {"meeting", "report", "quarter", "please", "review", "attached", "numbers",
                                     "Отчёт", "согласовать", "会議", "資料", "thanks", "regards", "schedule",
                                     "budget", "project", "deadline", "update", "the", "and", "for", "with"};
  std::string out;
  std::uniform_int_distribution<size_t> pick(0, std::size(vocabulary) - 1);
  while (out.size() < bytes) {
    out += vocabulary[pick(rng)];
    out += (out.size() % 90 < 8) ? "\r\n" : " ";
  }
  return out;
}

FileTime at(uint64_t secondsSince2020) {
  return FileTime{(13222310400ULL + secondsSince2020) * 10000000ULL};  // 2020-01-01 in FILETIME seconds
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: bench_convert_generate OUT.pst [--messages N] [--folders F] [--size GB]\n";
    return 2;
  }
  std::string out = argv[1];
  int messages = 20000, folders = 20;
  double gigabytes = 0;
  for (int i = 2; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--messages")) messages = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--folders")) folders = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--size")) gigabytes = std::atof(argv[i + 1]);
  }
  if (messages <= 0 || folders <= 0 || gigabytes < 0 || (argc % 2) != 0) {
    std::cerr << "usage: bench_convert_generate OUT.pst [--messages N] [--folders F] [--size GB]\n";
    return 2;
  }
  // With --size the file's growth is followed by the bytes the messages bring: the stored text
  // (UTF-16 for plain bodies and subjects), the HTML and attachment bytes, and what a message
  // costs besides them (properties, recipients, table rows, B-tree entries), measured on this
  // generator's own output.
  constexpr double kBytesBesidesValues = 2520;
  const double target = gigabytes * 1e9;
  double estimated = 0;
  if (gigabytes > 0) messages = INT32_MAX;
  auto start = std::chrono::steady_clock::now();
  std::mt19937 rng(20240607);
  PstOptions options;
  options.seed = 7;
  options.now = at(0);
  PstWriter writer(out, options);
  std::vector<FolderId> ids;
  for (int f = 0; f < folders; ++f)
    ids.push_back(writer.addFolder(writer.topFolder(), f == 0 ? "Inbox" : "Project " + std::to_string(f)));
  int written = 0;
  for (int i = 0; i < messages; ++i) {
    if (gigabytes > 0 && estimated >= target) break;
    Message m;
    std::string subject = "Status " + std::to_string(i) + ": " + words(rng, 40);
    for (char& c : subject)
      if (c == '\r' || c == '\n') c = ' ';
    m.props.set(t::PR_MESSAGE_CLASS, std::string("IPM.Note"));
    m.props.set(t::PR_SUBJECT, subject);
    std::string sender = "user" + std::to_string(i % 97);
    m.props.set(t::PR_SENDER_NAME, "Sender " + std::to_string(i % 97));
    m.props.set(t::PR_SENDER_EMAIL_ADDRESS, sender + "@example.com");
    m.props.set(t::PR_SENDER_ADDRTYPE, std::string("SMTP"));
    m.props.set(t::PR_SENT_REPRESENTING_NAME, "Sender " + std::to_string(i % 97));
    m.props.set(t::PR_SENT_REPRESENTING_EMAIL_ADDRESS, sender + "@example.com");
    m.props.set(t::PR_SENT_REPRESENTING_ADDRTYPE, std::string("SMTP"));
    m.props.set(t::PR_MESSAGE_DELIVERY_TIME, at(uint64_t(i) * 977));
    m.props.set(t::PR_CLIENT_SUBMIT_TIME, at(uint64_t(i) * 977 - 60));
    m.props.set(t::PR_MESSAGE_FLAGS, int32_t(1));
    m.props.set(t::PR_INTERNET_MESSAGE_ID, "<bench-" + std::to_string(i) + "@example.com>");
    std::string to;
    for (int r = 0; r < 1 + i % 3; ++r) {
      Recipient rc;
      std::string name = "Person " + std::to_string((i + r) % 53);
      std::string addr = "person" + std::to_string((i + r) % 53) + "@example.org";
      rc.props.set(t::PR_RECIPIENT_TYPE, int32_t(r == 2 ? 2 : 1));
      rc.props.set(t::PR_DISPLAY_NAME, name);
      rc.props.set(t::PR_EMAIL_ADDRESS, addr);
      rc.props.set(t::PR_ADDRTYPE, std::string("SMTP"));
      rc.props.set(t::PR_SMTP_ADDRESS, addr);
      m.recipients.push_back(rc);
      if (r != 2) to += (to.empty() ? "" : "; ") + name;
    }
    m.props.set(t::PR_DISPLAY_TO, to);
    std::uniform_int_distribution<size_t> bodySize(1000, 6000);
    std::string text = words(rng, bodySize(rng));
    if (i % 2) {
      std::string html = "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\"></head><body><p>" +
                         text + "</p></body></html>";
      m.props.set(t::PR_HTML, Binary(html.begin(), html.end()));
      m.props.set(t::PR_INTERNET_CPID, int32_t(65001));
      estimated += double(html.size());
    } else {
      m.props.set(t::PR_BODY, text);
      estimated += 2.0 * double(text.size());
    }
    estimated += 2.0 * double(subject.size()) + kBytesBesidesValues;
    if (i % 4 == 0) {
      Attachment a;
      std::uniform_int_distribution<size_t> size(20000, 60000);
      a.data.resize(size(rng));
      estimated += double(a.data.size());
      for (auto& b : a.data) b = uint8_t(rng());
      a.props.set(t::PR_ATTACH_METHOD, int32_t(1));
      a.props.set(t::PR_ATTACH_LONG_FILENAME, "data-" + std::to_string(i) + ".bin");
      a.props.set(t::PR_ATTACH_FILENAME, "data-" + std::to_string(i) + ".bin");
      a.props.set(t::PR_DISPLAY_NAME, "data-" + std::to_string(i) + ".bin");
      a.props.set(t::PR_ATTACH_MIME_TAG, std::string("application/octet-stream"));
      m.attachments.push_back(std::move(a));
      m.props.set(t::PR_MESSAGE_FLAGS, int32_t(0x11));
    }
    writer.addMessage(ids[size_t(i) % ids.size()], m);
    ++written;
  }
  writer.finish();
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("wrote %s: %d messages in %d folders (%.1f s)\n", out.c_str(), written, folders, secs);
  return 0;
}
