#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace pelvar {

struct IconImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;  // width * height * 4 bytes, row by row
};

// The application's identity and fixed configuration, compiled into the executable.
struct Settings {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string package_name;
    std::string description;
    std::string frontend_url;
    // One member per facility that has settings ("deep-link", "updater").
    nlohmann::json facilities;
    // The page access table (permissions and grant).
    nlohmann::json access;
    IconImage default_icon;

    // A facility's settings by name, or null when it has none.
    nlohmann::json facility_settings(const std::string& name) const {
        auto it = facilities.find(name);
        return it == facilities.end() ? nlohmann::json() : *it;
    }
};

// Every string entry of "/desktop/schemes" in the deep-link settings.
std::vector<std::string> deep_link_schemes(const nlohmann::json& deep_link_settings);

// Materialised from the build's settings folder; constant for the life of the process.
const Settings& embedded_settings();

}  // namespace pelvar
