#!/bin/sh
# Runs a test program in a GNOME desktop session of its own: a new D-Bus session bus,
# GSettings on dconf, DESKTOP_SESSION=gnome, and a HOME (with the dconf database and a
# runtime folder inside) that is this run's alone and set before the session starts.
# The test's desktop settings are made inside, with gsettings. Used for the workflow
# tests named desktop_session_*.
set -eu
home=$(mktemp -d "${TMPDIR:-/tmp}/launcher-desktop.XXXXXX")
trap 'rm -rf "$home"' EXIT
mkdir -m 700 "$home/run"
# No other desktop's marks, which libproxy might follow instead.
unset XDG_CURRENT_DESKTOP KDE_FULL_SESSION GNOME_DESKTOP_SESSION_ID
HOME=$home XDG_CONFIG_HOME=$home/.config XDG_CACHE_HOME=$home/.cache XDG_RUNTIME_DIR=$home/run \
  DESKTOP_SESSION=gnome GSETTINGS_BACKEND=dconf dbus-run-session -- "$@"
