/*
 * Loads libcurl at run time and fills a table of function pointers, turning an absent library or
 * symbol into an error result. The load runs on first use, and its outcome, failure included, is
 * kept for every later caller.
 */
#include <dlfcn.h>

#include "shell/curl_library.h"

namespace pelvar {

namespace {

template <class Function>
bool resolve(void* library, const char* name, Function& target) {
    void* address = dlsym(library, name);
    // The cast takes its type from the field, so each field's signature must match the libcurl
    // function; nothing here checks it.
    target = reinterpret_cast<Function>(address);
    return address != nullptr;
}

Result<CurlLibrary> load() {
    // The run-time name of Debian's libcurl4; the package depends on it.
    void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* reason = dlerror();
        return fail(std::string("a biblioteca libcurl não pôde ser carregada: ") + (reason ? reason : "libcurl.so.4"));
    }
    CurlLibrary curl{};
    // The chain stops at the first missing name and leaves the later pointers null, which is why a
    // partly filled table is never returned.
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
    if (!found) return fail("a biblioteca libcurl instalada é antiga demais para o Pelvar");
    return curl;
}

}  // namespace

const Result<CurlLibrary>& curl_library() {
    static const Result<CurlLibrary> library = load();
    return library;
}

}  // namespace pelvar
