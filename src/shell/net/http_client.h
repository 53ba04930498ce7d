#pragma once

// The program's one HTTP client (libcurl), used by the update facility and by sign-in.
// Every request gets a new client; the protocol, redirect and stall rules live here.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "shell/base/result.h"

namespace pelvar::http {

struct Options {
    // Empty: no User-Agent header is sent.
    std::string user_agent;
    // "Name: value" lines sent with the request.
    std::vector<std::string> headers;
    bool accept_invalid_certs = false;
    bool accept_invalid_hostnames = false;
    // Trust this CA bundle instead of the system store (test builds only).
    std::optional<std::string> ca_file;
    // Lets an https request be redirected to http; refused otherwise, with a text that
    // says so, before anything is sent over http.
    bool insecure_transport = false;
    // The most body bytes the caller takes. An announced Content-Length above it fails
    // before the head handler and the body; a body that grows past it stops there, the
    // handler never seeing a byte beyond the bound. Both fail with a text naming it.
    std::optional<std::uint64_t> max_body;
};

// The failure texts of a body past `limit`: announced by Content-Length, or received.
std::string announced_too_large(std::uint64_t announced, std::uint64_t limit);
std::string body_too_large(std::uint64_t limit);

// The final response's status and headers (names in lower case, values as sent).
struct Head {
    long status = 0;
    std::map<std::string, std::string> headers;
};

// Called once with the final response's head (never with an interim 1xx answer or a
// redirect that is followed); returning false stops the transfer and leaves the body unread.
using HeadHandler = std::function<bool(const Head&)>;
// Called with each piece of the final response's body, in order.
using BodyHandler = std::function<void(std::span<const std::uint8_t>)>;

// One GET: http and https only, redirects followed up to ten times over http and https
// (from https only to https unless insecure transport is allowed), peer and host
// verification on. Any HTTP status is a success here; a failure is the client's error
// text: libcurl's description of what went wrong, or a handler's exception. A failure
// after the head handler ran leaves that head with the caller.
Result<Head> get(const std::string& url, const Options& options, const HeadHandler& on_head,
                 const BodyHandler& on_body);

// A transfer that receives fewer than one byte a second for this long is abandoned, so a
// peer that stops answering cannot hold a worker for ever. It limits stalls, not how long
// a request may take.
inline constexpr std::chrono::seconds kStallPeriod{60};

// Replaces kStallPeriod for the requests that start afterwards; only tests call it.
void set_stall_period_for_testing(std::chrono::seconds period);

}  // namespace pelvar::http
