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
    halibut                    # a known-good writer of help files, for the tests' reader
    wine                       # a help viewer nobody on the project wrote (winhlp32)
    libwmf-dev                 # the help site draws metafiles as SVG
    chromium chromium-driver python3-selenium  # the help site's tests in a real browser
    tidy                       # the help site's pages checked against the HTML rules
    xvfb openbox xdotool       # virtual X server with a window manager: window and help-viewer tests
    imagemagick                # import: screen pictures of those tests
    g++-mingw-w64-x86-64-posix # the Windows build of the command-line tools
    wine64                     # runs the Windows build's tests
)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    apt-get update -qq
    apt-get install -y -qq "${missing[@]}"
fi
