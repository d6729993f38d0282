/*
 * Checks how --slot values of the form name=URL become slot configs, and how a dispatcher given a
 * list of configs starts out.
 */
#include <gtest/gtest.h>

#include "dispatcher/slot_state.hpp"
#include "fakes.hpp"

namespace kelbo::dispatcher {
namespace {

TEST(ParseSlotFlags, SplitsAtTheFirstEqualsSign) {
  const auto configs =
      parseSlotFlags({"slot-1=http://127.0.0.1:19999", "a=b=c", " sp = http://x/ "});
  ASSERT_TRUE(configs.ok());
  ASSERT_EQ(configs->size(), 3u);
  EXPECT_EQ((*configs)[0].Name, "slot-1");
  EXPECT_EQ((*configs)[0].URL, "http://127.0.0.1:19999");
  // Only the first equals sign splits, so "a=b=c" gives the name "a" and the URL "b=c". Blanks on
  // either side are kept as part of the values.
  EXPECT_EQ((*configs)[1].Name, "a");
  EXPECT_EQ((*configs)[1].URL, "b=c");
  EXPECT_EQ((*configs)[2].Name, " sp ");
  EXPECT_EQ((*configs)[2].URL, " http://x/ ");
}

TEST(ParseSlotFlags, EmptyListIsNoError) {
  const auto configs = parseSlotFlags({});
  ASSERT_TRUE(configs.ok());
  EXPECT_TRUE(configs->empty());
}

TEST(ParseSlotFlags, RejectsTheFirstValueWithoutNameOrUrl) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"slot-1"}, R"(invalid --slot "slot-1": expected name=URL)"},
      {{"=http://127.0.0.1:19999"},
       R"(invalid --slot "=http://127.0.0.1:19999": expected name=URL)"},
      {{"slot-1="}, R"(invalid --slot "slot-1=": expected name=URL)"},
      {{"ok=http://a", "bad", "=worse"}, R"(invalid --slot "bad": expected name=URL)"},
      {{"tab\t"}, R"(invalid --slot "tab\t": expected name=URL)"},
  };
  for (const auto& [values, message] : cases) {
    const auto configs = parseSlotFlags(values);
    ASSERT_FALSE(configs.ok()) << values.front();
    EXPECT_EQ(configs.error().message(), message);
  }
}

TEST(NewDispatcher, StartsWithEveryDistinctSlotFreeAndTheLaterDuplicateWins) {
  testing::Harness harness(
      {{"slot-1", "http://a"}, {"slot-2", "http://b"}, {"slot-1", "http://c"}});
  const SlotListing listing = harness.dispatcher->listSlots();
  ASSERT_EQ(listing.slots.size(), 2u);
  EXPECT_EQ(listing.slots[0].Config.URL, "http://c");
  for (const slotState& slot : listing.slots) {
    EXPECT_EQ(slot.Status, "free");
    EXPECT_EQ(slot.AssignedIssue, 0);
    EXPECT_EQ(slot.AssignedRepo, "");
    EXPECT_FALSE(slot.AssignedAt.has_value());
  }
  EXPECT_EQ(listing.queueLength, 0);
}

}  // namespace
}  // namespace kelbo::dispatcher
