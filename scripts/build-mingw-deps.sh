#!/usr/bin/env bash
# Builds static mingw-w64 (x86_64) libsodium, libzip and libcurl (Schannel, http/https only)
# from Debian's source packages into the machine's cache, once per set of source versions,
# and prints the install prefix (include/, lib/*.a, lib/pkgconfig/*.pc). Never committed.
# The build log is kept beside the prefix: $PELVAR_CACHE/mingw-deps-<key>.log.
set -euo pipefail

# Bump when the build recipe below changes, so caches of the old recipe are not reused.
recipe=1
cache=${PELVAR_CACHE:-$HOME/.cache/pelvar}
host=x86_64-w64-mingw32
mingw_root=/usr/$host
sources=(curl libsodium libzip)

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
say() { echo "build-mingw-deps: [${SECONDS}s] $*" >&2; }

for tool in apt-get dpkg-source patch autoreconf libtoolize make cmake ninja pkg-config \
            "$host-gcc-posix" "$host-ar" "$host-windres"; do
  command -v "$tool" >/dev/null || { say "missing $tool: run scripts/install-deps.sh"; exit 1; }
done
[ -f "$mingw_root/lib/libz.a" ] || { say "missing mingw zlib: run scripts/install-deps.sh"; exit 1; }

# The versions `apt-get source` would fetch, read off the .dsc names (nothing is downloaded).
declare -A version
read_versions() {
  local uris p
  uris=$(apt-get source --print-uris -qq --only-source "${sources[@]}" 2>/dev/null) || return 1
  for p in "${sources[@]}"; do
    version[$p]=$(sed -nE "s/^'[^']*' ${p}_(.+)\.dsc .*/\1/p" <<<"$uris" | head -n1)
    [ -n "${version[$p]}" ] || return 1
  done
}

