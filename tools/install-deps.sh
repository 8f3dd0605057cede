#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the tools need. Safe to run again.
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
PKGS=(
  build-essential cmake ninja-build pkg-config git ccache
  qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite qt6-svg-dev qt6-image-formats-plugins
  libqt6opengl6-dev qt6-qpa-plugins qt6-translations-l10n libgl-dev libglx-dev
  nlohmann-json3-dev zlib1g-dev libsystemd-dev libexif-dev
  proj-data proj-bin sqlite3
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev lldb python3-lldb-14
  libexiv2-dev libtinyobjloader-dev libtiff-dev
  libimage-exiftool-perl imagemagick dbus-daemon
  xvfb xauth x11-utils libgl1-mesa-dri mesa-utils fonts-noto-cjk fonts-symbola
  unzip zip python3
  chromium python3-html5lib
  )
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node.js may come from another packager with npm built in; take Debian's only when neither is there.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)
if [ ${#missing[@]} -gt 0 ]; then
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
