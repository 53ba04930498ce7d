#pragma once

#include <optional>
#include <string>

namespace pelvar {

// The image file of the AppImage this process runs from, or nothing. The AppImage runtime
// mounts its image and starts the program inside the mount, naming the image in APPIMAGE
// and the mount in APPDIR; a program started by another AppImage (a browser opening a
// link) inherits both, so they count only when APPIMAGE is a regular file and the
// running executable (its path as read at start) lies inside APPDIR.
std::optional<std::string> running_appimage();

// Why running_appimage() gave nothing, in the words the update record shows.
std::string appimage_refusal();

}  // namespace pelvar
