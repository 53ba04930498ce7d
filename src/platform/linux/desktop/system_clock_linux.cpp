// The POSIX clock for the record's time stamps.
#include <ctime>

#include "shell/app/platform.h"
#include "shell/desktop/clock.h"

namespace pelvar::platform {

std::uint64_t now_ms() {
    timespec ts{};
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return 0;
    return unix_ms_from_timespec(ts.tv_sec, ts.tv_nsec);
}

}  // namespace pelvar::platform
