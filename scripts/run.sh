#!/bin/sh
# Installs what is needed, builds and starts Wharfen Kippet.
set -eu
cd "$(dirname "$0")/.."
sh scripts/build.sh
BINARY="$(pwd)/${KIPPET_BUILD_DIR:-build}/app/wharfen-kippet"

# Register the application as the handler of its sign-in callback URLs
# (wharfen-kippet://...) for this user, pointing at this build.
APPLICATIONS="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
mkdir -p "$APPLICATIONS"
sed "s|^Exec=.*|Exec=\"$BINARY\" %U|" data/wharfen-kippet.desktop > "$APPLICATIONS/wharfen-kippet.desktop"
ICONS="${XDG_DATA_HOME:-$HOME/.local/share}/icons/hicolor/scalable/apps"
mkdir -p "$ICONS"
cp data/icons/wharfen-kippet.svg "$ICONS/wharfen-kippet.svg"
if command -v update-desktop-database >/dev/null 2>&1; then
  update-desktop-database "$APPLICATIONS" >/dev/null 2>&1 || true
fi
if command -v xdg-mime >/dev/null 2>&1; then
  xdg-mime default wharfen-kippet.desktop x-scheme-handler/wharfen-kippet >/dev/null 2>&1 || true
fi

exec "$BINARY" "$@"
