/*
 * Makes one blocking GET with libcurl and returns either a reply, whatever its HTTP status, or
 * curl's error text. The handle lives for a single call, so no connection or cookie carries over
 * to the next.
 */
#include "signin/http_get.h"

#include <memory>
#include <mutex>

#include <curl/curl.h>

namespace pelvar::signin {
namespace {

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

// Returning a count other than the bytes received would make curl abort the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* sink) {
    static_cast<std::string*>(sink)->append(data, size * count);
    return size * count;
}

}  // namespace

Result<HttpReply> http_get(const std::string& url) {
    static std::once_flag global_init;
    // Concurrent first calls wait here until the one global initialisation is done.
    std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return fail(curl_easy_strerror(CURLE_FAILED_INIT));

    HttpReply reply;
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_MAXREDIRS, 10L);
    // Keeps curl from using signals, which matters when several threads make requests.
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &reply.body);

    CURLcode code = curl_easy_perform(curl.get());
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &reply.status);
    if (code == CURLE_OK) return reply;

    // A failure while reading the body of a response that did arrive leaves the status
    // standing; only a missing response is the client's error to report.
    bool head_arrived = reply.status != 0 && code != CURLE_TOO_MANY_REDIRECTS;
    // Too many redirects also leaves a status behind, such as 302, so that code is excluded above
    // and reported as an error.
    if (head_arrived) {
        reply.body.clear();
        return reply;
    }
    // curl does not fill the buffer for every failure; the general text for the code stands in
    // when it is empty.
    return fail(error[0] != '\0' ? std::string(error) : std::string(curl_easy_strerror(code)));
}

}  // namespace pelvar::signin
