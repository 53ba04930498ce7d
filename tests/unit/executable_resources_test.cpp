// The executable's resources and the embedded settings describe the same program: the
// version block carries the settings' version, and the default window icon is the
// 32-pixel image of the icon group.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/app/settings.h"

namespace pelvar {
namespace {

std::string read_file(const std::string& relative) {
    std::ifstream in(std::string(PELVAR_SOURCE_DIR) + "/" + relative, std::ios::binary);
    EXPECT_TRUE(in) << relative;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string source_version() {
    return nlohmann::json::parse(read_file("settings/app.json")).at("version").get<std::string>();
}

std::string rc_match(const std::string& rc, const std::string& pattern) {
    std::smatch m;
    if (!std::regex_search(rc, m, std::regex(pattern))) return "<missing>";
    return m[1].str();
}

TEST(ExecutableResources, VersionBlockAgreesWithSettings) {
    const std::string version = source_version();
    EXPECT_EQ(version, embedded_settings().version);
    const std::string numbers = version.substr(0, version.find_first_of("-+"));

    // The build passes the embedded settings' version; the script's own defaults must be the
    // product's, for a direct compile of it.
    const std::string rc = read_file("assets/windows/pelvar.rc");
    const std::string major = rc_match(rc, R"(#define PELVAR_VERSION_MAJOR (\d+)\n)");
    const std::string minor = rc_match(rc, R"(#define PELVAR_VERSION_MINOR (\d+)\n)");
    const std::string patch = rc_match(rc, R"(#define PELVAR_VERSION_PATCH (\d+)\n)");
    EXPECT_EQ(major + "." + minor + "." + patch, numbers);
    struct Case {
        const char* pattern;
        std::string expected;
    };
    const std::string numeric = "PELVAR_VERSION_MAJOR,PELVAR_VERSION_MINOR,PELVAR_VERSION_PATCH,0";
    const Case cases[] = {
        {R"(#define PELVAR_VERSION_TEXT (\S+)\n)", version},
        {R"(\nFILEVERSION\s+([A-Z_, 0-9]+)\n)", numeric},
        {R"(\nPRODUCTVERSION\s+([A-Z_, 0-9]+)\n)", numeric},
        {R"re(VALUE "FileVersion", (PELVAR_QUOTE\(PELVAR_VERSION_TEXT\)))re", "PELVAR_QUOTE(PELVAR_VERSION_TEXT)"},
        {R"re(VALUE "ProductVersion", (PELVAR_QUOTE\(PELVAR_VERSION_TEXT\)))re", "PELVAR_QUOTE(PELVAR_VERSION_TEXT)"},
        {R"re(VALUE "ProductName", "([^"]*)")re", embedded_settings().product_name},
        {R"re(VALUE "FileDescription", "([^"]*)")re", "Pelvar"},
        {R"re(VALUE "CompanyName", "([^"]*)")re", "pelvar"},
        {R"re(BLOCK "([0-9A-Fa-f]{8})")re", "000004B0"},
    };
    for (const auto& c : cases) {
        std::string got = rc_match(rc, c.pattern);
        std::erase(got, ' ');
        EXPECT_EQ(got, c.expected) << c.pattern;
    }
}

struct IcoEntry {
    int size;
    int planes;
    int bits;
    std::string data;
};

std::uint32_t le(const std::string& s, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s.at(at + i));
    return v;
}

std::vector<IcoEntry> read_ico(const std::string& ico) {
    std::vector<IcoEntry> entries;
    if (ico.size() < 6 || le(ico, 0, 2) != 0 || le(ico, 2, 2) != 1) return entries;
    const std::uint32_t count = le(ico, 4, 2);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t at = 6 + 16 * i;
        const int side = static_cast<unsigned char>(ico.at(at));
        entries.push_back({side == 0 ? 256 : side, static_cast<int>(le(ico, at + 4, 2)),
                           static_cast<int>(le(ico, at + 6, 2)),
                           ico.substr(le(ico, at + 12, 4), le(ico, at + 8, 4))});
    }
    return entries;
}

TEST(ExecutableResources, IconGroupHoldsSixPngImagesInOrder) {
    const auto entries = read_ico(read_file("assets/icons/icon.ico"));
    const int order[] = {32, 16, 24, 48, 64, 256};
    ASSERT_EQ(entries.size(), std::size(order));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].size, order[i]);
        EXPECT_EQ(entries[i].planes, 1);
        EXPECT_EQ(entries[i].bits, 32);
        EXPECT_EQ(entries[i].data.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << order[i];
    }
}

TEST(ExecutableResources, DefaultWindowIconIsTheIconGroups32PixelImage) {
    const auto entries = read_ico(read_file("assets/icons/icon.ico"));
    ASSERT_FALSE(entries.empty());
    ASSERT_EQ(entries[0].size, 32);

    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&image, entries[0].data.data(),
                                                 entries[0].data.size()))
        << image.message;
    image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) << image.message;

    const IconImage& icon = embedded_settings().default_icon;
    EXPECT_EQ(icon.width, static_cast<int>(image.width));
    EXPECT_EQ(icon.height, static_cast<int>(image.height));
    EXPECT_EQ(icon.rgba.size(), 4096u);
    EXPECT_TRUE(icon.rgba == pixels) << "assets/icons/32x32.rgba differs from icon.ico; run tools/render-icons.sh";
}

}  // namespace
}  // namespace pelvar
