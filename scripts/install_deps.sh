#!/usr/bin/env bash
# Installs the Debian packages the build, the player and the tests need.
# Does nothing when they are all present already.
set -euo pipefail
packages=(build-essential cmake pkg-config googletest libgtest-dev ffmpeg faad
          libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libxvidcore-dev libmad0-dev libfaad-dev
          libsdl2-dev libx11-dev libpng-dev zlib1g-dev python3
          libfreetype-dev fonts-dejavu-core libcurl4-openssl-dev xvfb x11-apps
          fonts-liberation2)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq "${missing[@]}" >/dev/null
