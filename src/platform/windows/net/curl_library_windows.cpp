#include "shell/net/curl_library.h"

namespace pelvar {

// The Windows program carries its own static libcurl.
const Result<CurlLibrary>& curl_library() {
    static const Result<CurlLibrary> library = CurlLibrary{
        &curl_global_init,  &curl_easy_init,     &curl_easy_setopt,  &curl_easy_perform,    &curl_easy_getinfo,
        &curl_easy_cleanup, &curl_easy_strerror, &curl_slist_append, &curl_slist_free_all,
    };
    return library;
}

}  // namespace pelvar
