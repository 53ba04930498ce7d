// Windows gives large pages only to a process holding the lock-pages privilege, which a
// user's program does not: the hint has nothing to ask for here. Nor has it a call that
// faults memory in without writing it; the writer's first touch does.
#include "shell/app/platform.h"

namespace pelvar::platform {

void advise_large_buffer(std::span<std::uint8_t>) noexcept {}

void prefault_buffer(std::span<std::uint8_t>) noexcept {}

}  // namespace pelvar::platform