# deb-src twins of the machine's own Debian entries (main archive and security), in
# whichever format the machine uses; third-party repositories are left alone.
write_deb_src() {
  local d822=/etc/apt/sources.list.d/pelvar-deb-src.sources
  local d1=/etc/apt/sources.list.d/pelvar-deb-src.list
  local files=() f text
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && [ "$f" != "$d822" ] && files+=("$f")
  done
  if [ ${#files[@]} -gt 0 ] && [ ! -e "$d822" ]; then
    text=$(awk '
      function flush() {
        if (n && tl && !src && !off && deb && mainc) {
          for (i = 1; i <= n; i++) print (i == tl ? "Types: deb-src" : L[i]); print ""
        }
        n = 0; src = off = deb = mainc = tl = 0
      }
      FNR == 1 { flush() }
      /^[ \t]*$/ { flush(); next }
      { L[++n] = $0 }
      /^Types:/ { tl = n; if ($0 ~ /deb-src/) src = 1 }
      /^Enabled:[ \t]*[Nn]o/ { off = 1 }
      /^URIs:/ && /\/debian(-security)?\/?([ \t]|$)/ { deb = 1 }
      /^Components:/ && /[ \t]main([ \t]|$)/ { mainc = 1 }
      END { flush() }' "${files[@]}")
    [ -z "$text" ] || printf '%s\n' "$text" | $sudo tee "$d822" >/dev/null
  fi
  files=()
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] && [ "$f" != "$d1" ] && files+=("$f")
  done
  if [ ${#files[@]} -gt 0 ] && [ ! -e "$d1" ]; then
    text=$(sed -nE 's#^[[:space:]]*deb([[:space:]]+(\[[^]]*\][[:space:]]+)?[a-z+]+://[^[:space:]]*/debian(-security)?/?[[:space:]].*[[:space:]]main([[:space:]].*)?)$#deb-src\1#p' "${files[@]}")
    [ -z "$text" ] || printf '%s\n' "$text" | $sudo tee "$d1" >/dev/null
  fi
}

apt_update() {
  say "apt-get update"
  $sudo apt-get update -qq >&2
}

# The prefix carries a copy of Debian's mingw zlib, which curl and libzip are built against.
zlib_version=$(dpkg-query -W -f='${Version}' libz-mingw-w64-dev)
compute_key() {
  local raw="curl-${version[curl]}_sodium-${version[libsodium]}_zip-${version[libzip]}_zlib-${zlib_version}_r$recipe"
  key=$(printf '%s' "$raw" | tr -c 'A-Za-z0-9._+-' '_')
  prefix="$cache/mingw-deps-$key"
}

# After apt was updated: the versions it now names, or the end of the run.
reread_versions() { read_versions || { say "apt cannot find the sources of ${sources[*]}"; exit 1; }; }
# Names the cache folder of these versions, and ends the run with it when it is built.
use_cache_if_built() {
  compute_key
  if [ -f "$prefix/.done" ]; then
    echo "$prefix"
    exit 0
  fi
}

# apt is only updated when it does not know the sources, so a cached run stays offline.
if ! read_versions; then
  write_deb_src
  apt_update
  reread_versions
fi
use_cache_if_built

work=$(mktemp -d)
stage=""
lanes=()
trap '[ ${#lanes[@]} -eq 0 ] || kill "${lanes[@]}" 2>/dev/null; rm -rf "$work" ${stage:+"$stage"}' EXIT
chmod 755 "$work"

# Pinned to the versions the key names.
sources_pinned() { local p; for p in "${sources[@]}"; do echo "$p=${version[$p]}"; done; }
fetch() {
  rm -rf "$work/src" && mkdir -p "$work/src"
  # apt downloads as its own user where that user may write, and warns otherwise.
  [ -n "$sudo" ] || chown _apt "$work/src" 2>/dev/null || true
  say "apt-get source $(sources_pinned | tr '\n' ' ')"
  # shellcheck disable=SC2046 # one word per package
  (cd "$work/src" && apt-get source -qq --only-source $(sources_pinned)) >"$work/fetch.log" 2>&1
}
if ! fetch; then
  # The lists name a version the archive has since replaced.
  apt_update
  reread_versions
  use_cache_if_built
  fetch || { cat "$work/fetch.log" >&2; say "apt-get source failed"; exit 1; }
fi
src_dir() { find "$work/src" -mindepth 1 -maxdepth 1 -type d -name "$1-*" | head -n1; }

mkdir -p "$cache"
log="$cache/mingw-deps-$key.log"
cat "$work/fetch.log" > "$log"
say "building $key (log: $log)"
# Installed with DESTDIR into the stage, whose tree is then renamed into place in one step,
# so an interrupted run never leaves a prefix that looks complete.
stage="$cache/.mingw-deps-$key.$$"
dest="$stage/root"
mkdir -p "$dest"

export PKG_CONFIG_LIBDIR="$mingw_root/lib/pkgconfig" PKG_CONFIG_PATH=""
cat > "$work/toolchain.cmake" <<CMAKE
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER $host-gcc-posix)
set(CMAKE_CXX_COMPILER $host-g++-posix)
set(CMAKE_RC_COMPILER $host-windres)
set(CMAKE_AR $host-ar CACHE FILEPATH "")
set(CMAKE_RANLIB $host-ranlib CACHE FILEPATH "")
set(CMAKE_FIND_ROOT_PATH $mingw_root)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
CMAKE
cmake_common=(
  -G Ninja
  -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake"
  -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_INSTALL_PREFIX="$prefix"
  -DCMAKE_INSTALL_LIBDIR=lib
  -DBUILD_SHARED_LIBS=OFF
  # The import library libz.dll.a would make the programs need zlib1.dll.
  -DZLIB_LIBRARY="$mingw_root/lib/libz.a"
  -DZLIB_INCLUDE_DIR="$mingw_root/include"
)

# Each step's output goes to the current part's log; a failure ends that part.
run() {
  echo "+ [${SECONDS}s] $*" >>"$plog"
  "$@" >>"$plog" 2>&1 || { echo "failed: $*" >>"$plog"; exit 1; }
}

build_sodium_and_zip() {
  local s
  s=$(src_dir libsodium)
  # The Debian tarball is a git export without a generated configure.
  (cd "$s" && run autoreconf -fi)
  mkdir -p "$work/b-sodium"
  (cd "$work/b-sodium" && run "$s/configure" --host="$host" --prefix="$prefix" \
    --disable-shared --enable-static --disable-dependency-tracking \
    CC="$host-gcc-posix" AR="$host-ar" RANLIB="$host-ranlib" CFLAGS="-O2")
  run make -C "$work/b-sodium" -j1
  run make -C "$work/b-sodium" install DESTDIR="$dest"

  s=$(src_dir libzip)
  run cmake -S "$s" -B "$work/b-zip" "${cmake_common[@]}" \
    -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF \
    -DENABLE_OPENSSL=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_COMMONCRYPTO=OFF \
    -DENABLE_WINDOWS_CRYPTO=ON \
    -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
  run cmake --build "$work/b-zip" -j 1
  run env DESTDIR="$dest" cmake --install "$work/b-zip"
}

build_curl() {
  local s p
  s=$(src_dir curl)
  # The last two Debian patches rename the library for its GnuTLS and NSS flavours.
  for p in 99_nss.patch 90_gnutls.patch; do
    if [ -f "$s/debian/patches/$p" ]; then
      run patch -d "$s" -R -p1 --dry-run -i "debian/patches/$p"
      run patch -d "$s" -R -p1 -i "debian/patches/$p"
    fi
  done
  run cmake -S "$s" -B "$work/b-curl" "${cmake_common[@]}" \
    -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF -DPICKY_COMPILER=OFF \
    -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_WINDOWS_SSPI=ON \
    -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none \
    -DHTTP_ONLY=ON -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON \
    -DCURL_ZLIB=ON -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF \
    -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF -DCURL_USE_LIBPSL=OFF \
    -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DCURL_USE_GSSAPI=OFF
  run cmake --build "$work/b-curl" -j 1
  run env DESTDIR="$dest" cmake --install "$work/b-curl"
}

# Configure checks are serial and take most of the time, so two parts of about equal length
# run side by side with one job each: two cores busy at most.
say "libsodium, libzip | curl"
(plog="$work/sodium-zip.log"; build_sodium_and_zip) & lanes+=($!)
(plog="$work/curl.log"; build_curl) & lanes+=($!)
failed=()
wait "${lanes[0]}" || failed+=(sodium-zip)
wait "${lanes[1]}" || failed+=(curl)
lanes=()
for part in sodium-zip curl; do cat "$work/$part.log" >>"$log"; done
if [ ${#failed[@]} -gt 0 ]; then
  for part in "${failed[@]}"; do
    say "$part failed; end of its log:"
    tail -n 40 "$work/$part.log" >&2
  done
  exit 1
fi

# Static consumers on Windows must not see dllimport declarations.
pc="$dest$prefix/lib/pkgconfig"
grep -q 'CURL_STATICLIB' "$pc/libcurl.pc" || sed -i '/^Cflags:/ s/$/ -DCURL_STATICLIB/' "$pc/libcurl.pc"
grep -q 'SODIUM_STATIC' "$pc/libsodium.pc" || sed -i '/^Cflags:/ s/$/ -DSODIUM_STATIC/' "$pc/libsodium.pc"
# Everything here is static, so the private libraries join Libs: consumers that cannot ask
# for --static (CMake's pkg_check_modules before 3.28) link too. Libraries the compiler adds
# by itself, which curl's CMake copies in, are dropped; zlib is named, not given as a path.
flatten_pc() {
  local libs priv all t
  libs=$(sed -n 's/^Libs:[[:space:]]*//p' "$1")
  priv=$(sed -n 's/^Libs\.private:[[:space:]]*//p' "$1")
  all=$(for t in $libs $priv; do
          case "$t" in
            -lmingw32|-lgcc|-lgcc_eh|-lmoldname|-lmingwex|-lmsvcrt|-lpthread|-lkernel32|-lshell32|-luser32) ;;
            */libz.a) echo -lz ;;
            *) echo "$t" ;;
          esac
        done | awk '!seen[$0]++' | tr '\n' ' ')
  sed -i -e "s|^Libs:.*|Libs: ${all% }|" -e '/^Libs\.private:/d' "$1"
}
for f in libsodium libzip libcurl; do
  [ -f "$pc/$f.pc" ] && [ -f "$dest$prefix/lib/$f.a" ] || { say "missing $f in the install"; exit 1; }
  flatten_pc "$pc/$f.pc"
done
# Static zlib beside the rest: a search for -lz in this prefix (CMake's pkg_check_modules
# with IMPORTED_TARGET) must not find the system's libz.dll.a first.
cp "$mingw_root/lib/libz.a" "$dest$prefix/lib/"
# Libtool archives and curl-config would be a second, stale source of link flags.
rm -f "$dest$prefix"/lib/*.la "$dest$prefix/bin/curl-config"
rmdir "$dest$prefix/bin" 2>/dev/null || true
{ for p in "${sources[@]}"; do echo "$p ${version[$p]}"; done; echo "zlib $zlib_version"; } \
  >"$dest$prefix/versions.txt"
touch "$dest$prefix/.done"

rm -rf "$prefix"
mv -T "$dest$prefix" "$prefix"
say "done: $prefix"
echo "$prefix"
