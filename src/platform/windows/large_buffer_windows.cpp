// Windows gives large pages only to a process holding the lock-pages privilege, which a
// user's program does not: the hint has nothing to ask for here.
#include "shell/platform.h"

namespace pelvar::platform {

void advise_large_buffer(std::span<std::uint8_t>) noexcept {}

}  // namespace pelvar::platform
