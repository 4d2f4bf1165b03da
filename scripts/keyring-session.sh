# Sourced by the scripts that run in a private D-Bus session: starts a
# gnome-keyring whose login collection is unlocked with the given throw-away
# password, logging to the given file, and waits until it answers on the
# session bus. Sets KEYRING_PID (the caller ends it); exits on failure.
#   start_keyring <password> <log file> <what it is for>
start_keyring() {
  # The keyring stays in the foreground of a background job so that its own
  # process id is known; clients find it on the session bus.
  printf '%s\n' "$1" | gnome-keyring-daemon --unlock --components=secrets --foreground >"$2" 2>&1 &
  KEYRING_PID=$!
  tries=0
  until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
          org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; do
    tries=$((tries + 1))
    if [ "$tries" -gt 100 ]; then
      echo "The $3 keyring did not start:" >&2
      cat "$2" >&2
      exit 1
    fi
    sleep 0.1
  done
}
