#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "forgejo/forgejo_client.hpp"
#include "net/http_client.hpp"

namespace kelbo::forgejo::testing {

// Answers by exact URL from a table and records every request; an unknown URL is a
// transport failure, so a test notices a request it did not expect.
class FakeHttpClient final : public net::HttpClient {
 public:
  void answer(const std::string& url, int status, std::string body,
              std::vector<net::HttpHeader> headers = {}) {
    replies_[url] = net::HttpResponse{status, std::move(body), std::move(headers)};
  }

  Result<net::HttpResponse> send(const net::HttpRequest& request) override {
    requests_.push_back(request);
    auto reply = replies_.find(request.url);
    if (reply == replies_.end()) return Error("Get \"" + request.url + "\": connection refused");
    return reply->second;
  }

  [[nodiscard]] const std::vector<net::HttpRequest>& requests() const { return requests_; }
  [[nodiscard]] std::vector<std::string> urls() const {
    std::vector<std::string> urls;
    for (const auto& request : requests_) urls.push_back(request.url);
    return urls;
  }

 private:
  std::map<std::string, net::HttpResponse> replies_;
  std::vector<net::HttpRequest> requests_;
};

inline constexpr const char* kApi = "https://forgejo.test/api/v1/";

struct FakeForgejo {
  std::shared_ptr<FakeHttpClient> http = std::make_shared<FakeHttpClient>();
  forgejoClient client{"https://forgejo.test", "o/r", "s3cret", http};
};

}  // namespace kelbo::forgejo::testing
