#pragma once

#include <gio/gio.h>

#include "platform/linux/base/glib_ptr.h"
#include "shell/base/result.h"

namespace pelvar {

// The user's session bus, where the desktop's notification server and file manager live.
Result<GObjectPtr<GDBusConnection>> session_bus();

}  // namespace pelvar
