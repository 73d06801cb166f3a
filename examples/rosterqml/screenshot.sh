#!/usr/bin/env bash
# Takes screenshot.png: rosterqml on a copy of the sample address book under Xvfb, once the
# duplicates are merged, searching "ller" and showing Jürgen Müller, a person of three cards
# with a picture. Needs xvfb-run and xdotool; nothing touches the user's own data or bus.
#
#   bash examples/rosterqml/screenshot.sh      (after building in build/)
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
build=${ZELVO_BUILD_DIR:-build}
cmake --build "$build" --target rosterqml duplicates personcard_grabscreen zelvo_vcardsource >/dev/null

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# A copy, since the vCard source writes UIDs into the cards that lack one; only the vCard
# source, so that no test plug-in of the build adds its actions.
cp -r examples/sample-contacts "$tmp/"
mkdir -p "$tmp/plugins/zelvo/datasource"
cp "$build/lib/plugins/zelvo/datasource/zelvo_vcardsource.so" "$tmp/plugins/zelvo/datasource/"
export ZELVO_VCARD_DIRS="$tmp/sample-contacts/personal:$tmp/sample-contacts/work"
export XDG_DATA_HOME="$tmp/data"
export QT_PLUGIN_PATH="$tmp/plugins"
export QML2_IMPORT_PATH="$root/$build/lib/qml"
export LC_ALL=C.UTF-8
dbus-run-session -- "$root/$build/bin/duplicates" --apply >/dev/null 2>&1

dbus-run-session -- xvfb-run -a -s "-screen 0 800x600x24" bash -c '
    "$0" & roster=$!
    window=$(xdotool search --sync --name rosterqml | head -1)
    xdotool windowmove "$window" 0 0
    sleep 2
    xdotool mousemove 150 15 click 1 && sleep 0.3
    xdotool type --delay 50 ller && sleep 1
    xdotool mousemove 47 93 click 1 && sleep 1.5
    "$1" "$2"; status=$?
    kill $roster
    exit $status' \
    "$root/$build/bin/rosterqml" "$root/$build/bin/personcard_grabscreen" "$root/examples/rosterqml/screenshot.png" 2>/dev/null
echo "written: examples/rosterqml/screenshot.png"
