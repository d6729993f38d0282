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

  // The status comments and the reaction on a command; the replies are read as
  // forgejo::forgejoClient's createComment, editComment and reactToComment read them.
  virtual Result<std::int64_t> createComment(std::string_view repo, std::int64_t issue,
                                             std::string_view body) = 0;
  virtual Result<bool> editComment(std::string_view repo, std::int64_t comment_id,
                                   std::string_view body) = 0;
  virtual Status react(std::string_view repo, std::int64_t comment_id,
                       std::string_view content) = 0;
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
  Result<std::int64_t> createComment(std::string_view repo, std::int64_t issue,
                                     std::string_view body) override {
    return forgejo_.createComment(repo, issue, body);
  }
  Result<bool> editComment(std::string_view repo, std::int64_t comment_id,
                           std::string_view body) override {
    return forgejo_.editComment(repo, comment_id, body);
  }
  Status react(std::string_view repo, std::int64_t comment_id, std::string_view content) override {
    return forgejo_.reactToComment(repo, comment_id, content);
  }

 private:
  const forgejo::forgejoClient forgejo_;
};

}  // namespace kelbo::dispatcher
