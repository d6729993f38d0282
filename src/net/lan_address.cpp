#include "net/lan_address.hpp"

#include <algorithm>
#include <optional>

namespace kelbo::net {
namespace {

using platform::IpBytes;

// 4 bytes stay; an IPv4-mapped IPv6 address (::ffff:a.b.c.d) gives its last four bytes.
std::optional<IpBytes> asIpv4(const IpBytes& ip) {
  if (ip.size() == 4) return ip;
  if (ip.size() != 16) return std::nullopt;
  const bool mapped =
      std::all_of(ip.begin(), ip.begin() + 10, [](auto byte) { return byte == 0; }) &&
      ip[10] == 0xff && ip[11] == 0xff;
  if (!mapped) return std::nullopt;
  return IpBytes(ip.begin() + 12, ip.end());
}

std::string dottedDecimal(const IpBytes& ipv4) {
  std::string text;
  for (std::size_t i = 0; i < ipv4.size(); ++i) {
    if (i > 0) text.push_back('.');
    text += std::to_string(ipv4[i]);
  }
  return text;
}

}  // namespace

Result<std::string> lanIPAmong(const std::vector<platform::NetworkInterface>& interfaces) {
  for (const platform::NetworkInterface& interface : interfaces) {
    if (!interface.up || interface.loopback) continue;
    for (const IpBytes& ip : interface.addresses) {
      // ::1 is not IPv4-mapped, so testing 127.0.0.0/8 after the reduction skips every
      // loopback address, ::ffff:127.0.0.1 included.
      const auto ipv4 = asIpv4(ip);
      if (ipv4 && (*ipv4)[0] != 127) return dottedDecimal(*ipv4);
    }
  }
  return Error("no non-loopback IPv4 address found");
}

Result<std::string> lanIP() {
  KELBO_TRY_ASSIGN(const auto interfaces, platform::listNetworkInterfaces());
  return lanIPAmong(interfaces);
}

}  // namespace kelbo::net
