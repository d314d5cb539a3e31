#!/usr/bin/env bash
# Runs a program on a private D-Bus session bus with a gnome-keyring Secret Service whose login
# keyring is unlocked, in a throw-away home; the keyring daemon is stopped afterwards. Without
# dbus-run-session or gnome-keyring-daemon the program runs as it is (its cases then skip).
if ! command -v dbus-run-session >/dev/null 2>&1 || ! command -v gnome-keyring-daemon >/dev/null 2>&1; then
  exec "$@"
fi
home=$(mktemp -d /tmp/tavrel-keyring.XXXXXX) || exit 1
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/run" && chmod 700 "$home/run"
# The daemons get /dev/null, so none holds the caller's output open; the program gets fds 3 and 4.
exec 3>&1 4>&2
HOME="$home" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/run" dbus-run-session -- sh -c '
  printf tavrel-test | gnome-keyring-daemon --unlock --components=secrets 3>&- 4>&-
  "$@" >&3 2>&4
  status=$?
  pid=$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
        --method org.freedesktop.DBus.GetConnectionUnixProcessID org.freedesktop.secrets 2>/dev/null |
        tr -dc "0-9 " | awk "{print \$NF}")
  [ -n "$pid" ] && kill "$pid"
  exit $status' sh "$@" >/dev/null 2>&1
