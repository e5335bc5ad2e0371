#!/usr/bin/env bash
# Makes docs/compiled-topic.png: a small help project (a topic with a jump, a pop-up and a
# picture) compiled by quillan-hc and shown by Wine's help viewer on a private X server.
#
#   docs/make-help-screenshot.sh BUILD_DIR
#
# Needs wine, xvfb and imagemagick (scripts/install-deps.sh installs them). The Wine prefix that
# the viewer tests leave in BUILD_DIR/winhlp-prefix is used when it is there.
set -eu
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/quillan-shot.XXXXXX")
xvfb=
cleanup() {
    WINEDEBUG=-all timeout 30 wineserver -k >/dev/null 2>&1 || true
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

project=$work/project
mkdir -p "$project"
convert -size 160x100 gradient:'#3060c0'-'#f0e060' -fill white -draw 'circle 80,50 80,20' BMP3:"$project/picture.bmp"
cat >"$project/shot.hpj" <<'HPJ'
[OPTIONS]
TITLE=Quillan Help
CONTENTS=welcome
COMPRESS=24
[FILES]
shot.rtf
[CONFIG]
BrowseButtons()
HPJ
cat >"$project/shot.rtf" <<'RTF'
{\rtf1\ansi\ansicpg1252\deff0{\fonttbl{\f0\froman Times New Roman;}{\f1\fswiss Arial;}}
{\pard\keepn\f1\fs32\b #{\footnote welcome}${\footnote Welcome}+{\footnote main:1}Welcome\par}
\pard\f0\fs24\sb120 This help file was written by {\b quillan-hc}. The steps are in {\uldb Setting up}{\v setup}; a {\ul pop-up}{\v note} explains a term.\par
\pard\sb120\qc \{bmc picture.bmp\}\par
\page
#{\footnote setup}${\footnote Setting up}+{\footnote main:2}\pard\f0\fs24 Copy the files, then convert your document.\par
\page
#{\footnote note}${\footnote A note}\pard\f0\fs24 A pop-up topic.\par
}
RTF
"$build/cli/quillan-hc" "$project/shot.hpj" >/dev/null

if [ -f "$build/winhlp-prefix/ready" ]; then
    export WINEPREFIX="$build/winhlp-prefix/wine" HOME="$build/winhlp-prefix/home"
else
    export WINEPREFIX="$work/wine" HOME="$work/home"
    mkdir -p "$HOME"
    WINEDEBUG=-all timeout 300 wineboot -i >/dev/null 2>&1
fi
export WINEDLLOVERRIDES="mscoree,mshtml="
for n in $(seq 90 140); do
    if [ ! -e "/tmp/.X$n-lock" ]; then
        Xvfb ":$n" -screen 0 640x400x24 -nolisten tcp >/dev/null 2>&1 &
        xvfb=$!
        sleep 1
        kill -0 "$xvfb" 2>/dev/null && break
        xvfb=
    fi
done
[ -n "$xvfb" ] || { echo "$0: no X server could be started" >&2; exit 1; }
export DISPLAY=:$n
WINEDEBUG=+winhelp timeout 120 wine winhlp32.exe "$project/shot.hlp" >"$work/trace" 2>&1 &
viewer=$!
# Wait until the viewer has laid out the topic, then for the window to be painted.
for _ in $(seq 1 900); do
    grep -q "format=0xff" "$work/trace" && break
    sleep 0.1
done
sleep 8
import -window root "$here/compiled-topic.png"
kill "$viewer" 2>/dev/null || true
echo "wrote $here/compiled-topic.png"
