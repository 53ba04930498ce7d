#pragma once

#include <cstdint>

namespace pelvar {

// Windows file time (100 ns units since 1601) to milliseconds since 1970; 0 before 1970.
std::uint64_t unix_ms_from_file_time(std::uint64_t file_time);
// POSIX time to milliseconds since 1970; 0 before 1970.
std::uint64_t unix_ms_from_timespec(std::int64_t seconds, std::int64_t nanoseconds);

}  // namespace pelvar
