// Transparent huge pages for a large buffer: only the whole 2 MiB pages inside the region
// are advised, so nothing outside the buffer changes.
#include <sys/mman.h>

#include <cstdint>

#include "shell/platform.h"

namespace pelvar::platform {

void advise_large_buffer(std::span<std::uint8_t> region) noexcept {
    constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
    auto start = reinterpret_cast<std::uintptr_t>(region.data());
    std::uintptr_t begin = (start + kHugePage - 1) & ~(kHugePage - 1);
    std::uintptr_t end = (start + region.size()) & ~(kHugePage - 1);
    if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace pelvar::platform
