#pragma once

#include <memory>

#include "shell/app/facilities.h"

namespace pelvar {

// The shell's "open" verb for addresses (the default browser for http and https) and
// Explorer's open-folder-and-select for files.
std::shared_ptr<Opener> make_windows_opener();

}  // namespace pelvar
