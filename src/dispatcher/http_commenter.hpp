#pragma once

#include <memory>
#include <string>

#include "dispatcher/forgejo_commenter.hpp"
#include "forgejo/forgejo_client.hpp"
#include "net/http_client.hpp"

namespace kelbo::dispatcher {

inline constexpr std::chrono::seconds kCommentTimeout{10};

// Comments through the Forgejo client at base_url (the --forgejo-url, as written). The token
// travels only in the Authorization header: it appears in no error text.
class HTTPCommenter final : public ForgejoCommenter {
 public:
  HTTPCommenter(std::string base_url, std::string token, std::shared_ptr<net::HttpClient> client);

  Status PostComment(std::string_view repo, std::int64_t issue, std::string_view body) override;

 private:
  const forgejo::forgejoClient forgejo_;
};

}  // namespace kelbo::dispatcher
