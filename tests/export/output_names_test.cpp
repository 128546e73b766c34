/*
 * Checks how export output gets its names: the first free PST file name in a folder, the export
 * root, folder names made safe as single directory names, and sibling or nested folder paths kept
 * apart when they would land on the same directory. FreePstPath and ExportRootPath take the saving
 * path as given and append to it. SafeDirectoryName must be idempotent, and DirectoryTree keeps
 * state between calls, so repeating a path returns the directory handed out before.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <filesystem>

#include "export/output_names.h"
#include "support/test_paths.h"

using namespace mailvert;
namespace fs = std::filesystem;

namespace {

// Creates an empty file so its name counts as taken; the file closes when f leaves scope.
void touch(const fs::path& p) { QFile f(QString::fromStdString(p.string())); ASSERT_TRUE(f.open(QIODevice::WriteOnly)); }

TEST(FreePstPath, TakesTheFirstFreeName) {
  struct Case {
    const char* name;
    std::vector<std::string> files;  // present before; a trailing "/" makes a directory
    const char* expected;
  };
  const Case cases[] = {
      {"empty folder", {}, "NewMailvert.pst"},
      {"first taken", {"NewMailvert.pst"}, "NewMailvert(1).pst"},
      {"two taken", {"NewMailvert.pst", "NewMailvert(1).pst"}, "NewMailvert(2).pst"},
      {"directory counts as taken", {"NewMailvert.pst/"}, "NewMailvert(1).pst"},
      {"gap is reused", {"NewMailvert.pst", "NewMailvert(2).pst"}, "NewMailvert(1).pst"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path dir = testpaths::makeTempDir("pstname");
    for (const auto& f : c.files) {
      // A trailing slash marks a directory: it is stripped and a directory of that name is made
      // instead of a file.
      if (f.back() == '/')
        fs::create_directory(dir / f.substr(0, f.size() - 1));
      else
        touch(dir / f);
    }
    QString saving = QString::fromStdString(dir.string());
    // Taken names are skipped in order, so with NewMailvert.pst and NewMailvert(2).pst present the
    // first free one is NewMailvert(1).pst.
    EXPECT_EQ(FreePstPath(saving), saving + "/" + c.expected);
    fs::remove_all(dir);
  }
}

TEST(FreePstPath, UsesTheSavingPathAsGiven) {
  fs::path dir = testpaths::makeTempDir("pstname");
  QString saving = QString::fromStdString(dir.string()) + "/";
  // The saving path already ends in "/", and the expected results still add one, so the path is
  // joined without being normalised.
  EXPECT_EQ(FreePstPath(saving), saving + "/NewMailvert.pst");
  EXPECT_EQ(ExportRootPath(saving), saving + "/Mailvert");
  fs::remove_all(dir);
}

TEST(SafeDirectoryName, StaysInsideItsParent) {
  struct Case {
    QString in, out;
  };
  const Case cases[] = {
      {"Inbox", "Inbox"},
      {"Sent Items", "Sent Items"},
      {"A/B", "A_B"},
      {"A\\B", "A_B"},
      {"..", "Untitled"},
      {".", "Untitled"},
      {"", "Untitled"},
      {"   ", "Untitled"},
      {"../../etc", ".._.._etc"},
      {"tab\there", "tab_here"},
      {"what?*", "what__"},
      {"trailing dots...", "trailing dots"},
      {"CON", "_CON"},
      {"nul.txt", "_nul.txt"},
      {QString::fromUtf8("Входящие"), QString::fromUtf8("Входящие")},
      {"Inbox (2)", "Inbox (2)"},
      {QString::fromUtf8("Inbox\u202Eexe.txt"), "Inbox_exe.txt"},  // a bidi override cannot disguise the name
      {QString::fromUtf8("A\u0085B"), "A_B"},                       // nor a C1 control character
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SafeDirectoryName(c.in), c.out) << c.in.toStdString();
    // Feeding a result back in must return it unchanged, so an already safe name is never altered
    // again.
    EXPECT_EQ(SafeDirectoryName(SafeDirectoryName(c.in)), SafeDirectoryName(c.in)) << "not stable: " << c.in.toStdString();
  }
  // Each U+4E2D takes 3 bytes in UTF-8, so 300 of them make 900 bytes, which must be cut to at
  // most 200 bytes without becoming empty.
  QString longName(300, QChar(0x4E2D));  // 900 bytes of UTF-8
  QString cut = SafeDirectoryName(longName);
  EXPECT_LE(cut.toUtf8().size(), 200);
  EXPECT_FALSE(cut.isEmpty());
}

TEST(DirectoryNamer, KeepsSameNamedFoldersApart) {
  // Names are compared ignoring case: "Inbox" then "Inbox" gives "Inbox (2)", "inbox" then gets
  // "(3)", and the given "Inbox (2)" collides with the name already handed out, so it becomes
  // "Inbox (2) (2)".
  EXPECT_EQ(FolderDirectoryNames({"Inbox", "Sent", "Inbox", "inbox", "Inbox (2)", "A/B", "A_B"}),
            (QList<QString>{"Inbox", "Sent", "Inbox (2)", "inbox (3)", "Inbox (2) (2)", "A_B", "A_B (2)"}));
  // Names handed out once come back unchanged when given again to a fresh namer.
  auto first = FolderDirectoryNames({"Inbox", "Inbox", "inbox", "Inbox (2)"});
  EXPECT_EQ(FolderDirectoryNames(first), first);
}

TEST(DirectoryTree, NestsSafePartsAndKeepsCollisionsApart) {
  DirectoryTree tree;
  const std::pair<QString, QString> cases[] = {
      {"Inbox/Projects", "Inbox/Projects"},
      {"Inbox/projects", "Inbox/projects (2)"},  // one directory on a case-insensitive disk
      {"Inbox/Projects", "Inbox/Projects"},      // the same folder again
      {"../../etc", "Untitled/Untitled/etc"},
      {"/Inbox//Projects/", "Inbox/Projects"},
      {"", "Untitled (2)"},  // not the same folder as ".."
      {"a:b/c*d", "a_b/c_d"},
  };
  // The tree remembers earlier calls: "Inbox/projects" meets "Inbox/Projects" and becomes "(2)",
  // while "" turns into "Untitled (2)" because ".." already took "Untitled" at the top.
  for (const auto& [relative, directory] : cases) EXPECT_EQ(tree.directory(relative), directory) << relative.toStdString();
}

}  // namespace
