# Debian's packages (scripts/install-deps.sh installs them).
find_package(PkgConfig REQUIRED)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
# GModule's flags (through WebKitGTK's) export every symbol of the program, for look-ups by
# name it never makes. Exported, its copies of inline and template code would also take the
# place of the libraries' own for their calls, and those pages would be paged in from the
# program rather than shared.
get_target_property(PELVAR_WEBKIT_LINK_OPTIONS PkgConfig::WEBKIT INTERFACE_LINK_OPTIONS)
list(REMOVE_ITEM PELVAR_WEBKIT_LINK_OPTIONS "-Wl,--export-dynamic")
set_target_properties(PkgConfig::WEBKIT PROPERTIES INTERFACE_LINK_OPTIONS "${PELVAR_WEBKIT_LINK_OPTIONS}")
pkg_check_modules(GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
# The desktop's proxy settings for the program's own requests, as the web view reads them.
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(IDN2 REQUIRED IMPORTED_TARGET libidn2)
# The cookie jar's check before the web view opens it (the engine loads the same library).
pkg_check_modules(SQLITE REQUIRED IMPORTED_TARGET sqlite3)
find_package(CURL REQUIRED)
find_package(nlohmann_json REQUIRED)
# Boost.URL from Debian's static archive: the program takes in only the parts it calls,
# rather than mapping and relocating the whole shared library at every start.
set(Boost_USE_STATIC_LIBS ON)
find_package(Boost 1.81 REQUIRED COMPONENTS url)
# The web view is WebKitGTK's own widget inside the wx frame; wx's web view library is
# only the yardstick bench/startup compares with.
find_package(wxWidgets 3.2 REQUIRED COMPONENTS core base)
find_package(Threads REQUIRED)

# Our own headers and the header-only libraries every part of the program sees.
add_library(pelvar_headers INTERFACE)
target_include_directories(pelvar_headers INTERFACE ${PROJECT_SOURCE_DIR}/src)
target_compile_definitions(pelvar_headers INTERFACE BOOST_URL_NO_LIB)
target_link_libraries(pelvar_headers INTERFACE nlohmann_json::nlohmann_json)

# The compiled libraries of the portable code. libcurl, libzip and libsodium are only compiled
# against: the platform loads them when the first request is made (curl_library_linux.cpp),
# when the first package is unpacked (zip_library_linux.cpp) and when the first signature is
# checked (sodium_library_linux.cpp).
add_library(pelvar_third_party INTERFACE)
target_include_directories(pelvar_third_party INTERFACE ${CURL_INCLUDE_DIRS} ${LIBZIP_INCLUDE_DIRS}
  ${SODIUM_INCLUDE_DIRS})
target_link_libraries(pelvar_third_party INTERFACE Boost::url)
