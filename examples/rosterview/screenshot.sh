#!/usr/bin/env bash
# Takes screenshot.png: rosterview on a copy of the sample address book under Xvfb, after
# "duplicates --apply", with Greta Berg's merged person opened to show her three contacts.
# Nothing touches the user's own data or session bus.
#
#   bash examples/rosterview/screenshot.sh      (after building in build/)
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
build=${ZELVO_BUILD_DIR:-build}
cmake --build "$build" --target rosterview duplicates personcard_grabscreen zelvo_vcardsource >/dev/null

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cp -r examples/sample-contacts "$tmp/"
export ZELVO_VCARD_DIRS="$tmp/sample-contacts/personal:$tmp/sample-contacts/work"
export XDG_DATA_HOME="$tmp/data"
export XDG_RUNTIME_DIR="$tmp/runtime"
export QT_PLUGIN_PATH="$root/$build/lib/plugins"
mkdir -m 700 "$XDG_RUNTIME_DIR"
env LC_ALL=C.UTF-8 dbus-run-session -- "$root/$build/bin/duplicates" --apply >/dev/null 2>&1

# A top-level window gets at most two thirds of the screen, so the screen is large enough for
# the window's ten rows. Typing a name selects its row; Right opens it, Down and Up scroll.
env LC_ALL=C.UTF-8 dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
    "$0" & list=$!
    sleep 3
    xdotool mousemove 200 60 click 1
    sleep 0.3
    xdotool type --delay 60 "Greta Berg"
    sleep 0.5
    xdotool key Right
    sleep 0.3
    xdotool key Down Down Down Up Up
    sleep 1
    "$1" "$2"; status=$?
    kill $list
    exit $status' \
    "$root/$build/bin/rosterview" "$root/$build/bin/personcard_grabscreen" "$root/examples/rosterview/screenshot.png" 2>/dev/null
echo "written: examples/rosterview/screenshot.png"
