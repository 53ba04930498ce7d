#pragma once

#include <curl/curl.h>

#include "shell/base/result.h"

namespace pelvar {

// The libcurl calls the HTTP client makes. On Linux the library is loaded the first time
// a request is made, so a start-up with no request due (the update check waits) never maps
// libcurl, its TLS and protocol libraries, nor runs their set-up. Windows links it in.
struct CurlLibrary {
    CURLcode (*global_init)(long flags);
    CURL* (*easy_init)();
    CURLcode (*easy_setopt)(CURL* easy, CURLoption option, ...);
    CURLcode (*easy_perform)(CURL* easy);
    CURLcode (*easy_getinfo)(CURL* easy, CURLINFO info, ...);
    void (*easy_cleanup)(CURL* easy);
    const char* (*easy_strerror)(CURLcode code);
    curl_slist* (*slist_append)(curl_slist* list, const char* text);
    void (*slist_free_all)(curl_slist* list);
};

// Supplied by the platform. Any thread; the first call loads the library (once), later
// calls return the same answer. A failure names what could not be loaded.
const Result<CurlLibrary>& curl_library();

}  // namespace pelvar
