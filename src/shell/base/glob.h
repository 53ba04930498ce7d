#pragma once

#include <string_view>

namespace pelvar {

// Glob match: "*" stands for any run of characters, "?" for one character; case counts.
bool glob_matches(std::string_view pattern, std::string_view text);

}  // namespace pelvar
