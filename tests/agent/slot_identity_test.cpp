/*
 * Checks how a slot's name and port are derived from a path, using the path's text alone. A table
 * of paths runs through one parameterized test, which expects either a slot or an error that
 * repeats the path. Two plain tests then cover dot elements and doubled slashes, and the sum that
 * turns a slot number into a port.
 */
#include "agent/slot_identity.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <string>

#include "support/case_name.hpp"

namespace kelbo::agent {
namespace {

struct SlotCase {
  std::string path;
  std::string name;  // empty: no slot anywhere on the path
  // Not compared when name is empty; those rows carry 0.
  std::int64_t port;
};

// Names the case in test listings by what it feeds in.
void PrintTo(const SlotCase& c, std::ostream* out) { testing_support::printCaseName(c.path, out); }

class SlotInfoFromPathTest : public testing::TestWithParam<SlotCase> {};

TEST_P(SlotInfoFromPathTest, FindsTheInnermostSlot) {
  const SlotCase& slot = GetParam();
  const Result<SlotInfo> info = slotInfoFromPath(slot.path);
  if (slot.name.empty()) {
    ASSERT_FALSE(info.ok());
    EXPECT_EQ(info.error().message(),
              "not inside a kelbo-slot-N worktree (current path: " + slot.path + ")");
    return;
  }
  ASSERT_TRUE(info.ok()) << info.error().message();
  EXPECT_EQ(info->name, slot.name);
  EXPECT_EQ(info->port, slot.port);
}

// A port is the leading number after the prefix plus 19998, so slot 3 gives 20001. The innermost
// element with a number of at least 1 wins: kelbo-slot-0 and kelbo-slot--1 give way to the
// kelbo-slot-1 above them. Reading stops at the first character after the number that is no digit,
// so 1_0 counts as 1 while the name keeps the whole element. The largest 64-bit number wraps round
// to the minimum plus 19997, and one more is refused. The no-break space literal is split before 3
// because its hex escape would swallow that digit.
INSTANTIATE_TEST_SUITE_P(
    Paths, SlotInfoFromPathTest,
    testing::Values(SlotCase{"/home/u/wt/kelbo-slot-3", "kelbo-slot-3", 20001},
                    SlotCase{"/home/u/wt/kelbo-slot-2/src/pkg", "kelbo-slot-2", 20000},
                    SlotCase{"/a/kelbo-slot-1/b/kelbo-slot-3/c", "kelbo-slot-3", 20001},
                    SlotCase{"/w/kelbo-slot-1/kelbo-slot-0", "kelbo-slot-1", 19999},
                    SlotCase{"/w/kelbo-slot-1/kelbo-slot--1/x", "kelbo-slot-1", 19999},
                    SlotCase{"/w/kelbo-slot-3-review", "kelbo-slot-3-review", 20001},
                    SlotCase{"/w/kelbo-slot-3.old/", "kelbo-slot-3.old", 20001},
                    SlotCase{"/w/kelbo-slot-03", "kelbo-slot-03", 20001},
                    SlotCase{"/w/kelbo-slot-+3", "kelbo-slot-+3", 20001},
                    SlotCase{"/w/kelbo-slot- 3", "kelbo-slot- 3", 20001},
                    SlotCase{"/w/kelbo-slot-\t\xc2\xa0"
                             "3",
                             "kelbo-slot-\t\xc2\xa0"
                             "3",
                             20001},
                    SlotCase{"/w/kelbo-slot-1_0", "kelbo-slot-1_0", 19999},
                    SlotCase{"kelbo-slot-5/sub", "kelbo-slot-5", 20003},
                    SlotCase{"/kelbo-slot-9223372036854775807", "kelbo-slot-9223372036854775807",
                             std::numeric_limits<std::int64_t>::min() + 19997},
                    SlotCase{"/home/u/src", "", 0}, SlotCase{"/w/Kelbo-slot-1", "", 0},
                    SlotCase{"/w/xkelbo-slot-1", "", 0}, SlotCase{"/w/kelbo-slot-x", "", 0},
                    SlotCase{"/w/kelbo-slot-", "", 0}, SlotCase{"/w/kelbo-slot-\n3", "", 0},
                    SlotCase{"/w/kelbo-slot-\r\n3", "", 0},
                    SlotCase{"/w/kelbo-slot-99999999999999999999", "", 0},
                    SlotCase{"/w/kelbo-slot-9223372036854775808", "", 0},
                    SlotCase{"relative/dir", "", 0}, SlotCase{"", "", 0}, SlotCase{"/", "", 0},
                    SlotCase{"//", "", 0}, SlotCase{"../..", "", 0}));

TEST(SlotInfoFromPathTest, WalksTheTextNotTheFileSystem) {
  // The parent of "kelbo-slot-1/.." is its text without the last element.
  EXPECT_EQ(slotInfoFromPath("kelbo-slot-1/..")->name, "kelbo-slot-1");
  EXPECT_EQ(slotInfoFromPath("/w/kelbo-slot-2/./x//")->name, "kelbo-slot-2");
  // The message repeats the path as given, with its dot elements unresolved.
  EXPECT_EQ(slotInfoFromPath("x/../..").error().message(),
            "not inside a kelbo-slot-N worktree (current path: x/../..)");
}

TEST(SlotPortTest, AddsTheBase) {
  EXPECT_EQ(slotPort(1), 19999);
  EXPECT_EQ(slotPort(3), 20001);
  EXPECT_EQ(slotPort(100000), 119998);
}

}  // namespace
}  // namespace kelbo::agent
