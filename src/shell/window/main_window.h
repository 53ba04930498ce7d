#pragma once

#include <memory>
#include <string>

#include "shell/app/app.h"

namespace pelvar {

inline constexpr const char* kMainWindowLabel = "main";
// Emitted (with the payload null) when a new document takes the place of the main window's
// page; never sent to the page.
inline constexpr const char* kMainWindowDocumentEvent = "main-window-document";

// The web app's base address: PELVAR_URL when set and valid UTF-8, else the built-in
// address, with every trailing "/" removed. Computed afresh at each call.
std::string base_url();
std::string base_url_from(const char* env_value, const std::string& builtin);

// The custom scheme of sign-in links: the first deep-link scheme, or "pelvar".
std::string deep_link_scheme(const App& app);
std::string deep_link_scheme_from(const nlohmann::json& deep_link_settings);

// The navigation policy of the main window's top-level frame.
bool allow_navigation(const App& app, const std::string& target_url);

// Every "__PELVAR_SCHEME__" replaced by the scheme, verbatim.
std::string prepare_bridge_script(const std::string& script, const std::string& scheme);

// Creates the window labelled "main" on the web app. Ends the process when the page
// address does not parse.
Result<std::shared_ptr<WebWindow>> create_main_window(const App& app);

}  // namespace pelvar
