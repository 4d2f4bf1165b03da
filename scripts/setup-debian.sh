#!/bin/sh
# Installs every Debian 12 package that the build, the application and the
# tests need (with the argument "fuzz", also what the fuzz targets need).
# Safe to run again: apt-get skips what is already there.
set -eu
export DEBIAN_FRONTEND=noninteractive
SUDO=""
if [ "$(id -u)" != "0" ]; then SUDO="sudo"; fi
PACKAGES="
  build-essential cmake ninja-build ccache pkg-config git
  qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev libgl-dev
  qt6-httpserver-dev qt6-websockets-dev
  qt6-image-formats-plugins qt6-qpa-plugins
  qcoro-qt6-dev
  libsqlite3-dev libzip-dev libqrencode-dev libsecret-1-dev libicu-dev tzdata
  libbenchmark-dev libzbar-dev
  fonts-materialdesignicons-webfont
  openssl zbar-tools gnome-keyring dbus dbus-x11 xdg-utils
  desktop-file-utils appstream
  xvfb xdotool
"
# The fuzz targets (scripts/fuzz.sh) need clang and its libFuzzer runtime.
if [ "${1:-}" = "fuzz" ]; then
  PACKAGES="$PACKAGES clang-14 libclang-rt-14-dev"
fi
missing=""
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
if [ -n "$missing" ]; then
  $SUDO apt-get update -qq
  # shellcheck disable=SC2086
  $SUDO apt-get install -y -qq --no-install-recommends $missing
fi
