#pragma once

#include <string>
#include <string_view>

#include "shell/base/result.h"

namespace pelvar {

// The values that fill the endpoint templates.
struct EndpointValues {
    std::string current_version;
    std::string target;       // operating system name
    std::string arch;
    std::string bundle_type;  // "unknown" when the package kind is not known
};

// Control characters, "+" and every non-ASCII byte percent-encoded.
std::string encode_version(std::string_view version);

// Fills "{{current_version}}", "{{target}}", "{{arch}}" and "{{bundle_type}}" (percent-
// encoded spellings first) and checks that the result is an absolute address.
Result<std::string> build_endpoint_url(const std::string& endpoint, const EndpointValues& values);

}  // namespace pelvar
