// libcurl, loaded when the first exchange needs it rather than with the
// program: it and the libraries it pulls in (TLS, LDAP, SSH, RTMP) would
// otherwise be mapped and relocated at every start, which costs a window
// tens of milliseconds before it can show, also when no exchange is ever
// made.
#pragma once

#include <curl/curl.h>

#include <string>

namespace shared_signin::detail {

struct CurlLibrary {
  CURLcode (*global_init)(long flags);
  CURL* (*easy_init)();
  void (*easy_cleanup)(CURL* easy);
  void (*easy_reset)(CURL* easy);
  CURLcode (*easy_setopt)(CURL* easy, CURLoption option, ...);
  CURLM* (*multi_init)();
  CURLMcode (*multi_cleanup)(CURLM* multi);
  CURLMcode (*multi_add_handle)(CURLM* multi, CURL* easy);
  CURLMcode (*multi_remove_handle)(CURLM* multi, CURL* easy);
  CURLMcode (*multi_perform)(CURLM* multi, int* running);
  CURLMsg* (*multi_info_read)(CURLM* multi, int* queued);
  CURLMcode (*multi_poll)(CURLM* multi, curl_waitfd* extra, unsigned int count, int timeout_ms, int* ready);
  curl_slist* (*slist_append)(curl_slist* list, const char* text);
  void (*slist_free_all)(curl_slist* list);
};

// The library, loaded and initialised once (curl_global_init) on the first
// call from any thread; null when it cannot be loaded, with the reason in
// `why` when given.
const CurlLibrary* curl_library(std::string* why = nullptr);

}  // namespace shared_signin::detail
