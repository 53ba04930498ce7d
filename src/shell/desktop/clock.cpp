/*
 * Converts Windows and POSIX timestamps to whole Unix milliseconds, dropping any finer remainder.
 */
#include "shell/desktop/clock.h"

namespace pelvar {

std::uint64_t unix_ms_from_file_time(std::uint64_t file_time) {
    constexpr std::uint64_t kUnixEpoch = 116444736000000000ULL;
    // Without this check the unsigned subtraction would wrap around.
    if (file_time <= kUnixEpoch) return 0;
    std::uint64_t since = file_time - kUnixEpoch;
    // 15,000,000 units give 1000 + 500 = 1500 ms.
    return since / 10000000ULL * 1000ULL + since % 10000000ULL / 10000ULL;
}

std::uint64_t unix_ms_from_timespec(std::int64_t seconds, std::int64_t nanoseconds) {
    if (seconds < 0) return 0;
    return static_cast<std::uint64_t>(seconds) * 1000ULL +
           static_cast<std::uint64_t>(nanoseconds) / 1000000ULL;
}

}  // namespace pelvar
