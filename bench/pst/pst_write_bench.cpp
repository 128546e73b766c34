// pst_write_bench [--messages N] [--attachment-every K] [--attachment-kb KB] [--body-kb KB]
//                 [--folders F] [--dir DIR] [--keep]
//
// Writes a store of N generated messages (plain and HTML bodies, two recipients, every K-th
// message with an attachment file of KB kilobytes) spread over F folders, then writes the same
// number of bytes with plain sequential writes in the same directory. Prints throughput, peak
// memory (getrusage) and the ratio of the two times.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mapistore/pst/pst_writer.h"
#include "mapistore/tags.h"

using namespace mapistore;
using namespace mapistore::tags;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Args {
  long messages = 50000;
  long attachmentEvery = 10;
  long attachmentKb = 150;
  long bodyKb = 4;
  long folders = 20;
  std::string dir = fs::temp_directory_path().string();
  bool keep = false;
};

Args parse(int argc, char** argv) {
  Args a;
  for (int i = 1; i < argc; ++i) {
    std::string k = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "missing value for %s\n", k.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (k == "--messages") a.messages = std::stol(next());
    else if (k == "--attachment-every") a.attachmentEvery = std::stol(next());
    else if (k == "--attachment-kb") a.attachmentKb = std::stol(next());
    else if (k == "--body-kb") a.bodyKb = std::stol(next());
    else if (k == "--folders") a.folders = std::stol(next());
    else if (k == "--dir") a.dir = next();
    else if (k == "--keep") a.keep = true;
    else {
      std::fprintf(stderr, "unknown option %s\n", k.c_str());
      std::exit(2);
    }
  }
  return a;
}

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

long peakRssMb() {
  struct rusage u {};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024;
}

std::string text(size_t n, unsigned seed) {
  static const char* words[] = {"mailbox", "report", "meeting", "Grüße", "quarterly", "привет", "budget",
                                "会議",    "project", "deadline", "review", "attached", "please", "regards"};
  std::string s;
  unsigned x = seed * 2654435761u + 1;
  while (s.size() < n) {
    x = x * 1103515245u + 12345u;
    s += words[(x >> 16) % (sizeof words / sizeof *words)];
    s += (x & 0x700) ? " " : ".\r\n";
  }
  s.resize(n);
  while (!s.empty() && (uint8_t(s.back()) & 0xC0) == 0x80) s.pop_back();  // whole characters only
  if (!s.empty() && uint8_t(s.back()) >= 0xC0) s.pop_back();
  return s;
}

Message makeMessage(long i, const Args& a, const std::vector<std::string>& files) {
  Message m;
  m.props.set(PR_MESSAGE_CLASS, std::string("IPM.Note"));
  m.props.set(PR_SUBJECT, "Message " + std::to_string(i) + " – " + text(40, unsigned(i)));
  m.props.set(PR_SENDER_NAME, std::string("Sender ") + std::to_string(i % 97));
  m.props.set(PR_SENDER_EMAIL_ADDRESS, "sender" + std::to_string(i % 97) + "@example.com");
  m.props.set(PR_MESSAGE_DELIVERY_TIME, FileTime{133000000000000000ull + uint64_t(i) * 600000000ull});
  std::string body = text(size_t(a.bodyKb) * 1024, unsigned(i) + 7);
  m.props.set(PR_BODY, body);
  std::string html = "<html><body><p>" + body + "</p></body></html>";
  m.props.set(PR_HTML, Binary(html.begin(), html.end()));
  for (int r = 0; r < 2; ++r) {
    Recipient rc;
    rc.props.set(PR_DISPLAY_NAME, "Recipient " + std::to_string(r));
    rc.props.set(PR_EMAIL_ADDRESS, "r" + std::to_string(r) + "@example.com");
    rc.props.set(PR_RECIPIENT_TYPE, int32_t(r + 1));
    m.recipients.push_back(rc);
  }
  if (a.attachmentEvery > 0 && i % a.attachmentEvery == 0) {
    Attachment at;
    at.props.set(PR_ATTACH_LONG_FILENAME, "attachment-" + std::to_string(i) + ".bin");
    at.dataFile = files[size_t(i / a.attachmentEvery) % files.size()];
    m.attachments.push_back(at);
  }
  return m;
}

