#include "shell/net/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <exception>
#include <memory>
#include <string_view>

#include "shell/net/curl_library.h"
#include "shell/net/system_proxy.h"

namespace pelvar::http {

namespace {

// Valid once get() has found the library loaded; nothing below runs before that.
const CurlLibrary& curl() { return curl_library().value(); }

// TCP keep-alive: a connection that carries nothing for this long is probed at this
// interval, so the system notices a peer that has vanished without closing it.
constexpr long kKeepAliveIdleSeconds = 30;
constexpr long kKeepAliveIntervalSeconds = 15;

std::atomic<long> g_stall_seconds{kStallPeriod.count()};

struct EasyCloser {
    void operator()(CURL* easy) const noexcept { curl().easy_cleanup(easy); }
};
using Easy = std::unique_ptr<CURL, EasyCloser>;

struct ListCloser {
    void operator()(curl_slist* list) const noexcept { curl().slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, ListCloser>;

// libcurl's global state is set up once for the process, before the first handle, from
// whichever thread asks first.
bool global_init() {
    static const bool initialised = curl().global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return initialised;
}

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

bool is_https(std::string_view url) { return lower(url.substr(0, 6)) == "https:"; }

// Content-Length when it is plain decimal digits that fit in 64 bits.
std::optional<std::uint64_t> announced_length(const Head& head) {
    auto it = head.headers.find("content-length");
    if (it == head.headers.end()) return std::nullopt;
    std::string_view value = it->second;
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    if (value.empty() || value.size() > 20) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : value) {
        if (c < '0' || c > '9') return std::nullopt;
        std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
        n = n * 10 + digit;
    }
    return n;
}

// What one transfer has seen so far; the callbacks below fill it in.
struct Transfer {
    CURL* easy = nullptr;
    const HeadHandler* on_head = nullptr;
    const BodyHandler* on_body = nullptr;
    const Options* options = nullptr;
    std::uint64_t received = 0;
    // Why the client itself ended the transfer (a refused redirect, a body past the bound).
    std::optional<std::string> refused;
    // The head being read; a new response (after a redirect or a 1xx) starts it again.
    Head head;
    bool names_location = false;
    // The final head has been handed to the caller; later header lines are trailers.
    bool head_done = false;
    // The caller declined the body.
    bool stopped = false;
    // A handler's exception, kept until the transfer has ended and then turned into the
    // request's failure.
    std::exception_ptr handler_error;

    // At the blank line that ends a head: libcurl follows a 3xx answer that names a
    // Location and skips interim 1xx answers, so only any other head is the final one.
    bool end_of_head() {
        long status = 0;
        curl().easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        bool followed = status >= 300 && status <= 399 && names_location;
        if (followed && !options->insecure_transport) {
            // libcurl would refuse the hop as well, but only with "protocol not supported";
            // the user must learn that the server tried to leave https.
            const char* here = nullptr;
            curl().easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &here);
            const std::string& target = head.headers["location"];
            if (here && is_https(here) && lower(std::string_view(target).substr(0, 5)) == "http:") {
                refused = "redirecionamento recusado: " + std::string(here) + " leva a " + target.substr(0, 256) +
                          ", que não usa https";
                return false;
            }
        }
        if (status < 200 || followed) return true;
        head.status = status;
        head_done = true;
        if (options->max_body) {
            if (auto announced = announced_length(head); announced && *announced > *options->max_body) {
                refused = announced_too_large(*announced, *options->max_body);
                return false;
            }
        }
        if (*on_head && !(*on_head)(head)) stopped = true;
        return !stopped;
    }
};

std::size_t on_header_line(char* data, std::size_t size, std::size_t count, void* user) noexcept {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    try {
        if (t->head_done) return length;
        std::string_view line(data, length);
        if (line.starts_with("HTTP/")) {
            t->head = Head{};
            t->names_location = false;
            return length;
        }
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        if (line.empty()) return t->end_of_head() ? length : 0;
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) return length;
        std::string name = lower(line.substr(0, colon));
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        if (name == "location" && !value.empty()) t->names_location = true;
        t->head.headers[name] = std::string(value);
    } catch (...) {
        t->handler_error = std::current_exception();
        return 0;
    }
    return length;
}

std::size_t on_body_data(char* data, std::size_t size, std::size_t count, void* user) noexcept {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    // The body of a response that is not the final one is not the caller's.
    if (!t->head_done) return length;
    if (t->stopped || t->refused) return 0;
    const auto& limit = t->options->max_body;
    if (limit && t->received + length > *limit) {
        t->refused = body_too_large(*limit);
        return 0;
    }
    t->received += length;
    try {
        if (*t->on_body) (*t->on_body)(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data), length));
    } catch (...) {
        t->handler_error = std::current_exception();
        return 0;
    }
    return length;
}

std::string describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error in an HTTP handler";
    }
}

