/*
 * Resolves libcurl at run time with dlopen and dlsym into a table of function pointers. The first
 * call to curl_library runs load, which binds the table and then initialises libcurl. The outcome
 * stays in one static Loaded, so a failure is as lasting as a success and is not tried again.
 */
#include "curl_library.hpp"

#include <dlfcn.h>

#include <mutex>

namespace shared_signin::detail {
namespace {

// The run-time name of the libcurl the program is built against
// (libcurl4's soname).
constexpr const char* kLibraryName = "libcurl.so.4";

struct Loaded {
  CurlLibrary library{};
  bool ok = false;
  std::string error;
};

// F comes from the CurlLibrary field passed as `out`, so the signature declared there must match
// libcurl's own. When the name is missing, `out` stays as it was.
template <class F>
bool bind(void* handle, const char* name, F& out, std::string& error) {
  void* symbol = ::dlsym(handle, name);
  if (symbol == nullptr) {
    error = std::string(kLibraryName) + " has no " + name;
    return false;
  }
  out = reinterpret_cast<F>(symbol);
  return true;
}

Loaded load() {
  Loaded loaded;
  // Never closed: the library stays for the life of the process, as a
  // linked one would.
  void* handle = ::dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = ::dlerror();
    loaded.error = std::string("cannot load ") + kLibraryName + ": " + (reason ? reason : "unknown error");
    return loaded;
  }
  CurlLibrary& c = loaded.library;
  std::string& e = loaded.error;
  // The && chain stops at the first missing function, so the error names that one, and ok is true
  // only with the whole table filled.
  loaded.ok = bind(handle, "curl_global_init", c.global_init, e) && bind(handle, "curl_easy_init", c.easy_init, e) &&
              bind(handle, "curl_easy_cleanup", c.easy_cleanup, e) &&
              bind(handle, "curl_easy_reset", c.easy_reset, e) &&
              bind(handle, "curl_easy_setopt", c.easy_setopt, e) &&
              bind(handle, "curl_multi_init", c.multi_init, e) &&
              bind(handle, "curl_multi_cleanup", c.multi_cleanup, e) &&
              bind(handle, "curl_multi_add_handle", c.multi_add_handle, e) &&
              bind(handle, "curl_multi_remove_handle", c.multi_remove_handle, e) &&
              bind(handle, "curl_multi_perform", c.multi_perform, e) &&
              bind(handle, "curl_multi_info_read", c.multi_info_read, e) &&
              bind(handle, "curl_multi_poll", c.multi_poll, e) &&
              bind(handle, "curl_slist_append", c.slist_append, e) &&
              bind(handle, "curl_slist_free_all", c.slist_free_all, e);
  if (loaded.ok && c.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    loaded.ok = false;
    loaded.error = std::string(kLibraryName) + ": curl_global_init failed";
  }
  return loaded;
}

}  // namespace

const CurlLibrary* curl_library(std::string* why) {
  static std::once_flag once;
  static Loaded loaded;
  // Threads that arrive during the load wait here until it has ended, so `loaded` is complete when
  // it is read below.
  std::call_once(once, [] { loaded = load(); });
  if (!loaded.ok) {
    if (why != nullptr) *why = loaded.error;
    return nullptr;
  }
  return &loaded.library;
}

}  // namespace shared_signin::detail
