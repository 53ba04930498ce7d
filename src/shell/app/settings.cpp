/*
 * Turns the JSON and icon bytes compiled into the executable into one Settings object, built on
 * first request and shared by later callers. Identity keys are mandatory, while facility settings
 * and link schemes fall back to empty.
 */
#include "shell/app/settings.h"

#include "shell/base/embedded.h"

namespace pelvar {

namespace {

Settings materialise() {
    using namespace embedded;
    auto app = nlohmann::json::parse(text(settings_app_json, settings_app_json_size));
    Settings s;
    s.product_name = app.at("productName").get<std::string>();
    s.version = app.at("version").get<std::string>();
    s.identifier = app.at("identifier").get<std::string>();
    s.package_name = app.at("packageName").get<std::string>();
    s.description = app.at("description").get<std::string>();
    s.frontend_url = app.at("frontendUrl").get<std::string>();
    // Defaults to an empty object, so facility_settings finds no name and returns null.
    s.facilities = app.value("plugins", nlohmann::json::object());
    s.access = nlohmann::json::parse(text(settings_access_json, settings_access_json_size));
    s.default_icon.width = 32;
    s.default_icon.height = 32;
    // The length comes from the array, not the dimensions: 32 x 32 x 4 calls for 4096 bytes.
    s.default_icon.rgba.assign(default_icon_rgba, default_icon_rgba + default_icon_rgba_size);
    return s;
}

}  // namespace

std::vector<std::string> deep_link_schemes(const nlohmann::json& deep_link_settings) {
    std::vector<std::string> schemes;
    // The null that facility_settings returns for an absent facility ends here as an empty list.
    if (!deep_link_settings.is_object()) return schemes;
    auto desktop = deep_link_settings.find("desktop");
    if (desktop == deep_link_settings.end() || !desktop->is_object()) return schemes;
    auto list = desktop->find("schemes");
    if (list == desktop->end() || !list->is_array()) return schemes;
    for (const auto& entry : *list)
        if (entry.is_string()) schemes.push_back(entry.get<std::string>());
    return schemes;
}

const Settings& embedded_settings() {
    // Concurrent first callers wait for one initialisation; if parsing throws, the next call tries
    // again.
    static const Settings settings = materialise();
    return settings;
}

}  // namespace pelvar
