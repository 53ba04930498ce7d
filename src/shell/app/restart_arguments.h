#pragma once

#include <string>
#include <vector>

// The arguments a copy of the program started after an update (by the installer or by a
// restart) is given. Plain logic shared by every platform's restart and installer.
namespace pelvar {

// `launch_args` without the program path and without any argument that is a link of one
// of `schemes`: a sign-in code is spent once redeemed, so a restarted copy redeeming it
// again would only fail. Every other argument passes unchanged, in order.
std::vector<std::string> restart_arguments(const std::vector<std::string>& launch_args,
                                           const std::vector<std::string>& schemes);

}  // namespace pelvar
