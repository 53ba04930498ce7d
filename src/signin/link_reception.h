#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app/app.h"
#include "signin/redeem.h"

namespace pelvar::signin {

// The code of a sign-in link of `scheme` (host "login", first "code" pair of the query),
// or nothing when the text is no such link.
std::optional<std::string> sign_in_code(std::string_view link, const std::string& scheme);

// Starts one detached redemption when `link` is a sign-in link; drops it silently otherwise.
void handle_deep_link(App app, const std::string& link, CreateMainWindow create_main_window);

// Registers the schemes, installs the opened-link listener and handles the launch links.
// Runs in setup, after the main window exists.
void register_deep_links(App app, CreateMainWindow create_main_window);

// A second launch happened: the main window, if any, is unminimised and focused.
void on_second_instance(App app, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace pelvar::signin
