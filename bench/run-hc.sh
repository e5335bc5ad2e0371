#!/bin/sh
# Times the help compiler on the project of a large converted document; builds nothing.
#
#   bench/run-hc.sh BUILD_DIR [--size MB] [--runs N]
#
# Generates a Word-like document (default 100 MB), converts it with quillan-convert, then
# compiles its project with quillan-hc, with LZ77 compression (COMPRESS=24, as the converter
# writes it) and without (COMPRESS=0), against `cat` of the project's .RT2 in the same run.
# Prints the best time of each, the ratios, the compiler's peak memory (GNU time) and the
# help file's size.
set -eu

usage() {
    echo "Usage: $0 BUILD_DIR [--size MB] [--runs N]" >&2
    exit 2
}

[ $# -ge 1 ] || usage
build=$1
shift
size=100
runs=3
while [ $# -gt 0 ]; do
    case $1 in
    --size) [ $# -ge 2 ] || usage; size=$2; shift 2 ;;
    --runs) [ $# -ge 2 ] || usage; runs=$2; shift 2 ;;
    *) usage ;;
    esac
done

gen=$build/bench/quillan-bench-gen
convert=$build/cli/quillan-convert
hc=$build/cli/quillan-hc
for program in "$gen" "$convert" "$hc"; do
    if [ ! -x "$program" ]; then
        echo "$0: $program is missing; build quillan-bench-gen, quillan-convert and quillan-hc" >&2
        exit 1
    fi
done
if [ ! -x /usr/bin/time ]; then
    echo "$0: GNU time (/usr/bin/time) is needed for the peak memory" >&2
    exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/quillan-bench-hc.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
export QUILLAN_REGISTRY="$work/registry.reg"

"$gen" --size "$size" "$work/bench.rtf" >/dev/null
mkdir "$work/img"
"$convert" -o "$work/img" "$work/bench.rtf" >/dev/null
# Cross-references that the generated document leaves unresolved are errors of the check, which
# stop the compile: a topic at the end defines each of them, so that the project compiles.
"$hc" --check "$work/bench.HPJ" | sed -n 's/.*error: jump to undefined context string "\(.*\)"$/\1/p' | sort -u >"$work/missing"
if [ -s "$work/missing" ]; then
    sed '$ s/}[[:space:]]*$//' "$work/bench.RT2" >"$work/fixed.RT2"
    while read -r name; do
        printf '\\page #{\\footnote %s}${\\footnote %s}%s\\par\r\n' "$name" "$name" "$name"
    done <"$work/missing" >>"$work/fixed.RT2"
    printf '}\r\n' >>"$work/fixed.RT2"
    mv "$work/fixed.RT2" "$work/bench.RT2"
fi
sed 's/^COMPRESS=.*/COMPRESS=0/' "$work/bench.HPJ" | sed "s|^HLP=.*|HLP=$work/plain.HLP|" >"$work/plain.HPJ"

# Best of N, with the disk synced before each timed command.
best() {
    best_time=
    best_cpu=
    best_mem=0
    n=0
    while [ $n -lt "$runs" ]; do
        sync
        /usr/bin/time -f "%e %M %U %S" -o "$work/time" "$@" >/dev/null 2>&1 || true
        read -r t m u s <<EOF_TIME
$(tail -n 1 "$work/time")
EOF_TIME
        c=$(echo "$u + $s" | bc)
        if [ -z "$best_time" ] || [ "$(echo "$t < $best_time" | bc)" = 1 ]; then best_time=$t; fi
        if [ -z "$best_cpu" ] || [ "$(echo "$c < $best_cpu" | bc)" = 1 ]; then best_cpu=$c; fi
        if [ "$m" -gt "$best_mem" ]; then best_mem=$m; fi
        n=$((n + 1))
    done
}

best sh -c "cat '$work/bench.RT2' > '$work/copy.RT2'"
cat_time=$best_time
cat_cpu=$best_cpu
best "$hc" "$work/bench.HPJ"
lz_time=$best_time
lz_cpu=$best_cpu
lz_mem=$best_mem
best "$hc" "$work/plain.HPJ"
plain_time=$best_time
plain_cpu=$best_cpu
plain_mem=$best_mem

rt2_size=$(stat -c %s "$work/bench.RT2")
lz_size=$(stat -c %s "$work/bench.HLP")
plain_size=$(stat -c %s "$work/plain.HLP")
echo "RT2: $rt2_size bytes; cat: ${cat_time} s (CPU ${cat_cpu} s)"
echo "quillan-hc, COMPRESS=24: ${lz_time} s ($(echo "scale=2; $lz_time / $cat_time" | bc) x cat), CPU ${lz_cpu} s, peak ${lz_mem} KiB, help file $lz_size bytes"
echo "quillan-hc, COMPRESS=0:  ${plain_time} s ($(echo "scale=2; $plain_time / $cat_time" | bc) x cat), CPU ${plain_cpu} s, peak ${plain_mem} KiB, help file $plain_size bytes"
