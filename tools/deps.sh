#!/usr/bin/env bash
# Installs the Debian 12 packages Zelvo needs, when missing.
#
#   tools/deps.sh           what building and running the programs need
#   tools/deps.sh test      and what the tests need besides
#   tools/deps.sh fuzz      and the fuzzer's toolchain
#
# Several extras may be given at once ("tools/deps.sh test fuzz").
set -euo pipefail

packages=(
    build-essential cmake pkg-config git
    qtbase5-dev qtbase5-dev-tools qtdeclarative5-dev libqt5sql5-sqlite
    qml-module-qtquick2 qml-module-qtquick-controls2 qml-module-qtquick-layouts
    qml-module-qtquick-window2 qml-module-qtqml-models2 qml-module-qtqml
    libsqlite3-dev libdbus-1-dev dbus dbus-daemon
    libphonenumber-dev libicu-dev libprotobuf-dev libboost-dev
    gettext  # msgfmt compiles the translations; xgettext and msgcmp check them
)
# Screenshots and window tests that want a real X server run under xvfb-run; doxygen checks
# the API documentation.
test_packages=(
    xvfb xauth xdotool
    doxygen
    locales  # localedef, for the screenshots of personcard in German
)
# llvm brings llvm-symbolizer, without which a crash the fuzzer finds has no readable stack.
fuzz_packages=(
    clang libclang-rt-14-dev llvm
)

for extra in "$@"; do
    case $extra in
    test) packages+=("${test_packages[@]}") ;;
    fuzz) packages+=("${fuzz_packages[@]}") ;;
    *)
        echo "tools/deps.sh: unknown extra \"$extra\" (test, fuzz)" >&2
        exit 2
        ;;
    esac
done

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "== installing ${#missing[@]} Debian packages (a few minutes): ${missing[*]}"
    sudo_cmd=""
    [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
    # apt and dpkg print hundreds of lines; they go to a log that is shown only if they fail.
    log=$(mktemp)
    if ! { $sudo_cmd apt-get update -qq && DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
        cat "$log" >&2
        rm -f "$log"
        echo "tools/deps.sh: installing the packages failed (output above)" >&2
        exit 1
    fi
    rm -f "$log"
fi
