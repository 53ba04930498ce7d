#pragma once

#include <windows.h>

#include "shell/base/result.h"

namespace pelvar {

// The informational kind of attention: flashes the taskbar button only (not the
// caption), four times at the system's default rate, and only while the window does
// not have the focus.
Status request_attention(HWND window);

}  // namespace pelvar
