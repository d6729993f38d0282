#include "net/curl_library.hpp"

#include <mutex>
#include <optional>
#include <string>

#include "platform/dynamic_library.hpp"
#include "platform/sigpipe.hpp"

namespace kelbo::net {
namespace {

constexpr const char* kCurlLibraryName = KELBO_CURL_LIBRARY_NAME;  // chosen by the build

template <typename Function>
Status resolve(const platform::DynamicLibrary& library, const char* name, Function& target) {
  auto address = library.symbol(name);
  if (!address) return address.error();
  target = reinterpret_cast<Function>(*address);
  return success();
}

Result<CurlLibrary> resolveAll(const platform::DynamicLibrary& library) {
  CurlLibrary curl{};
  for (Status status : {resolve(library, "curl_global_init", curl.global_init),
                        resolve(library, "curl_easy_init", curl.easy_init),
                        resolve(library, "curl_easy_setopt", curl.easy_setopt),
                        resolve(library, "curl_easy_perform", curl.easy_perform),
                        resolve(library, "curl_easy_getinfo", curl.easy_getinfo),
                        resolve(library, "curl_easy_cleanup", curl.easy_cleanup),
                        resolve(library, "curl_easy_strerror", curl.easy_strerror),
                        resolve(library, "curl_slist_append", curl.slist_append),
                        resolve(library, "curl_slist_free_all", curl.slist_free_all),
                        resolve(library, "curl_url", curl.url),
                        resolve(library, "curl_url_set", curl.url_set),
                        resolve(library, "curl_url_get", curl.url_get),
                        resolve(library, "curl_url_cleanup", curl.url_cleanup),
                        resolve(library, "curl_url_strerror", curl.url_strerror),
                        resolve(library, "curl_free", curl.free)}) {
    if (!status) return status.error();
  }
  return curl;
}

Result<CurlLibrary> loadOnce() {
  auto library = platform::DynamicLibrary::open(kCurlLibraryName);
  if (!library) return library.error();
  auto curl = resolveAll(*library);
  if (!curl) return curl.error();
  const CURLcode init = curl->global_init(CURL_GLOBAL_DEFAULT);
  if (init != CURLE_OK) {
    return Error(std::string("initialising libcurl: ") + curl->easy_strerror(init));
  }
  platform::ignoreSigpipe();
  library->keepLoaded();
  return curl;
}

}  // namespace

Result<const CurlLibrary*> loadCurl() {
  static std::once_flag once;
  static std::optional<Result<CurlLibrary>> outcome;
  std::call_once(once, [] { outcome.emplace(loadOnce()); });
  if (!*outcome) return Error("HTTP client unavailable: " + outcome->error().message());
  return &outcome->value();
}

}  // namespace kelbo::net
