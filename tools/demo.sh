#!/usr/bin/env bash
# The first command to run: installs what is missing, builds, and lists the duplicate persons
# of the sample address book (examples/sample-contacts). Merges go to a throwaway data folder
# and a private session bus, so the user's own contacts are never touched.
#
#   tools/demo.sh               list the matches
#   tools/demo.sh --ask         ask before each merge (merges go to the throwaway folder)
#   tools/demo.sh --apply       merge them all (in the throwaway folder)
#   tools/demo.sh remember      duplicates --ask --remember, then the list again: every pair
#                               answered 'n' is gone from it
#   tools/demo.sh undo          duplicates --apply, then --undo (it lists what it restored),
#                               then the list again, as it was
#   tools/demo.sh rosterview    open the contact list window on the same address book;
#                               any program of build/bin can be named, its options follow
#
# ZELVO_DEMO_LOCALE (default de_DE.UTF-8) tells the phone-number matching which country
# national numbers such as "030 1234567" belong to; the locale need not be installed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
source tools/common.sh
bash tools/deps.sh
build=${ZELVO_BUILD_DIR:-build}
echo "== building in $build"
# The libraries and programs only: the tests and benchmarks are tools/test.sh's to build.
zelvo_build "$build" -DZELVO_BUILD_TESTS=OFF -DZELVO_BUILD_BENCHMARKS=OFF || exit 1
# From here on the build folder is named by its full path (ZELVO_BUILD_DIR may be relative or not).
build=$(cd "$build" && pwd)

program=duplicates
# Runs of duplicates on one data folder, showing what the store keeps between programs.
sequence=()
case "${1:-}" in
    remember) sequence=("--ask --remember" "") ;;
    undo) sequence=("--apply" "--undo" "") ;;
esac
if [ ${#sequence[@]} -gt 0 ]; then
    shift
elif [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then
    program=$1
    shift
    if [ ! -x "$build/bin/$program" ]; then
        echo "tools/demo.sh: no program \"$program\" in $build/bin" >&2
        exit 2
    fi
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# A copy: the vCard source writes UIDs into the phone backup's cards, which have none.
cp -r "$root/examples/sample-contacts" "$scratch/sample-contacts"
books="$scratch/sample-contacts"
echo "== $program on $books/personal and $books/work"
export ZELVO_VCARD_DIRS="$books/personal:$books/work"
export XDG_DATA_HOME="$scratch/data"
export QT_PLUGIN_PATH="$build/lib/plugins"
# Only this build's plug-ins, not those of a Zelvo installed on the machine.
export ZELVO_PLUGIN_PATH="$QT_PLUGIN_PATH"
export QML2_IMPORT_PATH="$build/lib/qml"
# Through env, so that this shell does not try (and fail) to switch to the locale itself.
# Not exec: the trap above must still remove the throwaway folder.
run() {
    zelvo_private_session "$scratch/runtime" env LC_ALL="${ZELVO_DEMO_LOCALE:-de_DE.UTF-8}" "$build/bin/$program" "$@"
}
if [ ${#sequence[@]} -eq 0 ]; then
    run "$@"
    exit
fi
for options in "${sequence[@]}"; do
    echo "== duplicates $options"
    # shellcheck disable=SC2086 # the options are words on purpose
    run $options
done
