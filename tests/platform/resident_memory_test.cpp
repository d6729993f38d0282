/*
 * Checks that the resident size read for this process is positive and grows once a large heap
 * block has been written.
 */
#include "platform/resident_memory.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>

namespace kelbo::platform {
namespace {

TEST(ResidentMemory, GrowsWhenTheProcessTouchesMemory) {
  const std::optional<std::int64_t> before = residentMemoryBytes();
  ASSERT_TRUE(before.has_value());
  EXPECT_GT(*before, 0);
  constexpr std::size_t kTouched = 64 << 20;
  const auto block = std::make_unique<char[]>(kTouched);
  std::memset(block.get(), 1, kTouched);
  const std::optional<std::int64_t> after = residentMemoryBytes();
  ASSERT_TRUE(after.has_value());
  // Half of the 64 MiB is enough, since other pages may leave memory between the readings.
  EXPECT_GE(*after - *before, std::int64_t{32} << 20);
  EXPECT_EQ(block[kTouched - 1], 1);
}

}  // namespace
}  // namespace kelbo::platform
