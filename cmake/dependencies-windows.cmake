# Cross-built with mingw-w64 (cmake/mingw-w64-x86_64.cmake). libcurl (Schannel), libsodium and
# libzip come from scripts/build-mingw-deps.sh, built from Debian's sources into a cache
# folder; the WebView2 SDK from scripts/fetch-webview2-sdk.sh. Both print their folder.
find_package(Threads REQUIRED)
# GCC 12 reports a false -Wrestrict inside libstdc++'s string copies at -O2 and above
# (GCC bug 105329); the Linux build is not optimised that far.
list(APPEND PELVAR_WARNINGS -Wno-restrict)

# The executable's resource script (icon, version block, manifest).
enable_language(RC)

if(NOT PELVAR_MINGW_DEPS)
  execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/build-mingw-deps.sh
    OUTPUT_VARIABLE PELVAR_MINGW_DEPS OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(PELVAR_MINGW_DEPS "${PELVAR_MINGW_DEPS}" CACHE PATH "Prefix of the mingw-w64 libraries")
endif()
if(NOT PELVAR_WEBVIEW2_SDK)
  execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/fetch-webview2-sdk.sh
    OUTPUT_VARIABLE PELVAR_WEBVIEW2_SDK OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(PELVAR_WEBVIEW2_SDK "${PELVAR_WEBVIEW2_SDK}" CACHE PATH "Folder of the WebView2 SDK")
endif()

# Both live in the machine's cache: their folders are named, not spelled out, in the objects.
pelvar_map_folder("${PELVAR_MINGW_DEPS}" "mingw-deps")
pelvar_map_folder("${PELVAR_WEBVIEW2_SDK}" "webview2-sdk")
# The linker would stamp each program with the time it was linked.
add_link_options(LINKER:--no-insert-timestamp)

# Static libraries as their pkg-config files describe a static link.
find_package(PkgConfig REQUIRED)
set(ENV{PKG_CONFIG_LIBDIR} "${PELVAR_MINGW_DEPS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
add_library(pelvar_third_party INTERFACE)
foreach(module libcurl libsodium libzip)
  pkg_check_modules(DEP_${module} REQUIRED ${module})
  target_include_directories(pelvar_third_party SYSTEM INTERFACE ${DEP_${module}_STATIC_INCLUDE_DIRS})
  target_compile_options(pelvar_third_party INTERFACE ${DEP_${module}_STATIC_CFLAGS_OTHER})
  target_link_directories(pelvar_third_party INTERFACE ${DEP_${module}_STATIC_LIBRARY_DIRS})
  target_link_libraries(pelvar_third_party INTERFACE ${DEP_${module}_STATIC_LIBRARIES})
endforeach()
# zlib for libzip and libcurl comes from Debian's libz-mingw-w64-dev.
target_link_libraries(pelvar_third_party INTERFACE z)

# Header-only parts of the build machine's libraries, without its C library headers, which
# must never mix with mingw's. Boost.URL is compiled from its headers (no mingw build of it).
set(PELVAR_HOST_HEADERS "${PROJECT_BINARY_DIR}/host-headers")
file(MAKE_DIRECTORY "${PELVAR_HOST_HEADERS}")
foreach(dir nlohmann boost)
  if(NOT EXISTS "${PELVAR_HOST_HEADERS}/${dir}")
    file(CREATE_LINK "/usr/include/${dir}" "${PELVAR_HOST_HEADERS}/${dir}" SYMBOLIC)
  endif()
endforeach()

add_library(pelvar_headers INTERFACE)
target_include_directories(pelvar_headers INTERFACE ${PROJECT_SOURCE_DIR}/src)
target_include_directories(pelvar_headers SYSTEM INTERFACE "${PELVAR_HOST_HEADERS}")
target_compile_definitions(pelvar_headers INTERFACE BOOST_URL_NO_LIB
  UNICODE _UNICODE NOMINMAX _WIN32_WINNT=0x0A00 WINVER=0x0A00)
