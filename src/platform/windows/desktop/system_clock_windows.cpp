// The record's time stamps from the precise system file time.
#include <windows.h>

#include "shell/app/platform.h"
#include "shell/desktop/clock.h"

namespace pelvar::platform {

std::uint64_t now_ms() {
    FILETIME now{};
    GetSystemTimePreciseAsFileTime(&now);
    return unix_ms_from_file_time((static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
}

}  // namespace pelvar::platform
