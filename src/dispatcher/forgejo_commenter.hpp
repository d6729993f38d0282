#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "forgejo/forgejo_client.hpp"
#include "net/http_client.hpp"

namespace kelbo::dispatcher {

inline constexpr std::chrono::seconds kCommentTimeout{10};

// Posts a comment on an issue or pull request. Never retries and never logs: the caller
// logs a failure with its own line. Safe to call from several tasks at once.
class ForgejoCommenter {
 public:
  virtual ~ForgejoCommenter() = default;
  virtual Status PostComment(std::string_view repo, std::int64_t issue, std::string_view body) = 0;
};

// Comments through the Forgejo API at base_url (the --forgejo-url, as written). The token
// travels only in the Authorization header: it appears in no error text.
class HTTPCommenter final : public ForgejoCommenter {
 public:
  HTTPCommenter(std::string base_url, std::string token, std::shared_ptr<net::HttpClient> client)
      : forgejo_{std::move(base_url), "", std::move(token), std::move(client)} {}

  Status PostComment(std::string_view repo, std::int64_t issue, std::string_view body) override {
    return forgejo_.postComment(repo, issue, body);
  }

 private:
  const forgejo::forgejoClient forgejo_;
};

}  // namespace kelbo::dispatcher
