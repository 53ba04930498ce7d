#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and `make run` need; skips what is there.
set -euo pipefail
packages=(
  cmake ninja-build g++ pkg-config make
  libwxgtk3.2-dev libwebkit2gtk-4.1-dev libx11-dev
  libcurl4-openssl-dev nlohmann-json3-dev libboost-url1.81-dev libsodium-dev libzip-dev libidn2-dev libsqlite3-dev
  libcpp-httplib-dev libssl-dev libgtest-dev googletest
  minisign xvfb xauth x11-utils xdotool imagemagick librsvg2-bin
  dbus dbus-x11 at-spi2-core python3 python3-dbus python3-gi zip unzip
  xdg-utils desktop-file-utils lintian appstream locales
  g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 wine wine64 nsis msitools wixl
  libz-mingw-w64-dev dpkg-dev clang lld libclang-rt-14-dev
  autoconf automake libtool patch ccache osslsigncode
  libpng-dev chromium nghttp2-proxy glib-networking gsettings-desktop-schemas hunspell-pt-br
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
if [ ${#missing[@]} -gt 0 ]; then
  echo "instalando: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
# The Brazilian Portuguese locale: tests check that GTK's own texts follow it.
if ! locale -a 2>/dev/null | grep -qix 'pt_BR\.utf-\?8'; then
  echo "gerando a localidade pt_BR.UTF-8"
  $sudo sed -i 's/^# *\(pt_BR\.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  $sudo locale-gen >/dev/null
fi
