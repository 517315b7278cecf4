#!/bin/sh
# Runs a command against a private D-Bus session bus with an unlocked
# gnome-keyring Secret Service on it, in throw-away HOME and runtime
# folders, and tears both daemons down afterwards.
#
#   with-keyring.sh COMMAND [ARG...]
#
# The bus has no activatable services, so nothing but the keyring started
# here can answer on org.freedesktop.secrets.
set -u

scratch=$(mktemp -d "${TMPDIR:-/tmp}/signin-keyring.XXXXXX") || exit 1
bus_pid=
keyring_pid=

cleanup() {
  [ -n "$keyring_pid" ] && kill "$keyring_pid" 2>/dev/null
  [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

mkdir -m 700 "$scratch/home" "$scratch/runtime" "$scratch/data"
cat >"$scratch/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$scratch</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF

bus_info=$(dbus-daemon --config-file="$scratch/bus.conf" --fork --print-address=1 --print-pid=1) || exit 1
DBUS_SESSION_BUS_ADDRESS=$(printf '%s\n' "$bus_info" | sed -n 1p)
bus_pid=$(printf '%s\n' "$bus_info" | sed -n 2p)
export DBUS_SESSION_BUS_ADDRESS

export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/runtime" XDG_DATA_HOME="$scratch/data"
unset DISPLAY WAYLAND_DISPLAY

printf 'test-keyring-password' | gnome-keyring-daemon --foreground --unlock --components=secrets \
  >"$scratch/keyring.log" 2>&1 &
keyring_pid=$!

# Wait (up to about 5 s) for the keyring to own its bus name.
tries=0
until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; do
  tries=$((tries + 1))
  if [ "$tries" -gt 100 ] || ! kill -0 "$keyring_pid" 2>/dev/null; then
    echo "with-keyring: gnome-keyring-daemon did not come up" >&2
    cat "$scratch/keyring.log" >&2
    exit 1
  fi
  sleep 0.05
done

"$@"
status=$?
exit "$status"
