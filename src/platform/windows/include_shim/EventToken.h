// The WebView2 SDK header names this file in mixed case; mingw-w64 ships it in lower case.
#pragma once
#include <eventtoken.h>
