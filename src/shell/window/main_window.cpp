/*
 * Works out the web app's address and builds the window that shows it. create_main_window resolves
 * the address, writes the deep-link scheme into the bridge script and gives the window its
 * callbacks. From then on allow_navigation judges the targets the window hands it, reading the
 * base address again for each one instead of keeping it.
 */
#include "shell/window/main_window.h"

#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "shell/app/platform.h"
#include "shell/base/embedded.h"
#include "shell/base/utf8.h"
#include "shell/net/navigation_target.h"
#include "shell/net/url.h"

namespace pelvar {

namespace {

std::string builtin_base_url() {
    std::string frontend = embedded_settings().frontend_url;
    return frontend;
}

}  // namespace

std::string base_url_from(const char* env_value, const std::string& builtin) {
    std::string value = builtin;
    // Only a null or invalid value leaves the built-in address in place; an empty string counts as
    // set.
    if (env_value != nullptr && is_valid_utf8(env_value)) value = env_value;
    while (!value.empty() && value.back() == '/') value.pop_back();
    return value;
}

std::string base_url() {
    const auto value = platform::environment_value("PELVAR_URL");
    return base_url_from(value ? value->c_str() : nullptr, builtin_base_url());
}

std::string deep_link_scheme_from(const nlohmann::json& deep_link_settings) {
    if (deep_link_settings.is_null()) return "pelvar";
    const auto pointer = nlohmann::json::json_pointer("/desktop/schemes/0");
    // With a pointer, contains is false for a missing key and for an empty list, so the lookup
    // below does not throw.
    if (!deep_link_settings.contains(pointer)) return "pelvar";
    const auto& value = deep_link_settings.at(pointer);
    return value.is_string() ? value.get<std::string>() : std::string("pelvar");
}

std::string deep_link_scheme(const App& app) {
    return deep_link_scheme_from(app.settings().facility_settings("deep-link"));
}

bool allow_navigation(const App& app, const std::string& target_url) {
    auto base = url::parse_absolute(base_url());
    switch (classify_navigation(target_url, base ? url::origin_of(*base) : url::Origin{})) {
        case NavigationTarget::web_app:
            return true;
        // The window is refused the address whether or not the browser opens it.
        case NavigationTarget::other_web:
            // The browser gets the address as the web view saw it; a failure changes nothing.
            (void)app.facility<Opener>().open_url(target_url);
            return false;
        case NavigationTarget::refused:
            break;
    }
    return false;
}

// One pass from left to right, with the scheme written straight to the output, so inserted text is
// not searched again.
std::string prepare_bridge_script(const std::string& script, const std::string& scheme) {
    static const std::string placeholder = "__PELVAR_SCHEME__";
    std::string out;
    out.reserve(script.size());
    std::size_t from = 0;
    for (;;) {
        auto at = script.find(placeholder, from);
        if (at == std::string::npos) break;
        out.append(script, from, at - from);
        out.append(scheme);
        from = at + placeholder.size();
    }
    // Copies what follows the last match; without a match, from is still 0 and this is the whole
    // script.
    out.append(script, from, std::string::npos);
    return out;
}

Result<std::shared_ptr<WebWindow>> create_main_window(const App& app) {
    // base_url has removed every trailing slash, so the page address ends in exactly one.
    std::string page = base_url() + "/";
    auto parsed = url::parse_absolute(page);
    if (!parsed) {
        std::fprintf(stderr, "PELVAR_URL inválida: %s\n", parsed.error().c_str());
        std::fflush(stderr);
        // _Exit runs no destructors or exit handlers and need not flush open streams, which is why
        // stderr is flushed first.
        std::_Exit(1);
    }
    std::string script = prepare_bridge_script(
        std::string(embedded::text(embedded::bridge_script, embedded::bridge_script_size)),
        deep_link_scheme(app));

    WindowConfig config;
    config.label = kMainWindowLabel;
    config.url = parsed->href;
    config.title = "Pelvar";
    config.width = 1280;
    config.height = 820;
    config.min_width = 960;
    config.min_height = 600;
    config.init_script = std::move(script);
    // The callbacks outlive this call, so they capture the app by value; a captured reference
    // could dangle by the time they run.
    config.navigation_handler = [app](const std::string& target) { return allow_navigation(app, target); };
    // What the page had under way goes with it, and only then: an allowed navigation may
    // still end as a download, in a new window or in a frame, and a move to a fragment keeps
    // the page.
    config.document_replaced = [app] { (void)app.emit(kMainWindowDocumentEvent, "null"); };
    // A factor of 1.25 is emitted as {"factor":1.25}.
    config.page_zoom_changed = [app](double factor) {
        (void)app.emit(kPageZoomEvent, nlohmann::json{{"factor", factor}}.dump());
    };
    return app.create_window(config);
}

}  // namespace pelvar
