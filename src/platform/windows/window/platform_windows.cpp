// The Windows platform: Win32 + WebView2, with shell, registry and named-object facilities.
// Factories of the facilities whose classes live in their own files are defined there.
#include "platform/windows/window/backend_windows.h"
#include "shell/app/platform.h"

namespace pelvar::platform {

std::shared_ptr<Backend> make_backend() { return std::make_shared<Win32Backend>(); }

}  // namespace pelvar::platform
