/*
 * Builds a table of libcurl function pointers from the shared library at run time and hands out
 * one table for the whole process. loadCurl passes loadOnce to loadOncePerProcess; loadOnce has
 * resolveAll fill the table and then runs curl's global initialisation. The order is fixed, since
 * global_init is itself called through a resolved pointer.
 */
#include "net/curl_library.hpp"

#include <string>

#include "platform/dynamic_library.hpp"
#include "platform/sigpipe.hpp"

namespace kelbo::net {
namespace {

constexpr const char* kCurlLibraryName = KELBO_CURL_LIBRARY_NAME;  // chosen by the build

Result<CurlLibrary> resolveAll(const platform::DynamicLibrary& library) {
  CurlLibrary curl{};
  KELBO_TRY(platform::DynamicLibrary::allResolved(
      {library.resolve("curl_global_init", curl.global_init),
       library.resolve("curl_easy_init", curl.easy_init),
       library.resolve("curl_easy_setopt", curl.easy_setopt),
       library.resolve("curl_easy_perform", curl.easy_perform),
       library.resolve("curl_easy_getinfo", curl.easy_getinfo),
       library.resolve("curl_easy_cleanup", curl.easy_cleanup),
       library.resolve("curl_easy_strerror", curl.easy_strerror),
       library.resolve("curl_slist_append", curl.slist_append),
       library.resolve("curl_slist_free_all", curl.slist_free_all),
       library.resolve("curl_url", curl.url), library.resolve("curl_url_set", curl.url_set),
       library.resolve("curl_url_get", curl.url_get),
       library.resolve("curl_url_cleanup", curl.url_cleanup),
       library.resolve("curl_url_strerror", curl.url_strerror),
       library.resolve("curl_free", curl.free)}));
  return curl;
}

Result<CurlLibrary> loadOnce() {
  KELBO_TRY_ASSIGN(CurlLibrary curl,
                   platform::DynamicLibrary::loadForProcess(kCurlLibraryName, &resolveAll));
  // curl_global_init has to succeed before other curl calls are made; easy_strerror still works
  // after a failure, as it only maps a code to text.
  const CURLcode init = curl.global_init(CURL_GLOBAL_DEFAULT);
  if (init != CURLE_OK) {
    return Error(std::string("initialising libcurl: ") + curl.easy_strerror(init));
  }
  // Writing to a socket whose peer has closed raises SIGPIPE, which by default ends the process.
  platform::ignoreSigpipe();
  return curl;
}

}  // namespace

Result<const CurlLibrary*> loadCurl() {
  return platform::loadOncePerProcess(&loadOnce, "HTTP client unavailable");
}

}  // namespace kelbo::net
