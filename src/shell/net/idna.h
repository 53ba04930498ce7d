#pragma once

// The one piece of the platform the URL code calls: kept apart from the platform's other
// declarations so that URL code, which the navigation guard carries too, needs nothing of
// the app layer. Every platform defines it (net/idna_<name>.cpp).

#include <optional>
#include <string>
#include <string_view>

namespace pelvar::platform {

// IDNA's ToASCII as the URL standard calls it (UTS #46, nontransitional, no STD3 rules,
// no DNS length check) for a domain that is UTF-8; nothing when the domain is refused.
std::optional<std::string> domain_to_ascii(std::string_view domain);

}  // namespace pelvar::platform
