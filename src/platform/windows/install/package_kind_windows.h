#pragma once

// The package kind that the release step wrote into this executable.

#include <optional>
#include <string>

namespace pelvar {

// "nsis" or "msi" for a packaged program; none for a build that was never packaged.
std::optional<std::string> packaged_kind();

}  // namespace pelvar
