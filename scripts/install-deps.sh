#!/usr/bin/env bash
# Installs what Quillan needs to build and test on Debian 12. Run as root.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
packages=(
    cmake g++ make             # build
    qt6-base-dev               # window toolkit
    libicu-dev                 # the user's language identifier
    libgtest-dev libgmock-dev  # tests
    fonts-dejavu-core          # a font for the offscreen window tests
    libwmf-bin                 # an independent reader that checks the metafiles we write
    libwmf-dev                 # the help site draws metafiles as SVG
    chromium chromium-driver python3-selenium  # the help site's tests in a real browser
    tidy                       # the help site's pages checked against the HTML rules
    xvfb openbox xdotool       # the window test on a virtual X server with a window manager
    imagemagick                # screen pictures of that test (import)
)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    apt-get update -qq
    apt-get install -y -qq "${missing[@]}"
fi
