#!/usr/bin/env bash
# The first command to run: installs what is missing, builds, and lists the duplicate persons
# of the sample address book (examples/sample-contacts). Merges go to a throwaway data folder
# and a private session bus, so the user's own contacts are never touched.
#
#   tools/demo.sh               list the matches
#   tools/demo.sh --apply       merge them all (in the throwaway folder)
#   tools/demo.sh rosterview    open the contact list window on the same address book
#
# ZELVO_DEMO_LOCALE (default de_DE.UTF-8) tells the phone-number matching which country
# national numbers such as "030 1234567" belong to; the locale need not be installed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bash tools/deps.sh
build=${ZELVO_BUILD_DIR:-build}
echo "== building in $build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --parallel "$(nproc)" >/dev/null

program=duplicates
if [ "${1:-}" = rosterview ]; then
    program=rosterview
    shift
fi

data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
books="$root/examples/sample-contacts"
echo "== $program on $books/personal and $books/work"
export ZELVO_VCARD_DIRS="$books/personal:$books/work"
export XDG_DATA_HOME="$data"
export QT_PLUGIN_PATH="$root/$build/lib/plugins"
# Through env, so that this shell does not try (and fail) to switch to the locale itself.
# Not exec: the trap above must still remove the throwaway folder.
env LC_ALL="${ZELVO_DEMO_LOCALE:-de_DE.UTF-8}" dbus-run-session -- "$root/$build/bin/$program" "$@"
