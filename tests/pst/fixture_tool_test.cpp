// The fixture generator: a JSON description in, a PST or OST out; the bundled sample mailbox.
#include <gtest/gtest.h>

#include <fstream>

#include "pst_check.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;
using namespace psttest;

namespace {

#ifdef MAILVERT_FIXTURE_TOOL
const char* kTool = MAILVERT_FIXTURE_TOOL;
#else
const char* kTool = "";
#endif

class FixtureToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kTool)) GTEST_SKIP() << "mailvert-fixture is not built";
    dir_ = testpaths::makeTempDir("fixturetool");
  }
  void TearDown() override {
    if (!dir_.empty() && !HasFailure()) fs::remove_all(dir_);
  }
  int generate(const fs::path& json, const fs::path& out, std::string* output = nullptr) {
    return testpaths::runCommand(quote(kTool) + " " + quote(json) + " " + quote(out) + " 2>&1", output);
  }
  fs::path dir_;
};

fs::path sampleJson() { return testpaths::sourceDir() / "samples" / "sample.json"; }

}  // namespace

TEST_F(FixtureToolTest, BundledSampleIsWhatTheGeneratorMakes) {
  fs::path ost = dir_ / "sample.ost";
  ASSERT_EQ(generate(sampleJson(), ost), 0);
  fs::path committed = testpaths::sourceDir() / "samples" / "sample.ost";
  EXPECT_EQ(sha256File(ost), sha256File(committed)) << "samples/sample.ost is stale: regenerate it from sample.json";
  EXPECT_LT(fs::file_size(committed), 1u << 20);

  const QJsonObject root = readback("pypff", ost).object();
  const QString top = "/Top of Personal Folders";
  EXPECT_EQ(findFolder(root, top + "/Inbox")["messages"].toArray().size(), 4);
  EXPECT_EQ(findFolder(root, top + "/Inbox/Projects")["messages"].toArray().size(), 2);
  const QJsonArray intl = findFolder(root, top + QString::fromUtf8("/International – Международные – 国際"))["messages"].toArray();
  ASSERT_EQ(intl.size(), 3);
  EXPECT_EQ(intl[0].toObject()["subject"].toString(), QString::fromUtf8("Привет из Москвы"));
  EXPECT_EQ(intl[1].toObject()["subject"].toString(), QString::fromUtf8("東京からのお知らせ"));
  const QJsonArray calendar = findFolder(root, top + "/Calendar")["messages"].toArray();
  ASSERT_EQ(calendar.size(), 2);
  EXPECT_EQ(calendar[0].toObject()["class"].toString(), "IPM.Appointment");
  const QJsonObject welcome = findFolder(root, top + "/Inbox")["messages"].toArray()[0].toObject();
  EXPECT_TRUE(welcome["html"].toString().contains("cid:logo@mailvert.example"));
  EXPECT_EQ(welcome["attachments"].toArray()[0].toObject()["content_id"].toString(), "logo@mailvert.example");
  EXPECT_EQ(findFolder(root, top + "/Deleted Items")["messages"].toArray().size(), 1);
}

TEST_F(FixtureToolTest, SampleAsPstPassesTheChecker) {
  fs::path pst = dir_ / "sample.pst";
  ASSERT_EQ(generate(sampleJson(), pst), 0);
  std::ifstream in(pst, std::ios::binary);
  char head[10];
  in.read(head, sizeof head);
  EXPECT_EQ(std::string(head + 8, 2), "SM");
  if (pstcheckScript().empty()) GTEST_SKIP() << "pstcheck not found beside the project";
  CheckResult c = runPstcheck(pst);
  EXPECT_EQ(c.errors, 0) << c.findings;
  EXPECT_EQ(c.warnings, 0) << c.findings;
}

TEST_F(FixtureToolTest, BadDescriptionsAreReported) {
  struct Case {
    const char* json;
    const char* message;
  } cases[] = {
      {"{ not json", "not JSON"},
      {"{\"store\": {}}", "no \"folders\""},
      {"{\"folders\": [{\"name\": \"A\", \"messages\": [{\"attachments\": [{\"name\": \"x\", \"file\": \"missing.bin\"}]}]}]}",
       "attachment file not found"},
      {"{\"folders\": [{\"name\": \"A\", \"messages\": [{\"date\": \"yesterday\"}]}]}", "not an ISO date"},
  };
  for (const auto& c : cases) {
    fs::path json = dir_ / "bad.json";
    std::ofstream(json) << c.json;
    std::string out;
    EXPECT_EQ(generate(json, dir_ / "bad.pst", &out), 1) << c.json;
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(dir_ / "bad.pst"));
  }
}
