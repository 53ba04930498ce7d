#pragma once

#include <filesystem>

#include "shell/base/result.h"

namespace pelvar {

// An XDG base directory: the variable when it holds an absolute path, else $HOME/<fallback>.
Result<std::filesystem::path> xdg_dir(const char* variable, const char* fallback);

}  // namespace pelvar
