/*
 * Finds a base directory from two environment variables, without creating it or checking that it
 * exists.
 */
#include "platform/linux/base/xdg_dirs_linux.h"

#include <cstdlib>
#include <string>

namespace pelvar {

Result<std::filesystem::path> xdg_dir(const char* variable, const char* fallback) {
    const char* value = std::getenv(variable);
    // A relative or empty value counts as unset.
    if (value && value[0] == '/') return std::filesystem::path(value);
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') return fail(std::string(variable) + " and HOME are not set");
    return std::filesystem::path(home) / fallback;
}

}  // namespace pelvar
