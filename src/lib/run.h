#pragma once

#include <string>
#include <vector>

namespace pelvar {

// Answers --version and --help (the arguments, program name left out) and ends; otherwise
// assembles the application, builds it and runs its event loop. Never returns.
[[noreturn]] void run(const std::vector<std::string>& args = {});

}  // namespace pelvar
