#pragma once

#include <string>
#include <vector>

namespace pelvar {

// This process's arguments, program path first, as the kernel holds them.
std::vector<std::string> process_arguments();
// The full path of the running executable, or "" when it cannot be read.
std::string program_path();
// The working directory, or "" when it cannot be read.
std::string working_directory();

}  // namespace pelvar
