// What every writer of the store component promises when a write fails: the file that was at the
// target stays as it was, nothing else is left in the directory, and the failure carries the same
// status whichever format was being written. Each case runs in a child process, so a file size
// limit or a dropped privilege never reaches the test runner.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <stdexcept>

#include "mapistore/mime/mime_writer.h"
#include "mapistore/msg/msg_writer.h"
#include "mapistore/pst/pst_writer.h"
#include "mapistore/store_error.h"
#include "mapistore/tags.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;
using namespace mapistore;
namespace t = mapistore::tags;

namespace {

const std::string kPrevious = "previous content";

struct Writer {
  const char* name;
  const char* extension;
  std::function<void(const Message&, const std::string&)> write;
};

void writePst(const Message& m, const std::string& path) {
  PstWriter w(path);
  FolderId inbox = w.addFolder(w.topFolder(), "Inbox");
  try {
    w.addMessage(inbox, m);
    w.finish();
  } catch (const StoreError& e) {
    if (e.status() == Status::DiskFull || e.status() == Status::NoAccess || e.status() == Status::DiskError) {
      // A store that failed on its file takes no more work: a later message or finish() would
      // write into a file that is already incomplete.
      Message late;
      late.props.set(t::PR_SUBJECT, std::string("after the failure"));
      bool accepted = true;
      try {
        w.addMessage(inbox, late);
      } catch (const StoreError&) {
        accepted = false;
      }
      try {
        w.finish();
        accepted = true;
      } catch (const StoreError&) {
      }
      if (accepted) throw std::logic_error("the PST writer went on after a failed write");
    }
    throw;
  }
}

const Writer kWriters[] = {
    {"EML", ".eml", [](const Message& m, const std::string& p) { writeEmlFile(m, p); }},
    {"MHTML", ".mht", [](const Message& m, const std::string& p) { writeMhtmlFile(m, p); }},
    {"MSG", ".msg", [](const Message& m, const std::string& p) { writeMsgFile(m, p); }},
    {"PST", ".pst", writePst},
};

Message mail(const std::string& subject) {
  Message m;
  m.props.set(t::PR_SUBJECT, subject);
  m.props.set(t::PR_BODY, std::string("body text"));
  m.props.set(t::PR_SENDER_NAME, std::string("Ann Sender"));
  m.props.set(t::PR_SENDER_EMAIL_ADDRESS, std::string("ann@example.com"));
  Recipient r;
  r.props.set(t::PR_DISPLAY_NAME, std::string("Bob"));
  r.props.set(t::PR_EMAIL_ADDRESS, std::string("bob@example.com"));
  m.recipients.push_back(r);
  return m;
}

// An image the HTML body shows, so that the web archive carries it as well.
Attachment shownImage(Message& m, const std::string& name) {
  const std::string cid = name + "@example.com";
  const std::string html = "<html><body><img src=\"cid:" + cid + "\"></body></html>";
  m.props.set(t::PR_HTML, Binary(html.begin(), html.end()));
  m.props.set(t::PR_INTERNET_CPID, int32_t(65001));
  Attachment a;
  a.props.set(t::PR_ATTACH_LONG_FILENAME, name);
  a.props.set(t::PR_ATTACH_MIME_TAG, std::string("image/png"));
  a.props.set(t::PR_ATTACH_CONTENT_ID, cid);
  return a;
}

// Bytes that no format compresses, more than the writers buffer in memory.
Message withLargeAttachment() {
  Message m = mail("large");
  Attachment a = shownImage(m, "large.png");
  a.data.resize(5 << 20);
  std::mt19937 random(7);
  for (auto& b : a.data) b = uint8_t(random());
  m.attachments.push_back(a);
  return m;
}

Message withMissingAttachmentFile(const fs::path& dir) {
  Message m = mail("missing attachment");
  Attachment a = shownImage(m, "gone.png");
  a.dataFile = (dir / "gone.png").string();
  m.attachments.push_back(a);
  return m;
}

enum class Condition { None, FileSizeLimit, Unprivileged };

struct Case {
  const char* what;
  Status status;
  bool targetExists;      // a previous file is at the target and must stay as it was
  bool inMissingFolder;   // the target's directory does not exist
  bool readOnlyFolder;    // the target's directory cannot be written
  Condition condition;
  std::function<Message(const fs::path& dir)> message;
};

const Case kCases[] = {
    {"full disk", Status::DiskFull, true, false, false, Condition::FileSizeLimit,
     [](const fs::path&) { return withLargeAttachment(); }},
    {"missing folder", Status::NotFound, false, true, false, Condition::None,
     [](const fs::path&) { return mail("nowhere"); }},
    {"no access", Status::NoAccess, true, false, true, Condition::Unprivileged,
     [](const fs::path&) { return mail("refused"); }},
    {"missing attachment file", Status::NotFound, true, false, false, Condition::None,
     [](const fs::path& dir) { return withMissingAttachmentFile(dir); }},
};

constexpr Status kStatuses[] = {Status::Fail,     Status::InvalidArgument, Status::NotFound,     Status::DiskError,
                                Status::NoAccess, Status::DiskFull,        Status::NotSupported, Status::Cancelled};
constexpr int kNoError = 100, kOtherError = 101, kSetupFailed = 102;

std::string describe(int code) {
  if (code == kNoError) return "no error";
  if (code == kOtherError) return "an exception other than StoreError";
  if (code == kSetupFailed) return "the child could not set up its condition";
  if (code >= 0 && size_t(code) < std::size(kStatuses)) return "status " + std::to_string(uint32_t(kStatuses[code]));
  return "exit code " + std::to_string(code);
}

// Runs the write in a child process under the case's condition; its exit code names the status.
int writeInChild(const Writer& writer, const Case& c, const Message& m, const std::string& target) {
  pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (c.condition == Condition::FileSizeLimit) {
      std::signal(SIGXFSZ, SIG_IGN);
      struct rlimit limit = {1u << 20, 1u << 20};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(kSetupFailed);
    }
    if (c.condition == Condition::Unprivileged && geteuid() == 0) {
      // Permissions do not bind root: write as nobody.
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(kSetupFailed);
    }
    try {
      writer.write(m, target);
    } catch (const StoreError& e) {
      auto at = std::find(std::begin(kStatuses), std::end(kStatuses), e.status());
      _exit(int(at - std::begin(kStatuses)));
    } catch (...) {
      _exit(kOtherError);
    }
    _exit(kNoError);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + status;
}

std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string contentOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(WriterContract, FailedWriteKeepsTheOldFileAndReportsOneStatus) {
  for (const Writer& writer : kWriters) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(writer.name) + ", " + c.what);
      const fs::path dir = testpaths::makeTempDir("writer-contract");
      const std::string fileName = std::string("1") + writer.extension;
      const fs::path target = c.inMissingFolder ? dir / "no" / "such" / fileName : dir / fileName;
      if (c.targetExists) std::ofstream(target) << kPrevious;
      const Message m = c.message(dir);
      if (c.readOnlyFolder) fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);

      const int code = writeInChild(writer, c, m, target.string());
      fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);

      const int expected = int(std::find(std::begin(kStatuses), std::end(kStatuses), c.status) - std::begin(kStatuses));
      EXPECT_EQ(describe(code), describe(expected));
      if (c.targetExists) {
        EXPECT_EQ(listing(dir), std::vector<std::string>{fileName}) << "only the old file may remain";
        EXPECT_EQ(contentOf(target), kPrevious);
      } else {
        EXPECT_TRUE(listing(dir).empty()) << "nothing may remain";
      }
      fs::remove_all(dir);
    }
  }
}

}  // namespace
