// A write that fails throws StoreError with a fitting status and leaves nothing behind: no
// partial file, no temporary file, and a file that was at the target stays as it was.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>

#include "mapistore/msg/msg_writer.h"
#include "mapistore/store_error.h"
#include "msg_readers.h"
#include "support/test_paths.h"

using namespace msgtest;
namespace t = mapistore::tags;

namespace {

class MsgFailure : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testpaths::makeTempDir("msg-fail"); }
  void TearDown() override {
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
    if (!HasFailure()) fs::remove_all(dir_);
  }
  std::vector<std::string> listing() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  Status failureOf(const Message& m, const fs::path& target) {
    try {
      writeMsgFile(m, target.string());
    } catch (const StoreError& e) {
      return e.status();
    }
    ADD_FAILURE() << "no StoreError for " << target;
    return Status::Fail;
  }
  fs::path dir_;
};

Message withBigAttachment() {
  Message m = baseMessage("big");
  m.attachments.push_back(bytesAttachment("big.bin", noise(600000, 1), "application/octet-stream"));
  return m;
}

TEST_F(MsgFailure, SuccessReplacesThePreviousFile) {
  fs::path target = dir_ / "a.msg";
  std::ofstream(target) << "previous content";
  writeMsgFile(baseMessage("replacement"), target.string());
  EXPECT_EQ(listing(), std::vector<std::string>{"a.msg"});
  EXPECT_EQ(str(propOf(probeMsg(target)["message"].toObject(), t::PR_SUBJECT)["value"]), "replacement");
}

TEST_F(MsgFailure, ValueOfAnotherTypeFailsAfterStreamsWereWritten) {
  // The bad value sits in the message's own properties, written after a large attachment.
  Message m = withBigAttachment();
  m.props.set(t::PR_SUBJECT, int32_t(7));
  EXPECT_EQ(failureOf(m, dir_ / "a.msg"), Status::InvalidArgument);
  EXPECT_TRUE(listing().empty());
}

TEST_F(MsgFailure, BadValueInsideAnEmbeddedMessage) {
  auto inner = std::make_shared<Message>(baseMessage("inner"));
  inner->props.set(t::PR_MESSAGE_DELIVERY_TIME, std::string("not a time"));
  Message m = withBigAttachment();
  Attachment a;
  a.embedded = inner;
  m.attachments.push_back(a);
  EXPECT_EQ(failureOf(m, dir_ / "a.msg"), Status::InvalidArgument);
  EXPECT_TRUE(listing().empty());
}

TEST_F(MsgFailure, NamedPropertyWithoutAName) {
  Message m = baseMessage("x");
  m.props.setNamed({psets::PS_PUBLIC_STRINGS, std::nullopt, "", PT_LONG}, int32_t(1));
  EXPECT_EQ(failureOf(m, dir_ / "a.msg"), Status::InvalidArgument);
  EXPECT_TRUE(listing().empty());
}

TEST_F(MsgFailure, MessageThatEmbedsItself) {
  auto m = std::make_shared<Message>(baseMessage("loop"));
  Attachment a;
  a.embedded = m;
  m->attachments.push_back(a);
  EXPECT_EQ(failureOf(*m, dir_ / "a.msg"), Status::InvalidArgument);
  m->attachments.clear();  // break the cycle
  EXPECT_TRUE(listing().empty());
}

TEST_F(MsgFailure, TargetIsADirectory) {
  fs::create_directory(dir_ / "taken.msg");
  failureOf(baseMessage("x"), dir_ / "taken.msg");
  EXPECT_EQ(listing(), std::vector<std::string>{"taken.msg"});
}

}  // namespace
