#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "net/http_client.hpp"
#include "net/peer_call.hpp"

namespace kelbo::peers {

// The dispatcher's HTTP interface, as the agent tools and the operator reach it. Paths are
// appended to the base URL as written: a base ending in "/" gives "//slot/free".
class DispatcherClient {
 public:
  // `http` must outlive the client; extra_headers go out with every request.
  explicit DispatcherClient(std::string base_url, net::HttpClient& http = net::defaultHttpClient(),
                            std::vector<net::HttpHeader> extra_headers = {});

  // POSTs the slot-free request for `slot` to /slot/free, with the agent's summary when it
  // is not empty. A refusal (300 or above) reads "HTTP <status>: <body>", the body untrimmed;
  // a transport failure comes back unchanged.
  Status notifyDispatcherDone(std::string_view slot, std::string_view summary = {}) const;

  // POSTs the broadcast request to /broadcast and returns the reply body without its outer
  // white space. A refusal reads "dispatcher returned HTTP <status>: <trimmed body>"; a
  // transport failure "posting to dispatcher: <cause>".
  Result<std::string> broadcast(std::string_view event, std::string_view message) const;

 private:
  [[nodiscard]] net::HttpRequest jsonPost(std::string_view path, std::string body) const;

  std::string base_url_;
  net::HttpClient& http_;
  std::vector<net::HttpHeader> extra_headers_;
};

}  // namespace kelbo::peers
