#!/usr/bin/env bash
# Cross-builds the command-line tools for 64-bit Windows (MinGW-w64, POSIX threads) and runs
# their tests under Wine, in a Wine prefix of its own inside the build folder. Run it after the
# Linux build: its converter (build/cli/quillan-convert) is compared with the Windows one.
#   bash scripts/test-windows.sh [BUILD_FOLDER]   (default: build-windows)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-windows}
linux_convert=$PWD/build/cli/quillan-convert
[[ -x $linux_convert ]] || linux_convert=

cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DQUILLAN_BUILD_GUI=OFF \
    -DQUILLAN_LINUX_CONVERT="$linux_convert"
cmake --build "$build" -j2

# A private prefix: nothing of the user's Wine, and a registry that the tests may change.
export WINEPREFIX=$PWD/$build/wine-prefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=" # no Mono or Gecko installer dialogs
mkdir -p "$WINEPREFIX"
# The server and the prefix's services are started before the tests, detached from their
# output, so that ctest does not wait for services that live on after a test; they are stopped
# at the end, however the tests end.
wineserver --persistent
trap 'wineserver --kill || true; wineserver --wait || true' EXIT
timeout 300 wine wineboot --init </dev/null >/dev/null 2>&1
ctest --test-dir "$build" --output-on-failure --timeout 600
