#include "net/url_host.hpp"

#include <memory>

#include "net/curl_library.hpp"

namespace kelbo::net {

std::optional<std::string> parseUrlHost(std::string_view url) {
  if (url.find('\0') != std::string_view::npos) return std::nullopt;
  auto curl = loadCurl();
  if (!curl) return std::nullopt;
  const CurlLibrary& api = **curl;

  const auto cleanup = [&api](CURLU* handle) { api.url_cleanup(handle); };
  std::unique_ptr<CURLU, decltype(cleanup)> handle(api.url(), cleanup);
  if (!handle) return std::nullopt;
  const std::string text(url);
  if (api.url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  char* host = nullptr;
  if (api.url_get(handle.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || host == nullptr) {
    return std::nullopt;
  }
  std::string result(host);
  api.free(host);
  if (result.size() >= 2 && result.front() == '[' && result.back() == ']') {
    result = result.substr(1, result.size() - 2);
  }
  return result;
}

}  // namespace kelbo::net
