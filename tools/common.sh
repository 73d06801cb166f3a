# Shell helpers for the scripts in tools/; sourced by them, not run on its own.

# zelvo_build <build dir> [cmake options...]
# Configures and builds with all cores. Only progress shows (one line that updates itself on a
# terminal, a line per tenth of the work otherwise); the whole output goes to <build dir>/build.log,
# and when a step fails its messages are shown, without the progress lines, before returning 1.
zelvo_build() {
    local dir=$1
    shift
    mkdir -p "$dir"
    local log="$dir/build.log"
    : >"$log"
    if ! cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >>"$log" 2>&1; then
        _zelvo_build_failed "$log" configuring
        return 1
    fi
    # The build's status goes through a file: the pipeline's own is the filter's.
    local filter=(_zelvo_progress_steps)
    [ -t 1 ] && filter=(_zelvo_progress_line)
    { cmake --build "$dir" --parallel "$(nproc)" 2>&1; echo "$?" >"$dir/build.status"; } | tee -a "$log" | "${filter[@]}" || true
    local status
    status=$(cat "$dir/build.status")
    if [ "$status" -ne 0 ]; then
        _zelvo_build_failed "$log" building
        return 1
    fi
}

# Targets that are already up to date are no news, so they print nothing.
_zelvo_progress_steps() {
    awk '/^\[ *[0-9]+%\] / && !/Built target|Automatic (MOC|RCC)/ {
        pct = substr($0, 2, index($0, "%") - 2) + 0
        if (int(pct / 10) > shown) { shown = int(pct / 10); print; fflush() }
    }'
}

_zelvo_progress_line() {
    local width line
    width=$(tput cols 2>/dev/null || echo 80)
    while IFS= read -r line; do
        [[ $line =~ ^\[\ *[0-9]+%\] ]] && printf '\r\033[K%s' "${line:0:$((width - 1))}"
    done
    printf '\r\033[K'
}

_zelvo_build_failed() {
    echo "== $2 failed; its messages (the whole log is $1):" >&2
    grep -v -E '^\[ *[0-9]+%\] |^-- ' "$1" >&2 || true
}

# zelvo_private_session <folder> <command...>
# Runs the command on a private session bus with <folder> as its runtime folder (Qt warns when
# XDG_RUNTIME_DIR is unset). dbus-daemon, run as root without the right to raise its file
# limit (as in containers), says on every start that it failed to; the bus works all the same,
# so the daemon's own messages go to <folder>/dbus-daemon.log and are shown only if the bus fails.
zelvo_private_session() {
    local folder=$1
    shift
    mkdir -p "$folder"
    chmod 700 "$folder"
    local daemon="$folder/dbus-daemon"
    printf '#!/bin/sh\nexec dbus-daemon "$@" 2>>"%s/dbus-daemon.log"\n' "$folder" >"$daemon"
    chmod +x "$daemon"
    local status=0
    XDG_RUNTIME_DIR="$folder" dbus-run-session --dbus-daemon="$daemon" -- "$@" || status=$?
    if [ "$status" -ne 0 ] && [ -s "$folder/dbus-daemon.log" ]; then
        grep -v 'Failed to set fd limit' "$folder/dbus-daemon.log" >&2 || true
    fi
    return "$status"
}
