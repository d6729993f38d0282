#pragma once

#include <curl/curl.h>

#include "base/result.hpp"

namespace kelbo::net {

// The libcurl functions the program uses, resolved from the library loaded at run time: the
// executable does not link libcurl, so commands that never talk HTTP don't pay for loading it.
struct CurlLibrary {
  CURLcode (*global_init)(long flags);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL* handle, CURLoption option, ...);
  CURLcode (*easy_perform)(CURL* handle);
  CURLcode (*easy_getinfo)(CURL* handle, CURLINFO info, ...);
  void (*easy_cleanup)(CURL* handle);
  const char* (*easy_strerror)(CURLcode code);
  curl_slist* (*slist_append)(curl_slist* list, const char* text);
  void (*slist_free_all)(curl_slist* list);
  CURLU* (*url)();
  CURLUcode (*url_set)(CURLU* handle, CURLUPart part, const char* content, unsigned int flags);
  CURLUcode (*url_get)(const CURLU* handle, CURLUPart part, char** content, unsigned int flags);
  void (*url_cleanup)(CURLU* handle);
  const char* (*url_strerror)(CURLUcode code);
  void (*free)(void* pointer);
};

// Loads libcurl and runs its global initialisation once per process (thread-safe); every
// later call returns the same table, or the same error when loading failed.
Result<const CurlLibrary*> loadCurl();

}  // namespace kelbo::net
