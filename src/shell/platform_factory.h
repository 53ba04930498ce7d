#pragma once

#include <memory>

#include "shell/app.h"

namespace pelvar {

// Implemented once per platform (src/platform/linux, src/platform/windows).
std::shared_ptr<Backend> make_backend();
std::shared_ptr<Extension> make_opener_extension();
std::shared_ptr<Extension> make_notification_extension();
std::shared_ptr<Extension> make_dialog_extension();

}  // namespace pelvar
