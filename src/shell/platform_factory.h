#pragma once

#include <memory>
#include <vector>

#include "shell/app.h"

namespace pelvar {

class Backend;

// Implemented once per platform (src/platform/linux, src/platform/windows).
std::shared_ptr<Backend> make_backend();

}  // namespace pelvar
