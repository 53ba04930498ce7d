#pragma once

#include <optional>
#include <string>

#include "updates/semver.h"

namespace pelvar {

// An update offered by the release server: what the check hands to download and install.
struct Release {
    Semver version;
    std::string version_text;  // canonical form of `version`
    std::string url;
    std::string signature;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
};

}  // namespace pelvar
