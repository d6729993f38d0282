/*
 * Turns the flat list from getifaddrs, where an interface can appear once per address, into one
 * record per interface. Each entry finds or creates its record by name and adds its address if
 * that is IPv4 or IPv6; the finished records are then sorted by index. The results hold copies, so
 * they outlive the system's list.
 */
#include "platform/network_interfaces.hpp"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>

namespace kelbo::platform {
namespace {

// Frees the whole linked list, so only its head may be owned this way.
struct IfaddrsDeleter {
  void operator()(ifaddrs* list) const { ::freeifaddrs(list); }
};
using IfaddrsList = std::unique_ptr<ifaddrs, IfaddrsDeleter>;

// Linux names an address with a label "eth0:1"; it still belongs to eth0.
std::string interfaceNameOf(const ifaddrs& entry) {
  const std::string_view name(entry.ifa_name);
  // Without a colon find() gives npos, and substr() then keeps the whole name.
  return std::string(name.substr(0, name.find(':')));
}

template <typename Bytes>
IpBytes copyBytes(const Bytes& source) {
  // The size follows from the address type: 4 bytes for in_addr, 16 for in6_addr. Both are stored
  // in network order, so a plain copy keeps it.
  IpBytes ip(sizeof source);
  std::memcpy(ip.data(), &source, sizeof source);
  return ip;
}

std::optional<IpBytes> ipBytesOf(const sockaddr* address) {
  // getifaddrs leaves the address null for an entry that has none.
  if (address == nullptr) return std::nullopt;
  if (address->sa_family == AF_INET) {
    return copyBytes(reinterpret_cast<const sockaddr_in*>(address)->sin_addr);
  }
  if (address->sa_family == AF_INET6) {
    return copyBytes(reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr);
  }
  return std::nullopt;
}

// The reference is good only until the next call, since adding a record may move the vector's
// elements. The up and loopback flags come from the first entry seen for a name.
NetworkInterface& interfaceNamed(std::vector<NetworkInterface>& interfaces, const ifaddrs& entry) {
  const std::string name = interfaceNameOf(entry);
  const auto found =
      std::find_if(interfaces.begin(), interfaces.end(),
                   [&](const NetworkInterface& known) { return known.name == name; });
  if (found != interfaces.end()) return *found;
  NetworkInterface& added = interfaces.emplace_back();
  added.name = name;
  added.up = (entry.ifa_flags & IFF_UP) != 0;
  added.loopback = (entry.ifa_flags & IFF_LOOPBACK) != 0;
  return added;
}

unsigned indexOrLast(const NetworkInterface& interface) {
  const unsigned index = ::if_nametoindex(interface.name.c_str());
  // Real indexes start at 1; 0 means the lookup failed, for instance because the interface has
  // vanished since the listing. The largest value sorts it last.
  return index == 0 ? std::numeric_limits<unsigned>::max() : index;
}

}  // namespace

Result<std::vector<NetworkInterface>> listNetworkInterfaces() {
  ifaddrs* raw = nullptr;
  if (::getifaddrs(&raw) != 0) {
    return Error(std::string("listing network interfaces: ") + std::strerror(errno));
  }
  const IfaddrsList list(raw);

  // The system may list addresses grouped by family rather than by interface (Linux lists
  // every link first, then every IPv4 address, then every IPv6 one), so gather them per
  // interface and order the interfaces by index; addresses keep their listed order.
  std::vector<NetworkInterface> interfaces;
  for (const ifaddrs* entry = list.get(); entry != nullptr; entry = entry->ifa_next) {
    // Done before the address is looked at, so an interface without IP addresses gets its record
    // too.
    NetworkInterface& interface = interfaceNamed(interfaces, *entry);
    if (auto ip = ipBytesOf(entry->ifa_addr)) interface.addresses.push_back(std::move(*ip));
  }
  std::vector<std::pair<unsigned, NetworkInterface>> indexed;
  indexed.reserve(interfaces.size());
  for (auto& interface : interfaces) {
    // Looked up once per interface, before the name is moved away and so that sorting compares
    // fixed numbers.
    const unsigned index = indexOrLast(interface);
    indexed.emplace_back(index, std::move(interface));
  }
  // Indexes 3, 1 and a failed lookup come out as 1, 3, failed; several failed ones keep the order
  // they were first seen in.
  std::stable_sort(indexed.begin(), indexed.end(),
                   [](const auto& left, const auto& right) { return left.first < right.first; });
  std::vector<NetworkInterface> ordered;
  ordered.reserve(indexed.size());
  for (auto& [index, interface] : indexed) ordered.push_back(std::move(interface));
  return ordered;
}

}  // namespace kelbo::platform
