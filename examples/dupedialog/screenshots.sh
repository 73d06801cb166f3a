#!/usr/bin/env bash
# Redraws screenshot-en.png and screenshot-de.png: dupedialog on the sample address book, one
# group unfolded, under Xvfb. Nothing touches the user's own data or session bus.
#
#   bash examples/dupedialog/screenshots.sh [name in the group to unfold]   (after building in build/)
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
build=${ZELVO_BUILD_DIR:-build}
cmake --build "$build" --target dupedialog_screenshot zelvo_vcardsource zelvo_translations >/dev/null

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# German national numbers need a German locale; compiled here, so it need not be installed.
mkdir -p "$tmp/locale"
localedef -i de_DE -f UTF-8 "$tmp/locale/de_DE.UTF-8" 2>/dev/null || true
# A copy: the vCard source writes UIDs into the phone backup's cards, which have none.
cp -r "$root/examples/sample-contacts" "$tmp/sample-contacts"
books="$tmp/sample-contacts"
for language in en de; do
    rm -rf "$tmp/data"
    env LANGUAGE=$language LC_ALL=de_DE.UTF-8 LOCPATH="$tmp/locale" XDG_DATA_HOME="$tmp/data" QT_QPA_PLATFORM=xcb \
        ZELVO_VCARD_DIRS="$books/personal:$books/work" QT_PLUGIN_PATH="$root/$build/lib/plugins" \
        xvfb-run -a -s "-screen 0 1024x768x24" dbus-run-session -- \
        "$root/$build/bin/dupedialog_screenshot" "$root/examples/dupedialog/screenshot-$language.png" "${1:-Müller}" 2>/dev/null
done
