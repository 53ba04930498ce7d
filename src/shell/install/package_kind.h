#pragma once

// The kind of package this copy of the program was installed from, as the packaging step
// marks it in the executable. The update check asks the release server for a package of
// the same kind, so an MSI install stays an MSI install.

#include <optional>
#include <string>
#include <string_view>

namespace pelvar {

// The marked text as a package kind ("deb", "rpm", "appimage", "msi", "nsis"), or none
// when the mark is empty (a build that was never packaged) or names no kind.
std::optional<std::string> recognised_package_kind(std::string_view marked);

}  // namespace pelvar
