#!/usr/bin/env bash
# Converts each document with the Linux and the Windows converter and compares what they wrote,
# byte for byte: the help source, the contents file and every picture file. The project files
# must be equal too, except for the folders in their paths and the language line, which comes
# from each system's locale when the document names no language.
#
# With LINUX_HC and WINDOWS_HC given, the first document's project is then compiled by both
# help compilers, at one fixed time (SOURCE_DATE_EPOCH), and their help files must be equal
# byte for byte.
#
# compare-with-linux.sh LINUX_CONVERT WINDOWS_CONVERT EMULATOR WORK_FOLDER [--hc LINUX_HC WINDOWS_HC] DOCUMENT...
set -euo pipefail
linux=$1 windows=$2 emulator=$3 work=$4
shift 4
linuxHc='' windowsHc=''
if [[ ${1-} == --hc ]]; then
    linuxHc=$2 windowsHc=$3
    shift 3
fi

rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
# The Windows converter sees the Linux root as drive Z: (Wine's default).
windowsPath() { local p=${1//\//\\}; printf 'Z:%s' "$p"; }

# The project file with the run's folder written as <DIR>/ and the language line left out.
normalize() {
    local file=$1 prefix=$2 line
    while IFS= read -r line || [[ -n $line ]]; do
        [[ $line == LCID=* ]] && continue
        if [[ $line == *"$prefix"* ]]; then
            line=${line//"$prefix"/<DIR>/}
            line=${line//\\//}
        fi
        printf '%s\n' "$line"
    done <"$file"
}

failed=0 compared=0
for document in "$@"; do
    name=$(basename "$document")
    base=${name%.*}
    for side in linux windows; do
        mkdir -p "$work/$side/$base/pictures" "$work/$side/$base/tmp"
        cp "$document" "$work/$side/$base/$name"
    done
    (cd "$work/linux/$base" && env -i LC_ALL=C PATH=/usr/bin:/bin HOME="$work/linux/$base" \
        TMPDIR="$work/linux/$base/tmp" QUILLAN_REGISTRY="$work/linux/$base/tmp/registry.reg" \
        "$linux" -o pictures "$work/linux/$base/$name" >"$work/linux/$base.log" 2>&1) || true
    (cd "$work/windows/$base" && "$emulator" "$windows" -o pictures "$(windowsPath "$work/windows/$base/$name")" \
        </dev/null >"$work/windows/$base.log" 2>&1) || true

    linuxFiles=$(cd "$work/linux/$base" && find . -type f ! -path './tmp/*' | sort)
    windowsFiles=$(cd "$work/windows/$base" && find . -type f ! -path './tmp/*' | sort)
    if [[ $linuxFiles != "$windowsFiles" ]]; then
        echo "FAIL $name: the two converters wrote different files"
        diff <(echo "$linuxFiles") <(echo "$windowsFiles") || true
        failed=$((failed + 1))
        continue
    fi
    if [[ ! -f $work/linux/$base/$base.RT2 ]]; then
        echo "FAIL $name: nothing converted"
        cat "$work/linux/$base.log"
        failed=$((failed + 1))
        continue
    fi
    same=1
    while IFS= read -r file; do
        file=${file#./}
        [[ $file == "$name" ]] && continue
        if [[ $file == *.HPJ ]]; then
            if ! diff <(normalize "$work/linux/$base/$file" "$work/linux/$base/") \
                <(normalize "$work/windows/$base/$file" "$(windowsPath "$work/windows/$base/")"); then
                echo "FAIL $name: $file differs beyond its paths and language"
                same=0
            fi
        elif ! cmp -s "$work/linux/$base/$file" "$work/windows/$base/$file"; then
            echo "FAIL $name: $file differs"
            cmp "$work/linux/$base/$file" "$work/windows/$base/$file" || true
            same=0
        fi
    done <<<"$linuxFiles"
    if ((same)); then
        compared=$((compared + 1))
        echo "ok $name ($(wc -l <<<"$linuxFiles") files)"
    else
        failed=$((failed + 1))
    fi
done
echo "$compared documents converted alike, $failed differ"

if [[ -n $linuxHc ]]; then
    name=$(basename "$1")
    base=${name%.*}
    export SOURCE_DATE_EPOCH=1700000000
    (cd "$work/linux/$base" && env -i LC_ALL=C PATH=/usr/bin:/bin SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH \
        "$linuxHc" "$work/linux/$base/$base.HPJ" >"$work/linux/$base.hc.log" 2>&1) || true
    (cd "$work/windows/$base" && "$emulator" "$windowsHc" "$(windowsPath "$work/windows/$base/$base.HPJ")" \
        </dev/null >"$work/windows/$base.hc.log" 2>&1) || true
    if [[ ! -s $work/linux/$base/$base.HLP ]]; then
        echo "FAIL $name: the Linux help compiler wrote no help file"
        cat "$work/linux/$base.hc.log"
        failed=$((failed + 1))
    elif ! cmp "$work/linux/$base/$base.HLP" "$work/windows/$base/$base.HLP"; then
        echo "FAIL $name: the two help compilers wrote different help files"
        cat "$work/windows/$base.hc.log"
        failed=$((failed + 1))
    else
        echo "ok $name: $base.HLP alike ($(wc -c <"$work/linux/$base/$base.HLP") bytes)"
    fi
fi
((failed == 0 && compared > 0))
