#!/usr/bin/env bash
# Runs the test suite of the build once more with Zelvo installed, where it must pass the same:
#   1. configured with a prefix of its own and installed there;
#   2. installed with the prefix /usr, so that the plug-ins land in Qt's own folders, where every
#      Qt program finds them. As root this is a real install into /usr, made in a private mount
#      namespace over an overlay of /usr, so the machine itself stays as it was; otherwise it
#      goes into a DESTDIR and only the layout is checked.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/common.sh
build=${ZELVO_BUILD_DIR:-build}
scratch=$(mktemp -d)
jobs=${ZELVO_JOBS:-$(nproc)}
previous_prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
cleanup() {
    cmake -S . -B "$build" -DCMAKE_INSTALL_PREFIX="${previous_prefix:-/usr/local}" >/dev/null
    rm -rf "$scratch"
}
trap cleanup EXIT

suite() {
    (cd "$build" && QT_QPA_PLATFORM=offscreen zelvo_private_session "$scratch/runtime" \
        ctest --output-on-failure --parallel "$jobs" --label-exclude benchmark)
}

echo "== the suite with Zelvo installed at its configured prefix"
prefix="$scratch/prefix"
cmake -S . -B "$build" -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null
cmake --build "$build" --parallel "$jobs" >/dev/null
cmake --install "$build" >/dev/null
ls "$prefix"/lib/*/qt5/plugins/zelvo/datasource/*.so >/dev/null
suite

multiarch=$(qmake -query QT_INSTALL_PLUGINS)
echo "== the suite with Zelvo installed at /usr (plug-ins in $multiarch)"
if [ "$(id -u)" -ne 0 ]; then
    why="not root"
elif ! unshare -m --propagation private true 2>/dev/null; then
    why="no private mount namespace here"
else
    why=
fi
if [ -z "$why" ]; then
    mkdir -p "$scratch/usr-upper" "$scratch/usr-work"
    export -f suite zelvo_private_session
    export build scratch jobs
    unshare -m --propagation private bash -euo pipefail -c '
        mount -t overlay overlay -o lowerdir=/usr,upperdir="$scratch/usr-upper",workdir="$scratch/usr-work" /usr
        cmake --install "$build" --prefix /usr >/dev/null
        ls '"$multiarch"'/zelvo/datasource/*.so >/dev/null
        suite'
else
    DESTDIR="$scratch/destdir" cmake --install "$build" --prefix /usr >/dev/null
    ls "$scratch/destdir$multiarch"/zelvo/datasource/*.so >/dev/null
    echo "($why: installed into a DESTDIR, the layout checked, the suite not run again)"
fi
