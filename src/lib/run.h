#pragma once

namespace pelvar {

// Assembles the application, builds it and runs its event loop. Never returns.
[[noreturn]] void run();

}  // namespace pelvar
