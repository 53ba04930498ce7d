#pragma once

#include <string>

namespace pelvar {

// Has every web process of the default web context (the one wxWebView's views use) load
// the navigation guard extension with the origin of `app_url`. Before the first view is
// made; later calls only update the origin. Without the extension's folder nothing is
// loaded and the navigation policy judges other origins at response time.
void install_navigation_guard(const std::string& app_url);

// The folder holding the extension: installed relative to the program, or in the build
// tree beside it. "" when neither has it.
std::string navigation_guard_folder();

}  // namespace pelvar
