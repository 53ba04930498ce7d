/*
 * Checks a marked text against a fixed list by exact, case-sensitive comparison, so "MSI" or "deb
 * " gives no kind.
 */
#include "shell/install/package_kind.h"

#include <array>

namespace pelvar {

std::optional<std::string> recognised_package_kind(std::string_view marked) {
    static constexpr std::array<std::string_view, 5> kinds{"deb", "rpm", "appimage", "msi", "nsis"};
    for (std::string_view kind : kinds)
        if (marked == kind) return std::string(kind);
    return std::nullopt;
}

}  // namespace pelvar
