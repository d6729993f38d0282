#include "platform/network_interfaces.hpp"

#include <gtest/gtest.h>
#include <net/if.h>

#include <algorithm>

namespace kelbo::platform {
namespace {

TEST(NetworkInterfacesTest, ListsTheLoopbackInterfaceWithItsAddress) {
  const auto interfaces = listNetworkInterfaces();
  ASSERT_TRUE(interfaces.ok()) << interfaces.error().message();
  const auto loopback = std::find_if(interfaces->begin(), interfaces->end(),
                                     [](const NetworkInterface& each) { return each.loopback; });
  ASSERT_NE(loopback, interfaces->end());
  EXPECT_TRUE(loopback->up);
  const IpBytes local_host{127, 0, 0, 1};
  EXPECT_NE(std::find(loopback->addresses.begin(), loopback->addresses.end(), local_host),
            loopback->addresses.end());
}

TEST(NetworkInterfacesTest, ListsEachInterfaceOnceInIndexOrder) {
  const auto interfaces = listNetworkInterfaces();
  ASSERT_TRUE(interfaces.ok()) << interfaces.error().message();
  // Real indexes start at 1, and if_nametoindex returns 0 for an unknown name. Requiring each
  // index to exceed the previous one rules out wrong order and repeated interfaces in a single
  // check.
  unsigned previous = 0;
  for (const NetworkInterface& each : *interfaces) {
    const unsigned index = ::if_nametoindex(each.name.c_str());
    ASSERT_NE(index, 0u) << each.name;
    EXPECT_GT(index, previous) << each.name;
    previous = index;
    for (const IpBytes& ip : each.addresses) EXPECT_TRUE(ip.size() == 4 || ip.size() == 16);
  }
}

}  // namespace
}  // namespace kelbo::platform
