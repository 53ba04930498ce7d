#pragma once

#include <string>
#include <vector>

namespace pelvar {

// This process's arguments, program path first, as the kernel holds them.
std::vector<std::string> process_arguments();
// A variable of the environment the process started with, even when the toolkit has
// since removed it (GDK takes DESKTOP_STARTUP_ID out at start-up). "" when unset.
std::string initial_environment_value(const std::string& name);
// The full path of the running executable as it was when first asked (the program asks at
// start), or "" when it cannot be read. An update that replaces the file renames a new one
// over this path, while /proc/self/exe goes on naming the deleted old file: a restart
// must start this path.
std::string program_path();
// The working directory, or "" when it cannot be read.
std::string working_directory();

}  // namespace pelvar
