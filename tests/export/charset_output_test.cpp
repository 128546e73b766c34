// The declared charsets of written files, read back by independent readers: olefile for MSG, Python's
// email package for EML.
#include <gtest/gtest.h>

#include <filesystem>

#include "export/file_export.h"
#include "export/recorders.h"
#include "support/test_paths.h"

using namespace mailvert;
namespace fs = std::filesystem;

namespace {

// Wraps the text in single quotes for the shell; each embedded quote becomes '\'' (close, escaped
// quote, reopen), so "it's" turns into 'it'\''s'.
std::string shellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Python that prints "<code page>|<charset the HTML declares>|<HTML text decoded by that page>".
const char* kReadMsg = R"PY(
import olefile, re, struct, sys, codecs
ole = olefile.OleFileIO(sys.argv[1])
props = ole.openstream('__properties_version1.0').read()
cpid = None
for off in range(32, len(props), 16):
    tag, = struct.unpack('<I', props[off:off+4])
    if tag == 0x3FDE0003:
        cpid, = struct.unpack('<i', props[off+8:off+12])
html = ole.openstream('__substg1.0_10130102').read()
names = {65001: 'utf-8', 28591: 'iso-8859-1', 1252: 'cp1252'}
text = html.decode(names[cpid])
label = re.search(r'charset=([A-Za-z0-9_-]+)', text).group(1)
sys.stdout.write('%d|%s|%s' % (cpid, label, re.sub(r'<[^>]*>', '', text).strip()))
)PY";

// Prints "<charset of the HTML part>|<charset the HTML declares>|<text without tags>";
// get_content() decodes the part with its declared MIME charset, so a wrong label shows up as
// wrong text.
const char* kReadEml = R"PY(
import email, email.policy, re, sys
m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default)
part = m.get_body(('html',))
text = part.get_content()
label = re.search(r'charset=([A-Za-z0-9_-]+)', text).group(1)
sys.stdout.write('%s|%s|%s' % (part.get_content_charset(), label, re.sub(r'<[^>]*>', '', text).strip()))
)PY";

// Runs the script with the file as its only argument; a non-zero exit is recorded as a failure,
// but the captured output is still returned for comparison.
std::string runPython(const char* script, const fs::path& file) {
  std::string out;
  int rc = testpaths::runCommand("/usr/bin/python3 -c " + shellQuote(script) + " " + shellQuote(file.string()), &out);
  EXPECT_EQ(rc, 0) << out;
  return out;
}

TEST(WrittenCharsets, HtmlBodiesDeclareWhatTheirBytesAre) {
  // The head claims windows-1252 whatever the bytes are; every expected label is utf-8 or
  // iso-8859-1, so the writer must replace the meta charset to match the bytes it writes.
  const QString head = "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\"></head><body>";
  struct Case {
    const char* name;
    bool msg;
    QString text;
    // Joined with "|" in the order the Python scripts print them.
    std::string expected;  // code page or MIME charset | label | text
  };
  // The euro sign is outside Latin-1, so the Latin-1 case holds only é; Cyrillic with the euro has
  // to go to UTF-8, and MSG expects code page 65001 even for text Latin-1 could hold.
  const Case cases[] = {
      {"MSG relabels to utf-8", true, QString::fromUtf8("caf\u00e9 \u20ac"), "65001|utf-8|caf\u00e9 \u20ac"},
      {"EML Latin-1", false, QString::fromUtf8("caf\u00e9"), "iso-8859-1|iso-8859-1|caf\u00e9"},
      {"EML: beyond Latin-1 goes UTF-8", false, QString::fromUtf8("\u041f\u0440\u0438\u0432\u0435\u0442 \u20ac"),
       "utf-8|utf-8|\u041f\u0440\u0438\u0432\u0435\u0442 \u20ac"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh directory per case keeps each Inbox/1.* path unique to that case.
    fs::path dir = testpaths::makeTempDir("charset");
    exporttest::RecordingLog log;
    PstSession session{mapistore::facade::Session::create()};
    session.log = &log;
    auto r = exporttest::mail("html");
    r->bodyIsHtml = 1;
    r->body = head + c.text + "</body></html>";
    FileExport files(session, QString::fromStdString(dir.string()), c.msg ? FileFormat::Msg : FileFormat::Eml);
    files.Add({r});
    ExportResult result = files.Finish();
    ASSERT_EQ(result.written, 1) << log.text().toStdString();
    fs::path file = dir / "Inbox" / (c.msg ? "1.msg" : "1.eml");
    // Compared exactly; the scripts strip surrounding whitespace after removing tags, so only the
    // head and body markup fall away.
    EXPECT_EQ(runPython(c.msg ? kReadMsg : kReadEml, file), c.expected);
    fs::remove_all(dir);
  }
}

}  // namespace