// The one rule for the client's error text: libcurl's detailed message when it wrote
// one, else the description of its error code.
std::string error_text(CURLcode code, const char* detail) {
    return detail[0] != '\0' ? std::string(detail) : std::string(curl().easy_strerror(code));
}

}  // namespace

std::string announced_too_large(std::uint64_t announced, std::uint64_t limit) {
    return "resposta grande demais: o servidor anuncia " + std::to_string(announced) +
           " bytes, e o limite é " + std::to_string(limit);
}

std::string body_too_large(std::uint64_t limit) {
    return "resposta grande demais: passa de " + std::to_string(limit) + " bytes";
}

void set_stall_period_for_testing(std::chrono::seconds period) { g_stall_seconds = static_cast<long>(period.count()); }

Result<Head> get(const std::string& url, const Options& options, const HeadHandler& on_head,
                 const BodyHandler& on_body) {
    if (const auto& library = curl_library(); !library) return fail(library.error());
    if (!global_init()) return fail(curl().easy_strerror(CURLE_FAILED_INIT));
    Easy easy(curl().easy_init());
    if (!easy) return fail(curl().easy_strerror(CURLE_FAILED_INIT));
    HeaderList headers;
    for (const auto& line : options.headers) {
        curl_slist* longer = curl().slist_append(headers.get(), line.c_str());
        if (!longer) return fail(curl().easy_strerror(CURLE_OUT_OF_MEMORY));
        (void)headers.release();
        headers.reset(longer);
    }

    Transfer transfer;
    transfer.easy = easy.get();
    transfer.on_head = &on_head;
    transfer.on_body = &on_body;
    transfer.options = &options;
    char error[CURL_ERROR_SIZE] = {};

    CURL* e = easy.get();
    curl().easy_setopt(e, CURLOPT_URL, url.c_str());
    curl().easy_setopt(e, CURLOPT_HTTPGET, 1L);
    curl().easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl().easy_setopt(e, CURLOPT_ERRORBUFFER, error);
    // Larger reads than libcurl's 16 KiB default: fewer system calls for a big package. The
    // body still reaches on_body in pieces of at most 16 KiB (CURL_MAX_WRITE_SIZE).
    curl().easy_setopt(e, CURLOPT_BUFFERSIZE, 256L * 1024L);
    curl().easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl().easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR,
                     is_https(url) && !options.insecure_transport ? "https" : "http,https");
    curl().easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl().easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
    curl().easy_setopt(e, CURLOPT_SSL_VERIFYPEER, options.accept_invalid_certs ? 0L : 1L);
    curl().easy_setopt(e, CURLOPT_SSL_VERIFYHOST, options.accept_invalid_hostnames ? 0L : 2L);
    if (options.ca_file) curl().easy_setopt(e, CURLOPT_CAINFO, options.ca_file->c_str());
    if (!options.user_agent.empty()) curl().easy_setopt(e, CURLOPT_USERAGENT, options.user_agent.c_str());
    if (headers) curl().easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
    // The user's system proxy, as the web view itself uses it: a company network often has
    // no other way out.
    const std::optional<std::string> proxy = system_proxy_for(url);
    if (proxy) curl().easy_setopt(e, CURLOPT_PROXY, proxy->c_str());
    // A proxy's answer to CONNECT is not the server's head.
    curl().easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // Schannel fails a connection whose certificate's revocation cannot be checked (the
    // revocation servers out of reach, a TLS-inspecting proxy in the way), where the browser
    // carries on: a revoked certificate still fails, an unknown state no longer does.
    // Other TLS back-ends ignore the flag.
    curl().easy_setopt(e, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
    curl().easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    curl().easy_setopt(e, CURLOPT_TCP_KEEPIDLE, kKeepAliveIdleSeconds);
    curl().easy_setopt(e, CURLOPT_TCP_KEEPINTVL, kKeepAliveIntervalSeconds);
    curl().easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl().easy_setopt(e, CURLOPT_LOW_SPEED_TIME, g_stall_seconds.load());
    curl().easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header_line);
    curl().easy_setopt(e, CURLOPT_HEADERDATA, &transfer);
    curl().easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body_data);
    curl().easy_setopt(e, CURLOPT_WRITEDATA, &transfer);

    CURLcode code = curl().easy_perform(e);
    if (transfer.handler_error) return fail(describe(transfer.handler_error));
    if (transfer.refused) return fail(*transfer.refused);
    if (transfer.stopped) return transfer.head;
    if (code != CURLE_OK) return fail(error_text(code, error));
    if (!transfer.head_done) {
        // A completed transfer whose last head looked like a followed redirect, yet was
        // not followed: that head is the final one after all.
        curl().easy_getinfo(e, CURLINFO_RESPONSE_CODE, &transfer.head.status);
        try {
            if (on_head) (void)on_head(transfer.head);
        } catch (...) {
            return fail(describe(std::current_exception()));
        }
    }
    return transfer.head;
}

}  // namespace pelvar::http
