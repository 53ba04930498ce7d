// Transparent huge pages for a large buffer, and its memory faulted in ahead of the writer:
// only whole pages inside the region are touched, so nothing outside the buffer changes.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "shell/app/platform.h"

namespace pelvar::platform {

void advise_large_buffer(std::span<std::uint8_t> region) noexcept {
    constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
    auto start = reinterpret_cast<std::uintptr_t>(region.data());
    std::uintptr_t begin = (start + kHugePage - 1) & ~(kHugePage - 1);
    std::uintptr_t end = (start + region.size()) & ~(kHugePage - 1);
    if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

void prefault_buffer(std::span<std::uint8_t> region) noexcept {
    static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    auto start = reinterpret_cast<std::uintptr_t>(region.data());
    std::uintptr_t begin = (start + page - 1) & ~(page - 1);
    std::uintptr_t end = (start + region.size()) & ~(page - 1);
    // Linux 5.14 and later; an older kernel refuses the advice, and the writer faults.
    if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
}

}  // namespace pelvar::platform
