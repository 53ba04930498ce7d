/*
 * Parses each launch argument as an absolute URL and drops it when its scheme is listed, keeping
 * the rest.
 */
#include "shell/app/restart_arguments.h"

#include <algorithm>

#include "shell/net/url.h"

namespace pelvar {

std::vector<std::string> restart_arguments(const std::vector<std::string>& launch_args,
                                           const std::vector<std::string>& schemes) {
    std::vector<std::string> out;
    // Index 0 is the program path; an empty list skips the loop.
    for (std::size_t i = 1; i < launch_args.size(); ++i) {
        auto link = url::parse_absolute(launch_args[i]);
        if (link && std::find(schemes.begin(), schemes.end(), link->scheme) != schemes.end()) continue;
        out.push_back(launch_args[i]);
    }
    return out;
}

}  // namespace pelvar
