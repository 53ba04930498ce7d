#include "platform/windows/install/package_kind_windows.h"

#include <cstddef>

#include "shell/install/package_kind.h"

namespace pelvar {

namespace {

// packaging/windows/release.py finds the label in the executable and writes the package kind
// into the 16 bytes after it, NUL-padded, before the program is signed. Volatile, so the
// bytes are read from the file's image at run time, never folded in by the compiler.
constexpr std::size_t label_size = 23;
constexpr std::size_t value_size = 16;
volatile char package_kind_slot[label_size + value_size + 1] = "@@PELVAR_PACKAGE_KIND@@";

}  // namespace

std::optional<std::string> packaged_kind() {
    std::string value;
    for (std::size_t i = label_size; i < label_size + value_size && package_kind_slot[i] != '\0'; ++i)
        value += package_kind_slot[i];
    return recognised_package_kind(value);
}

}  // namespace pelvar