// Writes `bytes` sequentially in 1 MB pieces and flushes them to disk; returns seconds.
double sequentialWrite(const std::string& path, uint64_t bytes) {
  std::vector<char> buf(1 << 20);
  for (size_t i = 0; i < buf.size(); ++i) buf[i] = char(i * 131);
  auto t0 = Clock::now();
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return -1;
  uint64_t done = 0;
  while (done < bytes) {
    size_t n = size_t(std::min<uint64_t>(buf.size(), bytes - done));
    if (::write(fd, buf.data(), n) != ssize_t(n)) break;
    done += n;
  }
  ::fsync(fd);
  ::close(fd);
  return seconds(t0, Clock::now());
}

}  // namespace

int main(int argc, char** argv) {
  Args a = parse(argc, argv);
  fs::path dir = fs::path(a.dir) / ("pst_write_bench_" + std::to_string(getpid()));
  fs::create_directories(dir);

  // A few attachment files, streamed from disk like a conversion streams saved attachments.
  std::vector<std::string> files;
  for (int f = 0; f < 8; ++f) {
    fs::path p = dir / ("source-" + std::to_string(f) + ".bin");
    std::ofstream out(p, std::ios::binary);
    std::string chunk = text(size_t(a.attachmentKb) * 1024, unsigned(f) + 99);
    out << chunk;
    files.push_back(p.string());
  }

  // Estimated size for the first plain write: bodies, HTML and attachments, plus 20% structure.
  uint64_t estimate = uint64_t(a.messages) * uint64_t(a.bodyKb) * 1024 * 5 / 2 +
                      (a.attachmentEvery > 0 ? uint64_t(a.messages / a.attachmentEvery) * uint64_t(a.attachmentKb) * 1024 : 0);
  estimate += estimate / 5;
  double plainBefore = sequentialWrite((dir / "plain.bin").string(), estimate);
  fs::remove(dir / "plain.bin");

  fs::path pst = dir / "bench.pst";
  auto t0 = Clock::now();
  {
    PstWriter w(pst.string());
    std::vector<FolderId> folders;
    for (long f = 0; f < a.folders; ++f) folders.push_back(w.addFolder(w.topFolder(), "Folder " + std::to_string(f)));
    for (long i = 0; i < a.messages; ++i) w.addMessage(folders[size_t(i % a.folders)], makeMessage(i, a, files));
    w.finish();
  }
  double pstSeconds = seconds(t0, Clock::now());
  uint64_t size = fs::file_size(pst);
  long rss = peakRssMb();

  // The disk is shared and its speed drifts: the plain write runs before and after the store
  // and the comparison uses the mean of the two.
  fs::path plain = dir / "plain.bin";
  double plainAfter = sequentialWrite(plain.string(), size);
  fs::remove(plain);
  double plainSeconds = (plainBefore * double(size) / double(estimate) + plainAfter) / 2;

  double mb = double(size) / (1 << 20);
  std::printf("messages            %ld (every %ld-th with a %ld KB attachment, %ld KB bodies, %ld folders)\n",
              a.messages, a.attachmentEvery, a.attachmentKb, a.bodyKb, a.folders);
  std::printf("store size          %.1f MB\n", mb);
  std::printf("PstWriter           %.2f s   %.1f MB/s   %.0f messages/s\n", pstSeconds, mb / pstSeconds,
              double(a.messages) / pstSeconds);
  std::printf("sequential write    %.2f s   %.1f MB/s   (before %.2f s for %.1f MB, after %.2f s)\n", plainSeconds,
              mb / plainSeconds, plainBefore, double(estimate) / (1 << 20), plainAfter);
  std::printf("ratio               %.2fx the plain write\n", pstSeconds / plainSeconds);
  std::printf("peak memory         %ld MB\n", rss);
  if (a.keep)
    std::printf("kept                %s\n", pst.string().c_str());
  else
    fs::remove_all(dir);
  return 0;
}
