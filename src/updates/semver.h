#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shell/base/result.h"

namespace pelvar {

// A semantic version: major.minor.patch with optional pre-release and build parts.
struct Semver {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre;
    std::vector<std::string> build;

    std::string to_string() const;
};

Result<Semver> parse_semver(std::string_view text);

// Numbers first, then a release above its pre-releases, pre-release identifiers one by
// one, and build parts last, compared the same way.
std::strong_ordering compare(const Semver& a, const Semver& b);
inline bool operator<(const Semver& a, const Semver& b) { return compare(a, b) < 0; }
inline bool operator==(const Semver& a, const Semver& b) { return compare(a, b) == 0; }

}  // namespace pelvar
