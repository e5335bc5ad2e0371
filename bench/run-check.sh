#!/bin/sh
# Runs the checking benchmark against an existing build; builds nothing.
#
#   bench/run-check.sh BUILD_DIR [--size MB] [--pictures] [--runs N] [--verbose]
#
# Generates a Word-like document of the given size (default 100 MB), converts it once, and
# times quillan-hc --check on its project against `cat SRC.RT2 > DST` in the same run; prints
# both, their ratio and the checker's peak memory, and removes the folder.
set -eu

usage() {
    echo "Usage: $0 BUILD_DIR [--size MB] [--pictures] [--runs N] [--verbose]" >&2
    exit 2
}

[ $# -ge 1 ] || usage
build=$1
shift
size=100
runs=5
pictures=
verbose=
while [ $# -gt 0 ]; do
    case $1 in
    --size) [ $# -ge 2 ] || usage; size=$2; shift 2 ;;
    --runs) [ $# -ge 2 ] || usage; runs=$2; shift 2 ;;
    --pictures) pictures=--pictures; shift ;;
    --verbose) verbose=--verbose; shift ;;
    *) usage ;;
    esac
done

gen=$build/bench/quillan-bench-gen
bench=$build/bench/quillan-bench-check
convert=$build/cli/quillan-convert
checker=$build/cli/quillan-hc
for program in "$gen" "$bench" "$convert" "$checker"; do
    if [ ! -x "$program" ]; then
        echo "$0: $program is missing; build the targets quillan-bench-gen, quillan-bench-check, quillan-convert and quillan-hc" >&2
        exit 1
    fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/quillan-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

"$gen" --size "$size" $pictures "$work/bench.rtf"
"$bench" --converter "$convert" --checker "$checker" --runs "$runs" $verbose "$work/bench.rtf"
