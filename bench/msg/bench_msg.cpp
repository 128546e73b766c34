// Writes typical messages as .msg files and reports the throughput, then one message with a
// large attachment streamed from disk and the peak memory that took.
//
//   bench_msg [--count N] [--big-mb M] [--out DIR] [--keep]
//
// Defaults: 10,000 messages, a 256 MB attachment, a new directory under the system temp folder
// that is removed at the end unless --keep is given.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>

#include "mapistore/msg/msg_writer.h"
#include "mapistore/store_error.h"
#include "mapistore/tags.h"

namespace fs = std::filesystem;
using namespace mapistore;
namespace t = mapistore::tags;

namespace {

double peakRssMb() {
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return double(ru.ru_maxrss) / 1024.0;  // kB on Linux
}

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

Binary randomBytes(std::mt19937& rng, size_t size) {
  Binary b(size);
  for (auto& x : b) x = uint8_t(rng());
  return b;
}

Recipient person(int i, int32_t type) {
  Recipient r;
  r.props.set(t::PR_RECIPIENT_TYPE, type);
  r.props.set(t::PR_DISPLAY_NAME, "Person " + std::to_string(i));
  r.props.set(t::PR_EMAIL_ADDRESS, "person" + std::to_string(i) + "@example.org");
  r.props.set(t::PR_ADDRTYPE, std::string("SMTP"));
  return r;
}

// A mail as an export hands it over: sender, a few recipients, plain and HTML bodies, times;
// every fifth with one to three attachments (some from files), every fiftieth forwarding one.
Message typical(std::mt19937& rng, int n, const std::vector<std::string>& files) {
  Message m;
  m.props.set(t::PR_MESSAGE_CLASS, std::string("IPM.Note"));
  m.props.set(t::PR_SUBJECT, "RE: " + words(rng, 40));
  m.props.set(t::PR_SENDER_NAME, std::string("Alice Sender"));
  m.props.set(t::PR_SENDER_EMAIL_ADDRESS, std::string("alice@example.com"));
  m.props.set(t::PR_CLIENT_SUBMIT_TIME, FileTime{132500000000000000ull + uint64_t(n) * 6000000000ull});
  m.props.set(t::PR_MESSAGE_DELIVERY_TIME, FileTime{132500000000000000ull + uint64_t(n) * 6000000000ull + 50000000});
  m.props.set(t::PR_INTERNET_CPID, int32_t(65001));
  m.props.set(t::PR_INTERNET_MESSAGE_ID, "<" + std::to_string(n) + "@bench.example.com>");
  std::string body = words(rng, 1500 + rng() % 3000);
  m.props.set(t::PR_BODY, body);
  std::string html = "<html><head><meta charset=\"utf-8\"></head><body><p>" + body + "</p></body></html>";
  m.props.set(t::PR_HTML, Binary(html.begin(), html.end()));
  int recipients = 1 + int(rng() % 5);
  for (int i = 0; i < recipients; ++i) m.recipients.push_back(person(i, i < 3 ? 1 : 2));
  if (n % 5 == 0) {
    int count = 1 + int(rng() % 3);
    for (int i = 0; i < count; ++i) {
      Attachment a;
      if (i == 0 && !files.empty()) {
        a.dataFile = files[size_t(n) % files.size()];
      } else {
        a.data = randomBytes(rng, 20000 + rng() % 180000);
      }
      a.props.set(t::PR_ATTACH_LONG_FILENAME, "document-" + std::to_string(i) + ".pdf");
      a.props.set(t::PR_ATTACH_MIME_TAG, std::string("application/pdf"));
      m.attachments.push_back(std::move(a));
    }
  }
  if (n % 50 == 0) {
    auto inner = std::make_shared<Message>();
    inner->props.set(t::PR_SUBJECT, words(rng, 30));
    inner->props.set(t::PR_BODY, words(rng, 2000));
    inner->recipients.push_back(person(9, 1));
    Attachment a;
    a.embedded = inner;
    m.attachments.push_back(std::move(a));
  }
  return m;
}

uint64_t sizeOf(const fs::path& dir) {
  uint64_t total = 0;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file() && e.path().extension() == ".msg") total += e.file_size();
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  int count = 10000;
  int bigMb = 256;
  fs::path out;
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--count" && i + 1 < argc) count = std::stoi(argv[++i]);
    else if (a == "--big-mb" && i + 1 < argc) bigMb = std::stoi(argv[++i]);
    else if (a == "--out" && i + 1 < argc) out = argv[++i];
    else if (a == "--keep") keep = true;
    else {
      std::cerr << "usage: bench_msg [--count N] [--big-mb M] [--out DIR] [--keep]\n";
      return 2;
    }
  }
  if (out.empty()) out = fs::temp_directory_path() / ("bench-msg-" + std::to_string(::getpid()));
  fs::create_directories(out);
  fs::path sources = out / "sources";
  fs::create_directories(sources);

  std::mt19937 rng(20240601);
  std::vector<std::string> files;
  for (int i = 0; i < 8; ++i) {
    fs::path f = sources / ("file-" + std::to_string(i) + ".bin");
    Binary b = randomBytes(rng, 30000 + size_t(i) * 40000);
    std::ofstream(f, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    files.push_back(f.string());
  }

  try {
    // One message with a large attachment: the data is streamed, so memory stays small.
    double rssBefore = peakRssMb();
    if (bigMb > 0) {
      fs::path big = sources / "big.bin";
      {
        std::ofstream f(big, std::ios::binary);
        std::vector<char> chunk(1 << 20);
        for (auto& c : chunk) c = char(rng());
        for (int i = 0; i < bigMb; ++i) f.write(chunk.data(), std::streamsize(chunk.size()));
      }
      Message m = typical(rng, 1, {});
      Attachment a;
      a.dataFile = big.string();
      a.props.set(t::PR_ATTACH_LONG_FILENAME, std::string("big.bin"));
      m.attachments.push_back(a);
      auto start = std::chrono::steady_clock::now();
      writeMsgFile(m, (out / "big.msg").string());
      double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      std::printf("large attachment: %d MB in %.2f s (%.1f MB/s), peak RSS %.1f MB (%.1f MB before)\n", bigMb, s,
                  bigMb / s, peakRssMb(), rssBefore);
      fs::remove(out / "big.msg");
      fs::remove(big);
    }

    fs::path msgs = out / "msg";
    fs::create_directories(msgs);
    // Only the writing is timed, not making up the messages.
    double seconds = 0;
    for (int n = 1; n <= count; ++n) {
      Message m = typical(rng, n, files);
      std::string path = (msgs / (std::to_string(n) + ".msg")).string();
      auto start = std::chrono::steady_clock::now();
      writeMsgFile(m, path);
      seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    double mb = double(sizeOf(msgs)) / (1024.0 * 1024.0);
    std::printf("%d messages, %.1f MB of .msg files in %.2f s: %.0f messages/s, %.1f MB/s, peak RSS %.1f MB\n", count,
                mb, seconds, count / seconds, mb / seconds, peakRssMb());
  } catch (const StoreError& e) {
    std::fprintf(stderr, "bench_msg: %s\n", e.what());
    return 1;
  }
  if (!keep) fs::remove_all(out);
  return 0;
}
