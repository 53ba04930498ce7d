#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/base/glob.h"
#include "shell/base/result.h"

namespace pelvar::bridge {

// A URL pattern of the form "scheme://host[:port]/path", where the path may hold "*"
// wildcards. As in the URL Pattern standard built from such a text: no user name or
// password, the scheme's default port unless one is written, any query and fragment.
struct UrlPattern {
    std::string scheme;
    std::string host;
    std::optional<std::uint16_t> port;  // nothing: the scheme's default port
    std::string path;
};

Result<UrlPattern> parse_url_pattern(std::string_view text);

// Whether `url` (an absolute address) is accepted by the pattern.
bool url_pattern_matches(const UrlPattern& pattern, std::string_view url);

}  // namespace pelvar::bridge
