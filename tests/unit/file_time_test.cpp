// The Windows clock reads the precise file time; this is the arithmetic it relies on.
#include <gtest/gtest.h>

#include "updates/update_status.h"

namespace pelvar {
namespace {

TEST(FileTime, MillisecondsSince1970) {
    constexpr std::uint64_t epoch = 116444736000000000ULL;  // 1970-01-01 in 100 ns units since 1601
    const struct {
        std::uint64_t file_time;
        std::uint64_t expected;
    } cases[] = {
        {0, 0},
        {epoch - 1, 0},
        {epoch, 0},
        {epoch + 9999, 0},
        {epoch + 10000, 1},
        {epoch + 10000000, 1000},
        {epoch + 10000000 + 19999, 1001},
        {epoch + 17659944000000000ULL + 1234567, 1765994400123},  // 2025-12-17T18:00:00.123Z
        {UINT64_MAX, (UINT64_MAX - epoch) / 10000},
    };
    for (const auto& c : cases) EXPECT_EQ(unix_ms_from_file_time(c.file_time), c.expected) << c.file_time;
}

}  // namespace
}  // namespace pelvar
