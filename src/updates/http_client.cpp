/*
 * Runs one blocking GET through libcurl and hands the response to the caller's handlers as it
 * arrives. curl_easy_perform calls back into on_header_line and on_body_data, which share one
 * Transfer on http_get's stack. Headers collect there until the first body bytes come; then the
 * head goes to the head handler and, if that accepts it, the bytes go to the body handler. A
 * response without a body has its head delivered after the transfer ends.
 */
#include "updates/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace pelvar {

namespace {

struct EasyCloser {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListCloser {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct Transfer {
    CURL* easy = nullptr;
    const HeadHandler* on_head = nullptr;
    const BodyHandler* on_body = nullptr;
    HttpHead head;
    bool head_delivered = false;
    // Set when the head handler refuses the response. It lets http_get tell that deliberate abort
    // from a transport error.
    bool stopped = false;

    // Delivers the head once; later redirect hops have already replaced it.
    bool deliver_head() {
        if (head_delivered) return !stopped;
        head_delivered = true;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &head.status);
        if (*on_head && !(*on_head)(head)) stopped = true;
        return !stopped;
    }
};

// libcurl takes a return value other than the full byte count as an abort. Exceptions must not
// unwind through its C frames, so they are caught here and turned into a failed transfer.
std::size_t on_header_line(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    try {
        if (line.starts_with("HTTP/")) {
            t->head.headers.clear();  // a new response (after a redirect or a 100)
            return line.size();
        }
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        std::size_t colon = line.find(':');
        // The blank line that ends a head has no colon and is accepted as it is. The full count is
        // returned, not line.size(), because the line ending has been trimmed by now.
        if (colon == std::string_view::npos) return size * count;
        std::string name(line.substr(0, colon));
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        // A repeated header keeps its last value. "Content-Length: 42" is stored as
        // "content-length" with the value "42".
        t->head.headers[name] = std::string(value);
    } catch (...) {
        return 0;
    }
    return size * count;
}

std::size_t on_body_data(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    try {
        if (!t->deliver_head()) return 0;
        if (*t->on_body)
            (*t->on_body)(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data), size * count));
    } catch (...) {
        return 0;
    }
    return size * count;
}

void global_init() {
    // Concurrent first requests wait here until the one initialisation has finished.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

Result<HttpHead> http_get(const std::string& url, const HttpOptions& options,
                          const HeadHandler& on_head, const BodyHandler& on_body) {
    global_init();
    std::unique_ptr<CURL, EasyCloser> easy(curl_easy_init());
    if (!easy) return fail("could not create an HTTP client");
    std::unique_ptr<curl_slist, ListCloser> headers;
    for (auto& line : options.headers) {
        // Appending to a non-empty list returns the same head pointer, so the old owner has to let
        // go before reset(), which would otherwise free the list it is taking over. On failure the
        // old list is still owned and gets freed.
        curl_slist* next = curl_slist_append(headers.get(), line.c_str());
        if (!next) return fail("could not build the request headers");
        (void)headers.release();
        headers.reset(next);
    }

    // libcurl reaches this object, the error buffer and the header list through raw pointers, so
    // they have to stay alive until curl_easy_perform returns.
    Transfer transfer;
    transfer.easy = easy.get();
    transfer.on_head = &on_head;
    transfer.on_body = &on_body;
    char error[CURL_ERROR_SIZE] = {0};

    CURL* e = easy.get();
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    // Keeps libcurl from using signals for its timeouts, which would be unsafe in a program with
    // several threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // Larger reads than libcurl's 16 KiB default: a big package arrives in fewer chunks.
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 256L * 1024L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, options.https_redirects_only ? "https" : "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(e, CURLOPT_USERAGENT, options.user_agent.c_str());
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, options.accept_invalid_certs ? 0L : 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, options.accept_invalid_hostnames ? 0L : 2L);
    if (options.ca_file) curl_easy_setopt(e, CURLOPT_CAINFO, options.ca_file->c_str());
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header_line);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body_data);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);

    CURLcode code = curl_easy_perform(e);
    // Checked before the code: a refusal makes the body callback return 0, which libcurl reports
    // as a write error, yet the caller should get the head as a success.
    if (transfer.stopped) return transfer.head;
    if (code != CURLE_OK) {
        // Not every failure fills the buffer; the general text for the code stands in then.
        std::string detail = error[0] ? std::string(error) : std::string(curl_easy_strerror(code));
        return fail("error sending request for url (" + url + "): " + detail);
    }
    // A response without a body never reached the body callback.
    transfer.deliver_head();
    return transfer.head;
}

}  // namespace pelvar
