#!/usr/bin/env bash
# Installs the Debian 12 packages Zelvo needs to build, test and run its examples, when missing.
set -euo pipefail

packages=(
    build-essential cmake pkg-config git
    qtbase5-dev qtbase5-dev-tools qtdeclarative5-dev libqt5sql5-sqlite
    qml-module-qtquick2 qml-module-qtquick-controls2 qml-module-qtquick-layouts
    libsqlite3-dev libdbus-1-dev dbus dbus-daemon
    libphonenumber-dev libicu-dev libprotobuf-dev libboost-dev
    clang libclang-rt-14-dev
    xvfb xauth
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo_cmd=""
    [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
    $sudo_cmd apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
