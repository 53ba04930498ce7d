// The Linux platform: wx + WebKitGTK, with GLib, D-Bus and XDG facilities.
// Factories of the facilities are defined beside their classes, in their role folders.
#include "platform/linux/window/backend_linux.h"
#include "shell/app/platform.h"

namespace pelvar::platform {

std::shared_ptr<Backend> make_backend() { return std::make_shared<WxBackend>(); }

}  // namespace pelvar::platform
