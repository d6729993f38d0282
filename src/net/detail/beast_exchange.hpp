#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <functional>
#include <string>
#include <unordered_map>

#include "net/http_server.hpp"

namespace kelbo::net::detail {

using RouteTable = std::unordered_map<std::string, Route>;

// Reads one request from `socket` (bytes already in `buffer` first), runs its route's handler
// and writes the reply. Returns whether the connection may carry another request; false after
// errors, oversized bodies, "Connection: close", or when `closing()` says the server stops.
bool serveOneRequest(boost::asio::ip::tcp::socket& socket, boost::beast::flat_buffer& buffer,
                     const RouteTable& routes, const std::function<bool()>& closing);

}  // namespace kelbo::net::detail
