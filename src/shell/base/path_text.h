#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// Paths reach the program and the page as UTF-8 text. `std::filesystem::path` built from a
// plain `std::string` reads it in the C library's code page on Windows, which turns
// "C:\Users\João\relatório.pdf" and every name outside that code page into another path;
// the char8_t forms convert UTF-8 on every platform (and copy bytes unchanged on Linux).
// Header-only, so every build that compiles a few portable files has it.
namespace pelvar {

inline std::filesystem::path path_from_utf8(std::string_view utf8) {
    return std::filesystem::path(std::u8string_view(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

inline std::string utf8_from_path(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

}  // namespace pelvar
