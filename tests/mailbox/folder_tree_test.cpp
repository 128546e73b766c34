// Opening mailboxes and building their folder tree, checked against pffexport's export.
#include <gtest/gtest.h>

#include <QDir>
#include <fstream>

#include "mailbox/engine_api.h"
#include "mailbox_test_support.h"

using namespace mailvert;
using namespace mbtest;

namespace {

std::vector<fs::path> AllFixtures() { return testpaths::fixtureFiles("pst", ".pst"); }

std::string FixtureName(const testing::TestParamInfo<fs::path>& info) {
  std::string name = info.param.stem().string();
  for (char& c : name)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

class EveryFixture : public testing::TestWithParam<fs::path> {};

}  // namespace

// Every folder pffexport writes is in the tree under the same path, no other folder is, and each
// folder counts as many e-mails as pffexport exported messages.
TEST_P(EveryFixture, FolderTreeAndEmailCountsMatchPffexport) {
  const fs::path file = GetParam();
  const fs::path work = testpaths::makeTempDir("mailbox-tree");
  const auto exported = PffExport(file, work);
  ASSERT_FALSE(exported.empty()) << "pffexport wrote nothing for " << file;

  RecordedPrompts prompts;
  auto opened = OpenAndExpand(file);
  ASSERT_EQ(opened->result, OpenResult::Opened);
  EXPECT_TRUE(prompts.texts.isEmpty());

  // The root item shows the path and carries no node.
  ASSERT_EQ(opened->tree.topLevel().size(), 1u);
  const auto& root = *opened->tree.topLevel().front();
  EXPECT_EQ(U8(root.text), file.string());
  EXPECT_EQ(root.image, kImageFolder);
  EXPECT_TRUE(root.expandedOnce);
  EXPECT_EQ(root.node, nullptr);

  std::vector<std::string> ours;
  for (const auto& [path, item] : opened->folders) {
    ours.push_back(path);
    ASSERT_NE(item->node, nullptr) << path;
    EXPECT_EQ(FolderDisplayText(item->node->name), item->text);
    EXPECT_TRUE(item->node->problem.isEmpty()) << path << ": " << U8(item->node->problem);
    EXPECT_EQ(item->image, FolderImageForName(item->text));
  }
  std::vector<std::string> theirs;
  for (const auto& [path, folder] : exported) theirs.push_back(path);
  EXPECT_EQ(ours, theirs);

  for (const auto& [path, folder] : exported) {
    auto it = opened->folders.find(path);
    if (it == opened->folders.end()) continue;
    EXPECT_EQ(opened->engine->countFolderMessages(it->second->node->folder), static_cast<int>(folder.messages.size()))
        << path;
  }
  fs::remove_all(work);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, EveryFixture, testing::ValuesIn(AllFixtures()), FixtureName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(EveryFixture);

TEST(FolderTree, ImagesComeFromTheWholeNameInAnyLetterCase) {
  struct Case {
    const char* name;
    int image;
  } cases[] = {{"Calendar", 0}, {"calendar", 0}, {"TASKS", 5},   {"Contacts", 2},   {"journal", 3},
               {"Notes", 4},    {"Inbox", 1},    {"Calendar 2", 1}, {"Kalender", 1}, {"", 1}};
  for (const Case& c : cases) EXPECT_EQ(FolderImageForName(QString::fromUtf8(c.name)), c.image) << c.name;
}

// The tree is filled lazily: one placeholder under each folder that has sub-folders, replaced by
// the real sub-folders at the first expansion and never inserted twice.
TEST(FolderTree, PlaceholdersGiveWayToSubFoldersOnceOnFirstExpansion) {
  REQUIRE_FIXTURES();
  const fs::path file = testpaths::fixture("pst/libyal-outlook.pst");
  EngineApi engine;
  MemoryTree tree;
  ASSERT_EQ(engine.OpenMailbox(QString::fromStdString(file.string()), tree), OpenResult::Opened);
  const auto& root = *tree.topLevel().front();
  MemoryTree::Item* top = nullptr;
  for (const auto& child : root.children) {
    if (child->text == QLatin1String("Top of Personal Folders")) top = child.get();
    // first level: a folder with sub-folders has exactly one placeholder child
    if (!child->children.empty()) {
      ASSERT_EQ(child->children.size(), 1u);
      EXPECT_TRUE(child->children.front()->placeholder);
      EXPECT_TRUE(child->children.front()->text.isEmpty());
      EXPECT_EQ(child->children.front()->node, nullptr);
    }
  }
  ASSERT_NE(top, nullptr);
  ASSERT_FALSE(top->expandedOnce);
  EXPECT_TRUE(engine.expandFolderItem(tree, top));
  const size_t count = top->children.size();
  EXPECT_GT(count, 10u);
  for (const auto& child : top->children) EXPECT_FALSE(child->placeholder);
  // collapse and expand again: nothing changes
  EXPECT_FALSE(engine.expandFolderItem(tree, top));
  EXPECT_EQ(top->children.size(), count);
  // a leaf has no placeholder and no expand button
  for (const auto& child : top->children) {
    if (child->text == QLatin1String("Inbox")) {
      EXPECT_TRUE(child->children.empty());
    }
  }
}

TEST(FolderTree, FolderNodesFromAnotherOrAClosedEngineAreNeverUsed) {
  REQUIRE_FIXTURES();
  auto opened = OpenAndExpand(testpaths::fixture("pst/libyal-outlook.pst"));
  const auto* inbox = opened->folders.at("Top of Personal Folders/Inbox");
  EngineApi other;
  FolderContents contents;
  EXPECT_FALSE(other.ReadFolderMessages(&contents, inbox->node->folder));
  EXPECT_TRUE(other.ListSubFolders(inbox->node->folder).isEmpty());
  opened->engine->close();
  EXPECT_TRUE(opened->engine->isClosed());
  EXPECT_FALSE(opened->engine->ReadFolderMessages(&contents, inbox->node->folder));
  EXPECT_EQ(opened->engine->countFolderMessages(inbox->node->folder), 0);
  EXPECT_TRUE(contents.records.isEmpty());
}

// Input that is not a usable mailbox gets the signature messages or a silent stop; nothing crashes
// and the tree stays empty.
TEST(FolderTree, BadInputGetsItsMessageAndAnEmptyTree) {
  REQUIRE_FIXTURES();
  const fs::path dir = testpaths::makeTempDir("mailbox-bad");
  const std::string pst = ReadBytes(testpaths::fixture("pst/libyal-outlook.pst"));
  auto write = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return dir / name;
  };
  const char* notValid = "Not a valid personal file folder: ";
  const char* sigError = "Error validating personal file folder signature:";
  struct Case {
    const char* what;
    fs::path path;
    OpenResult result;
    const char* message;  // nullptr: silent
  } cases[] = {
      {"text file named .ost", write("notes.ost", "just some text\nnot a mailbox\n"), OpenResult::NotAMailbox, notValid},
      {"zero-filled PST", write("zeros.pst", std::string(271360, '\0')), OpenResult::NotAMailbox, notValid},
      {"missing path", dir / "does-not-exist.pst", OpenResult::SignatureError, sigError},
      {"empty file", write("empty.pst", ""), OpenResult::SignatureError, sigError},
      {"directory", dir, OpenResult::SignatureError, sigError},
      {"truncated to the header", write("header.pst", pst.substr(0, 512)), OpenResult::OpenFailed, nullptr},
      {"truncated to 8 KiB", write("short.pst", pst.substr(0, 8192)), OpenResult::OpenFailed, nullptr},
  };
  for (const Case& c : cases) {
    RecordedPrompts prompts;
    EngineApi engine;
    MemoryTree tree;
    EXPECT_EQ(engine.OpenMailbox(QString::fromStdString(c.path.string()), tree), c.result) << c.what;
    EXPECT_TRUE(tree.topLevel().empty()) << c.what;
    const QStringList expected = c.message ? QStringList{QString::fromLatin1(c.message)} : QStringList{};
    EXPECT_EQ(prompts.texts, expected) << c.what;
  }
  fs::remove_all(dir);
}

// The engine gets the whole path: deep, long and in any script.
TEST(FolderTree, LongPathsInAnyScriptOpen) {
  REQUIRE_FIXTURES();
  const fs::path base = testpaths::makeTempDir("mailbox-path");
  fs::path dir = base;
  for (int i = 0; i < 6; ++i) dir /= "Почта 邮件 Ελληνικά très-long-folder-name-" + std::to_string(i);
  fs::create_directories(dir);
  const fs::path file = dir / "Архив 2024 — ☃.pst";
  fs::copy_file(testpaths::fixture("pst/libyal-outlook.pst"), file);
  ASSERT_GT(file.string().size(), 300u);
  RecordedPrompts prompts;
  auto opened = OpenAndExpand(file);
  EXPECT_EQ(opened->result, OpenResult::Opened);
  EXPECT_TRUE(prompts.texts.isEmpty());
  EXPECT_EQ(U8(opened->tree.topLevel().front()->text), file.string());
  EXPECT_TRUE(opened->folders.count("Top of Personal Folders/Inbox"));
  opened.reset();
  fs::remove_all(base);
}

// A password on a PST is no encryption: the engine opens such files and reads them.
TEST(FolderTree, PasswordedFilesOpenAndRead) {
  REQUIRE_FIXTURES();
  for (const char* name : {"pst/jlibpst-passworded.pst", "pst/p2j-password.pst", "pst/p2j-97-pass12345.pst",
                           "pst/p2j-2003-noenc-quickquick.pst"}) {
    RecordedPrompts prompts;
    auto opened = OpenAndExpand(testpaths::fixture(name));
    ASSERT_EQ(opened->result, OpenResult::Opened) << name;
    int emails = 0;
    for (const auto& [path, item] : opened->folders) emails += opened->engine->countFolderMessages(item->node->folder);
    if (std::string(name).find("pass12345") != std::string::npos) {
      EXPECT_EQ(emails, 294);
    }
    if (std::string(name).find("quickquick") != std::string::npos) {
      EXPECT_EQ(emails, 20);
    }
    EXPECT_TRUE(prompts.texts.isEmpty());
  }
}

TEST(FolderTree, FormatOfTheOpenMailbox) {
  REQUIRE_FIXTURES();
  struct Case {
    const char* file;
    bool unicode;
    const char* encryption;
  } cases[] = {{"pst/libyal-outlook.pst", true, "compressible"},
               {"pst/p2j-2003-noenc-quickquick.pst", true, "none"},
               {"pst/p2j-2003-high-quickquick.pst", true, "high"},
               {"pst/pstsdk-sample2.pst", false, "compressible"}};
  for (const Case& c : cases) {
    EngineApi engine;
    MemoryTree tree;
    ASSERT_EQ(engine.OpenMailbox(QString::fromStdString(testpaths::fixture(c.file).string()), tree),
              OpenResult::Opened);
    const MailboxFormat format = engine.mailboxFormat();
    EXPECT_TRUE(format.known);
    EXPECT_EQ(format.kind, QStringLiteral("PST")) << c.file;
    EXPECT_EQ(format.unicode, c.unicode) << c.file;
    EXPECT_EQ(format.encryption, QLatin1String(c.encryption)) << c.file;
  }
}
