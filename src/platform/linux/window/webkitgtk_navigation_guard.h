#pragma once

#include <string>

namespace pelvar {

// Has every web process of the default web context (the one the windows' views use) load
// the navigation guard extension with the origin of `app_url`. Before the first view is
// made; later calls only update the origin. The extension is looked for where an install
// puts it, relative to the program, then in the build tree beside the program; without it
// nothing is loaded and the navigation policy judges other origins at response time.
void install_navigation_guard(const std::string& app_url);

}  // namespace pelvar
