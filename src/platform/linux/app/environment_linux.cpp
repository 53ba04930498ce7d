/*
 * Looks up an environment variable, keeping unset (nullopt) apart from set but empty.
 */
#include <cstdlib>

#include "shell/app/platform.h"

namespace pelvar {

std::optional<std::string> platform::environment_value(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

}  // namespace pelvar
