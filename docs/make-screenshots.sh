#!/bin/sh
# Remakes the window pictures in this folder from a configured build folder:
#   docs/make-screenshots.sh [BUILD_FOLDER]    (default: build)
set -e
build=${1:-build}
cmake --build "$build" --target quillan_app_screenshots
QT_QPA_PLATFORM=offscreen LC_ALL=C "$build/tests/app/quillan_app_screenshots" "$(dirname "$0")"
