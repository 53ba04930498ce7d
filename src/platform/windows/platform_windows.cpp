// The Windows platform: Win32 + WebView2, with shell, registry and named-object facilities.
// Factories of the facilities whose classes live in their own files are defined there.
#include "shell/platform.h"
