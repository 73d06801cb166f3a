#!/usr/bin/env bash
# Redraws screenshot-en.png and screenshot-de.png: dupedialog on the sample address book, one
# group unfolded, under Xvfb. Expects a build in build/ (or ZELVO_BUILD_DIR).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "$root/${ZELVO_BUILD_DIR:-build}" && pwd)
books="$root/examples/sample-contacts"
for language in en de; do
    data=$(mktemp -d)
    env LANGUAGE=$language LC_ALL=C.UTF-8 XDG_DATA_HOME="$data" QT_QPA_PLATFORM=xcb \
        ZELVO_VCARD_DIRS="$books/personal:$books/work" QT_PLUGIN_PATH="$build/lib/plugins" \
        xvfb-run -a -s "-screen 0 1024x768x24" dbus-run-session -- \
        "$build/bin/dupedialog_screenshot" "$here/screenshot-$language.png" "${1:-Müller}"
    rm -rf "$data"
done
