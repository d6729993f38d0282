/*
 * Feeds lanIPAmong a table of hand-made interface lists and compares the address it picks, or its
 * error message, with one expected string. Because the NetworkInterface values are built here,
 * results do not depend on the machine running the tests. The rows settle which interfaces and
 * addresses are passed over, that the first remaining address in list order wins, and how raw
 * bytes become dotted text.
 */
#include "net/lan_address.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace kelbo::net {
namespace {

using platform::IpBytes;
using platform::NetworkInterface;

const IpBytes kGlobalIpv6{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x42};
const IpBytes kLinkLocalIpv6{0xfe, 0x80, 0,    0,    0,    0,    0,    0,
                             0x02, 0x11, 0x22, 0xff, 0xfe, 0x33, 0x44, 0x55};
const IpBytes kIpv6Loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

IpBytes mapped(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, a, b, c, d};
}

NetworkInterface interface(std::string name, bool up, bool loopback,
                           std::vector<IpBytes> addresses) {
  return NetworkInterface{std::move(name), up, loopback, std::move(addresses)};
}

struct LanCase {
  std::string name;
  std::vector<NetworkInterface> interfaces;
  std::string expected;  // an address, or the error message
};

// Test listings show the case's name, not a dump of its bytes.
void PrintTo(const LanCase& test_case, std::ostream* out) { *out << test_case.name; }

class LanIPAmongTest : public ::testing::TestWithParam<LanCase> {};

TEST_P(LanIPAmongTest, PicksTheFirstUsableIpv4Address) {
  const auto picked = lanIPAmong(GetParam().interfaces);
  // Both outcomes fold into one string, and error() is read only when there is no address.
  EXPECT_EQ(picked.ok() ? *picked : picked.error().message(), GetParam().expected);
}

const char kNoAddress[] = "no non-loopback IPv4 address found";

INSTANTIATE_TEST_SUITE_P(
    Cases, LanIPAmongTest,
    ::testing::Values(LanCase{"SkipsLoopbackAndDownInterfacesAndIpv6",
                              {interface("lo0", true, true, {{127, 0, 0, 1}, kIpv6Loopback}),
                               interface("en0", false, false, {{10, 0, 0, 7}}),
                               interface("en1", true, false, {kGlobalIpv6, {192, 168, 1, 20}})},
                              "192.168.1.20"},
                      LanCase{"KeepsLinkLocal",
                              {interface("en0", true, false, {{169, 254, 3, 9}})},
                              "169.254.3.9"},
                      LanCase{"OnlyLoopbackAndIpv6",
                              {interface("lo", true, true, {{127, 0, 0, 1}, kIpv6Loopback}),
                               interface("en0", true, false, {kLinkLocalIpv6, kGlobalIpv6})},
                              kNoAddress},
                      LanCase{"NoInterfaces", {}, kNoAddress},
                      LanCase{"FirstInterfaceWinsOverLaterOnes",
                              {interface("en0", true, false, {{10, 1, 2, 3}}),
                               interface("en1", true, false, {{192, 168, 0, 5}})},
                              "10.1.2.3"},
                      LanCase{"LoopbackRangeOnAnOrdinaryInterfaceIsSkipped",
                              {interface("en0", true, false,
                                         {{127, 0, 1, 1}, mapped(127, 0, 0, 1), {172, 16, 0, 1}})},
                              "172.16.0.1"},
                      LanCase{"Ipv4MappedBecomesIpv4",
                              {interface("en0", true, false, {mapped(10, 9, 8, 7)})},
                              "10.9.8.7"},
                      LanCase{"AddressesOfOtherLengthsAreSkipped",
                              {interface("en0", true, false, {{}, {1, 2, 3}, {10, 0, 0, 2}})},
                              "10.0.0.2"},
                      LanCase{"LoopbackFlagWinsOverAUsableAddress",
                              {interface("lo", true, true, {{10, 0, 0, 1}})},
                              kNoAddress},
                      LanCase{"ZeroAndBroadcastStyleBytesPrintInFull",
                              {interface("en0", true, false, {{0, 255, 10, 100}})},
                              "0.255.10.100"}),
    [](const auto& test_case) { return test_case.param.name; });

}  // namespace
}  // namespace kelbo::net
