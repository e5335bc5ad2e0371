#!/bin/sh
# Remakes the pictures of the help site in this folder (help-contents.png, help-topic.png,
# help-search.png) from a configured build folder, in headless Chromium:
#   docs/make-help-screenshots.sh [BUILD_FOLDER]    (default: build)
set -e
build=$(cd "${1:-build}" && pwd)
source=$(cd "$(dirname "$0")/.." && pwd)
cmake --build "$build" --target quillan-convert quillan-hc
work=$(mktemp -d "${TMPDIR:-/tmp}/quillan-help-shots.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
/usr/bin/python3 "$source/tests/html/browser_test.py" --convert "$build/cli/quillan-convert" \
    --hc "$build/cli/quillan-hc" --source "$source" --corpus "$source/../shared/corpus/rtf" \
    --work "$work/test" --screenshots "$source/docs"
