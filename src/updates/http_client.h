#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "shell/result.h"

namespace pelvar {

struct HttpOptions {
    std::string user_agent;
    // "Name: value" lines sent with every request.
    std::vector<std::string> headers;
    // Both off unless the updater settings turn them on.
    bool accept_invalid_certs = false;
    bool accept_invalid_hostnames = false;
    // Trust this CA bundle instead of the system store (test builds only).
    std::optional<std::string> ca_file;
    // Redirects may not leave https (the https-only rule holds for every hop).
    bool https_redirects_only = false;
};

// The final response's status and headers (names in lower case, values as sent).
struct HttpHead {
    long status = 0;
    std::map<std::string, std::string> headers;
};

// Called once with the head, before any body; returning false stops the transfer and
// leaves the body unread.
using HeadHandler = std::function<bool(const HttpHead&)>;
using BodyHandler = std::function<void(std::span<const std::uint8_t>)>;

// One GET on a fresh handle. A failure is a transport failure (connection, TLS, protocol)
// with libcurl's description; any HTTP status is a success here.
Result<HttpHead> http_get(const std::string& url, const HttpOptions& options,
                          const HeadHandler& on_head, const BodyHandler& on_body);

}  // namespace pelvar
