#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace kelbo::platform {

// An IP address as raw bytes in network order: 4 for IPv4, 16 for IPv6.
using IpBytes = std::vector<std::uint8_t>;

struct NetworkInterface {
  std::string name;
  bool up = false;
  bool loopback = false;
  std::vector<IpBytes> addresses;  // in the order the system lists them
};

// The machine's network interfaces ordered by interface index, each with its IP addresses.
// Addresses of other kinds (link layer) are left out; an interface without IP addresses is
// still listed. Fails only when the system cannot list the interfaces at all.
Result<std::vector<NetworkInterface>> listNetworkInterfaces();

}  // namespace kelbo::platform
