#pragma once

#include <string>
#include <vector>

#include "base/result.hpp"
#include "platform/network_interfaces.hpp"

namespace kelbo::net {

// The machine's LAN IPv4 address in dotted-decimal form: the first address, in interface
// order, of an up, non-loopback interface that is IPv4 (or IPv4-mapped IPv6) and not in
// 127.0.0.0/8. Link-local addresses count. Fails with "no non-loopback IPv4 address found",
// or with the listing's own error.
Result<std::string> lanIP();

// The same choice made among `interfaces`, listed in order.
Result<std::string> lanIPAmong(const std::vector<platform::NetworkInterface>& interfaces);

}  // namespace kelbo::net
