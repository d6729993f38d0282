#include "dispatcher/http_commenter.hpp"

#include <utility>

#include "base/text.hpp"
#include "wire/messages.hpp"

namespace kelbo::dispatcher {

HTTPCommenter::HTTPCommenter(std::string base_url, std::string token,
                             std::shared_ptr<net::HttpClient> client)
    : BaseURL(std::move(base_url)), Token(std::move(token)), Client(std::move(client)) {}

Status HTTPCommenter::PostComment(std::string_view repo, std::int64_t issue,
                                  std::string_view body) {
  net::HttpRequest request;
  request.method = "POST";
  request.url = concat(BaseURL, "/api/v1/repos/", repo, "/issues/", issue, "/comments");
  request.headers = {{"Content-Type", "application/json"}, {"Authorization", "token " + Token}};
  request.body = wire::encodeCommentRequest(body);
  Result<net::HttpResponse> response = Client->send(request);
  if (!response) return std::move(response).error();
  if (response->status < 300) return success();
  return Error(concat("Forgejo returned HTTP ", std::int64_t{response->status}, ": ",
                      trimSpace(response->body)));
}

}  // namespace kelbo::dispatcher
