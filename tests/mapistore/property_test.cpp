#include <gtest/gtest.h>

#include "mapistore/property.h"
#include "mapistore/tags.h"

using namespace mapistore;

TEST(Guid, RoundTripsThroughTextInDiskOrder) {
  Guid g = Guid::fromString("00020329-0000-0000-c000-000000000046");
  EXPECT_EQ(g.bytes[0], 0x29);
  EXPECT_EQ(g.bytes[1], 0x03);
  EXPECT_EQ(g.bytes[2], 0x02);
  EXPECT_EQ(g.bytes[8], 0xC0);
  EXPECT_EQ(g.toString(), "00020329-0000-0000-c000-000000000046");
}

TEST(PropertyBag, SetReplacesAndKeepsOrder) {
  PropertyBag bag;
  bag.set(tags::PR_SUBJECT, std::string("a"));
  bag.set(tags::PR_MESSAGE_FLAGS, int32_t(1));
  bag.set(tags::PR_SUBJECT, std::string("b"));
  ASSERT_EQ(bag.properties().size(), 2u);
  EXPECT_EQ(bag.properties()[0].tag, tags::PR_SUBJECT);
  EXPECT_EQ(bag.getString(tags::PR_SUBJECT), "b");
  EXPECT_EQ(bag.getInt(tags::PR_MESSAGE_FLAGS), 1);
  EXPECT_FALSE(bag.getInt(tags::PR_SUBJECT).has_value());
}
