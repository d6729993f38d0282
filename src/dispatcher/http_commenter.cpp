/*
 * Posts issue comments by handing each call to a Forgejo client built once in the constructor,
 * whose result goes back to the caller unchanged.
 */
#include "dispatcher/http_commenter.hpp"

#include <utility>

namespace kelbo::dispatcher {

HTTPCommenter::HTTPCommenter(std::string base_url, std::string token,
                             std::shared_ptr<net::HttpClient> client)
    : forgejo_{std::move(base_url), "", std::move(token), std::move(client)} {}

Status HTTPCommenter::PostComment(std::string_view repo, std::int64_t issue,
                                  std::string_view body) {
  return forgejo_.postComment(repo, issue, body);
}

}  // namespace kelbo::dispatcher
