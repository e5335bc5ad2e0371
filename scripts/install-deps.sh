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
    g++-mingw-w64-x86-64-posix # the Windows build of the command-line tools
    wine wine64                # runs the Windows build's tests
)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    apt-get update -qq
    apt-get install -y -qq "${missing[@]}"
fi
