#pragma once

// What the program and its web-process extension (navigation_guard_extension.cpp) say to
// each other.
namespace pelvar::navigation_guard {

// Initialization data: the web app's address; the extension reads its origin with the
// program's own URL rule.
inline constexpr const char* kInitType = "s";

// Extension to program, one string parameter: the main frame tried to go to this address
// of another origin; its request was dropped before it was sent.
inline constexpr const char* kLeftMessage = "pelvar-navigation-left";

// What the guard turns a stopped request into: no loader serves it, so the load fails at
// once with this as its address, and the program keeps the page (no error page).
inline constexpr const char* kStoppedAddress = "pelvar-navigation-stopped:";

// The extension's file. It is installed in a folder of its own (the build defines
// PELVAR_WEB_EXTENSIONS_FROM_BINDIR, relative to the program's folder); the build tree
// keeps it in "web-extensions" beside the program.
inline constexpr const char* kLibraryName = "pelvar-navigation-guard.so";
inline constexpr const char* kBuildTreeFolder = "web-extensions";

}  // namespace pelvar::navigation_guard
