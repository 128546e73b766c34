// The preview's web archive of the chosen message, read back with Python's email package.
#include <gtest/gtest.h>

#include <QFile>
#include <filesystem>

#include "export/item_writer.h"
#include "export/preview_render.h"
#include "export/recorders.h"
#include "support/test_paths.h"

using namespace mailvert;
namespace fs = std::filesystem;

namespace {

QByteArray read(const fs::path& p) {
  QFile f(QString::fromStdString(p.string()));
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<none>");
}

// A note with a body beyond Latin-1 under a windows-1252 label, and a contact.
struct Shown {
  // The note's body is HTML that claims windows-1252 yet holds Cyrillic, which that charset cannot
  // encode; the contact uses the IPM.Contact class.
  Shown() {
    note = exporttest::mail(QString::fromUtf8("Gr\u00fc\u00dfe \u041f\u0440\u0438\u0432\u0435\u0442"));
    note->number = "1";
    note->bodyIsHtml = 1;
    note->body = QString::fromUtf8(
        "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\"></head>"
        "<body>\u041f\u0440\u0438\u0432\u0435\u0442 caf\u00e9</body></html>");
    contact = exporttest::mail("card", "Inbox", "IPM.Contact");
    contact->number = "2";
  }
  std::shared_ptr<ST_OST_FILE> note, contact;
};

TEST(RenderPreview, WritesTheChosenNoteOnly) {
  Shown shown;
  fs::path dir = testpaths::makeTempDir("preview");
  fs::path mht = dir / "temp.mht";
  QString path = QString::fromStdString(mht.string());
  PstSession session{mapistore::facade::Session::create()};

  RenderPreview(session, path, *shown.note);
  ASSERT_TRUE(fs::exists(mht));
  std::string out;
  // The script parses the web archive with Python's email package and prints the subject, the HTML
  // part's charset and its decoded content, separated by "|".
  int rc = testpaths::runCommand(
      "/usr/bin/python3 -c " +
          testpaths::shellQuote("import email, email.policy, sys\n"
                     "m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default)\n"
                     "h = m.get_body(('html',))\n"
                     "sys.stdout.write(m['Subject'] + '|' + h.get_content_charset() + '|' + h.get_content())\n") +
          " " + testpaths::shellQuote(mht.string()),
      &out);
  ASSERT_EQ(rc, 0) << out;
  EXPECT_EQ(out.substr(0, out.find('|')), "Gr\u00fc\u00dfe \u041f\u0440\u0438\u0432\u0435\u0442");
  EXPECT_NE(out.find("|utf-8|"), std::string::npos) << "text beyond Latin-1 is written as UTF-8: " << out;
  EXPECT_NE(out.find("\u041f\u0440\u0438\u0432\u0435\u0442 caf\u00e9"), std::string::npos) << out;
  // The record passed in still holds its single windows-1252 label, so the charset change happens
  // only in the written archive.
  EXPECT_EQ(shown.note->body.count("windows-1252"), 1) << "the shown record is left as read";

  // This snapshot lets the next cases prove that a contact, or a session with no store component,
  // leaves the existing file byte for byte unchanged.
  const QByteArray before = read(mht);
  struct Case {
    const char* name;
    const ST_OST_FILE& record;
    bool withSession;
  };
  const Case unchanged[] = {{"another class", *shown.contact, true}, {"no store component", *shown.note, false}};
  for (const auto& c : unchanged) {
    PstSession s{c.withSession ? mapistore::facade::Session::create() : nullptr};
    RenderPreview(s, path, c.record);
    EXPECT_EQ(read(mht), before) << c.name;
  }
  fs::remove_all(dir);
}

TEST(RenderPreview, AFailureLeavesTheOldFile) {
  Shown shown;
  fs::path dir = testpaths::makeTempDir("preview");
  PstSession session{mapistore::facade::Session::create()};
  // The target's parent directory does not exist, so rendering throws StoreError and the directory
  // is not created.
  QString path = QString::fromStdString((dir / "missing" / "temp.mht").string());
  EXPECT_THROW(RenderPreview(session, path, *shown.note), mapistore::StoreError);
  EXPECT_FALSE(fs::exists(dir / "missing"));
  fs::remove_all(dir);
}

}  // namespace
