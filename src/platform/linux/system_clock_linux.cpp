// The POSIX clock for the record's time stamps. A Windows build reads the precise file
// time instead and converts it with unix_ms_from_file_time.
#include <ctime>

#include "shell/clock.h"

namespace pelvar {

std::uint64_t now_ms() {
    timespec ts{};
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return 0;
    return unix_ms_from_timespec(ts.tv_sec, ts.tv_nsec);
}

}  // namespace pelvar
