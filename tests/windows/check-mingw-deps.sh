#!/usr/bin/env bash
# Builds (or finds in the cache) the static mingw libraries, links deps_smoke.cpp against
# them the way the Windows build does, and runs it under Wine in a throwaway prefix.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
prefix=$("$here/../../scripts/build-mingw-deps.sh")
work=$(mktemp -d)
trap 'WINEPREFIX="$work/wine" wineserver --kill >/dev/null 2>&1 || true; rm -rf "$work"' EXIT

# shellcheck disable=SC2046 # pkg-config prints separate flags
x86_64-w64-mingw32-g++-posix -std=c++20 -O2 -Wall -Wextra -Werror -o "$work/deps_smoke.exe" \
  "$here/deps_smoke.cpp" \
  $(PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" pkg-config --static --cflags --libs libcurl libsodium libzip) \
  -static -static-libgcc -static-libstdc++

# Every DLL the program loads must be one Windows itself has.
x86_64-w64-mingw32-objdump -p "$work/deps_smoke.exe" | sed -n 's/^[[:space:]]*DLL Name: //p' >&2

export WINEPREFIX="$work/wine" WINEDEBUG=-all WINEARCH=win64 WINEDLLOVERRIDES="mscoree,mshtml="
wineboot --init >/dev/null 2>&1
wine "$work/deps_smoke.exe"
