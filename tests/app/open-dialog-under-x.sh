#!/usr/bin/env bash
# The real program on a virtual X server with a window manager: File -> Convert RTF (Ctrl+O),
# a full path typed into the file name box (the box offers its completion list meanwhile),
# Enter. The file converts, no completion list is left on the screen, and Ctrl+O opens the
# dialog again. Then the window is moved, resized and closed: started again, it comes back
# at that place and size. Pictures of the screen go into OUTPUT_FOLDER.
#   open-dialog-under-x.sh QUILLAN_PROGRAM OUTPUT_FOLDER
set -euo pipefail
program=$(realpath "$1")
output=$(realpath -m "$2")
mkdir -p "$output"

work=$(mktemp -d /tmp/quillan-x-XXXXXX)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

export HOME=$work/home TMPDIR=$work/tmp/ XDG_CONFIG_HOME=$work/home/.config
export XDG_RUNTIME_DIR=$work/runtime QUILLAN_REGISTRY=$work/registry.reg LC_ALL=C
mkdir -p "$HOME" "$TMPDIR" "$work/docs" "$work/runtime"
chmod 700 "$work/runtime"
printf '{\\rtf1 Text\\par}\r\n' > "$work/docs/guide.rtf"
# A user who has started the program before; a compiler that does nothing.
printf 'REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Velmora\\Quillan]\r\n"RUN"=dword:00000001\r\n"HCW"="/bin/true"\r\n' \
    > "$QUILLAN_REGISTRY"

fail() {
    echo "FAILED: $*" >&2
    import -window root "$output/failure.png" 2>/dev/null || true
    exit 1
}

# A free display of its own.
exec 3> "$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp > "$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start"
export DISPLAY=:$(head -n1 "$work/display")
openbox > "$work/openbox.log" 2>&1 &
pids+=($!)

QT_QPA_PLATFORM=xcb "$program" > "$work/quillan.log" 2>&1 &
quillan=$!
pids+=($quillan)

main=$(timeout 20 xdotool search --sync --onlyvisible --name '^Quillan V1.0') || fail "no main window"
main=$(echo "$main" | head -n1)
dialogTitle='^Select the Word RTF File to Convert$'

openDialog() {
    xdotool windowactivate --sync "$main" 2>/dev/null || xdotool windowfocus --sync "$main"
    xdotool key --clearmodifiers ctrl+o
    timeout 10 xdotool search --sync --onlyvisible --name "$dialogTitle" | head -n1
}

dialog=$(openDialog) || fail "Ctrl+O opened no dialog"
xdotool windowactivate --sync "$dialog" 2>/dev/null || true
sleep 0.5
# The name box has the focus: type the full path letter by letter, as a user would.
xdotool type --delay 20 "$work/docs/guide"
sleep 0.5
import -window root "$output/completion-list.png"
xdotool type --delay 20 ".rtf"
xdotool key Return
for _ in $(seq 100); do [ -e "$work/docs/guide.RT2" ] && break; sleep 0.1; done
[ -e "$work/docs/guide.RT2" ] || fail "the chosen file was not converted"
sleep 1
import -window root "$output/after-convert.png"

# Nothing of the dialog is left on the screen: the main window is the program's only one.
visible=$(xdotool search --onlyvisible --pid "$quillan" 2>/dev/null | wc -l)
[ "$visible" -eq 1 ] || fail "$visible windows of the program are on the screen, not 1"

dialog=$(openDialog) || fail "the second Ctrl+O opened no dialog"
import -window root "$output/second-open.png"
xdotool key Escape
timeout 10 bash -c "while xdotool search --onlyvisible --name '$dialogTitle' > /dev/null; do sleep 0.1; done" \
    || fail "Escape did not close the dialog"

# The window's place: moved and resized, closed by the window manager, started again.
xdotool windowsize --sync "$main" 600 420
xdotool windowmove --sync "$main" 150 120
sleep 0.5
placed=$(xdotool getwindowgeometry "$main" | tail -n2)
xdotool windowactivate --sync "$main"
xdotool key --clearmodifiers alt+F4
timeout 10 tail --pid="$quillan" -f /dev/null || fail "the window did not close"
QT_QPA_PLATFORM=xcb "$program" >> "$work/quillan.log" 2>&1 &
quillan=$!
pids+=($quillan)
main=$(timeout 20 xdotool search --sync --onlyvisible --name '^Quillan V1.0' | head -n1) || fail "no window at the restart"
sleep 0.5
import -window root "$output/restarted.png"
again=$(xdotool getwindowgeometry "$main" | tail -n2)
[ "$again" == "$placed" ] || fail "the window came back at $again, not at $placed"
echo "open dialog and window place under X: passed"
