#include "bridge/url_pattern.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>

#include "shell/net/url.h"

namespace pelvar::bridge {
namespace {

std::string lowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// The URL module keeps only ports that differ from the default, so a pattern does too.
std::optional<std::uint16_t> non_default(std::string_view scheme, std::uint16_t port) {
    if (url::default_port(scheme) == port) return std::nullopt;
    return port;
}

bool has_user_info(std::string_view href) {
    auto start = href.find("://");
    if (start == std::string_view::npos) return false;
    auto authority = href.substr(start + 3);
    return authority.substr(0, authority.find_first_of("/?#")).find('@') != std::string_view::npos;
}

}  // namespace

Result<UrlPattern> parse_url_pattern(std::string_view text) {
    auto separator = text.find("://");
    if (separator == std::string_view::npos || separator == 0)
        return fail("URL pattern without a scheme: " + std::string(text));
    UrlPattern pattern;
    pattern.scheme = lowered(text.substr(0, separator));
    auto rest = text.substr(separator + 3);
    auto slash = rest.find('/');
    auto authority = rest.substr(0, slash);
    pattern.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
    auto colon = authority.rfind(':');
    if (colon != std::string_view::npos) {
        auto digits = authority.substr(colon + 1);
        std::uint16_t port = 0;
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
        // The whole text after the colon must be a number that fits 16 bits: "80a" stops early,
        // "65536" is out of range, and an empty port is refused as well.
        if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
            return fail("URL pattern with a bad port: " + std::string(text));
        pattern.port = non_default(pattern.scheme, port);
        authority = authority.substr(0, colon);
    }
    if (authority.empty()) return fail("URL pattern without a host: " + std::string(text));
    pattern.host = lowered(authority);
    return pattern;
}

bool url_pattern_matches(const UrlPattern& pattern, std::string_view text) {
    // Each page request is checked against several entries with the same address, and the
    // next request mostly comes from that address too: the last address read is kept.
    thread_local std::string last_text;
    thread_local std::optional<url::Url> last;
    // The cache is per thread, so it needs no lock. An address that fails to parse returns before
    // either variable changes, leaving the previous pair consistent.
    if (!last || last_text != text) {
        auto parsed = url::parse_absolute(text);
        if (!parsed) return false;
        last = std::move(parsed.value());
        last_text = text;
    }
    const url::Url& u = *last;
    // A URL without a host matches nothing. Two empty ports are equal, meaning the default on both
    // sides. The path keeps its letter case.
    return u.scheme == pattern.scheme && u.host && lowered(*u.host) == pattern.host &&
           u.port == pattern.port && !has_user_info(u.href) && glob_matches(pattern.path, u.path);
}

}  // namespace pelvar::bridge
