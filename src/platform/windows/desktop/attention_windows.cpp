#include "platform/windows/desktop/attention_windows.h"

namespace pelvar {

Status request_attention(HWND window) {
    if (!window || !IsWindow(window)) return fail("invalid window handle");
    HWND top = GetAncestor(window, GA_ROOT);
    if (GetForegroundWindow() == top) return ok();
    FLASHWINFO flash{};
    flash.cbSize = sizeof(flash);
    flash.hwnd = top;
    flash.dwFlags = FLASHW_TRAY;
    flash.uCount = 4;
    flash.dwTimeout = 0;  // the cursor blink rate, the system default
    // The return value is the previous flash state, not an error.
    FlashWindowEx(&flash);
    return ok();
}

}  // namespace pelvar
