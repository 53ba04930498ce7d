#pragma once

#include <cstddef>
#include <string_view>

// Files compiled into the executable (generated from settings/ and assets/ at build time).
namespace pelvar::embedded {
extern const unsigned char settings_app_json[];
extern const std::size_t settings_app_json_size;
extern const unsigned char settings_access_json[];
extern const std::size_t settings_access_json_size;
extern const unsigned char bridge_script[];
extern const std::size_t bridge_script_size;
// The facilities' own page scripts (alert, confirm, Notification, modified link clicks).
extern const unsigned char page_shims_script[];
extern const std::size_t page_shims_script_size;
// The page shown when the web app cannot be reached (see shell/offline_page.h).
extern const unsigned char offline_page[];
extern const std::size_t offline_page_size;
extern const unsigned char default_icon_rgba[];
extern const std::size_t default_icon_rgba_size;
// assets/icons/NxN.png, every size tools/render-icons.sh renders.
extern const unsigned char icon_16_png[], icon_24_png[], icon_32_png[], icon_48_png[], icon_64_png[],
    icon_128_png[], icon_256_png[];
extern const std::size_t icon_16_png_size, icon_24_png_size, icon_32_png_size, icon_48_png_size,
    icon_64_png_size, icon_128_png_size, icon_256_png_size;

inline std::string_view text(const unsigned char* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}
}  // namespace pelvar::embedded
