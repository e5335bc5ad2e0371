#!/bin/sh
# Times the help site of a large document against `cat` of its help source; builds nothing.
#
#   bench/run-html.sh BUILD_DIR [--size MB] [--runs N]
#
# Generates a Word-like document of the given size (default 100 MB) in a temporary folder,
# converts it once, then times `quillan-hc --html SITE PROJECT` against `cat SRC.RT2 > DST` in
# the same run, alternating the two and syncing the disk before each timed command. The site of
# the run before is removed (untimed) first, so that each run writes a new site as cat writes a
# new copy. Prints the best and median times, their ratios, the CPU time (user + system) of the
# best run of each, the writer's peak memory (maximum resident set, through /usr/bin/time) and
# the site's size, then removes the folder.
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
for program in "$gen" "$convert" "$hc" /usr/bin/time; do
    if [ ! -x "$program" ]; then
        echo "$0: $program is missing (build quillan-bench-gen, quillan-convert and quillan-hc; install 'time')" >&2
        exit 1
    fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/quillan-bench-html.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

"$gen" --size "$size" "$work/bench.rtf"
"$convert" -o "$work" "$work/bench.rtf" >/dev/null
echo "help source       : $(du -k "$work/bench.RT2" | cut -f1) KiB"

# Seconds, peak kilobytes and CPU seconds (user + system) of one command, as "SECONDS KB CPU".
timed() {
    sync
    /usr/bin/time -f "%e %M %U %S" -o "$work/time" "$@" >/dev/null 2>&1 || { echo "$0: $* failed" >&2; exit 1; }
    awk '{printf "%s %s %.2f\n", $1, $2, $3 + $4}' "$work/time"
}

cats=
sites=
cat_cpus=
site_cpus=
peak=0
r=1
while [ "$r" -le "$runs" ]; do
    rm -f "$work/copy"
    set -- $(timed sh -c "cat '$work/bench.RT2' > '$work/copy'")
    cats="$cats $1"
    cat_cpus="$cat_cpus $3"
    rm -rf "$work/site"
    set -- $(timed "$hc" --html "$work/site" "$work/bench.HPJ")
    sites="$sites $1"
    site_cpus="$site_cpus $3"
    [ "$2" -gt "$peak" ] && peak=$2
    r=$((r + 1))
done

# best and median of a list of numbers
stats() {
    echo "$@" | tr ' ' '\n' | sed '/^$/d' | sort -n | awk '{v[NR]=$1} END {printf "%s %s", v[1], v[int((NR+1)/2)]}'
}
set -- $(stats $cats)
cat_best=$1
cat_median=$2
set -- $(stats $sites)
site_best=$1
site_median=$2
pages=$(find "$work/site" -name '*.html' | wc -l)
echo "cat SRC.RT2 > DST : best $cat_best s, median $cat_median s"
echo "quillan-hc --html : best $site_best s, median $site_median s"
awk -v a="$site_best" -v b="$cat_best" -v c="$site_median" -v d="$cat_median" \
    'BEGIN {printf "ratio (best)      : %.2f\nratio (median)    : %.2f\n", a / b, c / d}'
set -- $(stats $cat_cpus)
cat_cpu=$1
set -- $(stats $site_cpus)
echo "CPU (best)        : cat $cat_cpu s, quillan-hc --html $1 s"
awk -v k="$peak" 'BEGIN {printf "peak memory       : %.1f MB (maximum resident set of quillan-hc)\n", k / 1024}'
echo "site              : $(du -sk "$work/site" | cut -f1) KiB in $pages pages"
