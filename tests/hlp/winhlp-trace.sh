#!/usr/bin/env bash
# Opens help files in Wine's help viewer under a private X server and keeps what the viewer
# traces about them (WINEDEBUG=+winhelp).
#
#   winhlp-trace.sh PREFIX_DIR OUT_DIR FILE.HLP[::CONTEXT] ...
#
# For each file, OUT_DIR/<n>.trace receives the trace of one run of winhlp32 (n counts from 0);
# with ::CONTEXT the viewer is started with "-i CONTEXT". The Wine prefix in PREFIX_DIR is made
# once (wineboot takes a while) and reused by later runs. Every step is bounded in time.
set -u
prefix=$1
out=$2
shift 2
mkdir -p "$out" "$prefix"
export WINEPREFIX="$prefix/wine"
export HOME="$prefix/home"
export XDG_RUNTIME_DIR="$prefix/run"
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

# One preparation of the prefix at a time.
exec 9>"$prefix/lock"
flock -w 600 9 || { echo "winhlp-trace: prefix is locked" >&2; exit 2; }

if [ ! -f "$prefix/ready" ]; then
    rm -rf "$WINEPREFIX"
    WINEDEBUG=-all timeout 300 wineboot -i >"$prefix/wineboot.log" 2>&1
    WINEDEBUG=-all timeout 60 wineserver -w
    touch "$prefix/ready"
fi

# A display of our own: the first free number from 90 on.
display=""
for n in $(seq 90 140); do
    if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then
        Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >"$prefix/xvfb.log" 2>&1 &
        xvfb=$!
        sleep 1
        if kill -0 "$xvfb" 2>/dev/null; then
            display=":$n"
            break
        fi
    fi
done
if [ -z "$display" ]; then
    echo "winhlp-trace: no X server could be started" >&2
    exit 2
fi
cleanup() {
    WINEDEBUG=-all timeout 30 wineserver -k >/dev/null 2>&1
    kill "$xvfb" 2>/dev/null
    wait "$xvfb" 2>/dev/null
}
trap cleanup EXIT
# A server that stays up between the runs saves starting Wine's services for each file.
WINEDEBUG=-all wineserver -p >/dev/null 2>&1

run_viewer() {
    DISPLAY=$display WINEDEBUG=+winhelp timeout 90 wine winhlp32.exe "${args[@]}" "$file" >"$trace" 2>&1 &
    viewer=$!
    # The viewer never exits by itself: wait until it has shown a page (or failed) and its
    # trace has been quiet for a moment, then end it.
    last=-1
    quiet=0
    for _ in $(seq 1 600); do
        sleep 0.1
        if ! kill -0 "$viewer" 2>/dev/null; then
            break
        fi
        size=$(stat -c %s "$trace")
        if grep -q -e "format=0xff" -e "err:" -e "MessageBox" "$trace"; then
            if [ "$size" = "$last" ]; then
                quiet=$((quiet + 1))
                [ $quiet -ge 12 ] && break
            else
                quiet=0
            fi
        fi
        last=$size
    done
    kill "$viewer" 2>/dev/null
    wait "$viewer" 2>/dev/null
}

i=0
for item in "$@"; do
    file=${item%%::*}
    args=()
    if [ "$item" != "$file" ]; then
        args=(-i "${item#*::}")
    fi
    trace="$out/$i.trace"
    # Wine now and then fails to start a program (its services not up yet): such a run, which
    # traces nothing of the viewer, is tried again after restarting the Wine server.
    for attempt in 1 2 3; do
        run_viewer
        grep -q ":winhelp:" "$trace" && break
        WINEDEBUG=-all timeout 30 wineserver -k >/dev/null 2>&1
    done
    i=$((i + 1))
done
exit 0
