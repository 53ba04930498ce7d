#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/base/result.h"

// URLs as the program needs them, with the URL standard's rules for scheme case, hosts of
// special schemes, default ports, origins and form-urlencoded text.
namespace pelvar::url {

struct Url {
    // The serialized URL: what gets loaded, opened or sent.
    std::string href;
    // Always lower case.
    std::string scheme;
    // Present when the URL has an authority. Lower case for special schemes
    // (http, https, ws, wss, ftp, file); a custom scheme keeps the host as written.
    std::optional<std::string> host;
    // Only a port written in the URL that is not the scheme's default.
    std::optional<std::uint16_t> port;
    // Percent-encoded, as in the URL.
    std::string path;
    // Without the leading "?" / "#", percent-encoded as in the URL.
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    bool operator==(const Url&) const = default;
};

// Parses an absolute URL. A text without a scheme fails with "relative URL without a base".
// What it accepts it serializes so that parsing `href` again gives the same Url.
Result<Url> parse_absolute(std::string_view text);

bool is_special_scheme(std::string_view scheme);

// Whether the engines load `text` as a web document: it parses as above (so the scheme is
// read in any case, and a text that is no URL or has no host is not one) and its scheme is
// http or https.
bool is_web_address(std::string_view text);
// 80, 443, 80, 443, 21 for http, https, ws, wss, ftp; nothing for other schemes.
std::optional<std::uint16_t> default_port(std::string_view scheme);

struct Origin {
    bool opaque = true;
    std::string scheme;
    std::string host;
    std::uint16_t port = 0;  // the default port filled in when none was written
};

// An opaque origin equals no origin, not even itself.
bool operator==(const Origin& a, const Origin& b);

Origin origin_of(const Url& url);
bool same_origin(const Origin& a, const Origin& b);
bool same_origin(const Url& a, const Url& b);

// The application/x-www-form-urlencoded byte serializer.
std::string form_urlencode(std::string_view text);

// Reads a query as form-urlencoded pairs, in order, decoded to valid UTF-8.
std::vector<std::pair<std::string, std::string>> parse_form(std::string_view query);

// Appends name=value to the query ("?" first when there is none, "&" when it is not empty),
// keeping any fragment behind it.
Url append_query_pair(Url url, std::string_view name, std::string_view value);

// Decodes %XX escapes; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text);

}  // namespace pelvar::url
