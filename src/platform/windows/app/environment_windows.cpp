#include <cstdlib>

#include "platform/windows/base/text_windows.h"
#include "shell/app/platform.h"

namespace pelvar {

std::optional<std::string> platform::environment_value(const char* name) {
    // getenv answers in the ANSI code page, which loses every character outside it.
    const wchar_t* value = _wgetenv(widen(name).c_str());
    if (!value) return std::nullopt;
    return narrow(value);
}

}  // namespace pelvar
