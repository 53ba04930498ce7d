/*
 * Checks APPIMAGE and APPDIR against the file system and the running program's path before
 * accepting the image's name. A failed check gives nullopt, and appimage_refusal() words its
 * answer by reading APPIMAGE again.
 */
#include "platform/linux/install/appimage_identity_linux.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/linux/app/process_info_linux.h"

namespace pelvar {
namespace {

namespace fs = std::filesystem;

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

bool inside(const fs::path& file, const fs::path& folder) {
    // Compares whole path components, not characters: /tmp/ab/x is not inside /tmp/a. The file
    // must also go deeper than the folder, so a path equal to it does not count.
    auto [end, at] = std::mismatch(folder.begin(), folder.end(), file.begin(), file.end());
    return end == folder.end() && at != file.end();
}

}  // namespace

std::optional<std::string> running_appimage() {
    std::string image = variable("APPIMAGE"), appdir = variable("APPDIR");
    if (image.empty() || image[0] != '/' || appdir.empty()) return std::nullopt;
    struct stat info {};
    if (::stat(image.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    std::error_code ec;
    fs::path mount = fs::canonical(appdir, ec);
    // The root is refused because any absolute program path would count as inside it.
    if (ec || !fs::is_directory(mount, ec) || mount == mount.root_path()) return std::nullopt;
    std::string program = program_path();
    if (program.empty() || !inside(fs::path(program).lexically_normal(), mount)) return std::nullopt;
    return image;
}

std::string appimage_refusal() {
    if (variable("APPIMAGE").empty()) return "esta cópia do Pelvar não foi iniciada a partir de um AppImage";
    return "o AppImage indicado em APPIMAGE não é o desta cópia do Pelvar; a atualização foi recusada";
}

}  // namespace pelvar
