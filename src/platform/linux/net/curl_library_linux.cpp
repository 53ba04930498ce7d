#include "shell/net/curl_library.h"

#include "platform/linux/net/loaded_library_linux.h"

namespace pelvar {

namespace {

Result<CurlLibrary> load() {
    using loaded_library::resolve;
    // The run-time name of Debian's libcurl4; the package depends on it.
    auto opened = loaded_library::open("libcurl.so.4", "libcurl");
    if (!opened) return fail(opened.error());
    void* library = *opened;
    CurlLibrary curl{};
    bool found = resolve(library, "curl_global_init", curl.global_init) &&
                 resolve(library, "curl_easy_init", curl.easy_init) &&
                 resolve(library, "curl_easy_setopt", curl.easy_setopt) &&
                 resolve(library, "curl_easy_perform", curl.easy_perform) &&
                 resolve(library, "curl_easy_getinfo", curl.easy_getinfo) &&
                 resolve(library, "curl_easy_cleanup", curl.easy_cleanup) &&
                 resolve(library, "curl_easy_strerror", curl.easy_strerror) &&
                 resolve(library, "curl_slist_append", curl.slist_append) &&
                 resolve(library, "curl_slist_free_all", curl.slist_free_all);
    // Kept loaded for the life of the process either way: handles may outlive any caller.
    if (!found) return loaded_library::too_old("libcurl");
    return curl;
}

}  // namespace

const Result<CurlLibrary>& curl_library() {
    static const Result<CurlLibrary> library = load();
    return library;
}

}  // namespace pelvar
